#include "QtClient/connection/ClientUpgraderManager.h"

#include "QtClient/connection/DownloadManager.h"
#include "core/foundation/DLog.h"
#include "core/transport/DataPaths.h"
#include "platform/PlatformRoot.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QVersionNumber>

#include <atomic>

const QString ClientUpgraderManager::kManagesUpgradeOfApp = QStringLiteral("client_upgrader");

namespace {

// How long the upgrader may take to tell its version; tests lower it.
std::atomic<int> versionWaitMs { ClientUpgraderManager::kVersionWaitMs };

QString versionText(const QString& version)
{
    return version.isEmpty() ? QStringLiteral("not installed") : version;
}

} // namespace

ClientUpgraderManager::ClientUpgraderManager(QObject* parent)
    : QObject(parent)
    , downloadManager_(std::make_unique<DownloadManager>())
{
}

ClientUpgraderManager::~ClientUpgraderManager() = default;

void ClientUpgraderManager::ensureUpgraderInstalled(const QString& available)
{
    if (available.isEmpty()) {
        DLOG(DEBUG, "No available upgrader version from server, skipping upgrade check");
        return;
    }
    if (installInProgress_) {
        DLOG(DEBUG, "Upgrader installation already in progress, skipping duplicate request");
        return;
    }
    const QString current = getInstalledUpgraderVersion();
    if (!upgraderNeedsUpgrade(current, available)) {
        DLOG(DEBUG, "Upgrader is up to date (current: %1, available: %2)", versionText(current), available);
        return;
    }
    DLOG(INFO, "Upgrader needs installation/upgrade: current=%1, available=%2", current, available);
}

void ClientUpgraderManager::writeUpgradeSchedulingMarker(const QString& path, bool scheduled,
                                                         const QString& clientVersion, const QString& clientRevision)
{
    QJsonObject marker;
    marker.insert(QStringLiteral("scheduled_for_upgrade"), scheduled);
    marker.insert(QStringLiteral("available_client_version"), clientVersion);
    marker.insert(QStringLiteral("available_client_revision"), clientRevision);
    // Replaced whole: a failed write keeps the previous marker.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(marker).toJson(QJsonDocument::Compact)) < 0
        || !file.commit()) {
        DLOG(FATAL, "Failed to write upgrade marker file: %1", file.errorString());
        return;
    }
    DLOG(DEBUG, "Upgrade marker file updated: scheduled=%1, available_client_version=%2, available_client_revision=%3",
         scheduled ? 1 : 0, clientVersion, clientRevision);
}

void ClientUpgraderManager::setVersionWaitForTesting(int milliseconds)
{
    versionWaitMs.store(milliseconds);
}

QString ClientUpgraderManager::getInstalledUpgraderVersion()
{
    const QString path = BV::Platform::path(getClientUpgraderPath());
    if (!QFile::exists(path)) {
        DLOG(INFO, "Upgrader not found at %1", path);
        return {};
    }
    QProcess process;
    process.start(path, { QStringLiteral("--version") });
    if (!process.waitForFinished(versionWaitMs.load())) {
        process.kill();
        process.waitForFinished();
        DLOG(FATAL, "Failed to get upgrader version");
        return {};
    }
    const QString version = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    DLOG(DEBUG, "Current upgrader version: %1", version);
    return version;
}

bool ClientUpgraderManager::upgraderNeedsUpgrade(const QString& current, const QString& wanted)
{
    const QVersionNumber installed = current.isEmpty() ? QVersionNumber(0, 0, 0) : QVersionNumber::fromString(current);
    return QVersionNumber::compare(installed, QVersionNumber::fromString(wanted)) < 0;
}
