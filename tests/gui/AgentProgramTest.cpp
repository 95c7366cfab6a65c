// The built bvGUI as users and the service manager meet it: the verify options, one instance
// per user, a quit request, the custom style sheet and an escaped exception.

#include "tests/gui/AgentProcess.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/BvcldProcess.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/PlantedLock.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

using bvtest::AgentProcess;

constexpr char kVerifyLine[] = "--verify and --silent options are now handled by Brevane Kiosk\n";

class AgentProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A kiosk port where nothing listens: the agent keeps retrying.
        const quint16 port = bvtest::freeLoopbackPort();
        ASSERT_TRUE(bvtest::writeBvcldSettings("<key>kioskPort</key><integer>" + QByteArray::number(port) + "</integer>"));
    }

    // Runs another agent to its end.
    static void runToEnd(AgentProcess& agent, const QStringList& arguments, int& exitCode, QByteArray& output)
    {
        ASSERT_TRUE(agent.start(arguments));
        ASSERT_TRUE(agent.process().waitForFinished(15000));
        ASSERT_EQ(agent.process().exitStatus(), QProcess::NormalExit);
        exitCode = agent.process().exitCode();
        output = agent.process().readAllStandardOutput();
    }
};

TEST_F(AgentProgramTest, VerifyIsRefusedEvenBesideARunningAgentAndASecondStartLeaves)
{
    AgentProcess first;
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForLog("|INFO|INSTALLER|Running as user "));
    const qint64 firstPid = first.process().processId();

    for (const QString& option : {QStringLiteral("-verify"), QStringLiteral("--verify")}) {
        SCOPED_TRACE(option.toStdString());
        AgentProcess verify;
        int exitCode = -1;
        QByteArray output;
        runToEnd(verify, {option}, exitCode, output);
        EXPECT_EQ(exitCode, 1);
        EXPECT_EQ(output, kVerifyLine);
    }

    // A second agent of the same user leaves at once.
    AgentProcess second;
    QElapsedTimer elapsed;
    elapsed.start();
    int exitCode = -1;
    QByteArray output;
    runToEnd(second, {QStringLiteral("--silent")}, exitCode, output);
    EXPECT_EQ(exitCode, 0);
    EXPECT_LT(elapsed.elapsed(), 6000);
    EXPECT_TRUE(output.isEmpty());
    EXPECT_TRUE(first.isRunning());
    EXPECT_EQ(first.process().processId(), firstPid);
}

TEST_F(AgentProgramTest, ALockAnotherUserPlantedInTheSharedFolderDoesNotStopTheAgent)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's files need root";
    const QString lockName = QStringLiteral("bvGUI-BrevaneKiosk-%1.lock").arg(::getuid());
    const QString shared = bvtest::sharedFolderWithForeignLock(QStringLiteral("shared"), lockName, false);
    AgentProcess first;
    // An empty value takes XDG_RUNTIME_DIR out of the agent's environment.
    first.extraEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString());
    first.extraEnvironment.insert(QStringLiteral("TMPDIR"), shared);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForLog("|INFO|INSTALLER|Running as user "));
    EXPECT_TRUE(first.isRunning());

    // Its own folder still keeps one agent.
    AgentProcess second;
    second.extraEnvironment = first.extraEnvironment;
    int exitCode = -1;
    QByteArray output;
    runToEnd(second, {QStringLiteral("--silent")}, exitCode, output);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(first.isRunning());
}

TEST_F(AgentProgramTest, ACapitalVerifyStartsTheAgentWhichLogsItsStart)
{
    AgentProcess agent;
    ASSERT_TRUE(agent.start({QStringLiteral("-Verify")}));
    ASSERT_TRUE(agent.waitForLog("Error connecting to the kiosk server on port "));
    EXPECT_TRUE(agent.isRunning());
    const QByteArray log = bvtest::readFile(bvtest::agentLogPath());
    // The start of the log: version, style sheet and user lines in this order.
    const qsizetype version = log.indexOf("|INFO|INSTALLER|Brevane Installer GUI Version ");
    const QString styleSheet = QDir::cleanPath(QFileInfo(bvtest::buildPaths::agentProgram()).absolutePath()
                                               + QStringLiteral("/../custom/bvGUI.qss"));
    const qsizetype missing = log.indexOf("|INFO|INSTALLER|Could not find: " + styleSheet.toUtf8() + "\n");
    const qsizetype user = log.indexOf("|INFO|INSTALLER|Running as user ");
    ASSERT_GE(version, 0);
    EXPECT_GT(missing, version) << log.toStdString();
    EXPECT_GT(user, missing);
}

TEST_F(AgentProgramTest, HelpPrintsTheUsageAndAnUnknownOptionIsNamedOnStandardError)
{
    for (const QString& option : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        SCOPED_TRACE(option.toStdString());
        AgentProcess help;
        int exitCode = -1;
        QByteArray output;
        runToEnd(help, {option}, exitCode, output);
        EXPECT_EQ(exitCode, 1);
        EXPECT_TRUE(output.startsWith("bvGUI <params>:\n--help/-h, this help message\n")) << output.toStdString();
        EXPECT_TRUE(output.contains("-verify/--verify")) << output.toStdString();
    }

    // Qt's own options are Qt's; the unknown ones are named and the agent runs.
    AgentProcess agent;
    ASSERT_TRUE(agent.start({QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--bogus"),
                             QStringLiteral("--silent")}));
    ASSERT_TRUE(agent.waitForLog("|INFO|INSTALLER|Running as user "));
    EXPECT_TRUE(agent.isRunning());
    EXPECT_EQ(agent.process().readAllStandardError(), "bvGUI: ignoring unknown option --bogus\n");
}

TEST_F(AgentProgramTest, ACloseEventKeepsTheAgentRunning)
{
    AgentProcess agent;
    agent.extraEnvironment.insert(QStringLiteral("BVGUI_TEST_HOOK"), QStringLiteral("close"));
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitForLog("|INFO|INSTALLER|Test hook: the application was sent a Close event\n"));
    EXPECT_FALSE(agent.process().waitForFinished(1000));
    EXPECT_TRUE(agent.isRunning());
}

TEST_F(AgentProgramTest, AnEscapedExceptionEndsTheAgentWithAFailure)
{
    AgentProcess agent;
    agent.extraEnvironment.insert(QStringLiteral("BVGUI_TEST_HOOK"), QStringLiteral("throw"));
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.process().waitForFinished(15000));
    EXPECT_EQ(agent.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent.process().exitCode(), 1);
    EXPECT_TRUE(agent.process().readAllStandardError().endsWith("Unexpected error: test hook"));
}

} // namespace
