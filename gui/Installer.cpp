#include "gui/Installer.h"

#include "gui/BackgroundWindow.h"
#include "gui/InstallerStatusDialog.h"
#include "gui/MacAppNotifier.h"
#include "gui/QuitRunningProcessDialog.h"
#include "gui/RunningApplicationSource.h"
#include "gui/WindowListSource.h"

#include "QtClient/Mac/ProfileHelper.h"
#include "QtClient/settings/PrefManager.h"
#include "core/crypto/SignedContent.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/MachineHelpers.h"
#include "core/foundation/Utilities.h"
#include "core/http/InventoryClient.h"
#include "core/plist/PListDocument.h"
#include "core/system/LoggedOnUsers.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QScreen>
#include <QTemporaryFile>
#include <QTimer>

#include <mutex>

namespace {

quint16 kioskPortSetting()
{
    BV::PrefManager* preferences = BV::BVSingleton<BV::PrefManager>::instance();
    std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
    const qint32 port = preferences->kioskPort;
    return port > 0 && port <= 65535 ? quint16(port) : quint16(0);
}

// Why a downloaded profile is not taken; empty when it is a property list of a bearable size,
// signed or not.
QString profileFault(const QByteArray& body)
{
    if (body.size() > Installer::kMaxProfileSize)
        return QStringLiteral("the profile is larger than %1 bytes").arg(Installer::kMaxProfileSize);
    QByteArray unwrapped = BV::removeCMSIfSigned(body, nullptr);
    if (unwrapped.trimmed().isEmpty())
        return QStringLiteral("the profile is empty");
    QBuffer buffer(&unwrapped);
    buffer.open(QIODevice::ReadOnly);
    PListDocument document;
    PListDocument::ReadFailure failure;
    if (!PListDocument::read(&buffer, document, &failure))
        return QStringLiteral("the profile is not a property list (%1)").arg(failure.reason);
    return QString();
}

} // namespace

Installer::Installer(QObject* parent, Environment environment)
    : QObject(parent)
    , m_environment(std::move(environment))
{
    m_fastUserNotifier = new FastUserNotifier(this, m_environment.sessionActivity);
    m_appNotifier = new MacAppNotifier(this, m_environment.usageDatabasePath,
                                       m_environment.runningApplications ? m_environment.runningApplications()
                                                                         : std::unique_ptr<RunningApplicationSource>());
    connect(m_fastUserNotifier, &FastUserNotifier::activeChanged, &m_kioskClient, &KioskClient::setEnabled);
    m_kioskClient.setPort(kioskPortSetting());
    connect(&m_kioskClient, &KioskClient::connectionFailed, this, &Installer::reconnectToKiosk);
    m_commandTimer = new QTimer(this);
    m_commandTimer->setInterval(m_environment.commandCheckIntervalMs);
    connect(m_commandTimer, &QTimer::timeout, this, &Installer::checkBVGUICommands);
    m_commandTimer->start();
    connect(&m_kioskClient, &KioskClient::newStateReceived, this, &Installer::scheduleStateHandling);
    auto* tracker = new LocationTracker(this,
                                        m_environment.locationPermission ? m_environment.locationPermission()
                                                                         : std::unique_ptr<LocationPermission>(),
                                        m_environment.positionSource);
    connect(&m_kioskClient, &KioskClient::geoLocationUpdateRequested, tracker, &LocationTracker::requestLocationUpdate);
    connect(tracker, &LocationTracker::locationError, &m_kioskClient, &KioskClient::sendLocationErrorToKioskServer);
    connect(tracker, &LocationTracker::locationUpdated, &m_kioskClient, &KioskClient::sendLocationToKioskServer);
    m_kioskClient.connectToServer();
    checkBVGUICommands();
    QCoreApplication::setOrganizationName(tr("Brevane Kiosk"));
}

Installer::~Installer()
{
    // The event loop has ended: the screens go now, not later.
    delete m_backgroundWindow.data();
    delete m_statusDialog.data();
    delete m_quitDialog.data();
}

QuitRunningProcessDialog* Installer::quitDialog() const
{
    return m_quitDialog;
}

InstallerStatusDialog* Installer::statusDialog() const
{
    return m_statusDialog;
}

BackgroundWindow* Installer::backgroundWindow() const
{
    return m_backgroundWindow;
}

bool Installer::runsAsRoot() const
{
    return m_environment.runsAsRoot ? m_environment.runsAsRoot() : BV::Utilities::isUnixRoot();
}

std::unique_ptr<WindowListSource> Installer::makeWindowSource() const
{
    return m_environment.windows ? m_environment.windows() : WindowListSource::createDefault();
}

