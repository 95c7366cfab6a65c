#include "QtClient/connection/ClientUpgraderManager.h"

#include "QtClient/connection/DownloadManager.h"
#include "QtClient/connection/PackageInstaller.h"
#include "QtClient/connection/UpgradeLock.h"
#include "core/crypto/CertAndPKey.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/foundation/ServiceLabels.h"
#include "core/foundation/Utilities.h"
#include "core/http/InventoryClient.h"
#include "core/http/NetworkManager.h"
#include "core/http/NetworkReplyWrapper.h"
#include "core/system/ClientFingerprint.h"
#include "core/transport/DataPaths.h"
#include "platform/PlatformRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QVersionNumber>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <chrono>
#include <exception>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

const QString ClientUpgraderManager::kManagesUpgradeOfApp = QStringLiteral("client_upgrader");

namespace {

// How long the upgrader may take to tell its version; tests lower it.
std::atomic<int> versionWaitMs { ClientUpgraderManager::kVersionWaitMs };
// What is read of the upgrader's "--version" output.
constexpr qint64 kVersionOutputLimit = 4096;
constexpr int kMaxAttempts = 3;
constexpr std::chrono::seconds kCooldown = 300s;
constexpr std::chrono::seconds kDownloadTimeout = 30s;
constexpr int kDownloadRetries = 2;
const QString kUpgradeLockPath = QStringLiteral("/private/var/Brevane/upgrade_in_progress.lock");

QString versionText(const QString& version)
{
    return version.isEmpty() ? QStringLiteral("not installed") : version;
}

const QString kPackagePrefix = QStringLiteral("bvcld-upgrader-");
const QString kPackageSuffix = QStringLiteral(".pkg");

// Removes the packages a daemon killed during an installation left in the temporary folder.
// Called with the upgrade lock held, so no download of this daemon is running; only regular
// files of this daemon's user are removed, never through a link.
void removeLeftoverPackages()
{
    const QString folder = QDir::tempPath();
    const QStringList names = QDir(folder).entryList({ kPackagePrefix + QStringLiteral("*") + kPackageSuffix },
                                                     QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        if (::unlink(path.constData()) == 0)
            DLOG(INFO, "Removed the upgrader package left by an earlier run: %1", QFile::decodeName(path));
    }
}

// What an upgrade of an earlier run left once nothing it started runs any more: its lock and
// the package its installer was given.
void clearEndedUpgrade()
{
    const QString lockPath = BV::Platform::path(kUpgradeLockPath);
    if (!QFileInfo::exists(lockPath))
        return;
    const UpgradeLockGuard lock(lockPath);
    if (lock.isAcquired())
        removeLeftoverPackages();
}

} // namespace

ClientUpgraderManager::ClientUpgraderManager(QObject* parent)
    : QObject(parent)
    , downloadManager_(std::make_unique<DownloadManager>())
    , packageInstaller_(std::make_unique<PackageInstaller>(kManagesUpgradeOfApp))
    , retryTracker_(std::make_unique<UpgradeRetryTracker>())
{
    connect(&installWatcher_, &QFutureWatcher<UpgraderInstallOutcome>::finished, this,
            &ClientUpgraderManager::handleAsyncUpgraderInstallFinished);
}

ClientUpgraderManager::~ClientUpgraderManager()
{
    // The task uses the download manager and the package installer.
    installWatcher_.waitForFinished();
}

