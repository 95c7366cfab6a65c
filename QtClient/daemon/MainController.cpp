#include "QtClient/daemon/MainController.h"

#include "QtClient/Mac/InstallerSupport.h"
#include "QtClient/Mac/ProfileHelper.h"
#include "QtClient/catalog/Catalog.h"
#include "QtClient/catalog/ProcessingSteps.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/daemon/AnalyticsManager.h"
#include "QtClient/daemon/MessagingThread.h"
#include "QtClient/daemon/TvRolloutInfo.h"
#include "QtClient/daemon/PersonalRecoveryKeyManager.h"
#include "QtClient/filesets/AllUsers.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/inventory/InventoryManager.h"
#include "core/bus/MessagingControllerBase.h"
#include "core/bus/UserNotificationManager.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "core/http/BVOneRestClient.h"
#include "core/http/DjangoService.h"
#include "core/http/JsonHelpers.h"
#include "core/http/NetworkManager.h"
#include "core/http/VPPRestClient.h"
#include "core/net/ClientSecurity.h"
#include "core/system/ClientFingerprint.h"
#include "core/system/FileVault.h"
#include "core/system/LoggedOnUsers.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace BV {

namespace {

// The wait between the user listing and the reboot.
constexpr std::chrono::milliseconds kRebootDelay { 3000 };
constexpr int kShutdownTimeoutMs = -1;

// A function that one thread sets and any thread calls: copied out under the lock, called
// outside it.
template <class Function>
class SharedFunction {
public:
    void set(Function function)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_function = std::move(function);
    }
    Function get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_function;
    }

private:
    mutable std::mutex m_mutex;
    Function m_function;
};

SharedFunction<MainController::CacheValueReplacement>& replacement()
{
    static SharedFunction<MainController::CacheValueReplacement> function;
    return function;
}

SharedFunction<MainController::RecoveryKeyLoader>& recoveryKeyLoader()
{
    static SharedFunction<MainController::RecoveryKeyLoader> loader;
    return loader;
}

} // namespace

bool MainController::m_IsImagingMode = false;

MainController::MainController()
    : m_processingTimer(new QTimer(this))
    , m_notificationCleanupTimer(new QTimer(this))
    , m_lastVerificationTime(QDateTime::fromSecsSinceEpoch(0, Qt::UTC))
    , m_lastRecoveryKeyCheckTime(QDateTime::fromSecsSinceEpoch(0, Qt::UTC))
    , m_recoveryKeyManager(new PersonalRecoveryKeyManager(this))
{
    if (!ControllerServices::registered())
        ControllerServices::setRegistered(this);
    ClientFingerprint::setImagingModeSource([] { return m_IsImagingMode; });
    BVSingleton<ClientFingerprint>::instance()->processClearFingerprintFile();
    InstallerSupport::setupLoginItem();

    PrefManager* settings = BVSingleton<PrefManager>::instance();
    connect(settings, &PrefManager::preferencesChanged, this, &MainController::prefManagerConfigChanged);
    {
        std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
        m_knownClientName = settings->clientName;
    }

    connect(m_processingTimer, &QTimer::timeout, this, &MainController::handleProcessing);
    // The first access to the catalog builds it, with its server connection and kiosk server.
    connect(Catalog::instance()->serverConnection(), &ServerConnection::mdmSettingsChanged, this,
            &MainController::mdmSettingsChanged);

    BVSingleton<AllUsers>::instance()->prepareUserAttributes();
    // Records the current GUI logins; the answer does not matter here.
    LoggedOnUsers::guiLoginsChanged();

    if (QCoreApplication* application = QCoreApplication::instance()) {
        // The inventory upload at exit needs the network thread, which the network layer stops
        // on the same signal: the upload goes first.
        NetworkManager* network = NetworkManager::instance();
        const bool moved = disconnect(application, &QCoreApplication::aboutToQuit, network, &NetworkManager::clean);
        connect(application, &QCoreApplication::aboutToQuit, this, &MainController::beforeAppExits);
        if (moved)
            connect(application, &QCoreApplication::aboutToQuit, network, &NetworkManager::clean);
    }
}

