#include "QtClient/connection/UpgradeLock.h"
#include "QtClient/connection/UpgradeRetryTracker.h"

#include "tests/support/EventLoop.h"
#include "tests/support/FakeTime.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

const char kRaceLockVariable[] = "BVTEST_UPGRADE_LOCK";

QString lockPath(const QString& name = QStringLiteral("upgrade_in_progress.lock"))
{
    QDir().mkpath(bvtest::testPath(QStringLiteral("var")));
    return bvtest::testPath(QStringLiteral("var/") + name);
}

// What a lock file of this process holds.
QByteArray ownHolderLine()
{
    return QByteArray::number(qlonglong(::getpid())) + '\n';
}

using bvtest::modeOf;

TEST(UpgradeLock, ALockOlderThanFiveMinutesIsTakenOver)
{
    struct Case {
        qint64 age;
        bool takenOver;
    };
    for (const Case& row : { Case { 300, false }, Case { 301, true } }) {
        SCOPED_TRACE(row.age);
        const QString path = lockPath();
        QFile::remove(path);
        bvtest::FakeClock clock;
        ASSERT_TRUE(UpgradeLock::tryAcquire(path));
        // Marks the first lock file: its successor holds the holder's line alone.
        QFile first(path);
        ASSERT_TRUE(first.open(QIODevice::Append));
        ASSERT_EQ(first.write("old"), 3);
        first.close();
        clock.setNow(QFileInfo(path).fileTime(QFileDevice::FileBirthTime).addSecs(row.age));

        bvtest::LogCapture log;
        EXPECT_EQ(UpgradeLock::tryAcquire(path), row.takenOver);
        EXPECT_TRUE(QFileInfo(path).isFile());
        if (row.takenOver) {
            EXPECT_EQ(log.newMessages(),
                      (QStringList { "INFO|Upgrade lock is stale (age: 5 minutes, timeout: 5 minutes)",
                                     "INFO|Removing stale upgrade lock", "INFO|Successfully acquired upgrade lock" }));
            EXPECT_EQ(bvtest::readFile(path), ownHolderLine()) << "a new lock file";
        } else {
            EXPECT_EQ(log.newMessages(), QStringList { "INFO|Upgrade lock is held by another process, skipping upgrade" });
            EXPECT_EQ(bvtest::readFile(path), ownHolderLine() + "old");
        }
    }
}

TEST(UpgradeLock, TheLockNamesItsHolderAndIsMadeOnlyWhereNothingIs)
{
    const QString path = lockPath();
    ASSERT_TRUE(UpgradeLock::tryAcquire(path));
    EXPECT_EQ(bvtest::readFile(path), ownHolderLine());
    EXPECT_EQ(modeOf(path), mode_t(0644));
    UpgradeLock::release(path);

    // A link left at the path is taken for a stale lock: the lock replaces it and is never
    // made through it.
    const QString target = bvtest::testPath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QFile::link(target, path));
    EXPECT_TRUE(UpgradeLock::tryAcquire(path));
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(target));

    // No folder, no lock.
    bvtest::LogCapture log;
    EXPECT_FALSE(UpgradeLock::tryAcquire(bvtest::testPath(QStringLiteral("missing/upgrade_in_progress.lock"))));
    EXPECT_EQ(log.newMessages(), QStringList { "FATAL|Failed to create upgrade lock file: No such file or directory" });
}

