#pragma once

// The remote-control rollout information: the three fields of the rollout file that the
// remote-control host installation leaves on the machine, and a status word, in the map form
// the server takes. Failures are reported in the status, never thrown.

#include <QList>
#include <QString>
#include <QVariantMap>

namespace BV {

class TvRolloutInfo {
public:
    static const QString kStatusOk;
    static const QString kStatusNoPermission;
    static const QString kStatusNoRolloutFile;
    static const QString kStatusInvalidRolloutFile;
    // A rollout file is three short fields; anything larger is not one.
    static constexpr qint64 kMaxRolloutFileSize = 64 * 1024;

    // Allowed when the settings say the remote control is managed without asking the user; the
    // candidates are the settings' rollout files, mapped under the platform root.
    static TvRolloutInfo getRolloutInfo();
    // The first candidate that opens decides; empty paths are skipped.
    static TvRolloutInfo getRolloutInfo(bool allowed, const QList<QString>& paths);

    // "remotecontrol_id", "request_id" and "rollout_key" when not empty, and "status".
    QVariantMap toVariantMap() const;

    QString remoteControlId;
    QString requestId;
    QString rolloutKey;
    QString status;
};

} // namespace BV