void ClientUpgraderManager::ensureUpgraderInstalled(const QString& available)
{
    if (available.isEmpty()) {
        DLOG(DEBUG, "No available upgrader version from server, skipping upgrade check");
        return;
    }
    if (installInProgress_) {
        if (!checkReplyOverdue()) {
            DLOG(DEBUG, "Upgrader installation already in progress, skipping duplicate request");
            return;
        }
        DLOG(WARN, "The upgrader check got no reply within %1 s: checking again",
             qlonglong(std::chrono::duration_cast<std::chrono::seconds>(kCheckReplyWait).count()));
        checkSentAt_.reset();
        installInProgress_ = false;
    }
    const QString current = getInstalledUpgraderVersion();
    if (!upgraderNeedsUpgrade(current, available)) {
        DLOG(DEBUG, "Upgrader is up to date (current: %1, available: %2)", versionText(current), available);
        clearEndedUpgrade();
        return;
    }
    if (!retryTracker_->shouldRetry(available, kMaxAttempts, kCooldown))
        return;
    DLOG(INFO, "Upgrader needs installation/upgrade: current=%1, available=%2", current, available);
    installInProgress_ = true;

    // Both values stay one path segment and one query value, whatever they hold.
    const QString fingerprint = BV::BVSingleton<BV::ClientFingerprint>::instance()->getMachineFingerprint();
    const QString path = QStringLiteral("upgrade/client/%1/upgrader?current_upgrader_version=%2")
                             .arg(RestClient::encodedUrlPart(fingerprint),
                                  RestClient::encodedUrlPart(current.isEmpty() ? QStringLiteral("0.0.0") : current));
    const QNetworkRequest request = InventoryClient::instance()->request(path, QByteArray(), CertAndPKey(), AdminInfo());
    auto* wrapper = new NetworkPrivate::NetworkReplyWrapper(SharedHttpData(), {});
    const quint64 number = ++checkNumber_;
    checkSentAt_ = BV::Clock::current().steadyNow();
    connect(wrapper, &NetworkPrivate::NetworkReplyWrapper::finished, this,
            [this, current, number](const NetworkReply& reply) {
                // A reply to a check given up on: a later check took its place.
                if (number != checkNumber_ || !checkSentAt_)
                    return;
                checkSentAt_.reset();
                handleUpgraderInfoResponse(reply, current);
            });
    connect(this, &QObject::destroyed, wrapper, &NetworkPrivate::NetworkReplyWrapper::clearNetworkReplyAndFinish);
    NetworkManager::instance()->operateImpl(request, "GET", wrapper, false);
}

bool ClientUpgraderManager::checkReplyOverdue() const
{
    return checkSentAt_ && BV::Clock::current().steadyNow() - *checkSentAt_ >= kCheckReplyWait;
}

void ClientUpgraderManager::handleUpgraderInfoResponse(const NetworkReply& reply, const QString& current)
{
    if (!reply.errorString.isEmpty()) {
        DLOG(FATAL, "Failed to get upgrader info from server: %1", reply.errorMessage());
        installInProgress_ = false;
        return;
    }
    const UpgraderInfo info = parseUpgraderInfo(reply.body);
    if (info.upgradeToVersion.isEmpty() || info.upgradeToPackageUrl.isEmpty()) {
        DLOG(FATAL, "Invalid or incomplete upgrader info from server");
        installInProgress_ = false;
        return;
    }
    if (upgraderNeedsUpgrade(current, info.upgradeToVersion)) {
        startAsyncUpgraderInstall(info);
        return;
    }
    DLOG(DEBUG, "Upgrader is up to date (current: %1, required: %2)", versionText(current), info.upgradeToVersion);
    installInProgress_ = false;
}

UpgraderInfo ClientUpgraderManager::parseUpgraderInfo(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return {};
    const QJsonObject reply = document.object();
    const QJsonObject upgradeTo = reply.value(QStringLiteral("upgrade_to")).toObject();
    const QJsonObject rollbackTo = reply.value(QStringLiteral("rollback_to")).toObject();
    return { upgradeTo.value(QStringLiteral("version")).toString(),
             upgradeTo.value(QStringLiteral("package_url")).toString(),
             rollbackTo.value(QStringLiteral("version")).toString(),
             rollbackTo.value(QStringLiteral("package_url")).toString() };
}

void ClientUpgraderManager::startAsyncUpgraderInstall(const UpgraderInfo& info)
{
    DLOG(INFO, "Starting asynchronous upgrader installation for version %1", info.upgradeToVersion);
    installWatcher_.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [this, info] {
        return installUpgraderInBackground(info);
    }));
}

