// The built bvcld as a daemon: settings, the pid-file lock, the installer wait and termination.

#include "QtClient/connection/ServerConnection.h"
#include "core/foundation/TextHelpers.h"
#include "core/plist/PListDocument.h"

#include "tests/support/BvcldProcess.h"
#include "tests/support/DemonstrationSandbox.h"
#include "tests/support/FakeCertificateService.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/StandIns.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using bvtest::BvcldRun;
using bvtest::runBvcld;

// Waits until the text shows up in what the reader gives.
template <class Reader>
bool waitFor(Reader reader, const QByteArray& text, int timeoutMs = 30000)
{
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        if (reader().contains(text))
            return true;
        QThread::msleep(100);
    }
    return false;
}

using bvtest::bvcldLogText;

struct Daemon {
    QProcess process;
    QByteArray out;

    explicit Daemon(const QStringList& arguments, const QString& workingFolder = {})
    {
        bvtest::prepareBvcld(process, arguments, workingFolder);
        process.start();
        process.waitForStarted(10000);
    }
    ~Daemon()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QByteArray readOut()
    {
        process.waitForReadyRead(50);
        out += process.readAllStandardOutput();
        return out;
    }
    // The signal, then the exit code; -1 when it did not end normally.
    int terminate(int signalNumber = SIGTERM)
    {
        ::kill(static_cast<pid_t>(process.processId()), signalNumber);
        if (!process.waitForFinished(30000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

constexpr const char* kBanner = "|INFO|CLIENT|Brevane Client ";

TEST(BvcldDaemonTest, UnreadableSettingsExitWith2AndSayWhyOnStandardError)
{
    const QString settings = bvtest::testPath("usr/local/etc/bvcld.plist");
    QDir().mkpath(bvtest::testPath("usr/local/etc"));
    ASSERT_TRUE(bvtest::writeFile(settings, "<plist><dict><key>server</key>"));
    const BvcldRun run = runBvcld({});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("Failed to start the client because preferences could not be read from: "
                                 + settings.toUtf8() + "\n"))
        << run.err.constData();
    EXPECT_FALSE(QFile::exists(bvtest::bvcldLogPath()));
}

TEST(BvcldDaemonTest, IgnoredArgumentsAndPassedOverSettingsAreSaidOnStandardErrorAndInTheLog)
{
    ASSERT_TRUE(bvtest::writeBvcldSettings("<key>primaryPrt</key><integer>20015</integer>\n"
                                           "<key>kioskPort</key><integer>70000</integer>"));
    Daemon daemon({ "--frobnicate", "-c", "/usr/local/etc/bvcld.plist", "stray", "-log", "-v" });
    ASSERT_TRUE(waitFor(bvcldLogText, kBanner));
    EXPECT_EQ(daemon.terminate(), 0);
    const QByteArray err = daemon.process.readAllStandardError();
    const QByteArray settings = bvtest::testPath("usr/local/etc/bvcld.plist").toUtf8();
    const QByteArray unknownKey = "PrefManager: the settings file " + settings
        + " holds the key primaryPrt, which no setting reads; it is ignored";
    const QByteArray outOfRange = "PrefManager: the setting kioskPort is 70000, outside 1024 to 65530; 20020 is used "
                                  "instead";
    // The scan's lines come before the daemon reads its settings.
    EXPECT_TRUE(err.startsWith("bvcld: ignoring unknown option --frobnicate\n"
                               "bvcld: ignoring argument stray\n"
                               "bvcld: ignoring -log, an option this daemon does not implement\n"
                               + unknownKey + "\n" + outOfRange + "\n"))
        << err.constData();
    const QByteArray log = bvcldLogText();
    EXPECT_EQ(log.count("|WARN|CLIENT|" + unknownKey + "\n"), 1) << log.right(3000).constData();
    EXPECT_EQ(log.count("|WARN|CLIENT|" + outOfRange + "\n"), 1);
}

TEST(BvcldDaemonTest, TermSignalEndsTheDaemonAfterSavingTheCatalog)
{
    Daemon daemon({});
    ASSERT_TRUE(waitFor(bvcldLogText, kBanner));
    ASSERT_TRUE(waitFor(bvcldLogText, "cannot find the catalog file"));
    // The first certificate check starts with the daemon.
    EXPECT_TRUE(bvcldLogText().contains("Failed to get CA for clients certificate"));
    EXPECT_EQ(daemon.terminate(), 0);

    const QByteArray log = bvcldLogText();
    EXPECT_TRUE(log.contains("|main|FATAL|CLIENT|Received signal (15): triggering process termination.\n"));
    EXPECT_TRUE(log.endsWith("============= FOOTER =============\n\n"));
    EXPECT_TRUE(QFile::exists(bvtest::testPath("private/var/Brevane/theCatalog")));
    // The banner follows the version with the debug level.
    EXPECT_TRUE(log.contains("|INFO|CLIENT|Setting debug level to: 10\n"));
}

// A settings file of an earlier version holds the scrambled password with its control characters
// as they are, which no XML reader but the daemon's own takes. After a run the file is one that
// python's plistlib reads, and the password read from the old file is still there.
TEST(BvcldDaemonTest, SettingsFileAfterARunIsReadByPlistlib)
{
    if (QStringLiteral(BV_PYTHON3).isEmpty())
        GTEST_SKIP() << "python3 not found at configure time: the settings file is not checked with plistlib";
    const QString scrambled = morphToEncryptedText(QStringLiteral("quorbeth-lab"));
    ASSERT_FALSE(PListDocument::isXmlText(scrambled));
    ASSERT_TRUE(bvtest::writeBvcldSettings("<key>bvPassword</key><string>" + scrambled.toHtmlEscaped().toUtf8()
                                           + "</string><key>debugLevel</key><integer>10</integer>"));
    {
        Daemon daemon({});
        ASSERT_TRUE(waitFor(bvcldLogText, "cannot find the catalog file"));
        EXPECT_EQ(daemon.terminate(), 0);
    }

    QProcess python;
    python.start(QStringLiteral(BV_PYTHON3),
                 { "-c",
                   "import plistlib, sys\n"
                   "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                   "print(d['debugLevel'], d['server'], 'bvPassword' in d)\n"
                   "sys.stdout.buffer.write(d['bvPasswordData'])",
                   bvtest::testPath("usr/local/etc/bvcld.plist") });
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QByteArray out = python.readAllStandardOutput();
    EXPECT_EQ(out.toStdString(), ("10 no.server.set False\n" + scrambled.toUtf8()).toStdString());
}

TEST(BvcldDaemonTest, InterruptSignalEndsTheDaemonToo)
{
    Daemon daemon({ "-v" });
    ASSERT_TRUE(waitFor([&] { return daemon.readOut(); }, kBanner));
    EXPECT_EQ(daemon.terminate(SIGINT), 0);
    EXPECT_TRUE(daemon.readOut().contains("|main|FATAL|CLIENT|Received signal (2): triggering process termination.\n"));
    EXPECT_TRUE(bvcldLogText().endsWith("============= FOOTER =============\n\n"));
}

TEST(BvcldDaemonTest, SecondDaemonFailsAtThePidFileAndAVerifyRunDoesNot)
{
    Daemon first({});
    ASSERT_TRUE(waitFor(bvcldLogText, kBanner));

    Daemon verify({ "--verify" });
    ASSERT_TRUE(waitFor([&] { return verify.readOut(); }, kBanner));

    // The second daemon tries the lock for 20 s.
    const BvcldRun second = runBvcld({}, {}, 60000);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(bvcldLogText().contains("|FATAL|CLIENT|failed to start the client or lock the pid file, aborting...\n"));

    EXPECT_EQ(verify.process.state(), QProcess::Running);
    EXPECT_EQ(verify.terminate(), 0);
    EXPECT_TRUE(verify.readOut().contains("Received signal (15): triggering process termination."));
    EXPECT_EQ(first.terminate(), 0);
    // The verify run wrote to the console only: one termination line in the file.
    EXPECT_EQ(bvcldLogText().count("Received signal (15)"), 1);
}

// A start killed before it wrote its pid into the pid file left the file empty: the next start
// takes the lock after a wait and runs.
TEST(BvcldDaemonTest, AnEmptyPidFileLeftByAKilledStartIsTaken)
{
    const QString pidFile = bvtest::testPath("private/var/run/bvcld.pid");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(pidFile).path()));
    ASSERT_TRUE(bvtest::writeFile(pidFile, {}));
    Daemon daemon({});
    ASSERT_TRUE(waitFor(bvcldLogText, kBanner, 10000)) << bvcldLogText().constData();
    EXPECT_TRUE(bvcldLogText().contains(
        "|WARN|CLIENT|Removed the PID file " + pidFile.toUtf8() + ", which named no process\n"));
    EXPECT_TRUE(bvtest::readFile(pidFile).startsWith(QByteArray::number(daemon.process.processId()) + '\n'));
    EXPECT_EQ(daemon.terminate(), 0);
}

// The getconf answer for the user cache folder.
void answerCacheFolder(const QByteArray& answer)
{
    ASSERT_TRUE(bvtest::installStandIn("getconf"));
    QDir().mkpath(bvtest::testPath("private/var/db/bvcld-getconf"));
    ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("private/var/db/bvcld-getconf/DARWIN_USER_CACHE_DIR"), answer));
}

