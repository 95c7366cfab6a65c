#include "QtClient/inventory/InventoryManager.h"

#include "QtClient/catalog/Catalog.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/ControllerServices.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/inventory/ApplicationScanner.h"
#include "QtClient/inventory/CustomFieldCmdLineScanner.h"
#include "QtClient/inventory/ClientStateScanners.h"
#include "QtClient/inventory/CustomFieldScriptScanner.h"
#include "QtClient/inventory/FontScanner.h"
#include "QtClient/inventory/GeoLocationScanner.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/http/InventoryClient.h"
#include "core/inventory/InventoryScanner.h"
#include "core/inventory/NetworkScanner.h"
#include "core/system/ClientFingerprint.h"
#include "core/system/SystemInfoScanner.h"
#include "records/BVICustomFields.h"

#include <QRandomGenerator>
#include <QTimerEvent>

#include <mutex>

namespace {

const char* modeWord(int mode)
{
    if (mode == InventoryManager::ExpressScanners)
        return "express";
    if (mode == InventoryManager::StandardScanners)
        return "standard";
    return "all";
}

} // namespace

InventoryManager::InventoryManager(QObject* controller)
    : QObject(nullptr)
    , m_controller(controller)
{
    m_cmdLineScanner = new CustomFieldCmdLineScanner(this, BV::PathTool::getCustomDataFilePath());
    m_scriptScanner = new CustomFieldScriptScanner(this);
    m_imaging = false;
    if (BV::ControllerServices* services = BV::ControllerServices::registered())
        m_imaging = services->isImagingMode();
    m_scanMode = 0;
    m_firstUpload = true;
    m_retryDelayMs = kRetryDelayStartMs;
    // The scanner list, in its order: geolocation, client configuration, application, network,
    // client version, upgrader version, system information, filesets, the client's own, fonts,
    // logins, software updates.
    m_geoLocationScanner = new GeoLocationScanner(this);
    m_clientConfigurationScanner = new ClientConfigurationScanner(this);
    m_systemInfoScanner = new SystemInfoScanner(this);
    m_scanners.append(m_geoLocationScanner);
    m_scanners.append(m_clientConfigurationScanner);
    m_scanners.append(new ApplicationScanner(this));
    m_scanners.append(new NetworkScanner(this));
    m_scanners.append(new BrevaneClientVersionScanner(this));
    m_scanners.append(new UpgraderVersionScanner(this));
    m_scanners.append(m_systemInfoScanner);
    m_scanners.append(new FilesetScanner(this));
    m_scanners.append(new BrevaneScanner(this));
    m_scanners.append(new FontScanner(this));
    m_scanners.append(new LoginScanner(this));
    m_scanners.append(new SoftwareUpdateScanner(this));

    m_customFieldRerun = false;
    if (m_controller && m_systemInfoScanner)
        connect(m_controller, SIGNAL(guiLoginsChanged()), m_systemInfoScanner, SLOT(startScan()));
    register_gpb_server_meta_types();
    qRegisterMetaType<InventoryManager::ScanMode>("InventoryManager::ScanMode");
    qRegisterMetaType<NetworkReply>("NetworkReply");
    if (!m_imaging)
        loadCaches();

    for (InventoryScanner* scanner : std::as_const(m_scanners))
        connectScanner(scanner);

    BV::Catalog* catalog = BV::Catalog::instance();
    BV::ServerConnection* server = catalog->serverConnection();
    connect(server, &BV::ServerConnection::inventorySettingsChanged, this, &InventoryManager::inventorySettingsChanged);
    connect(catalog, &BV::Catalog::wasReset, this, &InventoryManager::resetAndRunScanners);
    connect(m_cmdLineScanner, &InventoryScanner::dataScanned, this, &InventoryManager::checkSendData);
    connect(m_scriptScanner, &InventoryScanner::dataScanned, this, &InventoryManager::checkSendData);
    connect(BV::BVSingleton<BV::PrefManager>::instance(), &BV::PrefManager::preferencesChanged, this,
            &InventoryManager::runScannersWhenPreferencesChanged);
    connect(server, &BV::ServerConnection::currentUpstreamChanged, this,
            &InventoryManager::runScannersWhenCurrentUpstreamChanged);
}

