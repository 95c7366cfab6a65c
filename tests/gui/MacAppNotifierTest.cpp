#include "gui/MacAppNotifier.h"

#include "tests/gui/FakeApplicationSources.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class MacAppNotifierTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString dbPath = dir.filePath(QStringLiteral("appusage/appusage.db"));

    std::unique_ptr<MacAppNotifier> makeNotifier(FakeApplicationSource*& source)
    {
        auto owned = std::make_unique<FakeApplicationSource>();
        source = owned.get();
        return std::make_unique<MacAppNotifier>(nullptr, dbPath, std::move(owned));
    }

    // One value read from the database through a connection of the test's own.
    int count(const QString& sql, const QString& name)
    {
        const QString connection = QUuid::createUuid().toString();
        int result = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(dbPath);
            if (db.open()) {
                QSqlQuery query(db);
                query.prepare(sql);
                query.addBindValue(name);
                if (query.exec() && query.next())
                    result = query.value(0).toInt();
            }
        }
        QSqlDatabase::removeDatabase(connection);
        return result;
    }
    int runningRows(const QString& name)
    {
        return count(QStringLiteral("select count(*) from running_applications r join applications a on "
                                    "a.app_id = r.app_id where a.app_name = ?"),
                     name);
    }
    int launchCount(const QString& name)
    {
        return count(QStringLiteral("select launch_count from applications where app_name = ?"), name);
    }
    int quitRecorded(const QString& name)
    {
        return count(QStringLiteral("select last_quit is not null from applications where app_name = ?"), name);
    }
};

QList<qint32> pids(const QList<ProcessInfo>& list)
{
    QList<qint32> result;
    for (const ProcessInfo& info : list)
        result.append(info.pid);
    return result;
}

const QString kEditor = QStringLiteral("/Applications/Editor.app");
const QString kAgent = QStringLiteral("/Library/Helper.app");

TEST_F(MacAppNotifierTest, StartRecordsEveryRunningApplicationOnceAndASecondStartDoesNothing)
{
    FakeApplicationSource* source = nullptr;
    auto notifier = makeNotifier(source);
    // The helper has no bundle identifier (a background-only application).
    source->running = {app(10, kEditor, QStringLiteral("Editor"), QStringLiteral("com.example.editor")),
                       app(11, kAgent, QString(), QString())};
    QSignalSpy launched(notifier.get(), &MacAppNotifier::appLaunched);

    notifier->startMonitoring();
    notifier->startMonitoring();

    EXPECT_TRUE(notifier->isMonitoring());
    EXPECT_EQ(source->enumerations, 1);
    EXPECT_EQ(source->starts, 1);
    EXPECT_EQ(launched.count(), 2);
    EXPECT_EQ(pids(notifier->runningApplications()), (QList<qint32>{10, 11}));
    EXPECT_EQ(notifier->runningApplications().at(1).windowName, QStringLiteral("Helper.app"));
    EXPECT_EQ(launchCount(kEditor), 1);
    EXPECT_EQ(runningRows(kEditor), 1);
    EXPECT_EQ(runningRows(kAgent), 1);
}

TEST_F(MacAppNotifierTest, LaunchesAndQuitsGoThroughBySourceSignals)
{
    FakeApplicationSource* source = nullptr;
    auto notifier = makeNotifier(source);
    notifier->startMonitoring();
    QSignalSpy launched(notifier.get(), &MacAppNotifier::appLaunched);
    QSignalSpy quit(notifier.get(), &MacAppNotifier::appQuit);

    const RunningApplication editor = app(20, kEditor, QStringLiteral("Editor"), QStringLiteral("com.example.editor"));
    source->launch(editor);
    // A second launch of the same process is signalled but listed and recorded once.
    source->launch(editor);
    EXPECT_EQ(launched.count(), 2);
    EXPECT_EQ(pids(notifier->runningApplications()), (QList<qint32>{20}));
    EXPECT_EQ(launchCount(kEditor), 1);
    EXPECT_EQ(runningRows(kEditor), 1);

    // A quit of a process never listed is signalled and recorded all the same.
    source->quit(app(99, kEditor, QStringLiteral("Editor"), QString()));
    EXPECT_EQ(quit.count(), 1);
    EXPECT_EQ(quit.at(0).at(0).value<ProcessInfo>().pid, 99);
    EXPECT_EQ(pids(notifier->runningApplications()), (QList<qint32>{20}));
    EXPECT_EQ(runningRows(kEditor), 0);
    EXPECT_EQ(quitRecorded(kEditor), 1);

    source->quit(editor);
    EXPECT_TRUE(notifier->runningApplications().isEmpty());
}

