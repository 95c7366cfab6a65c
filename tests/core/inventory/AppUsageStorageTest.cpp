// The application-usage database on real SQLite files: the writers of several users on one
// file, the reader's figures, the schema's creation and the refusal of planted paths.

#include "core/inventory/AppUsageStorage.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlantedUsageDatabase.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using bvtest::testPath;

const QString kApp = QStringLiteral("/Applications/Editor.app");

QDateTime at(int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2026, 3, 2), QTime(hour, minute, second));
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// The file as a separate connection of the test sees it.
class Inspector {
public:
    explicit Inspector(const QString& path)
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        database.setDatabaseName(path);
        database.open();
    }
    ~Inspector() { QSqlDatabase::removeDatabase(m_name); }

    QVariant value(const QString& sql) const
    {
        QSqlQuery query(QSqlDatabase::database(m_name));
        if (!query.exec(sql) || !query.next())
            return {};
        return query.value(0);
    }
    QVariant application(const QString& column) const
    {
        return value(QStringLiteral("SELECT %1 FROM applications WHERE app_name = '%2'").arg(column, kApp));
    }
    int count(const QString& table) const { return value(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toInt(); }
    int schemaObjects() const { return value(QStringLiteral("SELECT count(*) FROM sqlite_master")).toInt(); }

private:
    QString m_name = QStringLiteral("inspector");
};

class AppUsageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::umask(022);
        QDir(testPath(QStringLiteral("data"))).removeRecursively();
    }
    void TearDown() override { AppUsageWriter::setSchemaStatementHookForTests({}); }

    // The application's id, added at the first launch's time when the database lacks it.
    static int appId(AppUsageWriter& writer, const QDateTime& firstLaunch)
    {
        int id = 0;
        EXPECT_TRUE(writer.getAppID(kApp, &id));
        if (id == 0) {
            EXPECT_TRUE(writer.addApplication(kApp, firstLaunch));
            EXPECT_TRUE(writer.getAppID(kApp, &id));
        }
        return id;
    }

    bvtest::LogCapture log;
    const QString path = testPath(QStringLiteral("data/appusage/appusage.db"));
};

TEST_F(AppUsageTest, TwoUsersShareOnePeriodOfUse)
{
    AppUsageWriter alice(QStringLiteral("alice"));
    AppUsageWriter bob(QStringLiteral("bob"));
    ASSERT_TRUE(alice.connectToDB(path));
    ASSERT_TRUE(bob.connectToDB(path));
    ASSERT_NE(alice.getCurrentUserId(), bob.getCurrentUserId());
    const int id = appId(alice, at(10, 0));

    alice.recordAppLaunch(id, at(10, 0));
    bob.recordAppLaunch(id, at(10, 5));
    ASSERT_TRUE(alice.recordAppQuit(id, at(10, 20)));
    Inspector inspector(path);
    EXPECT_EQ(inspector.application(QStringLiteral("total_usage")).toInt(), 0);
    ASSERT_TRUE(bob.recordAppQuit(id, at(10, 30)));

    EXPECT_EQ(inspector.application(QStringLiteral("launch_count")).toInt(), 2);
    EXPECT_EQ(inspector.application(QStringLiteral("app_launch")).toDateTime(), at(10, 0));
    EXPECT_EQ(inspector.application(QStringLiteral("last_launch")).toDateTime(), at(10, 5));
    EXPECT_EQ(inspector.application(QStringLiteral("last_quit")).toDateTime(), at(10, 30));
    EXPECT_EQ(inspector.application(QStringLiteral("total_usage")).toInt(), 1800);
    EXPECT_EQ(inspector.count(QStringLiteral("running_applications")), 0);
    // Stored as local ISO text with milliseconds.
    EXPECT_EQ(inspector.application(QStringLiteral("last_quit")).toString(), QStringLiteral("2026-03-02T10:30:00.000"));

    AppUsageStorage reader;
    ASSERT_TRUE(reader.connectToDB(path));
    const AppUsageStatistics stats = reader.getApplicationUsageStatistics(kApp);
    ASSERT_TRUE(stats.isValid());
    EXPECT_EQ(stats.timesLaunched(), 2u);
    EXPECT_EQ(stats.totalSecondsUsed(), 1800u);
    EXPECT_EQ(stats.averageUsageTime(), 900u);
    EXPECT_EQ(stats.firstLaunchDate(), at(10, 0));
}