UpgraderInstallOutcome ClientUpgraderManager::installUpgraderInBackground(const UpgraderInfo& info)
{
    UpgraderInstallOutcome outcome { info.upgradeToVersion, 2, true };
    const UpgradeLockGuard lock(BV::Platform::path(kUpgradeLockPath));
    if (!lock.isAcquired()) {
        DLOG(INFO, "Another upgrade is in progress, skipping upgrader upgrade");
        outcome.attempted = false;
        return outcome;
    }
    removeLeftoverPackages();
    // The lock outlives this daemon while the installer runs.
    const QString lockPath = BV::Platform::path(kUpgradeLockPath);
    packageInstaller_->setInstallerStartedHook(
        [lockPath](qint64 group) { UpgradeLock::addProcessGroup(lockPath, group); });
    outcome.result = downloadAndInstallUpgrader(info.upgradeToPackageUrl, info.upgradeToVersion, false);
    if (outcome.result == 1) {
        DLOG(FATAL, "Upgrader download failed");
    } else if (outcome.result == 2) {
        if (isShutdownRequested()) {
            DLOG(INFO, "Upgrader installation abandoned at shutdown: no rollback");
        } else if (info.rollbackToVersion.isEmpty() || info.rollbackToPackageUrl.isEmpty()
            || info.rollbackToVersion == info.upgradeToVersion) {
            DLOG(FATAL, "Upgrader installation failed and no rollback available");
        } else {
            DLOG(INFO, "Upgrader installation failed, attempting rollback to version %1", info.rollbackToVersion);
            if (downloadAndInstallUpgrader(info.rollbackToPackageUrl, info.rollbackToVersion, true) == 0)
                DLOG(INFO, "Upgrader rollback to version %1 succeeded", info.rollbackToVersion);
            else
                DLOG(FATAL, "Upgrader rollback to version %1 failed", info.rollbackToVersion);
        }
    }
    return outcome;
}

int ClientUpgraderManager::downloadAndInstallUpgrader(const QString& url, const QString& version, bool rollback)
{
    DLOG(INFO, "Downloading and installing upgrader %1 version %2 from %3",
         rollback ? QStringLiteral("rollback") : QStringLiteral("upgrade"), version, url);
    auto file = std::make_shared<QTemporaryFile>(QDir::tempPath() + QLatin1Char('/') + kPackagePrefix
                                                 + QStringLiteral("XXXXXX") + kPackageSuffix);
    file->setAutoRemove(false);
    if (!file->open()) {
        DLOG(FATAL, "Failed to create temporary file for upgrader download: %1", file->errorString());
        return 1;
    }
    const QString packagePath = file->fileName();
    DLOG(DEBUG, "Downloading upgrader to temporary file: %1", packagePath);
    try {
        const QUrl address(url);
        const std::shared_ptr<QFileDevice> device = file;
        const BV::client::RequestMetaData meta { address, device, kDownloadTimeout, kDownloadRetries, {} };
        downloadManager_->downloadUrl(meta, true);
        file->close();
    } catch (const std::exception& error) {
        DLOG(FATAL, "Failed to download upgrader package: %1", error.what());
        file->close();
        QFile::remove(packagePath);
        return 1;
    }
    DLOG(INFO, "Upgrader package downloaded successfully");
    file.reset();
    const bool installed = packageInstaller_->installPackage(packagePath, QString::fromLatin1(BV::ServiceLabels::kUpgrader));
    QFile::remove(packagePath);
    if (!installed) {
        DLOG(FATAL, "Failed to install upgrader package");
        return 2;
    }
    DLOG(INFO, "Upgrader version %1 installed successfully", version);
    return 0;
}

void ClientUpgraderManager::handleAsyncUpgraderInstallFinished()
{
    const UpgraderInstallOutcome outcome = installWatcher_.result();
    installInProgress_ = false;
    if (outcome.attempted)
        retryTracker_->recordAttempt(outcome.version, outcome.result == 0);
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
    BV::ProcessRequest request;
    request.program = path;
    request.arguments = QStringList { QStringLiteral("--version") };
    request.timeoutMs = versionWaitMs.load();
    request.separateErrorOutput = true;
    request.outputLimit = kVersionOutputLimit;
    const BV::ProcessResult result = BV::Utilities::runProcess(request);
    if (!result.finished) {
        DLOG(FATAL, "Failed to get upgrader version");
        return {};
    }
    const QString version = QString::fromUtf8(result.output).trimmed();
    DLOG(DEBUG, "Current upgrader version: %1", version);
    return version;
}

bool ClientUpgraderManager::upgraderNeedsUpgrade(const QString& current, const QString& wanted)
{
    const QVersionNumber installed = current.isEmpty() ? QVersionNumber(0, 0, 0) : QVersionNumber::fromString(current);
    return QVersionNumber::compare(installed, QVersionNumber::fromString(wanted)) < 0;
}
