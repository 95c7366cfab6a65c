#include "core/foundation/Utilities.h"

#include "core/foundation/DLog.h"

#include "platform/StandInTools.h"
#include "tests/support/FakeProcessExecutor.h"
#include "tests/support/FakeTime.h"
#include "tests/support/TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <utmpx.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

using BV::Utilities;
using namespace std::chrono_literals;

namespace {

// True while some process runs with exactly these arguments.
bool processRunsWith(const QByteArray& commandLine)
{
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (file.open(QIODevice::ReadOnly) && file.readAll() == commandLine)
            return true;
    }
    return false;
}

QByteArray sleepCommandLine(const QByteArray& duration)
{
    return QByteArray("/bin/sleep\0", 11) + duration + QByteArray(1, '\0');
}

TEST(Utilities, ProgramOutlivingItsTimeOutIsKilled)
{
    {
        // The look-up sees a running sleep.
        QProcess running;
        running.start(QStringLiteral("/bin/sleep"), { QStringLiteral("11.5") });
        ASSERT_TRUE(running.waitForStarted(10000));
        EXPECT_TRUE(processRunsWith(sleepCommandLine("11.5")));
        running.kill();
        running.waitForFinished();
    }

    // A duration of its own, to find the process again.
    const QByteArray duration = QByteArray::number(10 + getpid() % 1000 / 1000.0, 'f', 3);
    QByteArray output = "stale";
    QElapsedTimer timer;
    timer.start();
    const bool finished
        = Utilities::readProcessOutput(QStringLiteral("/bin/sleep"), { QString::fromLatin1(duration) }, 100, output);

    EXPECT_FALSE(finished);
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(output.isEmpty());
    EXPECT_FALSE(processRunsWith(sleepCommandLine(duration)));
}

TEST(Utilities, ARunAskedToEndAtShutdownEndsWithIt)
{
    const QByteArray duration = QByteArray::number(20 + getpid() % 1000 / 1000.0, 'f', 3);
    BV::ProcessRequest request;
    request.program = QStringLiteral("/bin/sleep");
    request.arguments = QStringList { QString::fromLatin1(duration) };
    request.endAtShutdown = true;
    std::thread stopping([&duration] {
        QDeadlineTimer deadline(10000);
        while (!processRunsWith(sleepCommandLine(duration)) && !deadline.hasExpired())
            QThread::msleep(20);
        setShutdownRequested();
    });
    QElapsedTimer timer;
    timer.start();
    const BV::ProcessResult result = Utilities::runProcess(request);
    stopping.join();
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.finished);
    EXPECT_LT(timer.elapsed(), 15000);
    EXPECT_FALSE(processRunsWith(sleepCommandLine(duration)));
}

TEST(Utilities, StandardInputRoundTrip)
{
    for (const QByteArray& input : { QByteArray("line one\nline two\n"), QByteArray(200000, 'x'), QByteArray() }) {
        QByteArray output = "stale";
        QElapsedTimer timer;
        timer.start();
        EXPECT_TRUE(Utilities::readProcessOutput(QStringLiteral("/bin/cat"), {}, 10000, input, output));
        EXPECT_EQ(output, input);
        // Empty input closes the channel too: cat ends at once instead of at the time-out.
        EXPECT_LT(timer.elapsed(), 5000);
    }
}

TEST(Utilities, RunReportsStartAndExitStatus)
{
    const BV::ProcessResult exited = Utilities::runProcess(
        QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("printf out; exit 3") }, 10000);
    EXPECT_TRUE(exited.started);
    EXPECT_TRUE(exited.finished);
    EXPECT_FALSE(exited.crashed);
    EXPECT_EQ(exited.exitCode, 3);
    EXPECT_EQ(exited.output, "out");

    const BV::ProcessResult killed = Utilities::runProcess(
        QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("kill -9 $$") }, 10000);
    EXPECT_TRUE(killed.finished);
    EXPECT_TRUE(killed.crashed);

    const BV::ProcessResult missing = Utilities::runProcess(bvtest::testPath("no-such-program"), {}, 10000);
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.finished);

    QByteArray output = "stale";
    EXPECT_FALSE(Utilities::readProcessOutput(bvtest::testPath("no-such-program"), {}, 1000, output));
    EXPECT_TRUE(output.isEmpty());
}

