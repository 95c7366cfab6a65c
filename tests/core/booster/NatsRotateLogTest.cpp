// The rotation of the message-bus server's log folder: which files the cleaning keeps, how links
// are removed, and when the timers fire.

#include "core/booster/NatsRotateLog.h"

#include "tests/support/EventLoop.h"
#include "tests/support/FakeTime.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/time.h>

namespace {

using bvtest::testPath;

// Creates the files in the given order, each born a little after the one before.
void createInOrder(const QString& folder, const QStringList& names)
{
    for (const QString& name : names) {
        ASSERT_TRUE(bvtest::writeFile(QDir(folder).filePath(name), "log"));
        QThread::msleep(5);
    }
}

QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System, QDir::Name);
}

QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

QStringList numbered(const QString& prefix, int first, int last)
{
    QStringList names;
    for (int i = first; i <= last; ++i)
        names.append(prefix + QString::number(i).rightJustified(2, QLatin1Char('0')));
    return names;
}

TEST(NatsRotateLog, CleaningKeepsTheNineNewestMatchingFiles)
{
    struct Row {
        const char* what;
        QStringList createdOldestFirst;
        QStringList removed;
    };
    const QStringList others { "nats-server.log", "other.log.1", "nats-server.txt", "booster.log.2" };
    const Row rows[] = {
        { "twelve lose the three oldest", numbered("nats-server.log.", 1, 12), numbered("nats-server.log.", 1, 3) },
        { "nine lose none", numbered("nats-booster.log.", 1, 9), {} },
        { "both patterns count together",
          numbered("nats-server.log.", 1, 5) + numbered("nats-booster.log.", 1, 6), { "nats-server.log.01", "nats-server.log.02" } },
        { "other names never count", others + numbered("nats-server.log.", 1, 10), { "nats-server.log.01" } },
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString folder = testPath(QStringLiteral("logs%1").arg(index++));
        createInOrder(folder, row.createdOldestFirst);
        NatsRotateLog rotation;
        rotation.setLogDirectory(folder);
        rotation.cleanOldLogFiles();
        QStringList expected = row.createdOldestFirst;
        for (const QString& name : row.removed)
            expected.removeAll(name);
        EXPECT_EQ(namesIn(folder), sorted(expected));
    }
}

TEST(NatsRotateLog, CreationTimeWinsOverModificationTime)
{
    const QString folder = testPath("logs");
    const QStringList names = numbered("nats-server.log.", 1, 10);
    createInOrder(folder, names);
    if (!QFileInfo(QDir(folder).filePath(names.first())).birthTime().isValid())
        GTEST_SKIP() << "the file system keeps no creation times";
    // The oldest-born file is the most recently modified.
    for (int i = 0; i < names.size(); ++i) {
        const struct timeval times[2] = { { 2'000'000'000 - i * 100, 0 }, { 2'000'000'000 - i * 100, 0 } };
        ASSERT_EQ(::utimes(QFile::encodeName(QDir(folder).filePath(names[i])).constData(), times), 0);
    }
    NatsRotateLog rotation;
    rotation.setLogDirectory(folder);
    rotation.cleanOldLogFiles();
    EXPECT_EQ(namesIn(folder), names.mid(1));
}

TEST(NatsRotateLog, ALinkNamedLikeALogFileIsRemovedAsALink)
{
    const QString folder = testPath("logs");
    const QString target = testPath("elsewhere/precious.log");
    ASSERT_TRUE(bvtest::writeFile(target, "keep me"));
    QThread::msleep(5);
    ASSERT_TRUE(QDir().mkpath(folder));
    // The link's times are its target's: it is the oldest.
    ASSERT_TRUE(QFile::link(target, QDir(folder).filePath("nats-server.log.00")));
    createInOrder(folder, numbered("nats-server.log.", 1, 9));

    NatsRotateLog rotation;
    rotation.setLogDirectory(folder);
    bvtest::LogCapture log(DEBUG);
    rotation.cleanOldLogFiles();
    EXPECT_EQ(namesIn(folder), numbered("nats-server.log.", 1, 9));
    EXPECT_EQ(bvtest::readFile(target), QByteArray("keep me"));
    EXPECT_EQ(log.messagesOf("DEBUG"), QStringList { "Rotating old nats logs." });
}

TEST(NatsRotateLog, AFolderThatDoesNotExistIsNothingToClean)
{
    NatsRotateLog rotation;
    rotation.setLogDirectory(testPath("no/such/folder"));
    rotation.cleanOldLogFiles();
    EXPECT_FALSE(QFileInfo::exists(testPath("no/such/folder")));
}

TEST(NatsRotateLog, StartArmsTheTimerForTheNextLocalMidnight)
{
    bvtest::FakeClock clock(QDateTime(QDate(2025, 3, 10), QTime(23, 59, 30)));
    NatsRotateLog rotation;
    EXPECT_FALSE(rotation.midnightTimer().isActive());
    rotation.start();
    EXPECT_TRUE(rotation.midnightTimer().isActive());
    EXPECT_TRUE(rotation.midnightTimer().isSingleShot());
    EXPECT_EQ(rotation.midnightTimer().interval(), 30'000);
    EXPECT_FALSE(rotation.dailyTimer().isActive());

    clock.setNow(QDateTime(QDate(2025, 3, 11), QTime(0, 0, 1)));
    rotation.start();
    EXPECT_EQ(rotation.midnightTimer().interval(), 86'399'000);
}

TEST(NatsRotateLog, AtMidnightItCleansAndThenRepeatsEveryDay)
{
    const QString folder = testPath("logs");
    createInOrder(folder, numbered("nats-booster.log.", 1, 11));
    bvtest::FakeClock clock(QDateTime(QDate(2025, 3, 10), QTime(23, 59, 59, 900)));
    NatsRotateLog* rotation = NatsRotateLog::instance();
    EXPECT_EQ(rotation, NatsRotateLog::instance());
    rotation->setLogDirectory(folder);
    rotation->start();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return rotation->dailyTimer().isActive(); }));
    EXPECT_FALSE(rotation->dailyTimer().isSingleShot());
    EXPECT_EQ(rotation->dailyTimer().interval(), 86'400'000);
    EXPECT_EQ(namesIn(folder), numbered("nats-booster.log.", 3, 11));

    // Each daily run cleans again.
    createInOrder(folder, { "nats-booster.log.12" });
    rotation->runTask();
    EXPECT_EQ(namesIn(folder), numbered("nats-booster.log.", 4, 12));
}

} // namespace
