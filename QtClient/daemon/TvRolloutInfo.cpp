#include "QtClient/daemon/TvRolloutInfo.h"

#include "QtClient/settings/PrefManager.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "platform/PlatformRoot.h"

#include <QFile>

#include <mutex>

namespace BV {

const QString TvRolloutInfo::kStatusOk = QStringLiteral("ok");
const QString TvRolloutInfo::kStatusNoPermission = QStringLiteral("error_no_permission");
const QString TvRolloutInfo::kStatusNoRolloutFile = QStringLiteral("error_no_rollout_file");
const QString TvRolloutInfo::kStatusInvalidRolloutFile = QStringLiteral("error_invalid_rollout_file");

TvRolloutInfo TvRolloutInfo::getRolloutInfo()
{
    bool allowed = false;
    QList<QString> paths;
    {
        std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
        const PrefManager* settings = BVSingleton<PrefManager>::instance();
        allowed = settings->vncManaged && !settings->vncPromptClient;
        for (const QString& path : settings->tvRolloutFiles)
            paths.append(path.isEmpty() ? path : Platform::path(path));
    }
    return getRolloutInfo(allowed, paths);
}

TvRolloutInfo TvRolloutInfo::getRolloutInfo(bool allowed, const QList<QString>& paths)
{
    TvRolloutInfo info;
    if (!allowed) {
        info.status = kStatusNoPermission;
        return info;
    }
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        QFile file;
        QString error;
        if (!FileSystem::openRegularFileForReading(file, path, error)) {
            DLOG(FATAL, "[TV Rollout] Cannot open TV rollout file %1: %2", path, error);
            continue;
        }
        // One byte more than the cap tells an oversized file from one of exactly the cap.
        const QByteArray content = file.read(kMaxRolloutFileSize + 1);
        const QStringList parts = QString::fromUtf8(content).split(QLatin1Char(','));
        if (content.size() > kMaxRolloutFileSize || parts.size() != 3) {
            DLOG(FATAL, "[TV Rollout] Invalid rollout file format");
            info.status = kStatusInvalidRolloutFile;
            return info;
        }
        info.remoteControlId = QLatin1Char('r') + parts.at(0);
        info.requestId = parts.at(1);
        if (info.requestId.startsWith(QLatin1Char('{')) && info.requestId.endsWith(QLatin1Char('}'))
            && info.requestId.size() >= 2)
            info.requestId = info.requestId.mid(1, info.requestId.size() - 2);
        info.rolloutKey = parts.at(2);
        info.status = kStatusOk;
        return info;
    }
    info.status = kStatusNoRolloutFile;
    return info;
}

QVariantMap TvRolloutInfo::toVariantMap() const
{
    QVariantMap map;
    if (!remoteControlId.isEmpty())
        map.insert(QStringLiteral("remotecontrol_id"), remoteControlId);
    if (!requestId.isEmpty())
        map.insert(QStringLiteral("request_id"), requestId);
    if (!rolloutKey.isEmpty())
        map.insert(QStringLiteral("rollout_key"), rolloutKey);
    map.insert(QStringLiteral("status"), status);
    return map;
}

} // namespace BV
