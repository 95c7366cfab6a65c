#pragma once

// The agent's controller: it owns the link to the daemon, retries it when it fails, and turns
// every controller state into what the user sees: nothing while no reboot installation is
// pending, the quit dialog before one, and once it starts the screen covers with the status
// dialog. It starts the reboot installation on the daemon's side, switches the recording of
// application launches with the daemon's permission and brings the user's profiles in line
// with the state's list. Everything runs on the GUI thread.

#include "gui/FastUserNotifier.h"
#include "gui/KioskClient.h"
#include "gui/LocationTracker.h"

#include "brevane/bv_gpb/KioskProtocol.pb.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

class BackgroundWindow;
class InstallerStatusDialog;
class MacAppNotifier;
class QTimer;
class QuitRunningProcessDialog;
class RunningApplicationSource;
class WindowListSource;

// Where the controller meets the system; empty members take the platform's own.
struct InstallerEnvironment {
    FastUserNotifier::SourceFactory sessionActivity;
    std::function<std::unique_ptr<RunningApplicationSource>()> runningApplications;
    // The application-usage database; empty means the daemon's.
    QString usageDatabasePath;
    std::function<std::unique_ptr<WindowListSource>()> windows;
    std::function<std::unique_ptr<LocationPermission>()> locationPermission;
    LocationTracker::SourceFactory positionSource;
    // Whether the agent runs as root (at the login window); the process's ids when empty.
    std::function<bool()> runsAsRoot;
    int commandCheckIntervalMs = 2000;
    int reconnectDelayMs = 3000;
    // How long one profile download may take; the GUI keeps running meanwhile.
    std::chrono::milliseconds profileDownloadTimeout { 30000 };
};

class Installer : public QObject {
    Q_OBJECT

public:
    using Environment = InstallerEnvironment;

    // A stored model profile and its removal passcode, by profile identifier.
    using StoredProfiles = QHash<QString, std::pair<gpb_kiosk::ModelProfile, QString>>;

    explicit Installer(QObject* parent = nullptr, Environment environment = {});
    ~Installer() override;

    KioskClient& kioskClient() { return m_kioskClient; }
    MacAppNotifier* appNotifier() const { return m_appNotifier; }
    FastUserNotifier* fastUserNotifier() const { return m_fastUserNotifier; }
    // A new window list for a quit dialog.
    std::unique_ptr<WindowListSource> makeWindowSource() const;

    QuitRunningProcessDialog* quitDialog() const;
    InstallerStatusDialog* statusDialog() const;
    BackgroundWindow* backgroundWindow() const;
    const QMap<unsigned int, gpb_kiosk::KioskFileset>& filesets() const { return m_filesets; }

    void displayStatusScreen();
    void showBackgroundWindow();
    void removeDialogs();
    // 0 nothing to do, 2 the profile must be (re)installed, 4 it is installed but not stored
    // and is adopted.
    int checkProfileOperation(const gpb_kiosk::ModelProfile& profile, const StoredProfiles& stored);

    // The largest profile taken from the inventory service.
    static constexpr qint64 kMaxProfileSize = 1024 * 1024;

signals:
    void updateMessage(const QString& message, const QString& detail);
    void updateStatus(const QString& status, double progress);
    void updateRebootDeadline(unsigned softReboot, unsigned forcedReboot);

public slots:
    void checkBVGUICommands();
    void performRebootInstallation();
    void handleNewKioskState();
    void reconnectToKiosk();
    void showInstallerStatusDialog();

private:
    void scheduleStateHandling();
    void handleState(const gpb_kiosk::ControllerState& state);
    void synchroniseProfiles(const gpb_kiosk::ControllerState& state);
    bool runsAsRoot() const;

    QPointer<QuitRunningProcessDialog> m_quitDialog;
    QPointer<InstallerStatusDialog> m_statusDialog;
    QPointer<BackgroundWindow> m_backgroundWindow;
    KioskClient m_kioskClient;
    QMap<unsigned int, gpb_kiosk::KioskFileset> m_filesets;
    unsigned m_softRebootDeadline = 0;
    unsigned m_forcedRebootDeadline = 0;
    FastUserNotifier* m_fastUserNotifier = nullptr;
    MacAppNotifier* m_appNotifier = nullptr;
    Environment m_environment;
    QTimer* m_commandTimer = nullptr;
    // A state is being handled; another came meanwhile and is handled after it.
    bool m_handlingState = false;
    bool m_stateScheduled = false;
    bool m_stateWaiting = false;
};