TEST(BvcldDaemonTest, PendingInstallationIsAwaitedWithNobodyAtTheConsole)
{
    answerCacheFolder("/var/folders/zz/C/\n");
    QDir().mkpath(bvtest::testPath("var/folders/zz/C"));
    ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("var/folders/zz/C/DeferredInstallFixup.file_list"), "x"));

    Daemon daemon({});
    ASSERT_TRUE(waitFor(bvcldLogText, "|INFO|CLIENT|Installer pending. Computer is not ready. Waiting 15 seconds.\n"));
    EXPECT_FALSE(bvcldLogText().contains(kBanner));
}

TEST(BvcldDaemonTest, EmptyCacheFolderAnswerSkipsTheWait)
{
    answerCacheFolder("\n");
    // Where the marker would be found if the empty answer made its name relative.
    const QString working = bvtest::testPath("working");
    QDir().mkpath(working);
    ASSERT_TRUE(bvtest::writeFile(working + "/DeferredInstallFixup.file_list", "x"));

    Daemon daemon({}, working);
    ASSERT_TRUE(waitFor(bvcldLogText, kBanner, 10000));
    EXPECT_FALSE(bvcldLogText().contains("Installer pending"));
    EXPECT_EQ(daemon.terminate(), 0);
}

TEST(BvcldDaemonTest, UserAtTheConsoleSkipsTheWait)
{
    answerCacheFolder("/var/folders/zz/C/\n");
    QDir().mkpath(bvtest::testPath("var/folders/zz/C"));
    ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("var/folders/zz/C/DeferredInstallFixup.file_list"), "x"));
    QDir().mkpath(bvtest::testPath("private/var/run"));
    ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("private/var/run/bvcld-console-user"), "alice\n"));

    Daemon daemon({});
    ASSERT_TRUE(waitFor(bvcldLogText, kBanner, 10000));
    EXPECT_FALSE(bvcldLogText().contains("Installer pending"));
    EXPECT_EQ(daemon.terminate(), 0);
}