InventoryManager::~InventoryManager()
{
    // Every scan ends while all scanners are whole (a queued scan started after its scanner's
    // own part had gone would call a pure virtual); the scanners, whose scans may still read the
    // value cache, go before the members.
    const QList<InventoryScanner*> scanners = findChildren<InventoryScanner*>(QString(), Qt::FindDirectChildrenOnly);
    for (InventoryScanner* scanner : scanners)
        scanner->stopScan();
    qDeleteAll(scanners);
}

void InventoryManager::connectScanner(InventoryScanner* scanner)
{
    connect(scanner, &InventoryScanner::dataScanned, this, &InventoryManager::checkSendData);
    connect(BV::Catalog::instance()->serverConnection(), &BV::ServerConnection::allowedUserDataCollectionChanged, scanner,
            &InventoryScanner::slotAllowedUserDataCollectionChanged);
}

void InventoryManager::setScannersForTesting(const QList<InventoryScanner*>& scanners)
{
    // The scanners left out report no more (a network change still starts a scan of its own).
    for (InventoryScanner* scanner : std::as_const(m_scanners)) {
        if (!scanners.contains(scanner))
            disconnect(scanner, nullptr, this, nullptr);
    }
    m_scanners = scanners;
    for (InventoryScanner* scanner : scanners) {
        scanner->setParent(this);
        connectScanner(scanner);
    }
}