TEST(Utilities, RequestSetsEnvironmentFolderAndOutputFile)
{
    const QString folder = bvtest::testPath(QStringLiteral("work"));
    QDir().mkpath(folder);
    const QString logPath = bvtest::testPath(QStringLiteral("run.log"));
    const int log = ::open(QFile::encodeName(logPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(log, 0);

    BV::ProcessRequest request;
    request.program = QStringLiteral("/bin/sh");
    request.arguments = QStringList { QStringLiteral("-c"), QStringLiteral("pwd; echo \"[$USER|$PATH|$HOME]\"; "
                                                                          "echo to-error >&2; exit 4") };
    request.workingFolder = folder;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("USER"), QStringLiteral("someone"));
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    request.environment = environment;
    request.outputFile = log;
    const BV::ProcessResult result = Utilities::runProcess(request);
    ::close(log);

    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_TRUE(result.output.isEmpty());
    // Nothing of this process's environment (HOME, the platform root) is passed on.
    EXPECT_EQ(bvtest::readFile(logPath), QFile::encodeName(folder) + "\n[someone|/usr/bin:/bin|]\nto-error\n");

    // Without a file, both channels are captured; without an environment the child gets ours.
    BV::ProcessRequest captured;
    captured.program = QStringLiteral("/bin/sh");
    captured.arguments = QStringList { QStringLiteral("-c"), QStringLiteral("echo \"$BVCLD_PLATFORM_ROOT\"; echo e >&2") };
    captured.timeoutMs = 10000;
    const BV::ProcessResult both = Utilities::runProcess(captured);
    EXPECT_EQ(both.exitCode, 0);
    EXPECT_EQ(both.output, QFile::encodeName(bvtest::testRoot()) + "\ne\n");

    // A macOS tool without a stand-in does not start.
    BV::ProcessRequest tool;
    tool.program = QStringLiteral("/bin/launchctl");
    tool.environment = environment;
    EXPECT_FALSE(Utilities::runProcess(tool).started);
}

TEST(Utilities, RequestKeepsStandardErrorApartAndBoundsEachChannel)
{
    // 300000 bytes on each channel at once: the bounded run keeps the first 1000 of each, the
    // unbounded one all.
    BV::ProcessRequest request;
    request.program = QStringLiteral("/bin/sh");
    request.arguments = QStringList { QStringLiteral("-c"),
                                      QStringLiteral("head -c 300000 /dev/zero | tr '\\0' o & "
                                                     "head -c 300000 /dev/zero | tr '\\0' e >&2; wait; exit 2") };
    request.timeoutMs = 60000;
    request.separateErrorOutput = true;
    request.outputLimit = 1000;
    const BV::ProcessResult bounded = Utilities::runProcess(request);
    EXPECT_TRUE(bounded.finished);
    EXPECT_EQ(bounded.exitCode, 2);
    EXPECT_EQ(bounded.output, QByteArray(1000, 'o'));
    EXPECT_EQ(bounded.errorOutput, QByteArray(1000, 'e'));

    request.outputLimit = -1;
    const BV::ProcessResult whole = Utilities::runProcess(request);
    EXPECT_EQ(whole.output, QByteArray(300000, 'o'));
    EXPECT_EQ(whole.errorOutput, QByteArray(300000, 'e'));
}

TEST(Utilities, MacOSToolsRunOnlyAsStandIns)
{
    // No stand-in: the start fails, whatever the host has of that name.
    for (const QString& tool : { QStringLiteral("/sbin/shutdown"), QStringLiteral("shutdown"),
                                 QStringLiteral("/usr/bin/getconf"), QStringLiteral("/usr/sbin/sysctl") }) {
        const BV::ProcessResult result = Utilities::runProcess(tool, { QStringLiteral("-h") }, 5000);
        EXPECT_FALSE(result.started) << tool.toStdString();
    }

    // With a stand-in, that is what runs.
    const QString standIn = QDir(BV::Platform::standInToolsFolder()).filePath(QStringLiteral("getconf"));
    ASSERT_TRUE(bvtest::writeFile(standIn, "#!/bin/sh\necho \"stand-in $*\"\n"));
    QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QByteArray output;
    EXPECT_TRUE(Utilities::readProcessOutput(QStringLiteral("/usr/bin/getconf"),
                                             { QStringLiteral("DARWIN_USER_CACHE_DIR") }, 5000, output));
    EXPECT_EQ(output, "stand-in DARWIN_USER_CACHE_DIR\n");

    // Also when a shell command line names the tool.
    EXPECT_TRUE(Utilities::readProcessOutput(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("getconf X") },
                                             5000, output));
    EXPECT_EQ(output, "stand-in X\n");
}

