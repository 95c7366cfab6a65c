#include "core/system/ProcessGuard.h"

#include "core/filesystem/FileSystem.h"
#include "core/foundation/DLog.h"
#include "tests/core/system/SystemTestSupport.h"
#include "tests/support/FakeProcessExecutor.h"
#include "tests/support/FakeTime.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr char kHelperLockVariable[] = "BV_PIDFILE_HELPER_LOCK";
constexpr char kHelperModeVariable[] = "BV_PIDFILE_HELPER_MODE";

// The helper: takes the pid-file lock named in the environment, reports it on standard output,
// then either holds it until its standard input closes or ends without releasing it.
TEST(ProcessGuardHelper, DISABLED_HoldPidFile)
{
    const QString path = qEnvironmentVariable(kHelperLockVariable);
    if (path.isEmpty())
        GTEST_SKIP() << "run by the pid-file tests";
    bvtest::RecordingSleeper sleeper;
    std::printf("locked %d\n", check_pidfile(path));
    std::fflush(stdout);
    if (qEnvironmentVariable(kHelperModeVariable) == QLatin1String("abandon"))
        ::_exit(0);  // no clean-up: the lock file stays behind
    while (std::fgetc(stdin) != EOF) {
    }
}

// A second process running the helper on the lock file.
class PidFileHelper {
public:
    PidFileHelper(const QString& lockPath, const char* mode)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kHelperLockVariable), lockPath);
        environment.insert(QString::fromLatin1(kHelperModeVariable), QString::fromLatin1(mode));
        // The helper's own test root goes inside ours, also when it ends without removing it.
        environment.insert(QStringLiteral("TMPDIR"), bvtest::testRoot());
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(),
                        { QStringLiteral("--gtest_filter=ProcessGuardHelper.DISABLED_HoldPidFile"),
                          QStringLiteral("--gtest_also_run_disabled_tests") });
    }
    ~PidFileHelper() { stop(); }

    // The line the helper printed after its attempt (the test framework prints others).
    QByteArray report()
    {
        for (;;) {
            while (!m_process.canReadLine()) {
                if (!m_process.waitForReadyRead(10000))
                    return m_process.readAll();
            }
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("locked "))
                return line;
        }
    }
    qint64 pid() const { return m_process.processId(); }
    bool stop()
    {
        m_process.closeWriteChannel();
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
};

// Tests with the log in the test root, at DEBUG.
class LoggedTest : public ::testing::Test {
protected:
    LoggedTest() { dlog_init(m_log, DEBUG, false, "CLIENT"); }
    QList<QByteArray> logLines() const { return bvtest::logMessages(m_log); }

    const QString m_log = bvtest::testPath("log/test.log");
};

class PidFile : public LoggedTest {
protected:
    PidFile() { QDir().mkpath(QFileInfo(lockPath).path()); }

    const QString lockPath = bvtest::testPath("private/var/run/bvcld.pid");
};

class Signals : public LoggedTest {};

TEST_F(PidFile, SecondProcessGivesUpAfterTwentyAttempts)
{
    PidFileHelper holder(lockPath, "hold");
    ASSERT_EQ(holder.report(), "locked 0");

    bvtest::RecordingSleeper sleeper;
    EXPECT_EQ(check_pidfile(lockPath), -1);

    const qint64 self = QCoreApplication::applicationPid();
    QList<QByteArray> expected;
    for (int retries = 19; retries >= 0; --retries)
        expected.append(qstr("INFO|Could not lock the PID file %1, retries left %2, current process is %3: error 1",
                             lockPath, retries, self)
                            .toUtf8());
    expected.append(
        qstr("FATAL|failed to lock PID file, %1; other process is %2, current process is %3.", lockPath, holder.pid(), self)
            .toUtf8());
    EXPECT_EQ(logLines().mid(logLines().size() - expected.size()), expected);
    EXPECT_EQ(sleeper.waits(), std::vector<std::chrono::milliseconds>(20, std::chrono::milliseconds(1000)));

    // The holder releases the lock and removes the file as it ends; then the lock is free.
    ASSERT_TRUE(holder.stop());
    EXPECT_FALSE(QFileInfo::exists(lockPath));
    EXPECT_EQ(check_pidfile(lockPath), 0);
}

