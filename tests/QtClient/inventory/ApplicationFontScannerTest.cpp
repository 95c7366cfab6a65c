// The application scanner over bundle trees under the platform root, with the usage figures of
// a real application-usage database, and the font scanner over fontconfig with a fixture
// configuration and font folders of DejaVu files.

#include "QtClient/filesets/PathTool.h"
#include "QtClient/inventory/ApplicationScanner.h"
#include "QtClient/inventory/FontScanner.h"
#include "core/inventory/AppUsageStorage.h"
#include "core/software/ApplicationBundleQuery.h"
#include "platform/Fonts.h"
#include "tests/core/software/SoftwareTestSupport.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using bvtest::testPath;

BVIApplication application(const QString& name, long long installSize)
{
    BVIApplication record;
    record.setName(name);
    record.setPath(QStringLiteral("/Applications/%1.app").arg(name));
    record.setInstall_size(installSize);
    return record;
}

QString describe(const JsonObjectList<BVIApplication>& applications)
{
    QStringList parts;
    for (const BVIApplication& record : applications)
        parts.append(QStringLiteral("%1:%2").arg(record.getName()).arg(record.getInstall_size()));
    return parts.join(QLatin1Char(' '));
}

TEST(ApplicationListTest, DuplicatesOfOneHash)
{
    struct Case {
        const char* name;
        JsonObjectList<BVIApplication> input;
        const char* expected;
        int ignored;
    };
    const Case cases[] = {
        { "sizes 0 and 5000", { application("Mail", 0), application("Mail", 5000) }, "Mail:5000", 1 },
        { "sizes 3000 and 5000", { application("Mail", 3000), application("Mail", 5000) }, "Mail:5000 Mail:3000", 0 },
        { "three of size 0", { application("Mail", 0), application("Mail", 0), application("Mail", 0) }, "Mail:0", 2 },
        { "other hashes stay",
          { application("Notes", 0), application("Mail", 0), application("Notes", 7), application("Mail", 0) },
          nullptr, 2 },
    };
    bvtest::LogCapture log;
    const auto ignoredLines = [&log] {
        return log.messagesOf(QStringLiteral("INFO")).filter(QStringLiteral("and install size zero has been ignored."));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = ignoredLines().size();
        JsonObjectList<BVIApplication> list = c.input;
        ApplicationScanner::sortAndSanitizeApplicationList(list);
        if (c.expected) {
            EXPECT_EQ(describe(list).toStdString(), c.expected);
        } else {
            EXPECT_EQ(list.size(), c.input.size() - std::size_t(c.ignored));
        }
        for (std::size_t i = 1; i < list.size(); ++i)
            EXPECT_LE(list[i - 1].value(BVIBaseClass::kUniqueHashKey).toString(),
                      list[i].value(BVIBaseClass::kUniqueHashKey).toString());
        const QStringList lines = ignoredLines().mid(before);
        EXPECT_EQ(lines.size(), c.ignored);
        if (c.ignored > 0 && c.expected) {
            EXPECT_EQ(lines.first(), QStringLiteral("Duplicate application with name Mail and install size zero has been "
                                                    "ignored."));
        }
    }
}

// The bundle finder, held at the start of its search until the test lets it go.
class GatedFinder : public BV::ApplicationBundleFinder {
public:
    bool execute(const CancelCheck& cancelled) override
    {
        started.release();
        gate.acquire();
        return ApplicationBundleFinder::execute(cancelled);
    }
    static inline QSemaphore started { 0 };
    static inline QSemaphore gate { 0 };
};

class ApplicationScannerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bvtest::makeBundle(testPath(QStringLiteral("Applications/Editor.app")),
                           { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.editor") },
                             { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.1") } });
        bvtest::makeBundle(testPath(QStringLiteral("Users/alice/Applications/Viewer.app")),
                           { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.viewer") } });
    }
    void TearDown() override { BV::ApplicationBundleQuery::setFactory({}); }

    static std::map<QString, BVIApplication> byName(const BVIMacOSClient& result)
    {
        std::map<QString, BVIApplication> records;
        for (const BVIApplication& record : result.getApplications())
            records[record.getName()] = record;
        return records;
    }

    // Usage of Editor: launched twice (10 s and 5 s) on two days.
    void recordEditorUsage(const QString& editorPath)
    {
        AppUsageWriter writer(QStringLiteral("alice"));
        ASSERT_TRUE(writer.connectToDB(BV::PathTool::getAppUsageDbFilePath()));
        const QDateTime first(QDate(2026, 3, 1), QTime(23, 59, 50));
        ASSERT_TRUE(writer.addApplication(editorPath, first));
        int id = 0;
        ASSERT_TRUE(writer.getAppID(editorPath, &id));
        writer.recordAppLaunch(id, first);
        ASSERT_TRUE(writer.recordAppQuit(id, first.addSecs(10)));
        writer.recordAppLaunch(id, first.addSecs(20));
        ASSERT_TRUE(writer.recordAppQuit(id, first.addSecs(25)));
    }
};

TEST_F(ApplicationScannerTest, RecordsCarryTheUsageOfTheDatabase)
{
    ApplicationScanner scanner(nullptr);
    ASSERT_TRUE(scanner.usageEnrichment());
    // The first scan makes the database the agents write to.
    std::map<QString, BVIApplication> records = byName(scanner.runScanner());
    ASSERT_EQ(records.size(), 2u);
    ASSERT_TRUE(QFileInfo(BV::PathTool::getAppUsageDbFilePath()).isFile());
    EXPECT_FALSE(records[QStringLiteral("Editor.app")].hasTimes_launched());
    recordEditorUsage(records[QStringLiteral("Editor.app")].getPath());

    records = byName(scanner.runScanner());
    const BVIApplication& editor = records[QStringLiteral("Editor.app")];
    EXPECT_EQ(editor.getTimes_launched(), 2);
    EXPECT_EQ(editor.getTotal_time_used(), 15);
    EXPECT_EQ(editor.getAverage_time_used(), 7);
    EXPECT_EQ(editor.getFirst_launch_date(), QDate(2026, 3, 1));
    EXPECT_EQ(editor.getLast_launch_date(), QDate(2026, 3, 2));
    EXPECT_EQ(editor.getLast_quit_date(), QDate(2026, 3, 2));
    // Unknown to the database: unchanged.
    const BVIApplication& viewer = records[QStringLiteral("Viewer.app")];
    EXPECT_FALSE(viewer.hasTimes_launched() || viewer.hasTotal_time_used() || viewer.hasFirst_launch_date());
}

TEST_F(ApplicationScannerTest, UsageSwitchedOffDuringAScanTakesEffectWithTheNext)
{
    {
        ApplicationScanner first(nullptr);
        recordEditorUsage(byName(first.runScanner())[QStringLiteral("Editor.app")].getPath());
    }
    BV::ApplicationBundleQuery::setFactory([] { return std::make_unique<GatedFinder>(); });
    ApplicationScanner scanner(nullptr);
    std::vector<BVIMacOSClient> results;
    QObject::connect(&scanner, &InventoryScanner::dataScanned,
                     [&](InventoryScanner* s, bool, bool) { results.push_back(s->lastResult()); });

    ASSERT_TRUE(scanner.startScan());
    ASSERT_TRUE(GatedFinder::started.tryAcquire(1, 10000));
    // Deletes the monitor while the scan holds its own; the scan it asks for is the one running.
    scanner.slotAllowedUserDataCollectionChanged(false);
    EXPECT_FALSE(scanner.usageEnrichment());
    GatedFinder::gate.release();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return results.size() == 1; }));
    EXPECT_EQ(byName(results[0])[QStringLiteral("Editor.app")].getTimes_launched(), 2);

    GatedFinder::gate.release();
    ASSERT_TRUE(scanner.startScan());
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return results.size() == 2; }));
    EXPECT_FALSE(byName(results[1])[QStringLiteral("Editor.app")].hasTimes_launched());
    EXPECT_EQ(results[1].getApplications().size(), 2u);

    // Switched on again: a scan starts at once, with usage.
    GatedFinder::gate.release();
    scanner.slotAllowedUserDataCollectionChanged(true);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return results.size() == 3; }));
    EXPECT_EQ(byName(results[2])[QStringLiteral("Editor.app")].getTimes_launched(), 2);
}

TEST_F(ApplicationScannerTest, NoBundlesLeaveTheFieldAbsent)
{
    QDir(testPath(QStringLiteral("Applications"))).removeRecursively();
    QDir(testPath(QStringLiteral("Users"))).removeRecursively();
    ApplicationScanner scanner(nullptr);
    const BVIMacOSClient result = scanner.runScanner();
    EXPECT_FALSE(result.contains(QStringLiteral("applications")));
}

// A copy of the font whose manufacturer names are designer names.
bool writeDesignerOnlyFont(const QString& source, const QString& target)
{
    QByteArray font = bvtest::readFile(source);
    if (font.size() < 12)
        return false;
    const auto u16 = [&](qsizetype at) { return quint16((uchar(font[at]) << 8) | uchar(font[at + 1])); };
    const auto u32 = [&](qsizetype at) { return (quint32(u16(at)) << 16) | u16(at + 2); };
    const int tables = u16(4);
    for (int i = 0; i < tables; ++i) {
        const qsizetype entry = 12 + 16 * i;
        if (font.mid(entry, 4) != "name")
            continue;
        const qsizetype table = u32(entry + 8);
        const int count = u16(table + 2);
        for (int r = 0; r < count; ++r) {
            const qsizetype nameId = table + 6 + 12 * r + 6;
            if (u16(nameId) == 8)
                font[nameId + 1] = 9;
        }
        QDir().mkpath(QFileInfo(target).absolutePath());
        return bvtest::writeFile(target, font);
    }
    return false;
}

class FontScannerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString fonts = testPath(QStringLiteral("Library/Fonts"));
        QDir().mkpath(fonts);
        for (const char* name : { "DejaVuSans.ttf", "DejaVuSans-Bold.ttf" })
            ASSERT_TRUE(QFile::copy(dejaVu + QLatin1String(name), fonts + QLatin1Char('/') + QLatin1String(name)));
        const QString user = testPath(QStringLiteral("Users/alice/Library/Fonts"));
        QDir().mkpath(user + QStringLiteral("/Nested"));
        ASSERT_TRUE(QFile::copy(dejaVu + QStringLiteral("DejaVuSerif.ttf"), user + QStringLiteral("/Nested/DejaVuSerif.ttf")));
        ASSERT_TRUE(writeDesignerOnlyFont(dejaVu + QStringLiteral("DejaVuSansMono.ttf"), user + QStringLiteral("/Designer.ttf")));
        // Neither a link nor a FIFO is read.
        ASSERT_EQ(::symlink(QFile::encodeName(dejaVu + QStringLiteral("DejaVuSerif-Bold.ttf")).constData(),
                            QFile::encodeName(user + QStringLiteral("/Link.ttf")).constData()),
                  0);
        ASSERT_EQ(::mkfifo(QFile::encodeName(user + QStringLiteral("/Pipe.ttf")).constData(), 0644), 0);
        ASSERT_TRUE(bvtest::writeFile(user + QStringLiteral("/notes.txt"), "not a font"));

        const QString config = testPath(QStringLiteral("fonts.conf"));
        ASSERT_TRUE(bvtest::writeFile(config, QStringLiteral("<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>%1</dir>\n"
                                                             "<cachedir>%2</cachedir>\n</fontconfig>\n")
                                                  .arg(fonts, testPath(QStringLiteral("fontcache")))
                                                  .toUtf8()));
        qputenv("FONTCONFIG_FILE", QFile::encodeName(config));
    }

    const QString dejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/");
};

TEST_F(FontScannerTest, OneRecordPerFileAvailableFirst)
{
    FontScanner scanner(nullptr);
    const JsonObjectList<BVIFont> fonts = scanner.runScanner().getFonts();
    QStringList names;
    std::map<QString, BVIFont> byName;
    for (const BVIFont& font : fonts) {
        names.append(QStringLiteral("%1:%2").arg(font.getName(), font.getEnabled() ? "on" : "off"));
        byName[font.getName()] = font;
    }
    QStringList available = names.mid(0, 2);
    available.sort();
    EXPECT_EQ(available, QStringList({ "DejaVuSans-Bold.ttf:on", "DejaVuSans.ttf:on" }));
    EXPECT_EQ(names.mid(2), QStringList({ "Designer.ttf:off", "DejaVuSerif.ttf:off" }));

    const BVIFont& sans = byName[QStringLiteral("DejaVuSans.ttf")];
    EXPECT_EQ(sans.getPath(), testPath(QStringLiteral("Library/Fonts/DejaVuSans.ttf")));
    EXPECT_EQ(sans.getFamily(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(sans.getVersion(), QStringLiteral("Version 2.37"));
    EXPECT_EQ(sans.getVendor(), QStringLiteral("DejaVu fonts team"));
    EXPECT_FALSE(sans.getKind().isEmpty());
    EXPECT_TRUE(sans.getValid());
    EXPECT_EQ(byName[QStringLiteral("Designer.ttf")].getVendor(), QStringLiteral("DejaVu fonts team"));
    EXPECT_EQ(byName[QStringLiteral("Designer.ttf")].getFamily(), QStringLiteral("DejaVu Sans Mono"));
}

// Fonts the walk listed and that are then swapped, one for a FIFO and one for a link, before
// their names are read: the scan still ends and reports neither.
TEST_F(FontScannerTest, AFontSwappedAfterTheWalkIsNotRead)
{
    const QString user = testPath(QStringLiteral("Users/alice/Library/Fonts"));
    const QByteArray pipe = QFile::encodeName(user + QStringLiteral("/Designer.ttf"));
    const QByteArray link = QFile::encodeName(user + QStringLiteral("/Nested/DejaVuSerif.ttf"));
    BV::Platform::setFontFolderWalkedHookForTests([&] {
        EXPECT_EQ(::unlink(pipe.constData()), 0);
        EXPECT_EQ(::mkfifo(pipe.constData(), 0644), 0);
        EXPECT_EQ(::unlink(link.constData()), 0);
        EXPECT_EQ(::symlink(QFile::encodeName(dejaVu + QStringLiteral("DejaVuSerif.ttf")).constData(), link.constData()),
                  0);
    });

    std::future<JsonObjectList<BVIFont>> scan
        = std::async(std::launch::async, [] { return FontScanner(nullptr).runScanner().getFonts(); });
    const bool ended = scan.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended) {
        // Lets a reader stuck on the FIFO go, so that the test can end.
        const int writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    const JsonObjectList<BVIFont> fonts = scan.get();
    BV::Platform::setFontFolderWalkedHookForTests({});

    EXPECT_TRUE(ended) << "the scan blocked on the FIFO";
    QStringList names;
    for (const BVIFont& font : fonts)
        names.append(font.getName());
    names.sort();
    EXPECT_EQ(names, QStringList({ "DejaVuSans-Bold.ttf", "DejaVuSans.ttf" }));
}

} // namespace