// The reader and the writer keep their look-up statements from one application to the next:
// each answer is that application's, whatever was asked before.
TEST_F(AppUsageTest, LookUpsInARowGiveEachApplicationItsOwnFigures)
{
    const QStringList names { QStringLiteral("/Applications/A.app"), QStringLiteral("/Applications/B.app"),
                              QStringLiteral("/Applications/C.app") };
    AppUsageWriter writer(QStringLiteral("alice"));
    ASSERT_TRUE(writer.connectToDB(path));
    QList<int> ids;
    for (int index = 0; index < names.size(); ++index) {
        ASSERT_TRUE(writer.addApplication(names[index], at(9, 0)));
        int id = 0;
        ASSERT_TRUE(writer.getAppID(names[index], &id));
        ASSERT_NE(id, 0);
        ids.append(id);
        // A launched index + 1 times, one minute each.
        for (int launch = 0; launch <= index; ++launch) {
            writer.recordAppLaunch(id, at(10 + index, launch * 2));
            ASSERT_TRUE(writer.recordAppQuit(id, at(10 + index, launch * 2 + 1)));
        }
    }
    int unknown = 7;
    EXPECT_TRUE(writer.getAppID(QStringLiteral("/Applications/Unknown.app"), &unknown));
    EXPECT_EQ(unknown, 0);

    AppUsageStorage reader;
    ASSERT_TRUE(reader.connectToDB(path));
    const int order[] = { 2, -1, 0, 1, 0, -1, 2 };
    for (const int index : order) {
        const QString name = index < 0 ? QStringLiteral("/Applications/Unknown.app") : names[index];
        SCOPED_TRACE(name.toStdString());
        const AppUsageStatistics stats = reader.getApplicationUsageStatistics(name);
        int id = -1;
        ASSERT_TRUE(reader.getAppID(name, &id));
        if (index < 0) {
            EXPECT_FALSE(stats.isValid());
            EXPECT_EQ(id, 0);
            continue;
        }
        EXPECT_EQ(id, ids[index]);
        ASSERT_TRUE(stats.isValid());
        EXPECT_EQ(stats.timesLaunched(), quint32(index + 1));
        EXPECT_EQ(stats.totalSecondsUsed(), quint32(60 * (index + 1)));
        EXPECT_EQ(stats.firstLaunchDate(), at(9, 0));
        EXPECT_EQ(stats.lastLaunchDate(), at(10 + index, index * 2));
    }
    // The writer's own look-ups after its writes, and a write after them.
    const AppUsageStatistics before = writer.getApplicationUsageStatistics(names[1]);
    EXPECT_EQ(before.timesLaunched(), 2u);
    writer.recordAppLaunch(ids[1], at(15, 0));
    ASSERT_TRUE(writer.recordAppQuit(ids[1], at(15, 1)));
    EXPECT_EQ(writer.getApplicationUsageStatistics(names[1]).timesLaunched(), 3u);
    EXPECT_EQ(writer.getApplicationUsageStatistics(names[0]).timesLaunched(), 1u);
}