MainController::~MainController()
{
    stopMessagingThread();
    if (m_inventoryManager) {
        setCacheValueReplacement(nullptr);
        m_inventoryManager.reset();
    }
    if (ControllerServices::registered() == this)
        ControllerServices::setRegistered(nullptr);
}

void MainController::setup(msg::MessagingControllerBase* bus)
{
    m_bus = bus;
    Catalog* catalog = Catalog::instance();
    if (bus && !m_messagingThread) {
        m_messagingThread = new MessagingThread(bus, this);
        m_messagingThread->start(QThread::InheritPriority);
    }
    if (!m_IsImagingMode && !m_inventoryManager) {
        m_inventoryManager = std::make_shared<InventoryManager>(this);
        InventoryManager* inventory = m_inventoryManager.get();
        // A verification asked for before any inventory settings arrive continues too.
        inventory->connectVerification();
        connect(inventory, &InventoryManager::customFieldDefinitionReceived, catalog->serverConnection(),
                &ServerConnection::runBlockerScriptWithoutCache);
        if (bus)
            bus->registerStatusChanged(this, [inventory] { inventory->runScannersWhenCurrentUpstreamChanged(); });
        setCacheValueReplacement([inventory](const QString& text) { return inventory->replaceCacheValues(text); });
    }
    if (ProcessingSteps* steps = ProcessingSteps::registered()) {
        steps->initServer(m_IsImagingMode, catalog->modelNumber(), bus);
        steps->updateProfilesInstallType();
    }
    m_recoveryKeyFollowUpPending = ProfileHelper::isMDMEnrolled() && ProfileHelper::isFDEwithPRKProfileInstalled();

    QTimer::singleShot(0, this, &MainController::handleProcessing);
    m_processingTimer->start(processingInterval());

    prefManagerConfigChanged(BVSingleton<PrefManager>::instance());

    if (!m_IsImagingMode)
        setupUserNotifications(bus, catalog);
}

int MainController::userNotificationCleanupPeriodMs()
{
    bool isNumber = false;
    const int period = qEnvironmentVariableIntValue("BVCLD_USER_NOTIFICATION_CLEANUP_PERIOD_MS", &isNumber);
    if (!isNumber)
        return 3600000;
    return std::max(period, 10000);
}

void MainController::setupUserNotifications(msg::MessagingControllerBase* bus, Catalog* catalog)
{
    m_userNotificationManager = std::make_unique<notifications::UserNotificationManager>(
        bus, PathTool::storedNotificationsFilePath(), catalog->userId(), nullptr);
    notifications::UserNotificationManager* manager = m_userNotificationManager.get();
    connect(catalog->serverConnection(), &ServerConnection::userIdChanged, manager,
            &notifications::UserNotificationManager::updateClientId);
    m_notificationCleanupTimer->disconnect();
    connect(m_notificationCleanupTimer, &QTimer::timeout, manager,
            &notifications::UserNotificationManager::deleteExpiredNotifications);

    KioskServer& kiosk = catalog->kioskServer();
    connect(&kiosk, &KioskServer::userNotificationsRequested, this, &MainController::sendUserNotifications,
            Qt::UniqueConnection);
    connect(&kiosk, &KioskServer::userNotificationAcknowledged, manager,
            &notifications::UserNotificationManager::ackMessage);
    connect(manager, &notifications::UserNotificationManager::messageReceived, &kiosk,
            &KioskServer::sendNewUserNotifications);
    connect(manager, &notifications::UserNotificationManager::notificationsDeleted, &kiosk,
            &KioskServer::sendNewUserNotifications);

    const int period = userNotificationCleanupPeriodMs();
    DLOG(DEBUG, "[MainController] Using period of %1 ms for the user notifications cleanup task", period);
    m_notificationCleanupTimer->start(period);
}

void MainController::sendUserNotifications(quint64 client, int requestId, const QString& user)
{
    if (!m_userNotificationManager)
        return;
    emit Catalog::instance()->kioskServer().sendUserNotifications(client, requestId,
                                                                  m_userNotificationManager->getMessagesForUser(user));
}

