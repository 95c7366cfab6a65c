// The built shell as users meet it: real processes with the stub App on the offscreen platform.

#include "tests/kiosk/shell/ShellFixture.h"
#include "tests/support/PlantedLock.h"

#include <QImage>
#include <QJsonArray>

#include <csignal>

namespace {

using kiosktest::ShellFixture;

class KioskShellProcessTest : public ShellFixture { };

TEST_F(KioskShellProcessTest, ASecondLaunchAsksTheFirstForItsWindowAndQuits)
{
    environment.insert(QStringLiteral("BV_STUB_APP_SCREENSHOT"), bvtest::testPath(QStringLiteral("shown.png")));
    QProcess* first = launch({ QStringLiteral("-silent") });
    ASSERT_TRUE(waitForEvents(first, QStringLiteral("running")));
    const QJsonObject entry = events(first, QStringLiteral("entry")).value(0);
    EXPECT_EQ(entry.value(QStringLiteral("arguments")).toArray().last().toString(), QStringLiteral("-silent"));
    // Not shown until App asks.
    EXPECT_FALSE(events(first, QStringLiteral("running")).value(0).value(QStringLiteral("visible")).toBool());

    QProcess* second = launch();
    expectQuitAsSecondLaunch(second);
    EXPECT_TRUE(events(second).isEmpty()) << "the second launch never loads App";

    ASSERT_TRUE(waitForEvents(first, QStringLiteral("shown")));
    const QList<QJsonObject> calls = events(first, QStringLiteral("call"));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].value(QStringLiteral("method")).toString(), QStringLiteral("showMainWindow"));
    EXPECT_FALSE(calls[0].value(QStringLiteral("visible")).toBool());
    EXPECT_TRUE(events(first, QStringLiteral("shown"))[0].value(QStringLiteral("visible")).toBool());
    EXPECT_EQ(first->state(), QProcess::Running);

    const QImage shown(bvtest::testPath(QStringLiteral("shown.png")));
    EXPECT_EQ(shown.size(), QSize(1024, 600));
}

TEST_F(KioskShellProcessTest, ThreeLaunchedAtOnceLeaveExactlyOne)
{
    QProcess* launches[] = { launch(), launch(), launch() };
    std::vector<QProcess*> running;
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [&]() {
            int ended = 0;
            for (QProcess* process : launches)
                ended += process->state() == QProcess::NotRunning;
            return ended == 2;
        },
        bvtest::kGenerousWaitMs * 2));
    for (QProcess* process : launches) {
        if (process->state() == QProcess::NotRunning)
            expectQuitAsSecondLaunch(process);
        else
            running.push_back(process);
    }
    ASSERT_EQ(running.size(), 1u);
    // Both others reached the one that runs.
    EXPECT_TRUE(waitForEvents(running[0], QStringLiteral("shown"), 2));
    bvtest::runEventLoop(300);
    EXPECT_EQ(running[0]->state(), QProcess::Running);
    EXPECT_EQ(events(qint64(0), QStringLiteral("entry")).size(), 1);
}