void InventoryManager::connectVerification()
{
    if (m_controller)
        connect(this, SIGNAL(expressScannersCompleted(QVariantMap)), m_controller, SLOT(continueVerification()),
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
}

QList<InventoryScanner*> InventoryManager::runningScanners() const
{
    return QList<InventoryScanner*>(m_running.begin(), m_running.end());
}

InventoryManager::TimerState InventoryManager::timerState(Timer timer) const
{
    switch (timer) {
    case Timer::runAll:
        return { m_runAllTimer.isActive(), m_runAllIntervalMs, m_runAllTimer.timerId() };
    case Timer::retry:
        return { m_retryTimer.isActive(), m_retryIntervalMs, m_retryTimer.timerId() };
    case Timer::wait:
        break;
    }
    return { m_waitTimer.isActive(), m_waitIntervalMs, m_waitTimer.timerId() };
}

void InventoryManager::startTimer(QBasicTimer& timer, int& interval, int ms)
{
    interval = ms;
    timer.start(ms, Qt::CoarseTimer, this);
}

void InventoryManager::runScanners(ScanMode mode)
{
    const int value = int(mode);
    if (value == 0 || m_imaging || m_scanMode != 0)
        return;
    m_scanMode = value;
    DLOG(DEBUG, "InventoryManager::runScanners: running %1 scanners.", modeWord(value));

    m_running.clear();
    for (InventoryScanner* scanner : std::as_const(m_scanners)) {
        const bool express = scanner->expressDelivery();
        if (m_withoutLocation && scanner == m_geoLocationScanner)
            continue;
        if ((mode.testFlag(ExpressScanners) && express) || (mode.testFlag(StandardScanners) && !express))
            m_running.insert(scanner);
    }
    m_retryTimer.stop();
    resetRetryTimerDelay();
    m_waitTimer.stop();
    emit startingScanners();

    if (m_running.empty()) {
        // Nothing to wait for: the run ends as if its last scanner had reported, so that a
        // requested verification still continues.
        finishRun(QStringLiteral("No"), isExpressDeliveryAllowed() && mode.testFlag(ExpressScanners));
        return;
    }
    // Copied: an inline scanner's report changes the running set.
    const QList<InventoryScanner*> scanners = m_scanners;
    for (InventoryScanner* scanner : scanners) {
        if (m_running.count(scanner))
            scanner->startScan();
    }
}

void InventoryManager::resetAndRunScanners()
{
    for (InventoryScanner* scanner : std::as_const(m_scanners))
        scanner->clearCache();
    runScanners(ScanMode(AllScanners));
}

void InventoryManager::resetAndRunStandardScanners()
{
    for (InventoryScanner* scanner : std::as_const(m_scanners)) {
        if (!scanner->expressDelivery())
            scanner->clearCache();
    }
    runScanners(ScanMode(StandardScanners));
}

void InventoryManager::runVerifyNow()
{
    m_customFieldRerun = true;
    // A verification a user asked for does not wait for a location fix, which can take the
    // scanner's whole time-out: a run under way stops waiting for it (its result is merged when
    // it comes), and the verification's own run leaves it out.
    if (m_scanMode != 0 && m_geoLocationScanner && m_running.erase(m_geoLocationScanner) > 0 && m_running.empty())
        finishRun(m_geoLocationScanner->scannerName(),
                  isExpressDeliveryAllowed() && m_geoLocationScanner->expressDelivery());
    m_withoutLocation = true;
    runScanners(ScanMode(ExpressScanners));
    m_withoutLocation = false;
}

void InventoryManager::runScannersWhenPreferencesChanged()
{
    // The geolocation scanner joins only when its re-applied tracking configuration started a
    // scan or its scan still runs: one that starts nothing would hold the run until its own
    // timer fires.
    if (m_geoLocationScanner
        && (m_geoLocationScanner->updateTrackingConfig(true) || m_geoLocationScanner->isScanning()))
        m_running.insert(m_geoLocationScanner);
    runClientConfiguration(ExpressScanners);
}

void InventoryManager::runScannersWhenCurrentUpstreamChanged()
{
    runClientConfiguration(kUpstreamScanMode);
}

void InventoryManager::runClientConfiguration(int mode)
{
    m_scanMode = mode;
    if (m_clientConfigurationScanner) {
        m_running.insert(m_clientConfigurationScanner);
        m_clientConfigurationScanner->startScan();
    }
    // Nothing to wait for: no run is under way.
    if (m_running.empty())
        m_scanMode = 0;
}

bool InventoryManager::isExpressDeliveryAllowed() const
{
    if (m_scanMode == ExpressScanners || m_scanMode == kUpstreamScanMode)
        return true;
    std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
    return BV::BVSingleton<BV::PrefManager>::instance()->deviceState == BVIClient::EState::Missing;
}

void InventoryManager::checkSendData(InventoryScanner* scanner, bool newData, bool expressDelivery)
{
    const bool allowed = isExpressDeliveryAllowed();
    if (newData)
        mergeDataToSend(scanner->lastResult());
    // A scanner a run stopped waiting for reports into that run's data, and ends nothing.
    if (m_running.erase(scanner) == 0 && m_scanMode != 0)
        return;

    if (!m_running.empty()) {
        if (dlog_level_enabled(DEBUG)) {
            DLOG(DEBUG, "%1 scan finished. Wait for other scanners (%2) to finish.", scanner->scannerName(),
                 int(m_running.size()));
            for (InventoryScanner* waiting : m_running)
                DLOG(DEBUG, "Waiting for %1", waiting->scannerName());
        }
        return;
    }
    finishRun(scanner->scannerName(), allowed && expressDelivery);
}

void InventoryManager::finishRun(const QString& scannerName, bool sendNow)
{
    if (sendNow) {
        DLOG(DEBUG, "%1 scan finished. No other scanner is running. Sending data to server.", scannerName);
        updateClientInInventory(false);
    } else if (m_waitTimer.isActive()) {
        // The wait runs from the first change not yet sent: later scans do not put it off.
        DLOG(DEBUG, "%1 scan finished. No other scanner is running, the data waits with the earlier results.",
             scannerName);
    } else {
        m_waitDelayMs = getWaitDelay();
        DLOG(DEBUG, "%1 scan finished. No other scanner is running, wait %2 secs before sending data to server.",
             scannerName, m_waitDelayMs / 1000);
        startTimer(m_waitTimer, m_waitIntervalMs, m_waitDelayMs);
    }
    if (m_scanMode == StandardScanners || m_scanMode == AllScanners) {
        m_scanMode = 0;
        emit finishedRunningScanners();
    }
}

int InventoryManager::getWaitDelay() const
{
    qint64 base = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        base = qint64(BV::BVSingleton<BV::PrefManager>::instance()->tickleInterval) * 1000;
    }
    if (base < 3001)
        base = 3000;
    // Far above any sensible tickle interval; keeps the sum an int.
    base = qMin<qint64>(base, 1000000000);
    return int(base * 3 / 4 + QRandomGenerator::global()->bounded(quint32(base / 2)));
}