TEST(Utilities, ShellLinesReachNoHostProgramOfAMacOSTool)
{
    // Where a shell line finds each tool: none has a stand-in here, so its refusal program.
    QString script;
    QStringList refusals;
    for (const QString& tool : BV::Platform::macOSToolNames()) {
        script += QStringLiteral("command -v %1\n").arg(tool);
        refusals.append(QDir(BV::Platform::refusalToolsFolder()).filePath(tool));
    }
    QByteArray output;
    ASSERT_TRUE(Utilities::readProcessOutput(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), script }, 10000, output));
    ASSERT_EQ(QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts), refusals);

    // Only now is it safe to run one: it refuses on standard error with the status 127.
    const BV::ProcessResult refused = Utilities::runProcess(
        QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("shutdown -r now 2>&1") }, 10000);
    EXPECT_EQ(refused.exitCode, 127);
    EXPECT_EQ(refused.output, "shutdown: not available on this platform\n");
    const BV::ProcessResult quiet = Utilities::runProcess(
        QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("getconf DARWIN_USER_CACHE_DIR") }, 10000);
    EXPECT_EQ(quiet.exitCode, 127);
    EXPECT_TRUE(quiet.output.isEmpty());
}

TEST(Utilities, InstalledExecutorTakesEveryRun)
{
    bvtest::FakeProcessExecutor fake;
    fake.setOutput(QStringLiteral("/usr/bin/fdesetup"), "true\n");
    QByteArray output;
    EXPECT_TRUE(Utilities::readProcessOutput(QStringLiteral("/usr/bin/fdesetup"), { QStringLiteral("isactive") },
                                             3000, QByteArray("secret"), output));
    EXPECT_EQ(output, "true\n");
    EXPECT_FALSE(Utilities::readProcessOutput(QStringLiteral("/bin/unknown"), {}, 3000, output));

    BV::ProcessRequest request;
    request.program = QStringLiteral("/bin/launchctl");
    request.workingFolder = QStringLiteral("/tmp");
    request.environment = QProcessEnvironment();
    request.environment->insert(QStringLiteral("USER"), QStringLiteral("root"));
    request.outputFile = 7;
    EXPECT_FALSE(Utilities::runProcess(request).started);

    const QList<bvtest::FakeProcessExecutor::Call> calls = fake.calls();
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[2].program, QStringLiteral("/bin/launchctl"));
    EXPECT_EQ(calls[2].workingFolder, QStringLiteral("/tmp"));
    EXPECT_EQ(calls[2].environment->toStringList(), QStringList { QStringLiteral("USER=root") });
    EXPECT_EQ(calls[2].outputFile, 7);
    EXPECT_EQ(calls[2].timeoutMs, -1);
    EXPECT_EQ(calls[0].arguments, QStringList { QStringLiteral("isactive") });
    EXPECT_EQ(calls[0].timeoutMs, 3000);
    EXPECT_EQ(calls[0].input, std::optional<QByteArray>("secret"));
    EXPECT_FALSE(calls[1].input.has_value());
}

TEST(Utilities, SleepGoesThroughTheSleeper)
{
    bvtest::RecordingSleeper sleeper;
    Utilities::msleep(0);
    Utilities::msleep(-5);
    Utilities::msleep(30);
    EXPECT_EQ(sleeper.waits(), std::vector<std::chrono::milliseconds> { 30ms });
}