int MainController::processingInterval() const
{
    return m_loadTestMode ? 0 : kProcessingIntervalMs;
}

void MainController::prefManagerConfigChanged(PrefManager* settings)
{
    QString clientName;
    int debugLevel = 0;
    int monitorPort = 0;
    QString monitorAllowedHosts;
    {
        std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
        clientName = settings->clientName;
        debugLevel = settings->debugLevel;
        monitorPort = settings->monitorPort;
        monitorAllowedHosts = settings->monitorAllowedHosts;
    }

    if (clientName != m_knownClientName) {
        m_knownClientName = clientName;
        Catalog::instance()->setConnected(false);
    }
    if (dlog_get_threshold() != debugLevel) {
        DLOG(DEBUG, "Setting debug level to %1", debugLevel);
        dlog_set_threshold(debugLevel);
    }
    // Started at the first call in every mode: the update-controller link needs the thread.
    const std::pair<int, QString> monitorSettings { monitorPort, monitorAllowedHosts };
    if (monitorSettings != m_knownMonitorSettings) {
        m_knownMonitorSettings = monitorSettings;
        // Only an imaging client listens for status monitors.
        BVSingleton<StatusServer>::instance()->initWithPort(m_IsImagingMode ? monitorPort : 0);
    }
}

void MainController::handleProcessing()
{
    static bool busy = false;
    if (busy)
        return;
    busy = true;
    struct ClearBusy {
        ~ClearBusy() { busy = false; }
    } clearBusy;

    Catalog* catalog = Catalog::instance();
    PrefManager* settings = BVSingleton<PrefManager>::instance();
    StatusServer* status = BVSingleton<StatusServer>::instance();
    ProcessingSteps* steps = ProcessingSteps::registered();

    catalog->_kioskListChanged = false;
    if (steps)
        steps->checkForNewModel(settings->verifyRequested.load() || m_loadTestMode);

    if (steps && steps->isArchived()) {
        status->setStatusText(archivedStatusString());
        return;
    }

    if (steps && steps->isBlocked()) {
        status->setStatusText(blockStatusString());
        status->setMoreDescriptiveStatusText(blockStatusString());
        emit qa_handleProcessingBlocked();
    } else {
        if (steps)
            steps->processWorklist();
        if (catalog->_kioskListChanged)
            emit catalog->catalogChanged();
        catalog->setTotalsOfAction(downloadFiles);
        catalog->setTotalsOfAction(activateFiles);
        emit qa_handleProcessingDone();
    }

    if (catalog->_connected) {
        // A requested verification runs the express scanners first; their completion continues it.
        if (settings->verifyRequested.load() && m_inventoryManager)
            m_inventoryManager->runVerifyNow();
        else
            continueVerification();
    } else {
        status->setStatusText(QCoreApplication::translate("BV::MainController", "Connecting to BV Server..."));
    }
}

void MainController::continueVerification()
{
    ProcessingSteps* steps = ProcessingSteps::registered();
    if (steps && steps->isRequestInFlight()) {
        DLOG(DEBUG, "%1 Already sending a request. Aborting verification",
             "void BV::MainController::continueVerification()");
        return;
    }

    Catalog* catalog = Catalog::instance();
    PrefManager* settings = BVSingleton<PrefManager>::instance();
    // Taken at once: a request that comes while this verification runs asks for the next one.
    const bool requested = settings->verifyRequested.exchange(false);
    if (steps && steps->isBlocked()) {
        if (requested)
            emit verifyDone();
        return;
    }

    qint64 fileCheckInterval = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
        fileCheckInterval = settings->fileCheckInterval;
    }
    const QDateTime now = Clock::current().now();
    if (m_lastVerificationTime.secsTo(now) > fileCheckInterval || requested) {
        ProfileHelper::clearCache();
        if (steps)
            steps->checkAllFilesets(false, true, requested);
        catalog->sendFullStatus();
        m_lastVerificationTime = now;
        m_lastRecoveryKeyCheckTime = now;
        emit verifyDone();
    } else if (LoggedOnUsers::guiLoginsChanged() && !LoggedOnUsers::loggedOnGUIUsers().isEmpty()) {
        if (steps) {
            steps->updateProfilesInstallType();
            steps->checkAllFilesets(true, false, false);
        }
        emit guiLoginsChanged();
    } else if (m_recoveryKeyFollowUpPending
               && m_lastRecoveryKeyCheckTime.secsTo(now) > kRecoveryKeyCheckIntervalSecs) {
        QByteArray output;
        if (Utilities::readProcessOutput(QStringLiteral("fdesetup"),
                                         { QStringLiteral("status"), QStringLiteral("-extended") },
                                         kRecoveryKeyCheckTimeoutMs, output)) {
            m_recoveryKeyFollowUpPending = false;
            if (steps) {
                steps->updateProfilesInstallType();
                steps->checkAllFilesets(true, true, false);
            }
        } else {
            m_lastRecoveryKeyCheckTime = now;
        }
    }

    catalog->serverConnection()->sendFailedStatusUpdates();
    BVSingleton<StatusServer>::instance()->setStatusText(runningStatusString());
}