// A daemon killed while it held the lock leaves it behind: the next one takes it over at once,
// not five minutes later. A lock that names no holder, or one that runs, keeps the age rule.
TEST(UpgradeLock, ALockWhoseHolderHasEndedIsTakenOverAtOnce)
{
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(ended.waitForStarted(10000));
    const QByteArray endedPid = QByteArray::number(ended.processId());
    ASSERT_TRUE(ended.waitForFinished(10000));
    QProcess running;
    running.start(QStringLiteral("/bin/sleep"), { QStringLiteral("600") });
    ASSERT_TRUE(running.waitForStarted(10000));
    const QByteArray runningPid = QByteArray::number(running.processId());
    // An installer the killed holder started, leading a group of its own; and one that has
    // ended but that its parent has not collected.
    QProcess installer;
    installer.setChildProcessModifier([] { ::setpgid(0, 0); });
    installer.start(QStringLiteral("/bin/sleep"), { QStringLiteral("600") });
    ASSERT_TRUE(installer.waitForStarted(10000));
    const QByteArray installerGroup = QByteArray::number(installer.processId());
    const pid_t zombie = ::fork();
    ASSERT_GE(zombie, 0);
    if (zombie == 0) {
        ::setpgid(0, 0);
        ::_exit(0);
    }
    ::setpgid(zombie, zombie);
    ASSERT_TRUE(bvtest::runEventLoopUntil([zombie] {
        return bvtest::readFile(QStringLiteral("/proc/%1/stat").arg(zombie)).contains(") Z ");
    }));
    const QByteArray zombieGroup = QByteArray::number(zombie);

    struct Case {
        const char* name;
        QByteArray content;
        bool takenOver;
        QString staleLine;
        QString heldLine = {};
    };
    const QList<Case> table {
        { "ended holder", endedPid + '\n', true, "INFO|Upgrade lock is stale: its holder, process " + endedPid + ", has ended" },
        { "this process's id, not held here", ownHolderLine(), true,
          QStringLiteral("INFO|Upgrade lock is stale: its holder, process %1, has ended").arg(::getpid()) },
        { "running holder", runningPid + '\n', false, {} },
        { "no holder named", QByteArray(), false, {} },
        { "not a number", "upgrader\n", false, {} },
        { "ended holder, its installer runs", endedPid + "\n-" + installerGroup + '\n', false, {},
          "INFO|Upgrade lock is held: process group " + installerGroup + ", which the upgrade started, still runs" },
        { "ended holder, its installer has ended", endedPid + "\n-" + zombieGroup + '\n', true,
          "INFO|Upgrade lock is stale: its holder, process " + endedPid + ", has ended" },
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.name);
        // A lock of its own: no other test of this process held it.
        const QString path = lockPath(QStringLiteral("holder-test.lock"));
        QFile::remove(path);
        ASSERT_TRUE(bvtest::writeFile(path, row.content));
        bvtest::LogCapture log;
        EXPECT_EQ(UpgradeLock::tryAcquire(path), row.takenOver);
        if (row.takenOver) {
            EXPECT_EQ(log.newMessages(), (QStringList { row.staleLine, "INFO|Removing stale upgrade lock",
                                                        "INFO|Successfully acquired upgrade lock" }));
            EXPECT_EQ(bvtest::readFile(path), ownHolderLine());
            UpgradeLock::release(path);
        } else {
            QStringList expected { "INFO|Upgrade lock is held by another process, skipping upgrade" };
            if (!row.heldLine.isEmpty())
                expected.prepend(row.heldLine);
            EXPECT_EQ(log.newMessages(), expected);
            EXPECT_EQ(bvtest::readFile(path), row.content);
        }
    }
    running.kill();
    running.waitForFinished(10000);
    installer.kill();
    installer.waitForFinished(10000);
    ::waitpid(zombie, nullptr, 0);
}

TEST(UpgradeLock, ReleaseAndGuards)
{
    const QString path = lockPath();
    {
        bvtest::LogCapture log;
        UpgradeLock::release(path);
        EXPECT_EQ(log.newMessages(), QStringList { "DEBUG|Upgrade lock file already removed" });
    }
    {
        const UpgradeLockGuard holder(path);
        ASSERT_TRUE(holder.isAcquired());
        {
            const UpgradeLockGuard second(path);
            EXPECT_FALSE(second.isAcquired());
        }
        EXPECT_TRUE(QFileInfo::exists(path)) << "the holder's lock outlives the guard that did not get it";
        bvtest::LogCapture log;
        UpgradeLock::release(path);
        EXPECT_EQ(log.newMessages(), QStringList { "INFO|Released upgrade lock" });
        ASSERT_TRUE(UpgradeLock::tryAcquire(path));
    }
    EXPECT_FALSE(QFileInfo::exists(path)) << "the holder releases at the end of its scope";
}

TEST(UpgradeLock, WithoutABirthTimeTheAgeIsTheModificationTime)
{
    const QString path = lockPath();
    ASSERT_TRUE(UpgradeLock::tryAcquire(path));
    // Born now, last modified 301 s before the clock's time.
    bvtest::FakeClock clock(QDateTime::currentDateTimeUtc().addDays(-30));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(clock.now().addSecs(-301), QFileDevice::FileModificationTime));
    file.close();

    EXPECT_FALSE(UpgradeLock::isLockStale(path)) << "the birth time counts where there is one";
    UpgradeLock::setBirthTimeUnavailableForTests(true);
    EXPECT_TRUE(UpgradeLock::isLockStale(path));
    EXPECT_TRUE(UpgradeLock::tryAcquire(path));
    UpgradeLock::setBirthTimeUnavailableForTests(false);
    EXPECT_TRUE(UpgradeLock::isLockStale(bvtest::testPath(QStringLiteral("var/no-lock"))));
}

