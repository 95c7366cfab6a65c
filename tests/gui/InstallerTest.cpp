// The agent's controller against the fake kiosk server: which screen each controller state
// shows, the start of the reboot installation, a lost link, an inactive session and the
// permission to record application usage.

#include "gui/BackgroundWindow.h"
#include "gui/Installer.h"
#include "gui/InstallerStatusDialog.h"
#include "gui/MacAppNotifier.h"
#include "gui/NativeWindowTools.h"
#include "gui/QuitRunningProcessDialog.h"

#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "tests/gui/FakeApplicationSources.h"
#include "tests/support/BvcldProcess.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeKioskServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoginRecords.h"
#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

using bvtest::FakeKioskServer;
using bvtest::runEventLoopUntil;

namespace {

// A session whose activity the test switches.
class SwitchedSession : public UserActivitySource {
public:
    static inline SwitchedSession* current = nullptr;
    SwitchedSession() { current = this; }
    ~SwitchedSession() override { current = nullptr; }
    void setActive(bool active) { emit activeChanged(active); }
};

// Writes the daemon's settings file with the kiosk port and has the settings read it.
void useKioskPort(quint16 port)
{
    ASSERT_TRUE(bvtest::writeBvcldSettings("<key>kioskPort</key><integer>" + QByteArray::number(port) + "</integer>"));
    BV::BVSingleton<BV::PrefManager>::instance()->setConfigPath(QStringLiteral("/usr/local/etc/bvcld.plist"), true);
}

gpb_kiosk::ControllerState rebootState(const std::string& message = "Office update")
{
    gpb_kiosk::ControllerState state;
    state.set_connected(true);
    state.set_should_reboot(true);
    state.set_message(message);
    state.set_message_detail("It restarts the computer.");
    state.set_status_text("Installing the office suite...");
    state.set_progress(0.25);
    state.set_soft_reboot_deadline(0);
    state.set_forced_reboot_deadline(QuitRunningProcessDialog::kNoDeadline);
    return state;
}

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        useKioskPort(server.port());
        BVNativeWindowTools::NativeWindowOps::current().clearCalls();
    }

    std::unique_ptr<Installer> makeInstaller()
    {
        Installer::Environment environment;
        environment.sessionActivity = [] { return std::make_unique<SwitchedSession>(); };
        environment.runningApplications = [] { return std::make_unique<FakeApplicationSource>(); };
        environment.usageDatabasePath = usageDatabase();
        environment.windows = [this] { return std::make_unique<FakeWindowSource>(&windows); };
        environment.locationPermission = [] { return std::make_unique<GrantedLocationPermission>(); };
        environment.positionSource = [](QObject*) -> QGeoPositionInfoSource* { return nullptr; };
        environment.runsAsRoot = [] { return true; };
        environment.commandCheckIntervalMs = 50;
        environment.reconnectDelayMs = 100;
        return std::make_unique<Installer>(nullptr, environment);
    }
    QString usageDatabase() const { return folder.filePath(QStringLiteral("appusage.db")); }

    QList<gpb_kiosk::Request> requests() const
    {
        QList<gpb_kiosk::Request> result;
        for (const gpb_kiosk::MsgWrapper& envelope : server.receivedOfType(gpb_kiosk::filesetReq))
            result.append(envelope.filesetreq());
        return result;
    }
    bool loggedOutRequestReceived() const
    {
        for (const gpb_kiosk::Request& request : requests()) {
            if (request.has_logged_out())
                return true;
        }
        return false;
    }
    static QString labelText(const QWidget* dialog, const char* name)
    {
        const auto* label = dialog ? dialog->findChild<QLabel*>(QLatin1String(name)) : nullptr;
        return label ? label->text() : QString();
    }

    QTemporaryDir folder;
    FakeKioskServer server;
    QList<WindowEntry> windows;
};

