#include "core/filesets/FilesetSyncState.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kStatus = QStringLiteral("status");
const QString kRetryCount = QStringLiteral("retryCount");

} // namespace

QString FilesetSyncState::toJson() const
{
    const QJsonObject object { { kStatus, status }, { kRetryCount, retryCount } };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

FilesetSyncState FilesetSyncState::fromJson(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return { kUnreadableStatus, 0 };
    const QJsonObject object = document.object();
    return { object.value(kStatus).toInt(0), object.value(kRetryCount).toInt(0) };
}