void MainController::beforeAppExits()
{
    DLOG(INFO, "The client is about to exit: sending remaining data to inventory...");
    if (m_inventoryManager)
        m_inventoryManager->updateClientInInventory(true);
}

void MainController::mdmSettingsChanged(gpb_server::DjangoServerData settingsData)
{
    ClientSecurity::instance()->setCertificateServicePort(static_cast<quint16>(settingsData.server_ssl_port()));

    const std::string& host = settingsData.host();
    if (host == "localhost" || host == "127.0.0.1") {
        QString serverHost;
        {
            std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
            serverHost = BVSingleton<PrefManager>::instance()->server.value;
        }
        settingsData.set_host(serverHost.toStdString());
        DLOG(DEBUG, "[%1], inventory server is localhost using %2 for inventory server", "mdmSettingsChanged",
             serverHost);
    }
    VPPRestClient::instance()->configure(settingsData, false);
    BVOneRestClient::instance()->configure(settingsData, false);
    BVSingleton<DjangoService>::instance()->setConfiguration(settingsData);

    if (dlog_level_enabled(INFO)) {
        const gpb_server::DjangoServerData configured = VPPRestClient::instance()->configuration();
        DLOG(INFO, "[%1] using host: %2 port %3 has secret %4",
             "void BV::MainController::mdmSettingsChanged(const gpb_server::DjangoServerData &)",
             QString::fromStdString(configured.host()), configured.server_ssl_port(),
             !configured.shared_secret().empty());
    }
    fetchPersonalRecoveryKey();
}

void MainController::fetchPersonalRecoveryKey()
{
    DLOG(INFO, "[%1] Fetching PRK for the device", __func__);
    m_recoveryKeyManager->fetchPersonalRecoveryKey();
}

void MainController::stopMessagingThread()
{
    delete m_messagingThread;
    m_messagingThread = nullptr;
}

void MainController::onTvRolloutKeyRequested()
{
    DLOG(INFO, "[TV Rollout] Getting rollout information");
    const QVariantMap information = TvRolloutInfo::getRolloutInfo().toVariantMap();
    const QNetworkRequest request = BVOneRestClient::instance()->tvRolloutInfoRequest(Catalog::instance()->userId());
    NetworkManager::post(
        request, this,
        [](const NetworkReply& reply) {
            if (reply.networkError != 0) {
                DLOG(FATAL, "[TV Rollout] Error sending rollout response: %1\n%2", reply.errorMessage(),
                     QString::fromUtf8(jsonSerialize(reply.json)));
                return;
            }
            DLOG(INFO, "[TV Rollout] Rollout response has been sent successfully");
        },
        SharedHttpData(jsonSerialize(QVariant(information)), RestClient::kJsonContentType));
}

void MainController::onPrkChanged()
{
    m_recoveryKeyFollowUpPending = false;
    fetchPersonalRecoveryKey();
}

void MainController::setCacheValueReplacement(CacheValueReplacement function)
{
    replacement().set(std::move(function));
}

