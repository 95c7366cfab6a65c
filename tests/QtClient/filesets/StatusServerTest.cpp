#include "QtClient/filesets/StatusServer.h"

#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/BrevaneVersion.h"
#include "core/foundation/Utilities.h"
#include "core/plist/PListDocument.h"
#include "core/system/ClientFingerprint.h"
#include "core/system/OSVersion.h"
#include "platform/PlatformRoot.h"
#include "tests/support/FakeTime.h"
#include "tests/support/TestEnvironment.h"

#include <QSettings>
#include <QStringList>

#include <atomic>
#include <iterator>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The running system as SystemVersion.plist under the test root names it; read afresh.
void useSystemVersion(const QString& productVersion)
{
    PListDocument version;
    version.insert("ProductVersion", productVersion);
    version.insert("ProductName", "macOS");
    ASSERT_TRUE(bvtest::writeFile(BV::Platform::path("/System/Library/CoreServices/SystemVersion.plist"),
                                  version.toData(true)));
    OSVersion::singleton_version.resetVersionAfterTests();
}

void useSettings(const QString& clientName, const QString& server)
{
    std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
    BV::PrefManager* settings = BV::BVSingleton<BV::PrefManager>::instance();
    settings->clientName = clientName;
    settings->server = server;
}

TEST(StatusServerTest, Progress)
{
    BV::StatusServer status;
    EXPECT_EQ(status.getProgressPercentage(), 0.0);
    status.progressCurrent = 5;
    status.setProgressMaximum(20);
    EXPECT_EQ(status.progressCurrent.load(), 5) << "the maximum leaves the current value";
    EXPECT_EQ(status.getProgressPercentage(), 0.25);
    status.stepCurrentProgressValue();
    EXPECT_EQ(status.progressCurrent.load(), 6);
    status.setMoreDescriptiveStatusText("Downloading the files of Office");
    EXPECT_EQ(status.getMoreDescriptiveStatusText(), "Downloading the files of Office");
    EXPECT_TRUE(status.clientLock.load());
    EXPECT_FALSE(status.loggedOnToServer.load());
}

