#include "gui/MacAppNotifier.h"
#include "gui/ProcessLister.h"
#include "gui/ProcessModel.h"

#include "core/foundation/ServiceLabels.h"
#include "core/transport/DataPathSetup.h"
#include "tests/gui/FakeApplicationSources.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/XvfbServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QSize>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <climits>

namespace {

class ProcessListerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BV_GUI_CUSTOM_DIR_PATH = dir.path() + QLatin1Char('/');
        auto owned = std::make_unique<FakeApplicationSource>();
        source = owned.get();
        notifier = std::make_unique<MacAppNotifier>(nullptr, dir.filePath(QStringLiteral("appusage.db")),
                                                    std::move(owned));
    }
    void TearDown() override { BV_GUI_CUSTOM_DIR_PATH.clear(); }

    std::unique_ptr<MacProcessLister> makeLister()
    {
        return std::make_unique<MacProcessLister>(nullptr, notifier.get(), std::make_unique<FakeWindowSource>(&windows),
                                                  60000);
    }
    void writeSettings(const QByteArray& content)
    {
        QFile file(dir.filePath(QStringLiteral("settings.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    QTemporaryDir dir;
    FakeApplicationSource* source = nullptr;
    std::unique_ptr<MacAppNotifier> notifier;
    QList<WindowEntry> windows;
};

QList<qint32> listed(const AbstractProcessLister& lister)
{
    QList<qint32> result;
    for (int row = 0; row < lister.processCount(); ++row)
        result.append(lister.processAt(row).pid);
    return result;
}

TEST_F(ProcessListerTest, FilterByLayerNameIdentifierAndBothIgnoreLists)
{
    struct Case {
        qint32 pid;
        const char* bundlePath;
        const char* name;
        const char* id;
        QList<qint64> layers;
        bool listed;
    };
    const Case cases[] = {
        {101, "/A.app", "A", "com.example.a", {0}, true},
        {102, "/A.app", "A", "com.example.b", {1}, true},
        {103, "/A.app", "A", "com.example.c", {3}, true},
        {104, "/A.app", "A", "com.example.d", {4}, true},
        {105, "/A.app", "A", "com.example.e", {5}, false},
        {106, "/A.app", "A", "com.example.f", {25, 8}, false},
        {107, "/A.app", "A", "com.example.g", {-1}, false},
        {108, "/A.app", "A", "com.example.h", {INT_MIN}, false},
        // The lowest layer of its windows counts.
        {109, "/A.app", "A", "com.example.i", {20, 2, -5}, true},
        {110, "/A.app", "A", "com.example.j", {}, false},
        // Neither a name nor a bundle path, or no identifier.
        {111, "", "", "com.example.k", {0}, false},
        {112, "/A.app", "A", "", {0}, false},
        // The name falls back to the bundle's file name.
        {113, "/A.app", "", "com.example.m", {0}, true},
        {114, "/A.app", "A", BV::ServiceLabels::kGuiAgentBundleIdentifier, {0}, false},
        {115, "/A.app", "A", BV::ServiceLabels::kKioskBundleIdentifier, {0}, false},
        {116, "/A.app", "A", "com.apple.finder", {0}, false},
        {117, "/A.app", "A", "com.bitdefender.EndpointSecurityforMac", {0}, false},
        {118, "/A.app", "A", "COM.APPLE.FINDER", {0}, true},
        {119, "/A.app", "A", "com.example.ignored", {0}, false},
        {120, "/A.app", "A", "com.example.IGNORED", {0}, true},
    };
    writeSettings("ignoredApplications=com.example.ignored, com.example.other\n");
    QList<qint32> expected;
    for (const Case& c : cases) {
        source->running.append(app(c.pid, QString::fromLatin1(c.bundlePath), QString::fromLatin1(c.name),
                                   QString::fromLatin1(c.id)));
        for (qint64 layer : c.layers)
            windows.append(WindowEntry{c.pid, layer});
        if (c.listed)
            expected.append(c.pid);
    }
    auto lister = makeLister();
    EXPECT_TRUE(notifier->isMonitoring());
    EXPECT_EQ(listed(*lister), expected);
    EXPECT_EQ(MacProcessLister::ignoredBundles().size(), 32);
}

TEST_F(ProcessListerTest, AnIdentifierAddedToTheSettingsFileLeavesAtTheNextRefresh)
{
    source->running = {app(7, QStringLiteral("/Mail.app"), QStringLiteral("Mail"), QStringLiteral("com.example.mail")),
                       app(8, QStringLiteral("/Notes.app"), QStringLiteral("Notes"), QStringLiteral("com.example.notes"))};
    windows = {{7, 0}, {8, 0}};
    auto lister = makeLister();
    ASSERT_EQ(listed(*lister), (QList<qint32>{7, 8}));
    QSignalSpy terminated(lister.get(), &AbstractProcessLister::processTerminated);

    writeSettings("ignoredApplications=com.example.MAIL\n");
    lister->refreshRunningProcesses();
    EXPECT_EQ(listed(*lister), (QList<qint32>{7, 8}));

    writeSettings("ignoredApplications=com.example.mail\n");
    lister->refreshRunningProcesses();
    EXPECT_EQ(listed(*lister), (QList<qint32>{8}));
    ASSERT_EQ(terminated.count(), 1);
    EXPECT_EQ(terminated.at(0).at(1).toInt(), 0);

    // Taken out again, it comes back.
    QFile::remove(dir.filePath(QStringLiteral("settings.ini")));
    lister->refreshRunningProcesses();
    EXPECT_EQ(listed(*lister), (QList<qint32>{8, 7}));
}

TEST_F(ProcessListerTest, TheSettingsFileIsReadOnlyAsASmallRegularFile)
{
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.ini"));
    QFile other(elsewhere);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("ignoredApplications=com.example.mail\n");
    other.close();
    ASSERT_TRUE(QFile::link(elsewhere, dir.filePath(QStringLiteral("settings.ini"))));
    auto lister = makeLister();
    lister->readDynamicListFile();
    EXPECT_FALSE(lister->dynamicIgnoredListContains(QStringLiteral("com.example.mail")));

    QFile::remove(dir.filePath(QStringLiteral("settings.ini")));
    QByteArray big = "ignoredApplications=com.example.mail\n";
    big.append(QByteArray(AbstractProcessLister::kMaxSettingsFileSize, '#'));
    writeSettings(big);
    lister->readDynamicListFile();
    EXPECT_FALSE(lister->dynamicIgnoredListContains(QStringLiteral("com.example.mail")));

    struct Case {
        const char* content;
        bool mail;
        bool other;
    };
    const Case cases[] = {
        {"ignoredApplications=com.example.mail\n", true, false},
        {"ignoredApplications = com.example.other ,com.example.mail\n", true, true},
        {"ignoredApplications=\"com.example.mail\", \"com.example.other\"\n", true, true},
        {"[General]\nignoredApplications=com.example.mail\n", true, false},
        {"[Other]\nignoredApplications=com.example.mail\n", false, false},
        {"ignoredApplications=com.example.mail\n[Other]\nignoredApplications=com.example.other\n", true, false},
        {"; ignoredApplications=com.example.mail\nignored=com.example.other\n", false, false},
    };
    for (const Case& c : cases) {
        writeSettings(c.content);
        lister->readDynamicListFile();
        EXPECT_EQ(lister->dynamicIgnoredListContains(QStringLiteral("com.example.mail")), c.mail) << c.content;
        EXPECT_EQ(lister->dynamicIgnoredListContains(QStringLiteral("com.example.other")), c.other) << c.content;
    }
}

TEST_F(ProcessListerTest, ClosingTheLastWindowOrQuittingRemovesTheRow)
{
    const RunningApplication mail =
        app(7, QStringLiteral("/Mail.app"), QStringLiteral("Mail"), QStringLiteral("com.example.mail"));
    const RunningApplication notes =
        app(8, QStringLiteral("/Notes.app"), QStringLiteral("Notes"), QStringLiteral("com.example.notes"));
    source->running = {mail, notes};
    windows = {{7, 0}, {7, 9}, {8, 0}};
    auto lister = makeLister();
    ASSERT_EQ(listed(*lister), (QList<qint32>{7, 8}));

    windows = {{7, 9}, {8, 0}};
    lister->refreshRunningProcesses();
    EXPECT_EQ(listed(*lister), (QList<qint32>{8}));

    // The quit removes it at once, without a refresh.
    source->quit(notes);
    EXPECT_TRUE(listed(*lister).isEmpty());
}

TEST_F(ProcessListerTest, KillAllStopsAtTheFirstFailure)
{
    auto lister = makeLister();
    EXPECT_TRUE(lister->killAllProcesses());
    EXPECT_FALSE(MacProcessLister::terminateProcess(0));
    EXPECT_FALSE(MacProcessLister::terminateProcess(-1));

    QProcess first;
    QProcess gone;
    QProcess last;
    first.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    gone.start(QStringLiteral("true"), {});
    last.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(last.waitForStarted());
    ASSERT_TRUE(gone.waitForFinished());
    const qint32 pids[] = {qint32(first.processId()), qint32(gone.processId()), qint32(last.processId())};
    for (qint32 pid : pids) {
        source->launch(app(pid, QStringLiteral("/S.app"), QStringLiteral("S"), QStringLiteral("com.example.s")));
        windows.append(WindowEntry{pid, 0});
    }
    lister->refreshRunningProcesses();
    ASSERT_EQ(listed(*lister), QList<qint32>(std::begin(pids), std::end(pids)));

    EXPECT_FALSE(lister->killAllProcesses());
    EXPECT_TRUE(first.waitForFinished(5000));
    EXPECT_EQ(first.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(last.waitForFinished(300));
    EXPECT_EQ(last.state(), QProcess::Running);
    EXPECT_TRUE(lister->killProcessAt(2));
    EXPECT_TRUE(last.waitForFinished(5000));
}

TEST_F(ProcessListerTest, TheModelShowsRowsAndNothingForProcessZero)
{
    source->running = {app(0, QStringLiteral("/Zero.app"), QStringLiteral("Zero"), QStringLiteral("com.example.zero")),
                       app(42, QStringLiteral("/Mail.app"), QStringLiteral("Mail"), QStringLiteral("com.example.mail"))};
    windows = {{0, 0}, {42, 0}};
    ProcessModel model(notifier.get(), std::make_unique<FakeWindowSource>(&windows));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    EXPECT_FALSE(model.parent(model.index(1, 0)).isValid());

    const QModelIndex zero = model.index(0, 0);
    EXPECT_FALSE(model.data(zero, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(zero, Qt::DecorationRole).isValid());
    EXPECT_FALSE(model.data(zero, Qt::ToolTipRole).isValid());
    EXPECT_EQ(model.data(zero, Qt::SizeHintRole).toSize(), QSize(32, 32));

    const QModelIndex mail = model.index(1, 0);
    EXPECT_EQ(model.data(mail, Qt::DisplayRole).toString(), QStringLiteral("Mail"));
    EXPECT_EQ(model.data(mail, Qt::ToolTipRole).toString(), QStringLiteral("/Mail.app [42]"));
    EXPECT_TRUE(model.data(mail, Qt::DecorationRole).isValid());
    EXPECT_EQ(model.data(mail, Qt::SizeHintRole).toSize(), QSize(32, 32));
    EXPECT_FALSE(model.data(mail, Qt::EditRole).isValid());

    // Rows follow the lister.
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    windows = {{42, 0}};
    model.lister()->refreshRunningProcesses();
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(model.rowCount(), 1);
    source->launch(app(43, QStringLiteral("/Notes.app"), QStringLiteral("Notes"), QStringLiteral("com.example.notes")));
    windows.append(WindowEntry{43, 3});
    model.lister()->refreshRunningProcesses();
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), QStringLiteral("Notes"));
}

TEST(XcbWindowListSourceTest, FindsTheWindowsOfAChildUnderXvfb)
{
    bvtest::XvfbServer xvfb;
    QString error;
    ASSERT_TRUE(xvfb.start(error)) << error.toStdString();
    EXPECT_TRUE(XcbWindowListSource(QStringLiteral(":nothing")).windows().isEmpty());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), xvfb.display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess normal;
    QProcess above;
    for (QProcess* child : {&normal, &above}) {
        child->setProcessEnvironment(environment);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    normal.start(bvtest::buildPaths::testWindowProgram(), {});
    above.start(bvtest::buildPaths::testWindowProgram(), {QStringLiteral("--above")});
    ASSERT_TRUE(normal.waitForStarted());
    ASSERT_TRUE(above.waitForStarted());

    const XcbWindowListSource source(xvfb.display());
    const qint64 normalPid = normal.processId();
    const qint64 abovePid = above.processId();
    QHash<qint64, qint64> lowest;
    const QDeadlineTimer deadline(20000);
    // The window state may come a moment after the window.
    while (!deadline.hasExpired()
           && !(lowest.value(normalPid, -1) == XcbWindowListSource::kNormalLayer
                && lowest.value(abovePid, -1) == XcbWindowListSource::kAboveLayer)) {
        lowest.clear();
        for (const WindowEntry& entry : source.windows()) {
            if (!lowest.contains(entry.ownerPid) || entry.layer < lowest.value(entry.ownerPid))
                lowest.insert(entry.ownerPid, entry.layer);
        }
        QThread::msleep(100);
    }
    EXPECT_EQ(lowest.value(normalPid, -1), XcbWindowListSource::kNormalLayer);
    EXPECT_EQ(lowest.value(abovePid, -1), XcbWindowListSource::kAboveLayer);

    for (QProcess* child : {&normal, &above}) {
        child->terminate();
        child->waitForFinished(5000);
    }
}

} // namespace
