#include "QtClient/daemon/MainController.h"

#include "core/foundation/BVSingleton.h"
#include "platform/PlatformRoot.h"
#include "tests/QtClient/daemon/RecoveryKeyFixture.h"
#include "tests/support/FakeTime.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoginRecords.h"
#include "tests/support/StandIns.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

const QString kShutdownCalls = QStringLiteral("private/var/db/bvcld-shutdown-calls");
const QString kShutdownExit = QStringLiteral("private/var/db/bvcld-shutdown-exit");
const QString kFdeState = QStringLiteral("private/var/db/bvcld-fdesetup.plist");
const QString kAuthRestarts = QStringLiteral("private/var/db/bvcld-fdesetup-authrestarts");
const QByteArray kKeyList = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                            "<key>Password</key><string>ABCD-EFGH-IJKL</string></dict></plist>\n";

// The FileVault state the stand-in answers from.
struct FileVaultState {
    bool active = false;
    bool hasKey = false;
    bool supportsAuthRestart = false;
    bool refuseAuthRestart = false;
    const char* acceptedKey = "ABCD-EFGH-IJKL";
};

QByteArray statePlist(const FileVaultState& state)
{
    const auto flag = [](const char* key, bool value) {
        return QByteArray("<key>") + key + "</key>" + (value ? "<true/>" : "<false/>");
    };
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>")
        + flag("Enabled", state.active) + flag("Active", state.active)
        + flag("HasPersonalRecoveryKey", state.hasKey) + flag("SupportsAuthRestart", state.supportsAuthRestart)
        + flag("RefuseAuthRestart", state.refuseAuthRestart) + "<key>PersonalRecoveryKey</key><string>"
        + state.acceptedKey + "</string></dict></plist>\n";
}

QByteArray rootFile(const QString& relative)
{
    return bvtest::readFile(bvtest::testPath(relative));
}

class MainControllerRebootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bvtest::installStandIn(QStringLiteral("shutdown")));
        ASSERT_TRUE(bvtest::installStandIn(QStringLiteral("fdesetup")));
        QFile::remove(bvtest::testPath(kShutdownCalls));
        QFile::remove(bvtest::testPath(kAuthRestarts));
        ASSERT_TRUE(bvtest::useLoginRecords({}));
    }
    void TearDown() override { BV::MainController::setRecoveryKeyLoader(nullptr); }

    void useState(const FileVaultState& state) { ASSERT_TRUE(bvtest::writeFile(bvtest::testPath(kFdeState), statePlist(state))); }

    bvtest::FakeClock clock;
    bvtest::RecordingSleeper sleeper { &clock };
    bvtest::LogCapture log;
    BV::MainController controller;
};

struct RebootCase {
    const char* name;
    bool authRestart;
    FileVaultState state;
    bool storedKey;         // the recovery-key store holds kKeyList
    bool withoutFdesetup;   // the FileVault tool is missing: its questions fail
    QByteArray shutdownCalls;
    QByteArray authRestarts;
    const char* level;
    const char* line;
};

const RebootCase kRebootCases[] = {
    { "plain reboot", false, {}, false, false, "-r now\n", "", "INFO",
      "[rebootNow] Initiating system reboot - Authentication required: 0" },
    { "FileVault not active", true, {}, false, false, "-r now\n", "", "INFO",
      "[authenticatedRestart] Cannot use authenticated restart. FDE is not active." },
    { "failing FileVault question cancels", true, {}, false, true, "", "", "FATAL",
      "[rebootNow] Auth restart cancelled, something went wrong ; restart will be tried again later" },
    { "no recovery key set", true, { true, false, true }, true, false, "-r now\n", "", "FATAL",
      "[authenticatedRestart] Cannot use authenticated restart. FDE is active but Personal Recovery key is not set." },
    { "authenticated restart not supported", true, { true, true, false }, true, false, "-r now\n", "", "FATAL",
      "[authenticatedRestart] Cannot use authenticated restart. Authenticated restart is not supported." },
    { "no stored key", true, { true, true, true }, false, false, "-r now\n", "", "FATAL",
      "[authenticatedRestart] Cannot use authenticated restart. FV2 PRK is not specified." },
    { "stored key not valid", true, { true, true, true, false, "OTHER-KEY" }, true, false, "-r now\n", "", "FATAL",
      "[authenticatedRestart] Cannot use authenticated restart. Personal Recovery key is not valid." },
    { "authrestart refused falls back", true, { true, true, true, true }, true, false, "-r now\n",
      "authrestart -inputplist key=valid\n", "FATAL",
      "[authenticatedRestart] Authenticated restart failed. Use normal reboot." },
    { "authrestart accepted", true, { true, true, true }, true, false, "", "authrestart -inputplist key=valid\n",
      "TRACE", "[rebootNow] Auth restart succeeded" },
};