void Installer::checkBVGUICommands()
{
    if (!m_kioskClient.state().should_reboot() || !m_fastUserNotifier->isActive()) {
        removeDialogs();
        return;
    }
    if (m_statusDialog || m_quitDialog)
        return;
    static const QString kFunction = QStringLiteral("void Installer::checkBVGUICommands()");
    if (!BV::LoggedOnUsers::loggedOnGUIUsers().isEmpty()) {
        DLOG(INFO, "[%1] Will show quit dialog", kFunction);
        m_quitDialog = new QuitRunningProcessDialog(this, m_softRebootDeadline, m_forcedRebootDeadline);
        connect(m_quitDialog, &QDialog::accepted, this, &Installer::performRebootInstallation);
        connect(this, &Installer::updateMessage, m_quitDialog, &QuitRunningProcessDialog::setMessageText);
        connect(this, &Installer::updateRebootDeadline, m_quitDialog, &QuitRunningProcessDialog::setNewRebootDeadlines);
        m_quitDialog->showDialog();
        return;
    }
    DLOG(INFO, "[%1] No users logged in or client already started activating reboot fileset", kFunction);
    performRebootInstallation();
}

void Installer::performRebootInstallation()
{
    DLOG(INFO, "[%1] Reboot Dialog accepted or 0 users logged in, start installation now.",
         "void Installer::performRebootInstallation()");
    m_kioskClient.setHasLoggedOut();
    m_kioskClient.sendRequestToKioskServer();
    displayStatusScreen();
}

void Installer::displayStatusScreen()
{
    if (m_statusDialog) {
        m_statusDialog->show();
        handleNewKioskState();
        return;
    }
    showBackgroundWindow();
    m_statusDialog = new InstallerStatusDialog(m_backgroundWindow.data());
    QTimer::singleShot(0, this, &Installer::showInstallerStatusDialog);
    connect(this, &Installer::updateStatus, m_statusDialog, &InstallerStatusDialog::setStatus);
    connect(this, &Installer::updateMessage, m_statusDialog, &InstallerStatusDialog::setMessage);
    if (m_quitDialog)
        m_quitDialog->deleteLater();
    handleNewKioskState();
}

void Installer::showBackgroundWindow()
{
    if (m_backgroundWindow)
        return;
    m_backgroundWindow = new BackgroundWindow(nullptr);
    m_backgroundWindow->showFullScreen();
    m_backgroundWindow->activateWindow();
}

void Installer::showInstallerStatusDialog()
{
    if (!m_statusDialog)
        return;
    m_statusDialog->show();
    // Centred on the screen its cover fills.
    QScreen* screen = m_backgroundWindow ? m_backgroundWindow->screen() : m_statusDialog->screen();
    if (screen)
        m_statusDialog->centreOn(*screen);
    BackgroundWindow::makeMacWindowRunAtLogin(m_statusDialog);
    BackgroundWindow::makeMacWindowJoinAllSpaces(m_statusDialog);
    m_statusDialog->raise();
    m_statusDialog->setFocus(Qt::OtherFocusReason);
    m_statusDialog->activateWindow();
}

void Installer::removeDialogs()
{
    if (m_backgroundWindow)
        m_backgroundWindow->deleteLater();
    // A status dialog made while no cover existed has no parent to go with.
    if (m_statusDialog && !m_statusDialog->parent())
        m_statusDialog->deleteLater();
    if (m_quitDialog)
        m_quitDialog->deleteLater();
}

void Installer::reconnectToKiosk()
{
    BV::BVSingleton<BV::PrefManager>::instance()->readConfig(true, false);
    const quint16 port = kioskPortSetting();
    m_kioskClient.setPort(port);
    DLOG(INFO, "Error connecting to the kiosk server on port %1. Retrying in 3 seconds...", port);
    QTimer::singleShot(m_environment.reconnectDelayMs, Qt::CoarseTimer, &m_kioskClient, &KioskClient::connectToServer);
}

void Installer::scheduleStateHandling()
{
    // From the event loop, outside the link's read: the link goes on reading while a state is
    // handled. States read together are handled once, the last of them.
    if (m_stateScheduled)
        return;
    m_stateScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_stateScheduled = false;
            handleNewKioskState();
        },
        Qt::QueuedConnection);
}

void Installer::handleNewKioskState()
{
    // Never one state inside the handling of another: one that comes meanwhile (the status
    // screen's own call, or a state read while a download lets the event loop run) is handled
    // once this run has ended, with whatever state is then the last.
    if (m_handlingState) {
        m_stateWaiting = true;
        return;
    }
    m_handlingState = true;
    do {
        m_stateWaiting = false;
        handleState(m_kioskClient.state());
    } while (m_stateWaiting);
    m_handlingState = false;
}

void Installer::handleState(const gpb_kiosk::ControllerState& current)
{
    // A copy: the link may take the next state while this one is handled.
    const gpb_kiosk::ControllerState state = current;
    m_filesets.clear();
    if (state.allow_user_data_collection())
        m_appNotifier->startMonitoring();
    else
        m_appNotifier->stopMonitoring(true);
    for (const gpb_kiosk::KioskFileset& fileset : state.fileset())
        m_filesets.insert(fileset.fileset_revision_id(), fileset);
    m_softRebootDeadline = state.soft_reboot_deadline();
    m_forcedRebootDeadline = state.forced_reboot_deadline();
    checkBVGUICommands();
    emit updateStatus(QString::fromStdString(state.status_text()), state.progress());
    emit updateMessage(QString::fromStdString(state.message()), QString::fromStdString(state.message_detail()));
    emit updateRebootDeadline(m_softRebootDeadline, m_forcedRebootDeadline);
    synchroniseProfiles(state);
}