void InventoryManager::timerEvent(QTimerEvent* event)
{
    const int id = event->timerId();
    if (id == m_runAllTimer.timerId()) {
        m_runAllTimer.stop();
        m_customFieldRerun = true;
        runScanners(ScanMode(AllScanners));
    } else if (id == m_retryTimer.timerId()) {
        m_retryTimer.stop();
        DLOG(DEBUG, "InventoryManager::timerEvent resend data for scanners.");
        updateClientInInventory(false);
    } else if (id == m_waitTimer.timerId()) {
        m_waitTimer.stop();
        DLOG(DEBUG,
             "InventoryManager::timerEvent no scan started within %1 secs ; prepare to send data to inventory.",
             m_waitDelayMs / 1000);
        updateClientInInventory(false);
    } else {
        QObject::timerEvent(event);
    }
}

void InventoryManager::mergeDataToSend(const BVIMacOSClient& data)
{
    m_pending.mergeWith(PlatformClient(data));
}

void InventoryManager::updateClientInInventory(bool blocking)
{
    if (m_imaging) {
        emitExpressScannersCompleted();
        return;
    }
    if (!BV::Catalog::instance()->_connected) {
        DLOG(DEBUG, "This computer isn't connected to Brevane server yet. Inventory data won't be sent.");
        emitExpressScannersCompleted();
        return;
    }
    if (!m_inFlight.isEmpty()) {
        DLOG(DEBUG, "Need to update inventory data, but previous data not already acknowledged by the server. Wait "
                    "before sending again.");
        emitExpressScannersCompleted();
        return;
    }
    if (m_pending.isEmpty()) {
        DLOG(DEBUG, "Nothing to send to Inventory Server.");
        emitExpressScannersCompleted();
        return;
    }

    m_pending.setDevice_id(BV::BVSingleton<BV::ClientFingerprint>::instance()->getMachineFingerprint());
    updateInventoryValuesCache(m_pending.fieldMap(), true, false);
    DLOG(DEBUG, "Sending data to inventory...");
    m_inFlight = m_pending;
    m_pending = PlatformClient();

    InventoryClient* client = InventoryClient::instance();
    if (!blocking) {
        client->updateClient(m_inFlight, this, &InventoryManager::slotUpdateClientReply);
        return;
    }
    const NetworkReply reply = client->blockingUpdateClient(m_inFlight);
    if (reply.errorString.isEmpty()) {
        m_pending.prune(m_inFlight);
        m_inFlight = PlatformClient();
        DLOG(INFO, "Data sent to inventory successfully.");
    } else {
        DLOG(FATAL, "Inventory update failed (%1): %2", reply.statusCode, reply.errorMessage());
    }
}

void InventoryManager::emitExpressScannersCompleted()
{
    if (m_scanMode == ExpressScanners && m_running.empty()) {
        m_scanMode = 0;
        emit expressScannersCompleted(m_inFlight.fieldMap());
    }
    if (m_scanMode == kUpstreamScanMode && m_running.empty())
        m_scanMode = 0;
}

