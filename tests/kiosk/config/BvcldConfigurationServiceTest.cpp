// The kiosk's reader of the daemon's settings file: binary and XML property lists, wrong
// types, files that cannot be read as settings, and the watch that turns a changed file into
// one fresh configuration.

#include "kiosk/config/BvcldConfigurationService.h"

#include "core/plist/PListDocument.h"
#include "tests/kiosk/KioskTestSupport.h"
#include "tests/support/BuildPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using kiosk::BoosterConfig;
using kiosk::BvcldAppConfiguration;
using kiosk::BvcldConfigurationServiceMac;

namespace {

QString settingsFolder()
{
    return QFileInfo(BvcldConfigurationServiceMac::settingsPath()).absolutePath();
}

void writeSettings(const QByteArray& bytes)
{
    QDir().mkpath(settingsFolder());
    ASSERT_TRUE(bvtest::writeFile(BvcldConfigurationServiceMac::settingsPath(), bytes));
}

// A file written by the daemon's own property-list writer.
QByteArray xmlSettings(const QVariantMap& values)
{
    PListDocument document;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        document.insert(it.key(), it.value());
    return document.toData(true);
}

BvcldAppConfiguration withBooster(BvcldAppConfiguration configuration, int n, const QString& host, qint64 port)
{
    configuration.boosters[n - 1] = BoosterConfig { host, port };
    return configuration;
}

const QString kLoading = QStringLiteral("FINE [config] loading configuration");
const QString kLoaded = QStringLiteral("FINE [config] configuration loaded");
const QString kTextForm = QStringLiteral("FINEST [config] BvcldAppConfiguration");
const QString kFallback = QStringLiteral("SEVERE [config] failed to load configuration, falling back to defaults");

struct ReadCase {
    const char* name;
    std::function<void()> prepare;
    BvcldAppConfiguration expected;
    QStringList lines;
    // For a failure: the text of the error attached to the fallback line.
    QString error;
};

TEST(BvcldConfigurationServiceTest, FilesGiveTheirConfigurationOrTheDefaultsWithTheirLogLines)
{
    const QString path = BvcldConfigurationServiceMac::settingsPath();
    BvcldAppConfiguration full;
    full.server = QStringLiteral("server.example.com");
    full.kioskPort = 20021;
    full.monitorPort = 20011;
    full.primaryPort = 20016;
    full.debugLevel = 99;
    full.fileCheckInterval = 3600;
    full.tickleInterval = 60;
    full = withBooster(full, 1, QStringLiteral("booster-one.example.com"), 20030);
    full = withBooster(full, 4, QStringLiteral("booster-four.example.com"), 20033);

    const QString readFailure = QStringLiteral("ConfigReaderException: Failed to read configuration file at ") + path;
    const QString parseFailure = QStringLiteral("ConfigReaderException: Failed to parse configuration file: ");

    const std::vector<ReadCase> cases = {
        { "binary fixture",
          [] { writeSettings(bvtest::readFile(bvtest::buildPaths::source(QStringLiteral("tests/kiosk/config/fixtures/bvcld-binary.plist")))); },
          full, { kLoading, kLoaded, kTextForm }, {} },
        { "XML written by the property-list writer",
          [] {
              writeSettings(xmlSettings({
                  { "server", "server.example.com" },
                  { "kioskPort", 20021 },
                  { "monitorPort", 20011 },
                  { "primaryPort", 20016 },
                  { "debugLevel", 99 },
                  { "fileCheckInterval", 3600 },
                  { "tickleInterval", 60 },
                  { "booster1", "booster-one.example.com" },
                  { "booster1Port", 20030 },
                  { "booster4", "booster-four.example.com" },
                  { "booster4Port", 20033 },
                  { "denyPersonalDataCollection", true },
              }));
          },
          full, { kLoading, kLoaded, kTextForm }, {} },
        { "wrong types count as absent",
          [] {
              writeSettings(xmlSettings({ { "kioskPort", "20021" }, { "booster3", 7 }, { "booster3Port", 20032 },
                                          { "server", 5 }, { "debugLevel", true }, { "tickleInterval", 2.5 } }));
          },
          withBooster(BvcldAppConfiguration(), 3, BoosterConfig::kUnsetHost, 20032),
          { kLoading, QStringLiteral("WARNING expected the key \"server\" to be a string"),
            QStringLiteral("WARNING expected the key \"kioskPort\" to be an integer"),
            QStringLiteral("WARNING expected the key \"debugLevel\" to be an integer"),
            QStringLiteral("WARNING expected the key \"tickleInterval\" to be an integer"),
            QStringLiteral("WARNING expected the key \"booster3\" to be a string"), kLoaded, kTextForm },
          {} },
        { "a booster without its port",
          [] { writeSettings(xmlSettings({ { "booster2", "booster-two.example.com" } })); },
          withBooster(BvcldAppConfiguration(), 2, QStringLiteral("booster-two.example.com"), 0),
          { kLoading, kLoaded, kTextForm }, {} },
        { "missing file", [] { QFile::remove(BvcldConfigurationServiceMac::settingsPath()); }, BvcldAppConfiguration(),
          { kLoading, kFallback }, readFailure + QStringLiteral(": No such file or directory") },
        { "shorter than the binary marker", [] { writeSettings("bpl"); }, BvcldAppConfiguration(),
          { kLoading, kFallback }, parseFailure },
        { "empty file", [] { writeSettings(QByteArray()); }, BvcldAppConfiguration(), { kLoading, kFallback },
          parseFailure + QStringLiteral("the file is empty") },
        { "binary marker without a binary list", [] { writeSettings("bplist00 and then nothing"); },
          BvcldAppConfiguration(), { kLoading, kFallback }, parseFailure },
        { "text that is not UTF-8", [] { writeSettings("<?xml version=\"1.0\"?><plist><dict>\xff</dict></plist>"); },
          BvcldAppConfiguration(), { kLoading, kFallback },
          QStringLiteral("ConfigReaderException: Expected configuration file to be in UTF-8: ") },
        { "a top level that is no dict",
          [] { writeSettings("<?xml version=\"1.0\"?><plist version=\"1.0\"><string>x</string></plist>"); },
          BvcldAppConfiguration(), { kLoading, kFallback },
          QStringLiteral("ConfigReaderException: Expected configuration file to contain key-value pairs") },
        { "a FIFO does not block",
          [] {
              QFile::remove(BvcldConfigurationServiceMac::settingsPath());
              ASSERT_EQ(::mkfifo(QFile::encodeName(BvcldConfigurationServiceMac::settingsPath()).constData(), 0644), 0);
          },
          BvcldAppConfiguration(), { kLoading, kFallback }, readFailure + QStringLiteral(": not a regular file") },
        { "a folder", [] {
              QFile::remove(BvcldConfigurationServiceMac::settingsPath());
              QDir().mkpath(BvcldConfigurationServiceMac::settingsPath());
          },
          BvcldAppConfiguration(), { kLoading, kFallback }, readFailure + QStringLiteral(": not a regular file") },
        { "larger than 1 MiB",
          [] {
              QDir().rmdir(BvcldConfigurationServiceMac::settingsPath());
              QByteArray bytes = xmlSettings({ { "kioskPort", 20021 } });
              bytes.append(QByteArray(1024 * 1024, ' '));
              writeSettings(bytes);
          },
          BvcldAppConfiguration(), { kLoading, kFallback },
          readFailure + QStringLiteral(": larger than 1048576 bytes") },
    };

    const auto log = kiosktest::RecordedLog::attach();
    BvcldConfigurationServiceMac service;
    for (const ReadCase& readCase : cases) {
        SCOPED_TRACE(readCase.name);
        log->clear();
        readCase.prepare();
        QFuture<BvcldAppConfiguration> future = service.getConfiguration();
        ASSERT_TRUE(future.isFinished());
        EXPECT_EQ(future.result(), readCase.expected);
        EXPECT_EQ(log->lines(), readCase.lines);
        if (!readCase.error.isEmpty()) {
            const kiosk::LogRecord* fallback = log->find(kFallback);
            ASSERT_NE(fallback, nullptr);
            ASSERT_TRUE(fallback->error.has_value());
            EXPECT_EQ(fallback->error->typeName, QStringLiteral("ConfigReaderException"));
            EXPECT_TRUE(fallback->error->text.startsWith(readCase.error)) << fallback->error->text.toStdString();
        }
    }
    // Every warning goes to the root logger, with no prefix; the rest carries "[config] ".
    for (const kiosk::LogRecord& record : log->records)
        EXPECT_EQ(record.message.startsWith(QStringLiteral("[config] ")), record.level != kiosk::LogLevel::warning);
}

TEST(BvcldConfigurationServiceTest, TheBinaryMarkerIsSixBytes)
{
    EXPECT_TRUE(BvcldConfigurationServiceMac::_isBinaryPlist("bplist"));
    EXPECT_TRUE(BvcldConfigurationServiceMac::_isBinaryPlist("bplist00"));
    EXPECT_FALSE(BvcldConfigurationServiceMac::_isBinaryPlist("bplis"));
    EXPECT_FALSE(BvcldConfigurationServiceMac::_isBinaryPlist("<?xml"));
}

TEST(BvcldConfigurationServiceTest, TheMockAnswersTheDefaultsAfterAZeroDelay)
{
    kiosk::MockAppConfigurationService service;
    QFuture<BvcldAppConfiguration> future = service.getConfiguration();
    EXPECT_FALSE(future.isFinished());
    ASSERT_TRUE(kiosktest::waitFor(future));
    EXPECT_EQ(future.result(), BvcldAppConfiguration());
}

// ---- Watching --------------------------------------------------------------------------------

struct Updates {
    QList<BvcldAppConfiguration> received;
    int done = 0;