TEST(BvcldDaemonTest, OnceWithoutAnAnsweringServerEndsAfterTheRetryTime)
{
    // The client gets its certificate, but nobody listens on the server's port.
    bvtest::TestCertificates certificates(bvtest::testPath("certs"));
    bvtest::FakeCertificateService certificateService(certificates);
    ASSERT_TRUE(certificateService.start());
    const quint16 port = bvtest::freeLoopbackPort();
    ASSERT_NE(port, 0);
    ASSERT_NO_FATAL_FAILURE(bvtest::prepareDemonstrationSandbox(certificates, port - 2, "once-client"));
    const qint64 budgetMs = BV::ServerConnection::retryBudgetMs(BV::ServerConnection::kRequestRetry);
    ASSERT_EQ(budgetMs, 155000);

    QElapsedTimer elapsed;
    elapsed.start();
    const BvcldRun run = runBvcld({ "--once" }, {}, int(budgetMs) + 60000, bvtest::bvcldProgram(),
                                 bvtest::bvcldServiceEnvironment(certificateService.port()));
    ASSERT_TRUE(run.finished) << bvcldLogText().right(2000).constData();
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_GE(elapsed.elapsed(), budgetMs) << "the run waited out the retry time";
    const QByteArray log = bvcldLogText();
    EXPECT_TRUE(log.contains("|FATAL|CLIENT|No logon to the server within 155 s, the time the connection retries a "
                             "request: the --once run ends.\n"))
        << log.right(2000).constData();
    // The logon went through its retries meanwhile.
    EXPECT_TRUE(log.contains(" and retry (20/20) - ")) << log.right(2000).constData();
    EXPECT_TRUE(log.endsWith("============= FOOTER =============\n\n"));
}

} // namespace