void InventoryManager::restartRetryTimerAndIncreaseDelay()
{
    startTimer(m_retryTimer, m_retryIntervalMs, m_retryDelayMs);
    m_retryDelayMs = qMin(2 * m_retryDelayMs, kRetryDelayMaxMs);
}

void InventoryManager::putBack()
{
    m_firstUpload = false;
    m_pending.setDefaults(m_inFlight);
    m_inFlight = PlatformClient();
}

void InventoryManager::retry()
{
    putBack();
    DLOG(FATAL, "Retrying in %1 second(s)...", m_retryDelayMs / 1000);
    restartRetryTimerAndIncreaseDelay();
}

void InventoryManager::slotUpdateClientReply(NetworkReply reply)
{
    emitExpressScannersCompleted();

    if (reply.errorString.isEmpty()) {
        DLOG(INFO, "Data successfully sent to the inventory server %1.", InventoryClient::instance()->host());
        const bool runCustomFields = !m_inFlight.contains(BVICustomFields::componentName());
        m_pending.prune(m_inFlight);
        m_inFlight = PlatformClient();
        m_firstUpload = false;
        if (!m_pending.isEmpty()) {
            DLOG(INFO, "Scanner(s) reported data while waiting for the server: sending it in a short timer.");
            resetRetryTimerDelay();
            restartRetryTimerAndIncreaseDelay();
        }
        updateCustomFieldsDefinition(reply);
        if (runCustomFields)
            runCustomFieldsScanners();
        return;
    }

    const bool runCustomFields = m_customFieldRerun;
    const int status = reply.statusCode;
    // Without an HTTP answer the status holds the negated network error.
    if (status <= 0) {
        DLOG(FATAL, "Failed to update inventory because no connection could be made to the server (%1).",
             reply.errorMessage());
        retry();
    } else if (status == 404 && m_firstUpload) {
        DLOG(FATAL, "Failed to update inventory because the device doesn't exist yet (%1).", reply.errorMessage());
        retry();
    } else {
        DLOG(FATAL, "Failed to update inventory.\nError %1: %2", status, reply.errorMessage());
        if (status >= 400 && status <= 499) {
            DLOG(FATAL, "Retrying on next scan or after a configuration change...");
            putBack();
            resetRetryTimerDelay();
        } else {
            if (status == 503)
                m_retryDelayMs = reply.retryAfter() * 1000;
            retry();
        }
    }
    if (runCustomFields)
        runCustomFieldsScanners();
}

void InventoryManager::inventorySettingsChanged(gpb_server::DjangoServerData data)
{
    DLOG(DEBUG, "InventoryManager::inventorySettingsChanged received a configuration change for inventory host/port "
                "settings");
    InventoryClient* client = InventoryClient::instance();
    if (data.host() == "localhost" || data.host() == "127.0.0.1") {
        QString serverHost;
        {
            std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
            serverHost = BV::BVSingleton<BV::PrefManager>::instance()->server.value;
        }
        gpb_server::DjangoServerData copy = data;
        copy.set_host(serverHost.toStdString());
        DLOG(DEBUG, "InventoryManager::inventorySettingsChanged, inventory server is localhost using %1 for inventory "
                    "server",
             serverHost);
        client->configure(copy, false);
    } else {
        client->configure(data, false);
    }
    if (m_imaging)
        return;

    DLOG(DEBUG, "%1 - All the scanners are going to be run every %2 seconds",
         "void InventoryManager::inventorySettingsChanged(const gpb_server::DjangoServerData &)",
         kRunAllIntervalSecs);
    startTimer(m_runAllTimer, m_runAllIntervalMs, kRunAllIntervalSecs * 1000);

    connectVerification();
    if (m_controller)
        connect(m_controller, SIGNAL(verifyDone()), this, SLOT(resetAndRunStandardScanners()), Qt::UniqueConnection);

    if (!client->host().isEmpty()) {
        resetAndRunScanners();
    } else {
        DLOG(DEBUG, "InventoryManager::inventorySettingsChanged received empty host, do nothing.");
        m_retryTimer.stop();
    }
}