// Run as a child by the race below: takes and releases the lock a hundred times, and in each
// hold claims a marker file that only one holder at a time can make.
TEST(UpgradeLockRace, DISABLED_TakeTheLockAsADaemonWould)
{
    const QString path = qEnvironmentVariable(kRaceLockVariable);
    ASSERT_FALSE(path.isEmpty());
    const QByteArray holder = QFile::encodeName(path + QStringLiteral(".holder"));
    const QString go = path + QStringLiteral(".go");
    while (!QFileInfo::exists(go))
        QThread::usleep(100);
    int held = 0;
    // Each child holds the lock 50 times, however often the other has it.
    for (int attempt = 0; held < 50 && attempt < 1000000; ++attempt) {
        if (!UpgradeLock::tryAcquire(path)) {
            QThread::usleep(50);
            continue;
        }
        ++held;
        const int marker = ::open(holder.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(marker, 0) << "another process holds the lock too";
        ::close(marker);
        QThread::usleep(200);
        ::unlink(holder.constData());
        UpgradeLock::release(path);
    }
    printf("held %d\n", held);
}

TEST(UpgradeLockRace, TwoProcessesNeverHoldTheLockTogether)
{
    const QString path = lockPath();
    std::vector<std::unique_ptr<QProcess>> children;
    for (int child = 0; child < 2; ++child) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kRaceLockVariable), path);
        process->setProcessEnvironment(environment);
        process->start(QCoreApplication::applicationFilePath(),
                       { QStringLiteral("--gtest_filter=UpgradeLockRace.DISABLED_TakeTheLockAsADaemonWould"),
                         QStringLiteral("--gtest_also_run_disabled_tests") });
        ASSERT_TRUE(process->waitForStarted(10000));
        children.push_back(std::move(process));
    }
    ASSERT_TRUE(bvtest::writeFile(path + QStringLiteral(".go"), QByteArray()));
    int held = 0;
    for (const auto& child : children) {
        ASSERT_TRUE(child->waitForFinished(120000));
        const QByteArray output = child->readAll();
        EXPECT_EQ(child->exitCode(), 0) << output.toStdString();
        const qsizetype at = output.indexOf("held ");
        ASSERT_GE(at, 0) << output.toStdString();
        held += output.mid(at + 5).split('\n').value(0).toInt();
    }
    // Both took turns; neither ever found the other's marker.
    EXPECT_EQ(held, 100);
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(UpgradeRetryTracker, ThreeFailuresStartACooldown)
{
    struct Case {
        qint64 sinceLastFailure;
        bool allowed;
        QString line;
    };
    const QList<Case> table {
        { 100, false, "INFO|Upgrade retry limit reached (3 attempts), cooldown in effect (3 minutes remaining)" },
        { 250, false, "INFO|Upgrade retry limit reached (3 attempts), cooldown in effect (0 minutes remaining)" },
        { 300, true, "INFO|Cooldown period expired, resetting retry counter" },
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.sinceLastFailure);
        bvtest::FakeClock clock;
        UpgradeRetryTracker tracker;
        EXPECT_TRUE(tracker.shouldRetry("3.1", 3, 300s));
        for (int failure = 0; failure < 3; ++failure) {
            if (failure < 2) {
                EXPECT_TRUE(tracker.shouldRetry("3.1", 3, 300s));
            }
            tracker.recordAttempt("3.1", false);
            clock.advance(60s);
        }
        clock.advance(std::chrono::seconds(row.sinceLastFailure) - 60s);

        bvtest::LogCapture log;
        EXPECT_EQ(tracker.shouldRetry("3.1", 3, 300s), row.allowed);
        EXPECT_EQ(log.newMessages(), QStringList { row.line });
        EXPECT_EQ(tracker.attemptCount(), row.allowed ? 0 : 3);
    }
}

TEST(UpgradeRetryTracker, AnotherVersionOrASuccessStartsAfresh)
{
    bvtest::FakeClock clock;
    UpgradeRetryTracker tracker;
    for (int failure = 0; failure < 3; ++failure)
        tracker.recordAttempt("3.1", false);
    EXPECT_EQ(tracker.attemptCount(), 3);
    EXPECT_FALSE(tracker.shouldRetry("3.1", 3, 300s));
    {
        bvtest::LogCapture log;
        EXPECT_TRUE(tracker.shouldRetry("3.2", 3, 300s)) << "even while the cooldown of 3.1 runs";
        EXPECT_EQ(log.newMessages(), QStringList { "DEBUG|New version detected (3.2), resetting retry counter" });
        EXPECT_EQ(tracker.attemptCount(), 0);
    }
    tracker.recordAttempt("3.2", false);
    tracker.recordAttempt("3.2", true);
    EXPECT_EQ(tracker.attemptCount(), 0);
    EXPECT_EQ(tracker.trackedVersion(), QString());
    bvtest::LogCapture log;
    EXPECT_TRUE(tracker.shouldRetry("3.2", 3, 300s));
    EXPECT_EQ(log.newMessages(), QStringList { "DEBUG|New version detected (3.2), resetting retry counter" });
}

} // namespace