TEST_F(KioskShellProcessTest, OnlyTheExactVerifyFlagsRunBesideARunningKiosk)
{
    QProcess* first = launch();
    ASSERT_TRUE(waitForEvents(first, QStringLiteral("running")));
    const struct {
        const char* argument;
        bool runsBeside;
    } cases[] = { { "--verify", true }, { "-verify", true }, { "--verify=x", false }, { "verify", false } };
    for (const auto& entry : cases) {
        QProcess* launched = launch({ QStringLiteral("-silent"), QString::fromLatin1(entry.argument) });
        if (entry.runsBeside) {
            EXPECT_TRUE(waitForEvents(launched, QStringLiteral("running"))) << entry.argument;
            EXPECT_EQ(launched->state(), QProcess::Running) << entry.argument;
            launched->kill();
            launched->waitForFinished(5000);
        } else {
            expectQuitAsSecondLaunch(launched);
        }
    }
    // Two launches of the four asked for the window; the verifying ones did not.
    EXPECT_TRUE(waitForEvents(first, QStringLiteral("shown"), 2));
    bvtest::runEventLoop(300);
    EXPECT_EQ(events(first, QStringLiteral("shown")).size(), 2);
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(KioskShellProcessTest, AKilledKioskLeavesNothingThatBlocksTheNext)
{
    QProcess* first = launch();
    ASSERT_TRUE(waitForEvents(first, QStringLiteral("running")));
    ::kill(pid_t(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(10000));
    // What the killed one held is still there.
    EXPECT_FALSE(QDir(runtimeFolder).entryList(QDir::Files | QDir::System | QDir::Hidden).isEmpty());

    QProcess* next = launch();
    ASSERT_TRUE(waitForEvents(next, QStringLiteral("running")));
    QProcess* later = launch();
    expectQuitAsSecondLaunch(later);
    EXPECT_TRUE(waitForEvents(next, QStringLiteral("shown")));
    EXPECT_EQ(next->state(), QProcess::Running);
}

TEST_F(KioskShellProcessTest, AppReachesTheShellsMethodsAcrossTheLibrary)
{
    QProcess id;
    id.start(QStringLiteral("id"), { QStringLiteral("-un") });
    ASSERT_TRUE(id.waitForFinished(10000));
    const QString user = QString::fromLocal8Bit(id.readAllStandardOutput()).trimmed();

    const QString calls = bvtest::testPath(QStringLiteral("calls.json"));
    ASSERT_TRUE(bvtest::writeFile(calls, R"([
        {"method": "getLoggedInUserName"},
        {"method": "getNetworkInterfaceDisplayName", "argument": "lo"},
        {"method": "getNetworkInterfaceDisplayName", "argument": "nosuch0"},
        {"method": "getNetworkInterfaceDisplayName", "argument": 7},
        {"method": "openTheDoor", "argument": "now"}
    ])"));
    environment.insert(QStringLiteral("BV_STUB_APP_CALLS"), calls);
    QProcess* shell = launch();
    ASSERT_TRUE(waitForEvents(shell, QStringLiteral("answer"), 5));
    const QList<QJsonObject> answers = events(shell, QStringLiteral("answer"));
    EXPECT_EQ(answers[0].value(QStringLiteral("result")).toString(), user);
    for (int index = 1; index <= 3; ++index) {
        EXPECT_TRUE(answers[index].value(QStringLiteral("null")).toBool()) << index;
        EXPECT_FALSE(answers[index].value(QStringLiteral("notImplemented")).toBool()) << index;
    }
    EXPECT_TRUE(answers[4].value(QStringLiteral("notImplemented")).toBool());
    EXPECT_FALSE(answers[4].value(QStringLiteral("null")).toBool());
}

TEST_F(KioskShellProcessTest, HelpPrintsTheUsageAndAnUnknownOptionIsNamedOnStandardError)
{
    for (const QString& option : { QStringLiteral("--help"), QStringLiteral("-h") }) {
        QProcess* help = launch({ option });
        const QString error = finish(help);
        EXPECT_EQ(help->exitCode(), 1) << option.toStdString();
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        const QString usage = QString::fromLocal8Bit(help->readAllStandardOutput());
        EXPECT_TRUE(usage.startsWith(QStringLiteral("Brevane Kiosk <params>:\n--help/-h, this help message\n")))
            << usage.toStdString();
        EXPECT_TRUE(usage.contains(QStringLiteral("--verify/-verify"))) << usage.toStdString();
        EXPECT_TRUE(events(help).isEmpty()) << "help never loads App";
    }

    // Qt's own options are Qt's; the unknown ones are named and the kiosk runs.
    QProcess* shell = launch({ QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--bogus"),
                               QStringLiteral("-silent") });
    ASSERT_TRUE(waitForEvents(shell, QStringLiteral("running")));
    EXPECT_EQ(shell->state(), QProcess::Running);
    EXPECT_EQ(QString::fromLocal8Bit(shell->readAllStandardError()),
              QStringLiteral("Brevane Kiosk: ignoring unknown option --bogus\n"));
}

TEST_F(KioskShellProcessTest, ClosingTheWindowLeavesTheKioskRunning)
{
    environment.insert(QStringLiteral("BV_STUB_APP_CLOSE_AFTER_SHOW"), QStringLiteral("1"));
    QProcess* shell = launch();
    ASSERT_TRUE(waitForEvents(shell, QStringLiteral("running")));
    expectQuitAsSecondLaunch(launch());
    ASSERT_TRUE(waitForEvents(shell, QStringLiteral("closed")));
    EXPECT_FALSE(events(shell, QStringLiteral("closed"))[0].value(QStringLiteral("visible")).toBool());
    bvtest::runEventLoop(500);
    ASSERT_EQ(shell->state(), QProcess::Running);
    // And it still answers a later launch.
    expectQuitAsSecondLaunch(launch());
    EXPECT_TRUE(waitForEvents(shell, QStringLiteral("shown"), 2));
}

} // namespace

namespace {

TEST_F(KioskShellProcessTest, LoadsTheAppBesideItUnlessTheEnvironmentNamesAnother)
{
    // A named file that is no App: the shell says so and ends.
    environment.insert(QStringLiteral("BV_KIOSK_APP_LIBRARY"), bvtest::testPath(QStringLiteral("missing.so")));
    QProcess* broken = launch();
    const QString error = finish(broken);
    EXPECT_EQ(broken->exitCode(), 1);
    EXPECT_TRUE(error.contains(QLatin1String("[Brevane Kiosk] Cannot load App: "))) << error.toStdString();

    // The real App beside the executable, which then holds the guard.
    environment.remove(QStringLiteral("BV_KIOSK_APP_LIBRARY"));
    QProcess* shell = launch({ QStringLiteral("-silent") });
    bvtest::runEventLoop(1000);
    ASSERT_EQ(shell->state(), QProcess::Running) << finish(shell).toStdString();
    expectQuitAsSecondLaunch(launch());
    EXPECT_EQ(shell->state(), QProcess::Running);
}

TEST_F(KioskShellProcessTest, ALockAnotherUserPlantedInTheSharedFolderDoesNotStopTheShell)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's files need root";
    // Without XDG_RUNTIME_DIR the shared folder is the one anyone can write to.
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const QString lockName = QStringLiteral("com.brevane.kiosk.%1.lock").arg(::geteuid());
    const QString shared = bvtest::sharedFolderWithForeignLock(QStringLiteral("shared"), lockName, false);
    environment.insert(QStringLiteral("TMPDIR"), shared);

    QProcess* first = launch();
    ASSERT_TRUE(waitForEvents(first, QStringLiteral("running")));
    // The kiosk's own folder still keeps one kiosk.
    expectQuitAsSecondLaunch(launch());
    EXPECT_TRUE(waitForEvents(first, QStringLiteral("shown")));
    EXPECT_EQ(first->state(), QProcess::Running);
}

} // namespace