    kiosk::StreamSubscription listen(kiosk::Stream<BvcldAppConfiguration> stream)
    {
        return stream.listen([this](const BvcldAppConfiguration& configuration) { received.append(configuration); },
                             {}, [this]() { ++done; });
    }
};

// Long enough for the watch to report anything it would.
void settle()
{
    bvtest::runEventLoop(300);
}

TEST(BvcldConfigurationServiceTest, ARewriteGivesExactlyOneUpdateAndAFileBesideItNone)
{
    writeSettings(xmlSettings({ { "kioskPort", 20021 } }));
    BvcldConfigurationServiceMac service;
    Updates updates;
    kiosk::StreamSubscription subscription = updates.listen(service.onUpdate());
    settle();
    EXPECT_TRUE(updates.received.isEmpty());

    // Written in place.
    writeSettings(xmlSettings({ { "kioskPort", 20022 } }));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !updates.received.isEmpty(); }));
    settle();
    ASSERT_EQ(updates.received.size(), 1);
    EXPECT_EQ(updates.received.at(0).kioskPort, 20022);

    // A new file beside it, and a change of it.
    ASSERT_TRUE(bvtest::writeFile(settingsFolder() + QStringLiteral("/other.plist"), "x"));
    ASSERT_TRUE(bvtest::writeFile(settingsFolder() + QStringLiteral("/other.plist"), "y"));
    settle();
    EXPECT_EQ(updates.received.size(), 1);

    // Replaced by a rename, as the daemon writes it: the new file is watched in turn.
    PListDocument document;
    document.insert(QStringLiteral("kioskPort"), 20023);
    ASSERT_TRUE(document.save(BvcldConfigurationServiceMac::settingsPath(), true));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return updates.received.size() == 2; }));
    writeSettings(xmlSettings({ { "kioskPort", 20024 } }));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return updates.received.size() == 3; }));
    settle();
    ASSERT_EQ(updates.received.size(), 3);
    EXPECT_EQ(updates.received.at(1).kioskPort, 20023);
    EXPECT_EQ(updates.received.at(2).kioskPort, 20024);

    // Cancelled: no more.
    subscription.cancel();
    settle();
    writeSettings(xmlSettings({ { "kioskPort", 20025 } }));
    settle();
    EXPECT_EQ(updates.received.size(), 3);
    EXPECT_EQ(updates.done, 0);
}