TEST_F(InstallerTest, WithAConsoleUserTheQuitDialogAsksAndItsAcceptanceStartsTheInstallation)
{
    ASSERT_TRUE(bvtest::useLoginRecords({{USER_PROCESS, "alice", "console"}}));
    server.setState(rebootState());
    bvtest::LogCapture log(INFO);
    auto installer = makeInstaller();
    ASSERT_TRUE(runEventLoopUntil([&] { return installer->quitDialog() && installer->quitDialog()->isVisible(); }));
    QuitRunningProcessDialog* dialog = installer->quitDialog();
    EXPECT_TRUE(log.has("INFO", QStringLiteral("[void Installer::checkBVGUICommands()] Will show quit dialog")));
    EXPECT_EQ(labelText(dialog, "label"), QStringLiteral("Office update"));
    EXPECT_EQ(dialog->deadlineState(), 4u);
    EXPECT_EQ(installer->statusDialog(), nullptr);
    EXPECT_FALSE(loggedOutRequestReceived());

    // A new state updates the dialog that is shown.
    gpb_kiosk::ControllerState next = rebootState("Office update, second try");
    next.set_forced_reboot_deadline(unsigned(QDateTime::currentSecsSinceEpoch() + 7200));
    server.setState(next);
    server.pushState();
    ASSERT_TRUE(runEventLoopUntil([&] { return labelText(dialog, "label") == QStringLiteral("Office update, second try"); }));
    EXPECT_EQ(installer->quitDialog(), dialog);
    EXPECT_EQ(dialog->deadlineState(), 3u);

    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cmdStartInstallation")), Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return loggedOutRequestReceived(); }));
    EXPECT_TRUE(requests().last().has_logged_out());
    ASSERT_NE(installer->backgroundWindow(), nullptr);
    ASSERT_NE(installer->statusDialog(), nullptr);
    EXPECT_EQ(installer->statusDialog()->parent(), installer->backgroundWindow());
    ASSERT_TRUE(runEventLoopUntil([&] { return installer->quitDialog() == nullptr; }));
    ASSERT_TRUE(runEventLoopUntil([&] { return installer->statusDialog()->isVisible(); }));
    EXPECT_TRUE(installer->backgroundWindow()->isVisible());
    EXPECT_EQ(labelText(installer->statusDialog(), "statusLabel"), QStringLiteral("Installing the office suite..."));
    EXPECT_EQ(labelText(installer->statusDialog(), "titleLabel"), QStringLiteral("Office update, second try"));
    // Centred on the screen the cover fills.
    const QRect screen = installer->backgroundWindow()->screen()->geometry();
    EXPECT_LE(std::abs(installer->statusDialog()->frameGeometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(installer->statusDialog()->frameGeometry().center().y() - screen.center().y()), 1);
    // The status dialog, not the cover, is put on every space.
    QStringList behaviours;
    for (const BVNativeWindowTools::NativeCall& call : BVNativeWindowTools::NativeWindowOps::current().calls()) {
        if (call.kind == BVNativeWindowTools::NativeCall::SetCollectionBehavior)
            behaviours << QString::fromLatin1(call.window->metaObject()->className());
    }
    EXPECT_EQ(behaviours, QStringList{QStringLiteral("InstallerStatusDialog")});

    // Later states fill the status dialog; nothing new is made.
    InstallerStatusDialog* status = installer->statusDialog();
    gpb_kiosk::ControllerState progress = rebootState("Office update, second try");
    progress.set_status_text("Activating Fileset(s)... 2 of 4");
    progress.set_progress(0.5);
    server.setState(progress);
    server.pushState();
    ASSERT_TRUE(runEventLoopUntil([&] { return labelText(status, "statusLabel") == QStringLiteral("Activating Fileset(s)... 2 of 4"); }));
    EXPECT_EQ(status->findChild<QProgressBar*>()->value(), 500);
    EXPECT_EQ(installer->statusDialog(), status);
    EXPECT_EQ(installer->quitDialog(), nullptr);
}

TEST_F(InstallerTest, WithNobodyLoggedOnTheInstallationStartsAtOnce)
{
    ASSERT_TRUE(bvtest::useLoginRecords({{USER_PROCESS, "alice", "ttys000"}}));
    server.setState(rebootState());
    bvtest::LogCapture log(INFO);
    auto installer = makeInstaller();
    ASSERT_TRUE(runEventLoopUntil([&] { return loggedOutRequestReceived(); }));
    EXPECT_EQ(installer->quitDialog(), nullptr);
    ASSERT_NE(installer->statusDialog(), nullptr);
    ASSERT_TRUE(runEventLoopUntil([&] { return installer->statusDialog()->isVisible(); }));
    const QStringList messages = log.messages();
    const qsizetype none = messages.indexOf(
        QStringLiteral("INFO|[void Installer::checkBVGUICommands()] No users logged in or client already started "
                       "activating reboot fileset"));
    const qsizetype start = messages.indexOf(
        QStringLiteral("INFO|[void Installer::performRebootInstallation()] Reboot Dialog accepted or 0 users logged in, "
                       "start installation now."));
    ASSERT_GE(none, 0);
    EXPECT_GT(start, none);

    // The link goes: the screens go at the first failed attempt.
    QPointer<BackgroundWindow> cover = installer->backgroundWindow();
    QPointer<InstallerStatusDialog> status = installer->statusDialog();
    const quint16 port = server.port();
    server.close();
    ASSERT_TRUE(runEventLoopUntil([&] { return cover.isNull() && status.isNull(); }));
    EXPECT_EQ(installer->backgroundWindow(), nullptr);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Error connecting to the kiosk server on port %1. Retrying in 3 seconds...")
                                    .arg(port)));
}