TEST(Utilities, DigestErrorTextAndDates)
{
    EXPECT_EQ(Utilities::sha1(QByteArray()), QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    EXPECT_EQ(Utilities::sha1("abc"), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));

    ASSERT_EQ(::open(bvtest::testPath("missing/file").toLocal8Bit().constData(), O_RDONLY), -1);
    const QString text = Utilities::getCurrentErrorString();
    EXPECT_EQ(text, QString::fromLocal8Bit(std::strerror(ENOENT)));
    EXPECT_FALSE(text.contains(QChar(0)));

    EXPECT_EQ(Utilities::dateTimeFromString(QStringLiteral("  2024-03-01T10:20:30 \n"), Qt::ISODate),
              QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30)));
    EXPECT_FALSE(Utilities::dateTimeFromString(QStringLiteral("yesterday"), Qt::ISODate).isValid());
}

TEST(Utilities, UserAndGroupLookUps)
{
    EXPECT_EQ(Utilities::getUser(0), (QPair<QString, quint32> { QStringLiteral("root"), 0 }));
    EXPECT_EQ(Utilities::getUserGroup(0), (QPair<QString, quint32> { QStringLiteral("root"), 0 }));
    EXPECT_EQ(Utilities::getUser(3999999999u), (QPair<QString, quint32> { QString(), 0 }));
    EXPECT_EQ(Utilities::unixUserId(QStringLiteral("no-such-user-here")), 0u);

    const QList<Utilities::UserEntry> users = Utilities::getUsers();
    ASSERT_FALSE(users.isEmpty());
    EXPECT_EQ(users.first().name, QStringLiteral("root"));
    EXPECT_EQ(users.first().uid, 0u);
    for (const Utilities::UserEntry& user : users)
        EXPECT_EQ(Utilities::unixUserId(user.name), user.uid) << user.name.toStdString();
    bool rootGroup = false;
    for (const Utilities::GroupEntry& group : Utilities::getUserGroups())
        rootGroup = rootGroup || (group.name == QStringLiteral("root") && group.gid == 0);
    EXPECT_TRUE(rootGroup);
}

TEST(Utilities, ScratchBufferDoublesOnRange)
{
    std::vector<size_t> sizes;
    const int answer = Utilities::callWithGrowingBuffer([&](char* buffer, size_t size) {
        sizes.push_back(size);
        if (size < 5000)
            return ERANGE;
        std::memset(buffer, 'x', size);
        return 0;
    });
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(sizes, (std::vector<size_t> { 1024, 2048, 4096, 8192 }));

    EXPECT_EQ(Utilities::callWithGrowingBuffer([](char*, size_t) { return ENOENT; }), ENOENT);
}

void putRecord(short type, const char* user, const char* line, pid_t pid)
{
    utmpx record {};
    record.ut_type = type;
    record.ut_pid = pid;
    std::strncpy(record.ut_user, user, sizeof record.ut_user);
    std::strncpy(record.ut_line, line, sizeof record.ut_line);
    std::snprintf(record.ut_id, sizeof record.ut_id, "%u", static_cast<unsigned>(pid) % 1000u);
    ASSERT_NE(pututxline(&record), nullptr) << std::strerror(errno);
}

TEST(Utilities, LoginsComeFromUserProcessRecords)
{
    const QString file = bvtest::testPath("utmpx");
    ASSERT_TRUE(bvtest::writeFile(file, QByteArray()));
    {
        std::lock_guard<std::mutex> lock(BV::s_systemDbMutex);
        ASSERT_EQ(utmpxname(file.toLocal8Bit().constData()), 0);
        setutxent();
        putRecord(USER_PROCESS, "anna", "console", 101);
        putRecord(DEAD_PROCESS, "gone", "ttys000", 102);
        putRecord(LOGIN_PROCESS, "LOGIN", "ttys002", 103);
        // A name that fills the whole field, with no zero byte after it.
        putRecord(USER_PROCESS, "abcdefghijklmnopqrstuvwxyz012345", "ttys001", 104);
        endutxent();
    }

    Utilities::setLoginRecordsFile(file);
    const QList<Utilities::LoginEntry> logins = Utilities::getLoginsAndTty();
    ASSERT_EQ(logins.size(), 2);
    EXPECT_EQ(logins[0].user, "anna");
    EXPECT_EQ(logins[0].line, "console");
    EXPECT_EQ(logins[1].user, "abcdefghijklmnopqrstuvwxyz012345");
    EXPECT_EQ(logins[1].line, "ttys001");
}

