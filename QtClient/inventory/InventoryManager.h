#pragma once

// The inventory collection of the daemon: owns the scanners, decides which of them run and
// when, gathers their changed results into a pending record and uploads it to the inventory
// service, at once or after a jittered wait, with retry and back-off. It also keeps the
// custom-field caches and replaces inventory references in fileset scripts. One instance,
// made by the main controller's set-up (never in imaging mode); main thread.

#include "QtClient/inventory/PlatformClient.h"
#include "core/http/NetworkReply.h"

#include "brevane/bv_gpb/BVServerMessages.pb.h"
#include "core/foundation/GpbMetaTypes.h"

#include <QBasicTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <set>

class InventoryScanner;
class CustomFieldCmdLineScanner;
class CustomFieldScriptScanner;
class GeoLocationScanner;

class InventoryManager : public QObject {
    Q_OBJECT

public:
    enum ScanFlag {
        StandardScanners = 1,
        ExpressScanners = 2,
        AllScanners = StandardScanners | ExpressScanners,
    };
    Q_DECLARE_FLAGS(ScanMode, ScanFlag)
    Q_FLAG(ScanMode)

    // The scan mode of a run started by a change of the messaging upstream.
    static constexpr int kUpstreamScanMode = 4;
    static constexpr int kRetryDelayStartMs = 5000;
    static constexpr int kRetryDelayMaxMs = 3600000;
    static constexpr int kRunAllIntervalSecs = 86400;

    // The controller (the main controller; null in tests that need none) gives guiLoginsChanged,
    // verifyDone and continueVerification. Not in imaging mode: loads the custom-field caches.
    explicit InventoryManager(QObject* controller);
    ~InventoryManager() override;

    // The express scanners' completion continues the controller's verification (queued, made
    // once whatever the number of calls).
    void connectVerification();

    // Receives every scanner's dataScanned.
    void checkSendData(InventoryScanner* scanner, bool newData, bool expressDelivery);
    // An express or upstream run, or the device is missing: results go up at once.
    bool isExpressDeliveryAllowed() const;
    // The wait before sending: 3/4 of the tickle interval plus up to half of it at random.
    int getWaitDelay() const;

    // Upload of the pending record; blocking waits for the answer on this thread.
    void updateClientInInventory(bool blocking);
    void mergeDataToSend(const BVIMacOSClient& data);
    void emitExpressScannersCompleted();
    void restartRetryTimerAndIncreaseDelay();
    void resetRetryTimerDelay() { m_retryDelayMs = kRetryDelayStartMs; }

    // The custom-field caches (both files encrypted with the daemon's symmetric key).
    static QByteArray encryptJson(const QVariant& value);
    // Falls back to the RSA key when the symmetric key does not decrypt; throws when neither does.
    static QVariant decryptJson(const QByteArray& data);
    void updateCustomFieldsDefinition(const NetworkReply& reply);
    void updateInventoryValuesCache(const QVariantMap& data, bool save, bool replace);
    // The text with its "%name%" references replaced by the cached values; any thread.
    QString replaceCacheValues(const QString& text) const;
    static QVariant lookupCacheDotNotationString(const QString& name, const QVariantMap& cache);
    QVariantMap valueCache() const { return m_valueCache; }

    // What tests look at and replace.
    enum class Timer { runAll, retry, wait };
    struct TimerState {
        bool active = false;
        int intervalMs = 0;
        int id = 0; // fire it with a QTimerEvent of this id
    };
    TimerState timerState(Timer timer) const;
    int scanMode() const { return m_scanMode; }
    int retryDelay() const { return m_retryDelayMs; }
    const PlatformClient& pendingRecord() const { return m_pending; }
    const PlatformClient& inFlightRecord() const { return m_inFlight; }
    bool customFieldRerun() const { return m_customFieldRerun; }
    QList<InventoryScanner*> runningScanners() const;
    CustomFieldCmdLineScanner* commandLineScanner() const { return m_cmdLineScanner; }
    CustomFieldScriptScanner* scriptScanner() const { return m_scriptScanner; }

    // Replaces the scanner list by these (made children of the manager), connected as the
    // listed scanners are; the scanners left out are no longer heard.
    void setScannersForTesting(const QList<InventoryScanner*>& scanners);

signals:
    void startingScanners();
    void finishedRunningScanners();
    void expressScannersCompleted(QVariantMap clientSent);
    void customFieldDefinitionReceived();

public slots:
    void inventorySettingsChanged(gpb_server::DjangoServerData data);
    void runScanners(InventoryManager::ScanMode mode = ScanMode(AllScanners));
    void resetAndRunScanners();
    void resetAndRunStandardScanners();
    void runCustomFieldsScanners();
    void runScannersWhenPreferencesChanged();
    void runScannersWhenCurrentUpstreamChanged();
    void slotUpdateClientReply(NetworkReply reply);
    void runVerifyNow();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void connectScanner(InventoryScanner* scanner);
    // A partial run of the given mode for the client-configuration scanner.
    void runClientConfiguration(int mode);
    // The last selected scanner reported, or none was selected: send now or after the wait.
    void finishRun(const QString& scannerName, bool sendNow);
    void putBack();
    void retry();
    void startTimer(QBasicTimer& timer, int& interval, int ms);
    void loadCaches();
    void saveValueCache();
    void publishValueCache();

    CustomFieldCmdLineScanner* m_cmdLineScanner = nullptr;
    CustomFieldScriptScanner* m_scriptScanner = nullptr;
    // Made by the scanner issues of their own; until then null and skipped.
    InventoryScanner* m_clientConfigurationScanner = nullptr;
    GeoLocationScanner* m_geoLocationScanner = nullptr;
    // The run being started leaves the location scanner out.
    bool m_withoutLocation = false;
    InventoryScanner* m_systemInfoScanner = nullptr;
    int m_scanMode = 0;
    int m_waitDelayMs = 0;
    bool m_firstUpload = true;
    bool m_imaging = false;
    int m_retryDelayMs = kRetryDelayStartMs;
    QBasicTimer m_runAllTimer;
    QBasicTimer m_retryTimer;
    QBasicTimer m_waitTimer;
    int m_runAllIntervalMs = 0;
    int m_retryIntervalMs = 0;
    int m_waitIntervalMs = 0;
    QList<InventoryScanner*> m_scanners;
    std::set<InventoryScanner*> m_running;
    PlatformClient m_pending;
    PlatformClient m_inFlight;
    QVariantMap m_valueCache;
    bool m_customFieldRerun = false;
    QObject* m_controller = nullptr;
    // What replaceCacheValues reads on other threads: a copy of the cache, swapped under the lock.
    mutable QMutex m_snapshotMutex;
    std::shared_ptr<const QVariantMap> m_snapshot;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(InventoryManager::ScanMode)
Q_DECLARE_METATYPE(InventoryManager::ScanMode)