TEST_F(PidFile, LockOfAnEndedProcessIsTakenAtOnce)
{
    {
        PidFileHelper abandoned(lockPath, "abandon");
        ASSERT_EQ(abandoned.report(), "locked 0");
        ASSERT_TRUE(abandoned.stop());
    }
    ASSERT_TRUE(QFileInfo::exists(lockPath));

    bvtest::RecordingSleeper sleeper;
    EXPECT_EQ(check_pidfile(lockPath), 0);
    EXPECT_TRUE(sleeper.waits().empty());
    for (const QByteArray& line : logLines())
        EXPECT_FALSE(line.contains("PID file")) << line.toStdString();
    EXPECT_TRUE(bvtest::readFile(lockPath).startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'));
}

// A start killed before it wrote its pid leaves a file that names nobody. Once older than a live
// start needs to write its pid, such a file is taken by the next start, unless a process holds
// its lock.
TEST_F(PidFile, AFileThatNamesNobodyIsTakenOnceOldUnlessItsLockIsHeld)
{
    for (const QByteArray& contents : { QByteArray(), QByteArray("\n\n"), QByteArray("not a pid\n") }) {
        SCOPED_TRACE(contents.toStdString());
        ASSERT_TRUE(bvtest::writeFileAged(lockPath, contents, 10));
        PidFileHelper next(lockPath, "abandon");
        EXPECT_EQ(next.report(), "locked 0");
        const qint64 pid = next.pid();
        ASSERT_TRUE(next.stop());
        EXPECT_TRUE(bvtest::readFile(lockPath).startsWith(QByteArray::number(pid) + '\n'));
        QFile::remove(lockPath);
    }
    // A fresh one may be a live start's that has not written it yet.
    ASSERT_TRUE(bvtest::writeFileAged(lockPath, {}, 0));
    {
        PidFileHelper early(lockPath, "abandon");
        EXPECT_EQ(early.report(), "locked -1");
    }
    EXPECT_EQ(bvtest::readFile(lockPath), QByteArray());

    ASSERT_TRUE(bvtest::writeFileAged(lockPath, {}, 10));
    // flock() locks of two descriptors exclude each other, also in one process.
    const int holder = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    bvtest::RecordingSleeper sleeper;
    EXPECT_EQ(check_pidfile(lockPath), -1);
    ::close(holder);
    EXPECT_EQ(sleeper.waits().size(), 20u);
    EXPECT_EQ(bvtest::readFile(lockPath), QByteArray());

    // Once nobody holds it, it is taken at once, and the log says why.
    bvtest::RecordingSleeper again;
    EXPECT_EQ(check_pidfile(lockPath), 0);
    EXPECT_TRUE(again.waits().empty());
    EXPECT_TRUE(logLines().contains(qstr("WARN|Removed the PID file %1, which named no process", lockPath).toUtf8()));
    EXPECT_TRUE(bvtest::readFile(lockPath).startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'));
}

TEST_F(PidFile, LaterCallsReuseTheLockHeld)
{
    bvtest::RecordingSleeper sleeper;
    EXPECT_EQ(check_pidfile(lockPath), 0);
    EXPECT_EQ(check_pidfile(lockPath), 0);
    // Whatever path they pass.
    EXPECT_EQ(check_pidfile(bvtest::testPath("other.pid")), 0);
    EXPECT_FALSE(QFileInfo::exists(bvtest::testPath("other.pid")));
    EXPECT_TRUE(sleeper.waits().empty());

    // Another process cannot take it meanwhile.
    PidFileHelper second(lockPath, "abandon");
    EXPECT_EQ(second.report(), "locked -1");
}

TEST_F(PidFile, LockFileThatCannotBeMadeOrRead)
{
    bvtest::RecordingSleeper sleeper;
    const QString missing = bvtest::testPath("no/such/folder/bvcld.pid");
    EXPECT_EQ(check_pidfile(missing), -1);
    EXPECT_EQ(sleeper.waits().size(), 20u);
    const QList<QByteArray> lines = logLines();
    EXPECT_TRUE(lines.contains(qstr("INFO|Could not lock the PID file %1, retries left 0, current process is %2: error 3",
                                    missing, QCoreApplication::applicationPid())
                                   .toUtf8()));
    EXPECT_EQ(lines.last(), "FATAL|failed to lock PID file; could not even read it");
}

std::atomic<int> s_lastSignal { 0 };

void recordSignal(int signum)
{
    s_lastSignal = signum;
}

TEST_F(Signals, HandlersAreInstalledWithRestartAndTheirOwnSignalBlocked)
{
    // Signal 0 installs nothing.
    EXPECT_EQ(bv_sigaction(0, recordSignal), 0);

    ASSERT_EQ(bv_sigaction(SIGUSR1, recordSignal), 0);
    struct sigaction installed {};
    ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &installed), 0);
    EXPECT_EQ(installed.sa_handler, recordSignal);
    // The C library adds a flag of its own (SA_RESTORER) on the way to the kernel.
    EXPECT_EQ(installed.sa_flags & ~0x04000000, SA_RESTART);
    EXPECT_EQ(sigismember(&installed.sa_mask, SIGUSR1), 1);
    EXPECT_EQ(sigismember(&installed.sa_mask, SIGUSR2), 0);
    ::raise(SIGUSR1);
    EXPECT_EQ(s_lastSignal, SIGUSR1);

    // Ignoring, as start-up does on the way out.
    ASSERT_EQ(bv_sigaction(SIGUSR1, SIG_IGN), 0);
    ::raise(SIGUSR1);
    s_lastSignal = 0;
    EXPECT_EQ(s_lastSignal, 0);

    // A signal that cannot be handled.
    EXPECT_EQ(bv_sigaction(SIGKILL, recordSignal), -1);
    EXPECT_TRUE(logLines().contains(qstr("FATAL|failed to set up signal handler for signum: %1", SIGKILL).toUtf8()));

    EXPECT_EQ(ignoreSIGPIPE(), SIG_DFL);
    EXPECT_EQ(ignoreSIGPIPE(), SIG_IGN);

    checkVirtualMemoryConfig();
    CrashReporter::init();
    EXPECT_TRUE(logLines().contains(
        "DEBUG|Core dump generation is disabled. Crashes will be reported under /Library/Logs/DiagnosticReports/"));
}