TEST_F(AppUsageTest, EdgeCases)
{
    struct Expected {
        bool valid;
        quint32 times = 0;
        quint32 seconds = 0;
        quint32 average = 0;
        bool quitDate = false;
        int runningRows = 0;
    };
    struct Case {
        const char* name;
        // Runs the steps on a connected writer; false when a step's result was not as expected.
        std::function<bool(AppUsageWriter&)> steps;
        Expected expected;
    };
    const Case cases[] = {
        { "second launch is a no-op",
          [](AppUsageWriter& w) {
              const int id = appId(w, at(9, 0));
              w.recordAppLaunch(id, at(9, 0));
              w.recordAppLaunch(id, at(9, 30));
              return w.isAppRunningForCurrentUser(id);
          },
          { true, 1, 0, 0, false, 1 } },
        { "quit of an unknown application",
          [](AppUsageWriter& w) { return !w.recordAppQuit(kApp) && !w.recordAppQuit(12345, at(9, 0)); },
          { false } },
        { "10 s over 3 launches",
          [](AppUsageWriter& w) {
              const int id = appId(w, at(9, 0));
              const int lengths[] = { 3, 3, 4 };
              int minute = 0;
              bool quits = true;
              for (int length : lengths) {
                  w.recordAppLaunch(id, at(9, minute));
                  quits = w.recordAppQuit(id, at(9, minute, length)) && quits;
                  ++minute;
              }
              return quits;
          },
          { true, 3, 10, 3, true, 0 } },
        { "launched once, not quit",
          [](AppUsageWriter& w) { return w.recordAppLaunch(kApp); }, { true, 1, 0, 0, false, 1 } },
        { "empty name",
          [](AppUsageWriter& w) {
              int id = 7;
              return !w.recordAppLaunch(QString()) && !w.getAppID(QString(), &id) && id == 7
                  && !w.addApplication(QString(), at(9, 0));
          },
          { false } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        AppUsageWriter writer(QStringLiteral("alice"));
        ASSERT_TRUE(writer.connectToDB(path));
        EXPECT_TRUE(c.steps(writer));
        const AppUsageStatistics stats = writer.getApplicationUsageStatistics(kApp);
        EXPECT_EQ(stats.isValid(), c.expected.valid);
        EXPECT_EQ(stats.timesLaunched(), c.expected.times);
        EXPECT_EQ(stats.totalSecondsUsed(), c.expected.seconds);
        EXPECT_EQ(stats.averageUsageTime(), c.expected.average);
        EXPECT_EQ(stats.lastQuitDate().isValid(), c.expected.quitDate);
        if (c.expected.valid) {
            EXPECT_TRUE(stats.firstLaunchDate().isValid() && stats.lastLaunchDate().isValid());
        }
        writer.closeConnectionToDB();
        Inspector inspector(path);
        EXPECT_EQ(inspector.count(QStringLiteral("running_applications")), c.expected.runningRows);
        EXPECT_EQ(inspector.count(QStringLiteral("applications")), c.expected.valid ? 1 : 0);
    }
}

TEST_F(AppUsageTest, EmptyFileGetsTheSchemaFromEitherSide)
{
    for (bool reader : { false, true }) {
        SCOPED_TRACE(reader ? "reader" : "writer");
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        ASSERT_TRUE(bvtest::writeFile(path, QByteArray()));
        if (reader) {
            AppUsageStorage storage;
            ASSERT_TRUE(storage.connectToDB(path));
            EXPECT_TRUE(storage.isConnected());
        } else {
            AppUsageWriter writer(QStringLiteral("alice"));
            ASSERT_TRUE(writer.connectToDB(path));
        }
        Inspector inspector(path);
        EXPECT_EQ(inspector.schemaObjects(), 6); // three tables, two indexes, the sequence table
        EXPECT_EQ(inspector.count(QStringLiteral("users")), reader ? 0 : 1);
    }
}

TEST_F(AppUsageTest, FailedSchemaLeavesNoFileAndTheNextOpenBuildsIt)
{
    AppUsageWriter::setSchemaStatementHookForTests([](int index, const QString& sql) {
        return index == 2 ? QStringLiteral("CREATE TABLE 'running_applications' (") : sql;
    });
    AppUsageWriter writer(QStringLiteral("alice"));
    EXPECT_FALSE(writer.connectToDB(path));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(log.messagesOf(QStringLiteral("FATAL")).filter(QStringLiteral("createDB: error while creating db")).isEmpty());

    AppUsageWriter::setSchemaStatementHookForTests({});
    ASSERT_TRUE(writer.connectToDB(path));
    writer.closeConnectionToDB();
    Inspector inspector(path);
    EXPECT_EQ(inspector.schemaObjects(), 6);
}

TEST_F(AppUsageTest, RepeatedQuitCountsThePeriodOnce)
{
    AppUsageWriter writer(QStringLiteral("alice"));
    ASSERT_TRUE(writer.connectToDB(path));
    const int id = appId(writer, at(10, 0));
    writer.recordAppLaunch(id, at(10, 0));
    EXPECT_TRUE(writer.recordAppQuit(id, at(10, 10)));
    EXPECT_TRUE(writer.recordAppQuit(id, at(10, 20)));
    Inspector inspector(path);
    EXPECT_EQ(inspector.application(QStringLiteral("total_usage")).toInt(), 600);
    EXPECT_EQ(inspector.application(QStringLiteral("last_quit")).toDateTime(), at(10, 20));

    // Closing the user's open periods when the agent stops.
    writer.recordAppLaunch(id, at(11, 0));
    writer.recordQuitForActiveUserApps(at(11, 1));
    EXPECT_EQ(inspector.application(QStringLiteral("total_usage")).toInt(), 660);
    EXPECT_EQ(inspector.count(QStringLiteral("running_applications")), 0);
}

TEST_F(AppUsageTest, FolderIsStickyAndFileShared)
{
    AppUsageWriter writer(QStringLiteral("alice"));
    ASSERT_TRUE(writer.connectToDB(path));
    EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), mode_t(01777));
    EXPECT_EQ(modeOf(path), mode_t(0666));

    writer.clear();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(writer.isConnected());
}