TEST_F(MacAppNotifierTest, AnApplicationWithoutAPathIsListedButItsLaunchAndQuitAreNotRecorded)
{
    const bvtest::LogCapture log;
    FakeApplicationSource* source = nullptr;
    auto notifier = makeNotifier(source);
    source->running = {app(30, QString(), QStringLiteral("Tool"), QString()),
                       app(31, kEditor, QStringLiteral("Editor"), QStringLiteral("com.example.editor"))};
    QSignalSpy launched(notifier.get(), &MacAppNotifier::appLaunched);
    QSignalSpy quit(notifier.get(), &MacAppNotifier::appQuit);
    notifier->startMonitoring();
    source->launch(app(32, QString(), QStringLiteral("Other"), QString()));
    source->quit(app(30, QString(), QStringLiteral("Tool"), QString()));

    EXPECT_EQ(launched.count(), 3);
    EXPECT_EQ(quit.count(), 1);
    EXPECT_EQ(pids(notifier->runningApplications()), (QList<qint32>{31, 32}));
    EXPECT_EQ(count(QStringLiteral("select count(*) from applications where app_name = ?"), QString()), 0);
    EXPECT_EQ(launchCount(kEditor), 1);
    for (const QString& line : log.newMessagesOf(QStringLiteral("TRACE"))) {
        EXPECT_NE(line, QStringLiteral("AppUsageWriter::recordAppLaunch : "));
        EXPECT_NE(line, QStringLiteral("AppUsageWriter::recordAppQuit : "));
    }
    EXPECT_TRUE(log.newMessagesOf(QStringLiteral("TRACE")).contains("AppUsageWriter::recordAppLaunch : " + kEditor));
}

TEST_F(MacAppNotifierTest, StoppingKeepsTheListAndARestartAddsOnlyNewProcesses)
{
    FakeApplicationSource* source = nullptr;
    auto notifier = makeNotifier(source);
    source->running = {app(1, kEditor, QStringLiteral("Editor"), QStringLiteral("a")),
                       app(2, kAgent, QStringLiteral("Helper"), QStringLiteral("b"))};
    notifier->startMonitoring();
    notifier->stopMonitoring(false);
    EXPECT_FALSE(notifier->isMonitoring());
    EXPECT_FALSE(source->watching);
    // The quit of every running application is recorded at the stop.
    EXPECT_EQ(runningRows(kEditor), 0);
    EXPECT_EQ(quitRecorded(kEditor), 1);
    EXPECT_EQ(pids(notifier->runningApplications()), (QList<qint32>{1, 2}));

    source->running = {app(2, kAgent, QStringLiteral("Helper"), QStringLiteral("b")),
                       app(3, QStringLiteral("/Applications/Mail.app"), QStringLiteral("Mail"), QStringLiteral("c"))};
    notifier->startMonitoring();
    EXPECT_EQ(source->enumerations, 2);
    EXPECT_EQ(pids(notifier->runningApplications()), (QList<qint32>{1, 2, 3}));
}

TEST_F(MacAppNotifierTest, StopWithClearDeletesTheDatabaseOnlyWhileMonitoring)
{
    FakeApplicationSource* source = nullptr;
    auto notifier = makeNotifier(source);
    source->running = {app(1, kEditor, QStringLiteral("Editor"), QStringLiteral("a"))};
    notifier->startMonitoring();
    notifier->stopMonitoring(false);
    ASSERT_TRUE(QFile::exists(dbPath));

    notifier->stopMonitoring(true);
    EXPECT_TRUE(QFile::exists(dbPath));

    notifier->startMonitoring();
    notifier->stopMonitoring(true);
    EXPECT_FALSE(QFile::exists(dbPath));
    EXPECT_FALSE(notifier->isMonitoring());
}

TEST_F(MacAppNotifierTest, DestroyingWhileMonitoringRecordsTheQuits)
{
    FakeApplicationSource* source = nullptr;
    auto notifier = makeNotifier(source);
    source->running = {app(1, kEditor, QStringLiteral("Editor"), QStringLiteral("a"))};
    notifier->startMonitoring();
    ASSERT_EQ(runningRows(kEditor), 1);
    notifier.reset();
    EXPECT_EQ(runningRows(kEditor), 0);
}

