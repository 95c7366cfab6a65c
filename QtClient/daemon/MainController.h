#pragma once

// The daemon's main controller: the processing tick, the verification cycle, reboots and the
// reactions to changed settings. One process-wide instance:
// BV::BVSingleton<BV::MainController>::instance(). Main thread only.

#include "QtClient/filesets/ControllerServices.h"
#include "core/foundation/GpbMetaTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class InventoryManager;
class QTimer;

namespace msg {
class MessagingControllerBase;
}

namespace notifications {
class UserNotificationManager;
}

namespace BV {

class Catalog;
class MessagingThread;
class PersonalRecoveryKeyManager;
class PrefManager;

class MainController : public QObject, public ControllerServices {
    Q_OBJECT

public:
    // The wait between two ticks, and between two follow-up checks of the recovery key.
    static constexpr int kProcessingIntervalMs = 2000;
    static constexpr qint64 kRecoveryKeyCheckIntervalSecs = 300;
    static constexpr int kRecoveryKeyCheckTimeoutMs = 30000;

    // Connects the settings, the catalog's server connection and the application's exit; the
    // first access builds the catalog. The first controller registers itself as the
    // ControllerServices of the classes below.
    MainController();
    ~MainController() override;

    // Once, before the first tick: the server connection's start-up state, the recovery-key
    // follow-up, the processing timer and the first application of the settings. The bus
    // controller is not owned; null for none.
    void setup(msg::MessagingControllerBase* bus);

    // The thread of the bus command handler that setup started (none without a bus); null
    // before and after stopMessagingThread.
    MessagingThread* messagingThread() const { return m_messagingThread; }
    // Ends the thread of the bus command handler, before the singletons it reaches go.
    void stopMessagingThread();

    // Ticks without a wait in load-test mode; set before setup.
    void setLoadTestMode(bool loadTestMode) { m_loadTestMode = loadTestMode; }
    // 0 in load-test mode, else kProcessingIntervalMs.
    int processingInterval() const;

    // True while the daemon runs in imaging mode; verification then skips permission checks.
    static bool m_IsImagingMode;
    bool isImagingMode() const override { return m_IsImagingMode; }

    // Replaces the inventory references ("%name%", "%component.field%") of a text by their
    // cached values. The controller sets it once its inventory manager exists; until then
    // texts come back unchanged. Any thread may call replaceCacheValues.
    using CacheValueReplacement = std::function<QString(const QString&)>;
    static void setCacheValueReplacement(CacheValueReplacement replacement);
    QString replaceCacheValues(const QString& text) const override;
    // Counted by the usage analytics.
    void reportKioskAppRequest(KioskAppRequest request) override;

    // The stored personal recovery key (a property list with "Password") as text; empty when
    // none is stored.
    QString getPersonalRecoveryKey() const;
    // Where getPersonalRecoveryKey reads the stored key; the recovery-key store registers its
    // loader. Unset: no key is stored.
    using RecoveryKeyLoader = std::function<QByteArray()>;
    static void setRecoveryKeyLoader(RecoveryKeyLoader loader);

    // The inventory manager that setup made; null before and in imaging mode.
    InventoryManager* inventoryManager() const { return m_inventoryManager.get(); }

    // The user-notification manager that setup made; null before and in imaging mode.
    notifications::UserNotificationManager* userNotificationManager() const
    {
        return m_userNotificationManager.get();
    }
    // BVCLD_USER_NOTIFICATION_CLEANUP_PERIOD_MS when it is an integer (at least 10000), else an hour.
    static int userNotificationCleanupPeriodMs();
    // Answers the kiosk connection's request with the user's notifications.
    void sendUserNotifications(quint64 client, int requestId, const QString& user);

    // One DEBUG line per logged-in user process of the login records.
    static void logMachineUsers();

signals:
    void verifyDone();
    void guiLoginsChanged();
    void qa_handleProcessingDone();
    void qa_handleProcessingBlocked();
    void qa_rebootNow();

public slots:
    // Applies a changed client name, log threshold and status-monitor port.
    void prefManagerConfigChanged(BV::PrefManager* settings);
    // The tick: the server exchange, the worklist and the verification cycle. Never re-entered.
    void handleProcessing();
    // The verification cycle: a full verification when due or requested, else the checks of
    // the profile filesets after a login change or a recovery-key follow-up.
    void continueVerification();
    // Reboots the machine now, as a FileVault authenticated restart when asked and possible.
    // Under unit testing only qa_rebootNow is emitted.
    void rebootNow(bool authRestart) override;
    // The server asked for the remote-control rollout information: it is read and posted to the
    // device service.
    void onTvRolloutKeyRequested();

public:
    // The FileVault authenticated restart: true when the tool accepted it. ok is set to false
    // when a FileVault question could not be answered; the reboot is then cancelled.
    Q_INVOKABLE bool authenticatedRestart(bool* ok);

public slots:
    // The application is about to quit.
    void beforeAppExits();
    // Hands the MDM server settings to the MDM-side REST clients and their port to the
    // client identity.
    void mdmSettingsChanged(gpb_server::DjangoServerData settingsData);
    // Asks the MDM service for the escrowed personal recovery key.
    void fetchPersonalRecoveryKey();
    // The server announced a changed recovery key: the follow-up ends, the key is fetched.
    void onPrkChanged();

private:
    void setupUserNotifications(msg::MessagingControllerBase* bus, Catalog* catalog);

    QTimer* m_processingTimer = nullptr;
    QTimer* m_notificationCleanupTimer = nullptr;
    QString m_knownClientName;
    // The monitor port and hosts the status server was started with; none before the first start.
    std::optional<std::pair<int, QString>> m_knownMonitorSettings;
    bool m_loadTestMode = false;
    QDateTime m_lastVerificationTime;
    msg::MessagingControllerBase* m_bus = nullptr;
    MessagingThread* m_messagingThread = nullptr;
    bool m_recoveryKeyFollowUpPending = false;
    QDateTime m_lastRecoveryKeyCheckTime;
    PersonalRecoveryKeyManager* m_recoveryKeyManager = nullptr;
    std::shared_ptr<InventoryManager> m_inventoryManager;
    std::unique_ptr<notifications::UserNotificationManager> m_userNotificationManager;
};

} // namespace BV