TEST(BvcldConfigurationServiceTest, EveryListenWatchesOnItsOwnAndARemovedFileGivesTheDefaults)
{
    writeSettings(xmlSettings({ { "kioskPort", 20021 } }));
    BvcldConfigurationServiceMac service;
    Updates first;
    Updates second;
    kiosk::StreamSubscription firstSubscription = first.listen(service.onUpdate());
    kiosk::StreamSubscription secondSubscription = second.listen(service.onUpdate());
    settle();

    firstSubscription.cancel();
    ASSERT_TRUE(QFile::remove(BvcldConfigurationServiceMac::settingsPath()));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return second.received.size() == 1; }));
    settle();
    EXPECT_EQ(second.received, QList<BvcldAppConfiguration> { BvcldAppConfiguration() });
    EXPECT_TRUE(first.received.isEmpty());

    // Back again.
    writeSettings(xmlSettings({ { "kioskPort", 20026 } }));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return second.received.size() == 2; }));
    EXPECT_EQ(second.received.at(1).kioskPort, 20026);
}

TEST(BvcldConfigurationServiceTest, AMissingFolderEndsTheStreamWithItsLine)
{
    ASSERT_TRUE(QDir(settingsFolder()).removeRecursively());
    const auto log = kiosktest::RecordedLog::attach();
    BvcldConfigurationServiceMac service;
    Updates updates;
    updates.listen(service.onUpdate());
    EXPECT_EQ(updates.done, 1);
    EXPECT_EQ(log->lines(),
              QStringList { QStringLiteral("FINEST config directory does not exist; not tracking config changes") });

    // The folder removed while watched: the watch ends the same way.
    writeSettings(xmlSettings({ { "kioskPort", 20021 } }));
    Updates watched;
    watched.listen(service.onUpdate());
    settle();
    ASSERT_TRUE(QDir(settingsFolder()).removeRecursively());
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return watched.done == 1; }));
    EXPECT_EQ(log->count(QStringLiteral("FINEST config directory does not exist; not tracking config changes")), 2);
}

} // namespace