TEST_F(MainControllerRebootTest, RebootTree)
{
    for (const RebootCase& test : kRebootCases) {
        SCOPED_TRACE(test.name);
        SetUp();
        useState(test.state);
        if (test.withoutFdesetup) {
            ASSERT_TRUE(QFile::remove(QDir(BV::Platform::standInToolsFolder()).filePath(QStringLiteral("fdesetup"))));
        }
        BV::MainController::setRecoveryKeyLoader(test.storedKey ? BV::MainController::RecoveryKeyLoader([] { return kKeyList; })
                                                                : BV::MainController::RecoveryKeyLoader());
        bvtest::LogCapture caseLog;
        QSignalSpy rebootSignal(&controller, &BV::MainController::qa_rebootNow);

        controller.rebootNow(test.authRestart);

        EXPECT_EQ(rootFile(kShutdownCalls), test.shutdownCalls);
        EXPECT_EQ(rootFile(kAuthRestarts), test.authRestarts);
        EXPECT_TRUE(caseLog.has(test.level, QString::fromUtf8(test.line))) << caseLog.text().toStdString();
        EXPECT_FALSE(caseLog.text().contains("ABCD-EFGH-IJKL")) << "the key is never logged";
        EXPECT_EQ(rebootSignal.count(), 0);
    }
}

// The key the controller fetched into its store is the one the restart hands to the tool.
TEST_F(MainControllerRebootTest, AFetchedKeyReachesTheAuthenticatedRestart)
{
    bvtest::RecoveryKeyPeers peers;
    ASSERT_TRUE(peers.start());
    bvtest::HttpsTestServer& server = peers.server;
    bvtest::useMdmService(server);
    server.route("GET", bvtest::recoveryKeyRoute(), bvtest::ScriptedReply::json(200, R"({"prk":"ABCD-EFGH-IJKL"})"));
    useState({ true, true, true });

    controller.rebootNow(true);
    EXPECT_TRUE(log.has("FATAL", "[authenticatedRestart] Cannot use authenticated restart. FV2 PRK is not specified."))
        << "nothing stored yet";
    QFile::remove(bvtest::testPath(kShutdownCalls));

    bvtest::WatchingNetworkManager network;
    bvtest::LogCapture fetched;
    controller.fetchPersonalRecoveryKey();
    ASSERT_TRUE(network.waitForExchanges(1));
    controller.rebootNow(true);

    EXPECT_EQ(rootFile(kAuthRestarts), "authrestart -inputplist key=valid\n");
    EXPECT_EQ(rootFile(kShutdownCalls), "");
    EXPECT_TRUE(fetched.has("TRACE", "[rebootNow] Auth restart succeeded")) << fetched.text().constData();
    EXPECT_FALSE(fetched.text().contains("FV2 PRK is not specified"));
    EXPECT_FALSE(fetched.text().contains("ABCD-EFGH-IJKL")) << "the key is never logged";
}

TEST_F(MainControllerRebootTest, WaitsThreeSecondsBeforeTheReboot)
{
    controller.rebootNow(false);
    ASSERT_EQ(sleeper.waits().size(), 1u);
    EXPECT_EQ(sleeper.waits().front(), 3000ms);
}

TEST_F(MainControllerRebootTest, FailingShutdownIsLogged)
{
    ASSERT_TRUE(bvtest::writeFile(bvtest::testPath(kShutdownExit), "3\n"));
    controller.rebootNow(false);
    EXPECT_EQ(rootFile(kShutdownCalls), "-r now\n");
    EXPECT_TRUE(log.has("FATAL", "[rebootNow] Attempted to reboot but failed with error code: 3! Will not reboot"));
}

TEST_F(MainControllerRebootTest, UnitTestingOnlySignals)
{
    setUnitTesting();
    QSignalSpy rebootSignal(&controller, &BV::MainController::qa_rebootNow);
    controller.rebootNow(true);
    EXPECT_EQ(rebootSignal.count(), 1);
    EXPECT_EQ(rootFile(kShutdownCalls), "");
    EXPECT_TRUE(sleeper.waits().empty());
    EXPECT_TRUE(log.has("INFO", "[rebootNow] Initiating system reboot - Authentication required: 1"));
}

TEST_F(MainControllerRebootTest, LogsEveryLoggedInUserBeforeTheReboot)
{
    ASSERT_TRUE(bvtest::useLoginRecords({ { USER_PROCESS, "anna", "console" },
                                          { DEAD_PROCESS, "gone", "ttys003" },
                                          { LOGIN_PROCESS, "LOGIN", "ttys004" },
                                          { USER_PROCESS, "ben", "ttys001" } }));
    controller.rebootNow(false);
    QStringList users;
    for (const QString& line : log.messagesOf(QStringLiteral("DEBUG"))) {
        if (line.startsWith(QLatin1String("[reboot] User")))
            users.append(line);
    }
    EXPECT_EQ(users, QStringList({ "[reboot] User anna is logged using line console",
                                   "[reboot] User ben is logged using line ttys001" }));
}

} // namespace