QString MainController::replaceCacheValues(const QString& text) const
{
    const CacheValueReplacement function = replacement().get();
    return function ? function(text) : text;
}

void MainController::reportKioskAppRequest(KioskAppRequest request)
{
    AnalyticsManager* analytics = BVSingleton<AnalyticsManager>::instance();
    switch (request) {
    case KioskAppRequest::install:
        analytics->reportKioskAppInstall();
        break;
    case KioskAppRequest::uninstall:
        analytics->reportKioskAppUninstall();
        break;
    case KioskAppRequest::reinstall:
        analytics->reportKioskAppReinstall();
        break;
    }
}

void MainController::setRecoveryKeyLoader(RecoveryKeyLoader loader)
{
    recoveryKeyLoader().set(std::move(loader));
}

QString MainController::getPersonalRecoveryKey() const
{
    const RecoveryKeyLoader loader = recoveryKeyLoader().get();
    return loader ? QString::fromUtf8(loader()) : QString();
}

void MainController::logMachineUsers()
{
    // Through the shared reader, which holds the lock around the process's one record cursor.
    for (const Utilities::LoginEntry& login : Utilities::getLoginsAndTty())
        DLOG(DEBUG, "[reboot] User %1 is logged using line %2", QString::fromUtf8(login.user),
             QString::fromUtf8(login.line));
}

void MainController::rebootNow(bool authRestart)
{
    DLOG(INFO, "[%1] Initiating system reboot - Authentication required: %2", __func__, authRestart);
    if (isUnitTesting()) {
        emit qa_rebootNow();
        return;
    }

    logMachineUsers();
    Sleeper::current().sleep(kRebootDelay);

    if (authRestart) {
        bool ok = false;
        const bool restarted = authenticatedRestart(&ok);
        if (!ok) {
            DLOG(FATAL, "[%1] Auth restart cancelled, something went wrong ; restart will be tried again later",
                 __func__);
            return;
        }
        if (restarted) {
            DLOG(TRACE, "[%1] Auth restart succeeded", __func__);
            return;
        }
        DLOG(DEBUG, "[%1] Auth restart did not succeed, falling back to regular restart", __func__);
    }

    const ProcessResult result = Utilities::runProcess(QStringLiteral("/sbin/shutdown"),
                                                       { QStringLiteral("-r"), QStringLiteral("now") },
                                                       kShutdownTimeoutMs);
    // A program that did not start, did not end or crashed reports -1.
    if (!result.finished || result.exitCode != 0)
        DLOG(FATAL, "[%1] Attempted to reboot but failed with error code: %2! Will not reboot", __func__,
             result.exitCode);
}

bool MainController::authenticatedRestart(bool* ok)
{
    DLOG(INFO, "[%1] About to authenticated restart...", __func__);
    bool answered = false;
    // One FileVault question: its ok goes to the caller; a "no" that was answered logs why.
    const auto passes = [&](bool answer, LogLevel level, const char* refusal) {
        if (ok)
            *ok = answered;
        if (answered && !answer)
            DLOG(level, refusal, "authenticatedRestart");
        return answered && answer;
    };

    if (!passes(fdeIsActive(&answered), INFO, "[%1] Cannot use authenticated restart. FDE is not active.")
        || !passes(fdeHasPersonalRecoveryKey(&answered), FATAL,
                   "[%1] Cannot use authenticated restart. FDE is active but Personal Recovery key is not set.")
        || !passes(fdeSupportAuthRestart(&answered), FATAL,
                   "[%1] Cannot use authenticated restart. Authenticated restart is not supported."))
        return false;

    const QString key = getPersonalRecoveryKey();
    if (key.isEmpty()) {
        DLOG(FATAL, "[%1] Cannot use authenticated restart. FV2 PRK is not specified.", __func__);
        return false;
    }
    if (!passes(fdeValidatePersonalRecoverKey(key, &answered), FATAL,
                "[%1] Cannot use authenticated restart. Personal Recovery key is not valid."))
        return false;

    if (fdeAuthRestart(key))
        return true;
    DLOG(FATAL, "[%1] Authenticated restart failed. Use normal reboot.", __func__);
    return false;
}

} // namespace BV