TEST(StatusServerTest, LastSuccessfulConnectionSurvivesARestart)
{
    bvtest::FakeClock clock(QDateTime::fromSecsSinceEpoch(1'700'000'000));
    {
        BV::StatusServer status;
        EXPECT_EQ(status.lastSuccessfulConnection(), 0);
        EXPECT_EQ(status.lastConnectionAttempt(), 0);
        status.refreshLastSuccessfulConnection();
        EXPECT_EQ(status.lastConnectionAttempt(), 1'700'000'000);
    }
    EXPECT_EQ(BV::Utilities::localSettings(QSettings::UserScope, QString(), QString())
                  ->value(BV::StatusServer::kLastSuccessfulConnection)
                  .toULongLong(),
              1'700'000'000ull);
    BV::StatusServer restarted;
    EXPECT_EQ(restarted.lastSuccessfulConnection(), 1'700'000'000);
    EXPECT_EQ(restarted.lastConnectionAttempt(), 0);
}

TEST(StatusServerTest, StatusLineRotatesStartingWithTheDescriptiveText)
{
    BV::StatusServer status;
    status.setStatusText("Running...");
    status.setMoreDescriptiveStatusText("Waiting for the server");
    QStringList lines;
    for (int call = 0; call < 7; ++call)
        lines.append(status.getStatusText());
    EXPECT_EQ(lines, QStringList({ "Waiting for the server", "Running...", "Running...", "Waiting for the server",
                                   "Running...", "Running...", "Waiting for the server" }));
    EXPECT_EQ(status.toVariantMap().value("currentStatus"), "Running...") << "each map advances the rotation";
}

TEST(StatusServerTest, StatusMapHoldsItsEntriesWithTheirTypes)
{
    useSystemVersion("13.4.1");
    useSettings("lab-07", "mgmt.example.org");
    // 2^31 + 5 seconds: past 2038.
    bvtest::FakeClock clock(QDateTime::fromSecsSinceEpoch((qint64(1) << 31) + 5));
    BV::StatusServer status;
    status.refreshLastSuccessfulConnection();
    status.modelNumber = 41;
    status.setProgressMaximum(8);
    status.progressCurrent = 3;
    status.clientLock = false;
    status.setConnectedToServer(true);
    status.setFileName("Office.pkg");

    const QVariantMap map = status.toVariantMap();
    const std::pair<const char*, QMetaType::Type> entries[] = {
        { "modelNumber", QMetaType::Int },          { "revision", QMetaType::QString },
        { "versionNumber", QMetaType::UInt },       { "progressMax", QMetaType::Int },
        { "progressCurrent", QMetaType::Int },      { "macVersionNumber", QMetaType::UInt },
        { "clientLock", QMetaType::Bool },          { "currentBooster", QMetaType::Int },
        { "queueTotal", QMetaType::Int },           { "queueCurrent", QMetaType::Int },
        { "clientName", QMetaType::QString },       { "serverName", QMetaType::QString },
        { "currentStatus", QMetaType::QString },    { "fileName", QMetaType::QString },
        { "isArchived", QMetaType::Bool },          { "connectedToServer", QMetaType::Bool },
        { "updatesFound", QMetaType::Bool },        { "lastSuccessfulConnection", QMetaType::Int },
        { "lastConnectionAttempt", QMetaType::Int }, { "machineFingerprint", QMetaType::QString },
        { "platform", QMetaType::QString },         { "osType", QMetaType::QString },
        { "clientVersion", QMetaType::QString },
    };
    EXPECT_EQ(map.size(), int(std::size(entries)));
    for (const auto& [key, type] : entries) {
        ASSERT_TRUE(map.contains(key)) << key;
        EXPECT_EQ(map.value(key).typeId(), type) << key;
    }

    EXPECT_EQ(map.value("macVersionNumber").toUInt(), 13u * (1u << 24) + 4u * (1u << 16) + 1u);
    EXPECT_EQ(map.value("osType"), "OSX");
    EXPECT_TRUE(map.value("platform").toString().endsWith(" (13.4.1)")) << map.value("platform").toString().toStdString();
    EXPECT_EQ(map.value("lastSuccessfulConnection").toInt(), std::numeric_limits<qint32>::min() + 5);
    EXPECT_EQ(map.value("lastConnectionAttempt").toInt(), std::numeric_limits<qint32>::min() + 5);
    for (const char* key : { "currentBooster", "queueTotal", "queueCurrent" })
        EXPECT_EQ(map.value(key).toInt(), 0) << key;

    const BrevaneVersion version;
    EXPECT_EQ(map.value("versionNumber").toUInt(), version.toBCD(3));
    EXPECT_EQ(map.value("clientVersion"), version.toString(3));
    EXPECT_EQ(map.value("revision"), version.revision());
    EXPECT_EQ(map.value("modelNumber").toInt(), 41);
    EXPECT_EQ(map.value("progressMax").toInt(), 8);
    EXPECT_EQ(map.value("progressCurrent").toInt(), 3);
    EXPECT_FALSE(map.value("clientLock").toBool());
    EXPECT_TRUE(map.value("connectedToServer").toBool());
    EXPECT_FALSE(map.value("updatesFound").toBool());
    EXPECT_EQ(map.value("clientName"), "lab-07");
    EXPECT_EQ(map.value("serverName"), "mgmt.example.org");
    EXPECT_EQ(map.value("fileName"), "Office.pkg");
    EXPECT_EQ(map.value("machineFingerprint"),
              BV::BVSingleton<BV::ClientFingerprint>::instance()->getMachineFingerprint());
    EXPECT_FALSE(map.value("machineFingerprint").toString().isEmpty());

    // No catalog: the server connection's marks read as nothing.
    EXPECT_FALSE(map.value("isArchived").toBool());
    EXPECT_EQ(status.clientId(), ucgid_t(0));
}

TEST(StatusServerTest, PlatformFollowsTheSystemVersionFile)
{
    struct Case {
        const char* productVersion;
        quint32 macVersionNumber;
        const char* platformEnd;
    };
    // "10.16" is how the first releases after 10.15 name themselves.
    const Case cases[] = { { "14.5", 0x0E050000, " (14.5.0)" },
                           { "10.16.1", 0x0B010000, " (11.1.0)" },
                           { "12.7.4", 0x0C070004, " (12.7.4)" } };
    for (const Case& c : cases) {
        useSystemVersion(c.productVersion);
        BV::StatusServer status;
        const QVariantMap map = status.toVariantMap();
        EXPECT_EQ(map.value("macVersionNumber").toUInt(), c.macVersionNumber) << c.productVersion;
        EXPECT_TRUE(map.value("platform").toString().endsWith(c.platformEnd)) << map.value("platform").toString().toStdString();
        EXPECT_EQ(map.value("osType"), "OSX") << c.productVersion;
    }
}

TEST(StatusServerTest, SettersRacingTheMapGiveWholeMaps)
{
    useSystemVersion("14.5");
    useSettings("lab-07", "mgmt.example.org");
    BV::StatusServer status;
    // The first map fetches the fingerprint and the version once, as the daemon's start does.
    status.toVariantMap();

    const QStringList names { "first.pkg", "second.pkg with a longer name", "" };
    const QStringList texts { "Running...", "Downloading the files of a fileset with a long name", "" };
    std::atomic<bool> stop { false };
    std::atomic<int> badMaps { 0 };
    std::atomic<int> maps { 0 };
    std::vector<std::thread> threads;
    for (int writer = 0; writer < 2; ++writer) {
        threads.emplace_back([&, writer] {
            for (int i = 0; !stop.load(); ++i) {
                status.setFileName(names.at((i + writer) % names.size()));
                status.setStatusText(texts.at(i % texts.size()));
                status.setMoreDescriptiveStatusText(texts.at((i + 1) % texts.size()));
                status.setProgressMaximum(i);
                status.stepCurrentProgressValue();
                status.setLastModelNumber(i);
                status.refreshLastConnectionAttempt();
                status.setUpdatesFound(i % 2 == 0);
            }
        });
    }
    for (int reader = 0; reader < 2; ++reader) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                const QVariantMap map = status.toVariantMap();
                ++maps;
                if (map.size() != 23 || !names.contains(map.value("fileName").toString())
                    || !texts.contains(map.value("currentStatus").toString())
                    || map.value("osType") != QStringLiteral("OSX"))
                    ++badMaps;
            }
        });
    }
    threads[2].join();
    threads[3].join();
    stop = true;
    threads[0].join();
    threads[1].join();
    EXPECT_EQ(maps.load(), 4000);
    EXPECT_EQ(badMaps.load(), 0);
}

} // namespace