TEST_F(InstallerTest, AnInactiveSessionShowsNothingUntilItIsActiveAgain)
{
    ASSERT_TRUE(bvtest::useLoginRecords({{USER_PROCESS, "alice", "console"}}));
    server.setState(rebootState());
    auto installer = makeInstaller();
    ASSERT_TRUE(runEventLoopUntil([&] { return installer->quitDialog() != nullptr; }));
    ASSERT_NE(SwitchedSession::current, nullptr);

    SwitchedSession::current->setActive(false);
    ASSERT_TRUE(runEventLoopUntil([&] { return installer->quitDialog() == nullptr; }));
    EXPECT_FALSE(installer->kioskClient().isEnabled());
    bvtest::runEventLoop(300);
    EXPECT_EQ(installer->quitDialog(), nullptr);

    const int connections = server.connectionCount();
    SwitchedSession::current->setActive(true);
    ASSERT_TRUE(runEventLoopUntil([&] { return installer->quitDialog() && installer->quitDialog()->isVisible(); }));
    EXPECT_GT(server.connectionCount(), connections);
    // The reboot installation has not started.
    EXPECT_FALSE(loggedOutRequestReceived());
}

TEST_F(InstallerTest, ForbiddenDataCollectionStopsTheRecordingAndDeletesTheDatabase)
{
    gpb_kiosk::ControllerState allowed;
    allowed.set_connected(true);
    server.setState(allowed);
    auto installer = makeInstaller();
    ASSERT_TRUE(runEventLoopUntil([&] { return installer->appNotifier()->isMonitoring(); }));
    ASSERT_TRUE(QFileInfo::exists(usageDatabase()));

    gpb_kiosk::ControllerState forbidden = allowed;
    forbidden.set_allow_user_data_collection(false);
    server.setState(forbidden);
    server.pushState();
    ASSERT_TRUE(runEventLoopUntil([&] { return !installer->appNotifier()->isMonitoring(); }));
    EXPECT_FALSE(QFileInfo::exists(usageDatabase()));

    forbidden.set_status_text("still forbidden");
    server.setState(forbidden);
    server.pushState();
    bvtest::runEventLoop(200);
    EXPECT_FALSE(installer->appNotifier()->isMonitoring());
    EXPECT_FALSE(QFileInfo::exists(usageDatabase()));

    server.setState(allowed);
    server.pushState();
    ASSERT_TRUE(runEventLoopUntil([&] { return installer->appNotifier()->isMonitoring(); }));
}

} // namespace