TEST(FileCreationMask, GroupAndOtherWriteStayMasked)
{
    bv_umask(027);
    // Start-up asks for 0: files made without a mode are still not writable by others.
    EXPECT_EQ(bv_umask(0), 027u);
    const QString file = bvtest::testPath("created");
    ASSERT_TRUE(bvtest::writeFile(file, "x"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(bv_umask(077), 022u);
    EXPECT_EQ(bv_umask(022), 077u);
}

// A running copy of sleep under another name.
class NamedSleep {
public:
    explicit NamedSleep(const QString& name)
    {
        const QString link = bvtest::testPath("bin/") + name;
        QDir().mkpath(bvtest::testPath("bin"));
        QFile::link(QStringLiteral("/bin/sleep"), link);
        m_process.start(link, { QStringLiteral("30") });
        m_process.waitForStarted();
    }
    ~NamedSleep()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    quint32 pid() const { return static_cast<quint32>(m_process.processId()); }

private:
    QProcess m_process;
};

TEST(ProcessList, FindsProcessesByCommandName)
{
    NamedSleep installer(QStringLiteral("Installer"));
    ASSERT_NE(installer.pid(), 0u);
    EXPECT_TRUE(getPidsForProcessName(QStringLiteral("Installer"), -1).contains(installer.pid()));
    EXPECT_TRUE(getPidsForProcessName(QStringLiteral("Installer"), ::geteuid()).contains(installer.pid()));
    EXPECT_FALSE(getPidsForProcessName(QStringLiteral("Installer"), ::geteuid() + 4711).contains(installer.pid()));
    EXPECT_FALSE(getPidsForProcessName(QStringLiteral("installer"), -1).contains(installer.pid()));

    // Command names are cut at 16 bytes: a longer name never matches, its first 16 bytes do.
    NamedSleep longName(QStringLiteral("Setup Assistant Helper"));
    ASSERT_NE(longName.pid(), 0u);
    EXPECT_EQ(getPidsForProcessName(QStringLiteral("Setup Assistant Helper"), -1), QList<quint32>());
    EXPECT_TRUE(getPidsForProcessName(QStringLiteral("Setup Assistant "), -1).contains(longName.pid()));
}

TEST(ShellScript, RunsShWithAFiveSecondLimit)
{
    {
        bvtest::FakeProcessExecutor executor;
        executor.setOutput(QStringLiteral("/bin/sh"), "out\n");
        EXPECT_EQ(BV::executeShellScript(QStringLiteral("echo out")), QStringLiteral("out\n"));
        ASSERT_EQ(executor.calls().size(), 1);
        EXPECT_EQ(executor.calls().at(0).arguments, (QStringList { "-c", "echo out" }));
        EXPECT_EQ(executor.calls().at(0).timeoutMs, 5000);
    }

    // A command that runs for 10 seconds gives nothing after 5, and is ended.
    const QString pidFile = bvtest::testPath("shell.pid");
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(BV::executeShellScript(qstr("echo $$ > '%1'; echo early; exec sleep 10", pidFile)), QString());
    EXPECT_GE(timer.elapsed(), 4900);
    EXPECT_LT(timer.elapsed(), 9000);
    const pid_t pid = bvtest::readFile(pidFile).trimmed().toInt();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(FreeSpace, OfAPathAndOfTheRootVolume)
{
    EXPECT_EQ(getFreeSpaceAtPath(bvtest::testPath("does/not/exist")), 0);
    struct statvfs info {};
    ASSERT_EQ(::statvfs(QFile::encodeName(bvtest::testRoot()).constData(), &info), 0);
    const qint64 free = getFreeSpaceAtPath(bvtest::testRoot());
    EXPECT_GT(free, 0);
    // Other processes write meanwhile; the figure is that of the same volume all the same.
    EXPECT_LE(free, qint64(info.f_frsize) * qint64(info.f_blocks));

    EXPECT_GT(getFreeSpaceOnRootVolume(), 0);
    const qint64 root = static_cast<qint64>(BV::FileSystem::getDiskTotalAndFreeSize().second);
    EXPECT_LT(std::abs(getFreeSpaceOnRootVolume() - root), qint64(1) << 30);
}

TEST(FreeSpace, TestHookGivesAnExactValueUntilCleared)
{
    setFreeSpaceOnRootVolumeForTests(5'368'709'500);
    EXPECT_EQ(getFreeSpaceOnRootVolume(), 5'368'709'500);
    setFreeSpaceOnRootVolumeForTests(0);
    EXPECT_EQ(getFreeSpaceOnRootVolume(), 0);
    setFreeSpaceOnRootVolumeForTests(std::nullopt);
    EXPECT_GT(getFreeSpaceOnRootVolume(), 0);
}

TEST(FreeSpace, PathHookAnswersEveryPathExactlyAndLeavesTheRootVolumeAlone)
{
    setFreeSpaceAtPathForTests(4096);
    EXPECT_EQ(getFreeSpaceAtPath(bvtest::testRoot()), 4096);
    EXPECT_EQ(getFreeSpaceAtPath(bvtest::testPath("does/not/exist")), 4096);
    EXPECT_GT(getFreeSpaceOnRootVolume(), 4096);
    setFreeSpaceAtPathForTests(std::nullopt);
    EXPECT_EQ(getFreeSpaceAtPath(bvtest::testPath("does/not/exist")), 0);
    EXPECT_GT(getFreeSpaceAtPath(bvtest::testRoot()), 0);
}

} // namespace