int Installer::checkProfileOperation(const gpb_kiosk::ModelProfile& profile, const StoredProfiles& stored)
{
    const QString id = QString::fromStdString(profile.profile_id());
    const gpb_kiosk::ModelProfile storedProfile = stored.value(id).first;
    const bool installed = ProfileHelper::verifyProfileForCurrentUser(id, true);
    if (storedProfile.has_profile_id() && storedProfile.has_fs_id() && storedProfile.has_version()) {
        if (!installed && profile.reinstall())
            return 2;
        if (storedProfile.version() != profile.version())
            return 2;
        if (storedProfile.force_reinstall_count() != profile.force_reinstall_count())
            return 2;
        return 0;
    }
    return installed ? 4 : 2;
}

void Installer::synchroniseProfiles(const gpb_kiosk::ControllerState& state)
{
    if (runsAsRoot() || m_kioskClient.socket().state() != QAbstractSocket::ConnectedState || !state.connected())
        return;
    InventoryClient* inventory = InventoryClient::instance();
    inventory->configure(state.has_inventory_settings() ? state.inventory_settings() : gpb_server::DjangoServerData(),
                         false);
    if (state.ignoreprofilesinfo())
        return;

    static const QString kFunction = QStringLiteral("handleNewKioskState");
    const StoredProfiles stored = ProfileHelper::loadModelProfiles();
    StoredProfiles remaining = stored;
    DLOG(INFO, "[%1] Handling %2 profiles", kFunction, state.profiles_size());
    for (const gpb_kiosk::ModelProfile& profile : state.profiles()) {
        const QString id = QString::fromStdString(profile.profile_id());
        DLOG(DEBUG, "[%1] Handling profile: %2", kFunction, id);
        gpb_kiosk::KioskFileset fileset;
        const auto known = m_filesets.constFind(profile.fs_id());
        if (known != m_filesets.cend()) {
            fileset = known.value();
            // A failed fileset's profile counts as no longer assigned.
            if (fileset.status() == gpb_kiosk::KioskFileset_Status_INSTALL_FAILED)
                continue;
        } else {
            fileset.set_fileset_revision_id(profile.fs_id());
            fileset.set_fileset_id(profile.fs_id());
        }
        remaining.remove(id);
        const int operation = checkProfileOperation(profile, stored);
        if (operation == 0)
            continue;

        DLOG(INFO, "[%1] Installing profile: %2", kFunction, id);
        const QString user = BV::LoggedOnUsers::activeUser();
        // The event loop runs meanwhile: a newer state read then ends this run, which the
        // newer one replaces, so nothing stale is reported or removed.
        const NetworkReply reply = inventory->downloadMacProfile(id, generateMachineFingerprint(), user,
                                                                 m_environment.profileDownloadTimeout);
        if (m_stateWaiting) {
            DLOG(INFO, "[%1] A newer state came during the download: this run ends", kFunction);
            return;
        }
        QString failure = reply.errorString.isEmpty() ? profileFault(reply.body) : reply.errorMessage();
        if (!failure.isEmpty()) {
            fileset.set_status(gpb_kiosk::KioskFileset_Status_INSTALL_FAILED);
            fileset.set_error_message(qstr("InventoryClient failed to download the profile %1 for user %2 from %3:%4: %5", id,
                                           user, inventory->host(), inventory->port(), failure)
                                          .toStdString());
            m_kioskClient.addFilesetForModification(fileset);
            m_kioskClient.sendRequestToKioskServer();
            continue;
        }

        // Created 0600, removed when it goes.
        QTemporaryFile file;
        if (file.open())
            file.write(reply.body);
        file.close();
        if (operation == 2) {
            DLOG(INFO, "Not installing profile via command line because it is unsupported since macOS bigSur.");
            fileset.set_status(gpb_kiosk::KioskFileset_Status_MDM_ENROLLMENT_MISSING);
            m_kioskClient.addFilesetForModification(fileset);
        } else {
            ProfileHelper::saveModelProfile(profile, ProfileHelper::profileRemovalPasscode(file.fileName()));
        }
    }

    for (auto entry = remaining.cbegin(); entry != remaining.cend(); ++entry) {
        const QString id =
            entry->first.has_profile_id() ? QString::fromStdString(entry->first.profile_id()) : entry.key();
        DLOG(INFO, "[%1] Removing profile: %2", kFunction, id);
        QString output;
        if (ProfileHelper::removeProfileForCurrentUser(id, output) != 0)
            DLOG(FATAL, "Failed to remove profile %1", id);
    }
}
