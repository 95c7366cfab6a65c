#pragma once

// A fileset's synchronisation state and retry count, with a compact JSON form.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

struct FilesetSyncState {
    // The status of a text that is not a JSON object.
    static constexpr qint32 kUnreadableStatus = 4;

    qint32 status = 0;
    qint32 retryCount = 0;

    // {"retryCount":N,"status":N}
    QString toJson() const;
    // A member that is missing or not a number reads 0; a text that is not a JSON object gives
    // status 4 and retry count 0.
    static FilesetSyncState fromJson(const QByteArray& bytes);

    friend bool operator==(const FilesetSyncState&, const FilesetSyncState&) = default;
};