TEST(Utilities, LocalSettingsLiveUnderThePlatformRoot)
{
    const std::unique_ptr<QSettings> settings
        = Utilities::localSettings(QSettings::SystemScope, QStringLiteral("Brevane"), QStringLiteral("VuvEvizov"));
    settings->setValue(QStringLiteral("key"), 1);
    settings->sync();
    EXPECT_EQ(settings->fileName(), bvtest::testRoot() + QStringLiteral("/etc/xdg/Brevane/VuvEvizov.conf"));
    EXPECT_TRUE(QFile::exists(settings->fileName()));
}

// Set in the child of the next test: it runs as another user and writes its user-scope settings.
constexpr char kUserSettingsChild[] = "BV_USER_SETTINGS_CHILD";

TEST(Utilities, UserScopeSettingsAreThoseOfTheUserThatRuns)
{
    if (qEnvironmentVariableIsSet(kUserSettingsChild)) {
        const std::unique_ptr<QSettings> settings
            = Utilities::localSettings(QSettings::UserScope, QStringLiteral("Brevane"), QStringLiteral("Agent"));
        settings->setValue(QStringLiteral("key"), 1);
        settings->sync();
        std::printf("file=%s status=%d\n", qPrintable(settings->fileName()), int(settings->status()));
        return;
    }
    // Root (the daemon) keeps its settings in root's home under the platform root.
    const std::unique_ptr<QSettings> rootSettings
        = Utilities::localSettings(QSettings::UserScope, QStringLiteral("Brevane"), QStringLiteral("Agent"));
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run the other side as another user";
    EXPECT_EQ(rootSettings->fileName(), bvtest::testRoot() + QStringLiteral("/private/var/root/.config/Brevane/Agent.conf"));

    // A user (the agent) writes into its own home, where root's folder would refuse it.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_TRUE(QFile::setPermissions(bvtest::testRoot(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                              | QFile::ExeGroup | QFile::ExeOther));
    const QString home = bvtest::testPath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), nobody->pw_uid, nobody->pw_gid), 0);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kUserSettingsChild), QStringLiteral("1"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    child.setProcessEnvironment(environment);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    child.setChildProcessModifier([uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(70);
    });
    child.start(QCoreApplication::applicationFilePath(),
                { QStringLiteral("--gtest_filter=Utilities.UserScopeSettingsAreThoseOfTheUserThatRuns") });
    ASSERT_TRUE(child.waitForFinished(30000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().constData();
    const QString expected = home + QStringLiteral("/.config/Brevane/Agent.conf");
    EXPECT_TRUE(child.readAllStandardOutput().contains(QStringLiteral("file=%1 status=0").arg(expected).toUtf8()));
    EXPECT_TRUE(QFile::exists(expected));
}

// A sequential device that hands out its bytes a few at a time.
class Trickle : public QIODevice {
public:
    explicit Trickle(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = std::min<qint64>({ maxSize, 7, m_bytes.size() - m_at });
        std::memcpy(data, m_bytes.constData() + m_at, size_t(count));
        m_at += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_at = 0;
};

TEST(Utilities, ReadAtMostReservesOnlyWhatIsThere)
{
    constexpr qint64 kCap = 64 * 1024 * 1024 + 1;
    const QByteArray text = "0123456789abcdefghij";
    struct Case {
        const char* what;
        qint64 start;
        qint64 cap;
        QByteArray expected;
    };
    const Case cases[] = {
        { "whole, far below the cap", 0, kCap, text },
        { "from the middle", 15, kCap, "fghij" },
        { "at the end", 20, kCap, {} },
        { "cut at the cap", 0, 4, "0123" },
        { "cap of nothing", 0, 0, {} },
    };
    for (const Case& c : cases) {
        QBuffer buffer;
        buffer.setData(text);
        buffer.open(QIODevice::ReadOnly);
        buffer.seek(c.start);
        const QByteArray read = BV::readAtMost(&buffer, c.cap);
        EXPECT_EQ(read, c.expected) << c.what;
        EXPECT_LT(read.capacity(), 4096) << c.what;

        Trickle trickle(text.mid(c.start));
        const QByteArray streamed = BV::readAtMost(&trickle, c.cap);
        EXPECT_EQ(streamed, c.expected) << c.what;
        EXPECT_LT(streamed.capacity(), 256 * 1024) << c.what;
    }
}

} // namespace