TEST_F(AppUsageTest, PlantedPathsAreRefused)
{
    const QString target = testPath(QStringLiteral("secret"));
    struct Plant {
        const char* name;
        std::function<bool()> make;
    };
    const Plant plants[] = {
        { "link to a file", [&] { return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0; } },
        { "dangling link",
          [&] {
              return ::symlink(QFile::encodeName(testPath(QStringLiteral("nowhere"))).constData(),
                               QFile::encodeName(path).constData())
                  == 0;
          } },
        { "FIFO", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0666) == 0; } },
        { "folder", [&] { return QDir().mkpath(path); } },
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.name);
        QDir(testPath(QStringLiteral("data"))).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(bvtest::writeFile(target, QByteArray()));
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0600), 0);
        ASSERT_TRUE(plant.make());

        QElapsedTimer timer;
        timer.start();
        AppUsageWriter writer(QStringLiteral("alice"));
        EXPECT_FALSE(writer.connectToDB(path));
        AppUsageStorage reader;
        reader.connectToDB(path);
        EXPECT_FALSE(reader.isConnected());
        EXPECT_LT(timer.elapsed(), 5000);

        EXPECT_EQ(modeOf(target), mode_t(0600));
        EXPECT_EQ(bvtest::readFile(target), QByteArray());
        EXPECT_FALSE(QFileInfo::exists(testPath(QStringLiteral("nowhere"))));
        EXPECT_FALSE(log.messagesOf(QStringLiteral("FATAL")).filter(QStringLiteral("refusing application usage database")).isEmpty());
    }
}

} // namespace