TEST(ProcessInfoTest, RecordsFromRunningApplications)
{
    struct Case {
        RunningApplication application;
        QString windowName;
    };
    const Case cases[] = {
        {app(5, kEditor, QStringLiteral("Editor"), QStringLiteral("id")), QStringLiteral("Editor")},
        {app(6, kEditor, QString(), QStringLiteral("id")), QStringLiteral("Editor.app")},
        {app(7, QString(), QString(), QString()), QString()},
    };
    for (const Case& c : cases) {
        const ProcessInfo info = MacAppNotifier::getProcessInfoFromRunningApplication(c.application);
        EXPECT_EQ(info.pid, c.application.pid);
        EXPECT_EQ(info.name, c.application.bundlePath);
        EXPECT_EQ(info.windowName, c.windowName) << c.application.pid;
        EXPECT_EQ(info.bundleId, c.application.bundleIdentifier);
        // A path without an icon of its own falls back to the one of /bin/ls.
        EXPECT_FALSE(info.icon.isNull()) << c.application.pid;
    }
    EXPECT_EQ(ProcessInfo(3, QStringLiteral("a"), {}, {}, {}), ProcessInfo(3, QStringLiteral("b"), {}, {}, {}));
}

// Waits for a signal whose record has the pid.
bool waitForPid(QSignalSpy& spy, qint32 pid, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    qsizetype seen = 0;
    while (!deadline.hasExpired()) {
        for (; seen < spy.count(); ++seen) {
            if (spy.at(seen).at(0).value<ProcessInfo>().pid == pid)
                return true;
        }
        spy.wait(100);
    }
    return false;
}

TEST_F(MacAppNotifierTest, TheProcfsPollerSeesARealChildLaunchAndQuit)
{
    // A bundle whose program is a copy of sleep.
    const QString bundle = dir.filePath(QStringLiteral("Sleeper.app"));
    ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), bundle + QStringLiteral("/Contents/MacOS/Sleeper")));
    QFile::setPermissions(bundle + QStringLiteral("/Contents/MacOS/Sleeper"),
                          QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
    QFile plist(bundle + QStringLiteral("/Contents/Info.plist"));
    ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
    plist.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>CFBundleIdentifier</key><string>com.example.sleeper</string>"
                "<key>CFBundleName</key><string>Sleeper</string></dict></plist>\n");
    plist.close();

    auto notifier = std::make_unique<MacAppNotifier>(nullptr, dbPath, std::make_unique<ProcfsApplicationSource>(100));
    notifier->startMonitoring();
    QSignalSpy launched(notifier.get(), &MacAppNotifier::appLaunched);
    QSignalSpy quit(notifier.get(), &MacAppNotifier::appQuit);

    QProcess plain;
    plain.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QProcess bundled;
    bundled.start(bundle + QStringLiteral("/Contents/MacOS/Sleeper"), {QStringLiteral("30")});
    ASSERT_TRUE(plain.waitForStarted());
    ASSERT_TRUE(bundled.waitForStarted());
    const qint32 plainPid = qint32(plain.processId());
    const qint32 bundledPid = qint32(bundled.processId());

    ASSERT_TRUE(waitForPid(launched, bundledPid));
    // A process of no application is no launch: by now the poll that saw the bundle saw it too.
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return launched.count() > 0; }));
    EXPECT_FALSE(waitForPid(launched, plainPid, 300));
    const QList<ProcessInfo> running = notifier->runningApplications();
    EXPECT_EQ(indexOfPid(running, plainPid), -1);
    for (const ProcessInfo& info : running)
        EXPECT_FALSE(info.name.isEmpty()) << info.pid;
    const ProcessInfo bundledInfo = running.value(indexOfPid(running, bundledPid));
    EXPECT_EQ(bundledInfo.name, bundle);
    EXPECT_EQ(bundledInfo.windowName, QStringLiteral("Sleeper"));
    EXPECT_EQ(bundledInfo.bundleId, QStringLiteral("com.example.sleeper"));
    EXPECT_EQ(runningRows(bundle), 1);

    plain.kill();
    bundled.kill();
    plain.waitForFinished();
    bundled.waitForFinished();
    EXPECT_TRUE(waitForPid(quit, bundledPid));
    EXPECT_FALSE(waitForPid(quit, plainPid, 0));
    EXPECT_EQ(indexOfPid(notifier->runningApplications(), bundledPid), -1);
    EXPECT_EQ(runningRows(bundle), 0);
}

TEST(ProcfsApplicationSourceTest, VanishedAndForeignProcessesAreSkipped)
{
    ProcfsApplicationSource source;
    QProcess gone;
    gone.start(QStringLiteral("true"), {});
    ASSERT_TRUE(gone.waitForFinished());
    EXPECT_FALSE(source.readProcess(qint32(gone.processId())).has_value());
    // Process 1 belongs to another user unless the tests run as root.
    if (getuid() != 0) {
        EXPECT_FALSE(source.readProcess(1).has_value());
    }
    EXPECT_TRUE(source.readProcess(qint32(QCoreApplication::applicationPid())).has_value());
}

} // namespace