namespace {

// A database whose file the writer made and a user then rewrote with her own statements.
class PlantedUsageTest : public AppUsageTest {
protected:
    void TearDown() override
    {
        AppUsageStorage::setTimeBoundForTests(-1);
        AppUsageStorage::setBeforeOpenHookForTests({});
        AppUsageTest::TearDown();
    }
    void plant(const QString& file, const QStringList& statements)
    {
        const QString failure = bvtest::plantUsageDatabase(file, kApp, statements);
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }
    QStringList warnings() const { return log.messagesOf(QStringLiteral("WARN")).filter(QStringLiteral("ignoring application usage database")); }
};

TEST_F(PlantedUsageTest, WhatTheFileHoldsNeverRunsAndTheReadEnds)
{
    const struct {
        const char* name;
        QStringList statements;
        bool read;  // the figures are read
    } cases[] = {
        { "applications replaced by a recursive view", bvtest::recursiveViewStatements(kApp), false },
        { "a trigger on every change and a view beside the table", bvtest::triggerStatements(kApp), true },
        { "a generated column in place of a read one",
          { QStringLiteral("DROP TABLE applications"),
            QStringLiteral("CREATE TABLE applications (app_id INTEGER PRIMARY KEY, app_name TEXT, first_launch "
                           "DATETIME, last_launch DATETIME, app_launch DATETIME, last_quit DATETIME, launch_count "
                           "INTEGER, total_usage INTEGER AS (launch_count * 2))"),
            QStringLiteral("INSERT INTO applications (app_id, app_name, first_launch, launch_count) VALUES (1, '%1', "
                           "'2026-03-02T10:00:00.000', 1)").arg(kApp) },
          false },
        { "a column missing",
          { QStringLiteral("ALTER TABLE applications DROP COLUMN last_quit") },
          false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(testPath(QStringLiteral("data"))).removeRecursively();
        plant(path, c.statements);
        const QByteArray planted = bvtest::readFile(path);
        const qsizetype warned = warnings().size();

        AppUsageStorage reader;
        EXPECT_TRUE(reader.connectToDB(path));
        const AppUsageStatistics stats = reader.getApplicationUsageStatistics(kApp);
        EXPECT_EQ(stats.isValid(), c.read);
        EXPECT_EQ(reader.isConnected(), c.read);
        EXPECT_EQ(warnings().size() > warned, !c.read) << warnings().join(QLatin1Char('\n')).toStdString();
        if (c.read) {
            EXPECT_EQ(stats.timesLaunched(), 1u);
        }
        reader.closeConnectionToDB();
        EXPECT_EQ(bvtest::readFile(path), planted);
    }
}

// A user's agent writing to a database another user planted: a table replaced by a view or
// missing a column is not written to, and a trigger's endless query ends at its time.
TEST_F(PlantedUsageTest, TheWriterUsesOnlyPlainTablesAndEndsEachStatementAtItsTime)
{
    const struct {
        const char* name;
        QStringList statements;
        bool connects;
        const char* warning;
    } cases[] = {
        { "applications replaced by a recursive view", bvtest::recursiveViewStatements(kApp), false,
          "its applications table is not a plain table" },
        { "running applications without their launch time",
          { QStringLiteral("ALTER TABLE running_applications DROP COLUMN launch_time") }, false,
          "its running_applications table is not a plain table" },
        { "users replaced by a view",
          { QStringLiteral("DROP TABLE users"),
            QStringLiteral("CREATE VIEW users(user_id, user_name) AS SELECT 1, 'bob'") },
          false, "its users table is not a plain table" },
        { "a trigger that runs an endless query on every change", bvtest::triggerStatements(kApp), true,
          "a query ran longer than its time" },
    };
    AppUsageStorage::setTimeBoundForTests(300);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(testPath(QStringLiteral("data"))).removeRecursively();
        plant(path, c.statements);
        const qsizetype warned = warnings().size();

        AppUsageWriter bob(QStringLiteral("bob"));
        EXPECT_EQ(bob.connectToDB(path), c.connects);
        EXPECT_FALSE(bob.recordAppLaunch(QStringLiteral("Other")));
        EXPECT_FALSE(bob.isConnected());
        EXPECT_FALSE(bob.recordAppQuit(QStringLiteral("Other")));
        const QStringList added = warnings().mid(warned);
        EXPECT_FALSE(added.filter(QLatin1String(c.warning)).isEmpty()) << added.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(PlantedUsageTest, AQueryOverItsTimeEndsWithEmptyFiguresAndTheDatabaseIsLeft)
{
    // A plain table that takes many steps to search: the application's row comes last.
    plant(path, { QStringLiteral("INSERT INTO applications (app_name, first_launch) WITH RECURSIVE n(i) AS (SELECT 1 "
                                 "UNION ALL SELECT i + 1 FROM n WHERE i < 200000) SELECT 'x' || i, '2026' FROM n"),
                  QStringLiteral("UPDATE applications SET app_id = 1000000 WHERE app_name = '%1'").arg(kApp) });
    AppUsageStorage reader;
    ASSERT_TRUE(reader.connectToDB(path));
    ASSERT_TRUE(reader.isConnected()) << log.messagesOf(QStringLiteral("WARN")).join(QLatin1Char('\n')).toStdString();
    AppUsageStorage::setTimeBoundForTests(0);
    EXPECT_FALSE(reader.getApplicationUsageStatistics(kApp).isValid());
    EXPECT_FALSE(warnings().filter(QStringLiteral("a query ran longer than its time")).isEmpty());
    EXPECT_FALSE(reader.isConnected());
    // The following look-ups end at once.
    EXPECT_FALSE(reader.getApplicationUsageStatistics(kApp).isValid());

    AppUsageStorage::setTimeBoundForTests(-1);
    AppUsageStorage again;
    ASSERT_TRUE(again.connectToDB(path));
    EXPECT_TRUE(again.getApplicationUsageStatistics(kApp).isValid());
}

TEST_F(PlantedUsageTest, AFileSwappedForALinkAfterTheCheckOpensNothingOutside)
{
    const QString secret = testPath(QStringLiteral("secret/appusage.db"));
    plant(secret, {});
    const QByteArray secretBytes = bvtest::readFile(secret);
    plant(path, { QStringLiteral("DELETE FROM applications") });
    AppUsageStorage::setBeforeOpenHookForTests([&] {
        QFile::remove(path);
        ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(path).constData()), 0);
    });
    AppUsageStorage reader;
    reader.connectToDB(path);
    AppUsageStorage::setBeforeOpenHookForTests({});
    EXPECT_FALSE(reader.isConnected());
    EXPECT_FALSE(reader.getApplicationUsageStatistics(kApp).isValid());
    EXPECT_EQ(bvtest::readFile(secret), secretBytes);
    EXPECT_FALSE(QFileInfo::exists(secret + "-journal"));
}

} // namespace
