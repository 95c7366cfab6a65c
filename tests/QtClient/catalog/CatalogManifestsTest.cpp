#include "QtClient/catalog/Catalog.h"

#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "core/foundation/BVSingleton.h"
#include "tests/QtClient/catalog/ScriptedManifestDownload.h"
#include "tests/support/FakeTime.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManifestWriter.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

namespace {

using BV::Catalog;
using BV::PathTool;
using namespace std::chrono_literals;

QString secondaryStatus()
{
    return BV::BVSingleton<BV::StatusServer>::instance()->getMoreDescriptiveStatusText();
}

QString dataFile(const QString& name)
{
    return PathTool::getBasePath().absoluteFilePath(name);
}

bool exists(const QString& name)
{
    return QFile::exists(dataFile(name));
}

void touch(const QString& name, const QByteArray& content = "x")
{
    ASSERT_TRUE(bvtest::writeFile(dataFile(name), content));
}

BV::FilterMatch match(quint32 smartFilterId, quint64 group)
{
    return { smartFilterId, 1'700'000'000, ucgid_t(group) };
}

class CatalogManifestsTest : public testing::Test {
protected:
    bvtest::FakeClock clock;
    Catalog catalog { false };
};

// ---- The exchange schedule ---------------------------------------------------------------------

TEST_F(CatalogManifestsTest, ScheduleBeforeTheFirstTickle)
{
    // Interval 120: every 10 s during the first 30 s, then once per interval.
    QList<int> exchanges;
    for (int elapsed = 0; elapsed <= 250; ++elapsed) {
        if (catalog.shouldAttemptServerConnection()) {
            exchanges.append(elapsed);
            EXPECT_EQ(secondaryStatus(), "Checking for new model version");
        }
        if (elapsed == 25) {
            EXPECT_EQ(secondaryStatus(), "Check for new model in 5 seconds");
        }
        if (elapsed == 35) {
            EXPECT_EQ(secondaryStatus(), "Check for new model in 85 seconds");
        }
        clock.advance(1s);
    }
    EXPECT_EQ(exchanges, (QList<int> { 0, 1, 10, 11, 20, 21, 120, 121, 240, 241 }));
}

TEST_F(CatalogManifestsTest, ScheduleAfterATickle)
{
    const qint64 tickle = clock.now().toSecsSinceEpoch();
    struct Case {
        bool connected;
        qint64 elapsed;
        bool exchange;
        const char* status;
    };
    const Case cases[] = {
        { true, 119, false, "Check for new model in 1 seconds" },
        { true, 120, false, "Check for new model in 120 seconds" },
        { true, 121, true, "Checking for new model version" },
        { true, 600, true, "Checking for new model version" },
        // Not connected: one tick per interval, whatever time has passed.
        { false, 0, true, "Checking for new model version" },
        { false, 1, true, "Checking for new model version" },
        { false, 2, false, "Check for new model in 118 seconds" },
        { false, 119, false, "Check for new model in 1 seconds" },
        { false, 241, true, "Checking for new model version" },
        { false, 242, false, "Check for new model in 118 seconds" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "connected " << c.connected << ", elapsed " << c.elapsed);
        catalog._connected = c.connected;
        catalog._lastTickleTime = tickle;
        clock.setNow(QDateTime::fromSecsSinceEpoch(tickle + c.elapsed));
        EXPECT_EQ(catalog.shouldAttemptServerConnection(), c.exchange);
        EXPECT_EQ(secondaryStatus(), c.status);
    }
}

// ---- The manifests of an exchange --------------------------------------------------------------

TEST_F(CatalogManifestsTest, SameModelWithoutSmartFilterChangeProcessesNothing)
{
    catalog._modelNumber = 17;
    catalog._connected = true;
    catalog.serverConnection()->setFilterMatches({ match(1, 13) });
    touch("BVEUM17");
    touch("ESF12M");
    touch("ESF13M");
    bvtest::LogCapture log;

    EXPECT_EQ(catalog.checkUserManifests(17, false), Catalog::ManifestCheck::NothingToProcess);
    EXPECT_TRUE(catalog._manifestPaths.isEmpty());
    EXPECT_TRUE(log.has("DEBUG", "No static or dynamic manifest to process, doing nothing"));
    // The purge ran.
    EXPECT_FALSE(exists("ESF12M"));
    EXPECT_TRUE(exists("ESF13M"));
    EXPECT_TRUE(exists("BVEUM17"));
}

// The exchange with scripted downloads: each writes a valid manifest of user 9 unless the
// script fails the path.
class ManifestExchangeTest : public CatalogManifestsTest {
protected:
    ManifestExchangeTest()
    {
        connection = new bvtest::ScriptedManifestDownload(&catalog);
        catalog._serverConnection = connection;
        catalog._userId = ucgid_t(9);
        catalog._connected = true;
        connection->download = [this](const QString& path) {
            if (failing.contains(QFileInfo(path).fileName()))
                return -32;
            return bvtest::ManifestWriter(17, 9).writeTo(path) ? 0 : 13;
        };
    }

    QString call(const QString& name, quint64 id, char kind) const
    {
        return QStringLiteral("%1 %2 %3 1").arg(dataFile(name)).arg(id).arg(QLatin1Char(kind));
    }

    bvtest::ScriptedManifestDownload* connection = nullptr;
    QStringList failing;
};

TEST_F(ManifestExchangeTest, SameModelAndMatchesFetchNothing)
{
    catalog._modelNumber = 17;
    EXPECT_EQ(catalog.checkUserManifests(17, false), Catalog::ManifestCheck::NothingToProcess);
    EXPECT_TRUE(connection->calls.isEmpty());
    EXPECT_TRUE(catalog._manifestPaths.isEmpty());
}

TEST_F(ManifestExchangeTest, ChangedMatchesFetchTheSmartFilterManifestsBesideTheKeptOne)
{
    catalog._modelNumber = 17;
    ASSERT_TRUE(bvtest::ManifestWriter(17, 9).writeTo(dataFile("BVEUM17")));
    catalog.serverConnection()->setFilterMatches({ match(1, 13), match(0, 14), match(2, 15) });

    EXPECT_EQ(catalog.checkUserManifests(17, true), Catalog::ManifestCheck::Process);
    EXPECT_EQ(connection->calls, QStringList({ call("ESF13M", 13, 'S'), call("ESF15M", 15, 'S') }));
    EXPECT_EQ(catalog._manifestPaths,
              (QList<QString> { dataFile("BVEUM17"), dataFile("ESF13M"), dataFile("ESF15M") }));
    EXPECT_FALSE(catalog._newUserManifestDownloaded);
    EXPECT_TRUE(catalog._connected);
}

TEST_F(ManifestExchangeTest, NewModelFetchesTheUserManifestThenTheSmartFilterManifests)
{
    catalog._modelNumber = 16;
    catalog.serverConnection()->setFilterMatches({ match(1, 13) });

    EXPECT_EQ(catalog.checkUserManifests(17, false), Catalog::ManifestCheck::Process);
    EXPECT_EQ(connection->calls, QStringList({ call("newUserManifest", 9, 'M'), call("ESF13M", 13, 'S') }));
    EXPECT_TRUE(catalog._newUserManifestDownloaded);
    // Processed, then kept under its model number.
    EXPECT_EQ(catalog._modelNumber, 17);
    EXPECT_TRUE(exists("BVEUM17"));
    EXPECT_FALSE(exists("newUserManifest"));
}

TEST_F(ManifestExchangeTest, AFailedUserManifestEndsTheExchange)
{
    catalog._modelNumber = 16;
    catalog._manifestPaths = { dataFile("BVEUM16") };
    catalog.serverConnection()->setFilterMatches({ match(1, 13) });
    touch("ESF12M");
    failing = QStringList { "newUserManifest" };
    bvtest::LogCapture log;

    EXPECT_EQ(catalog.checkUserManifests(17, true), Catalog::ManifestCheck::NoUserManifest);
    EXPECT_EQ(connection->calls, QStringList({ call("newUserManifest", 9, 'M') }));
    EXPECT_EQ(catalog._manifestPaths, (QList<QString> { dataFile("BVEUM16") }));
    EXPECT_FALSE(catalog._connected);
    EXPECT_TRUE(log.has("DEBUG", "Did not get user manifest from server, doing nothing"));
    EXPECT_TRUE(exists("ESF12M")); // the exchange ended before the purge
}

TEST_F(ManifestExchangeTest, DownloadsWithoutAUserIdOrWithAFailure)
{
    catalog.serverConnection()->setFilterMatches({ match(1, 13), match(2, 14), match(3, 15) });

    catalog._userId = ucgid_t(0);
    EXPECT_FALSE(catalog.downloadDynamicUserManifestFiles());
    EXPECT_TRUE(catalog._connected);
    EXPECT_FALSE(catalog.downloadUserManifestFile());
    EXPECT_FALSE(catalog._connected);
    EXPECT_TRUE(connection->calls.isEmpty());

    // The first failing smart-filter manifest stops the loop and disconnects.
    catalog._userId = ucgid_t(9);
    catalog._connected = true;
    failing = QStringList { "ESF14M" };
    EXPECT_FALSE(catalog.downloadDynamicUserManifestFiles());
    EXPECT_FALSE(catalog._connected);
    EXPECT_EQ(connection->calls, QStringList({ call("ESF13M", 13, 'S'), call("ESF14M", 14, 'S') }));

    // Without matches there is nothing to fetch.
    catalog.serverConnection()->setFilterMatches({});
    connection->calls.clear();
    EXPECT_TRUE(catalog.downloadDynamicUserManifestFiles());
    EXPECT_TRUE(connection->calls.isEmpty());
}

// ---- Smart-filter paths and the purge ----------------------------------------------------------

TEST_F(CatalogManifestsTest, SmartFilterPathsSkipNullIdentities)
{
    catalog.serverConnection()->setFilterMatches(
        { match(5, 4294967301ULL), match(0, 7), match(6, 0), match(8, 13) });
    bvtest::LogCapture log;

    EXPECT_EQ(catalog.manifestPathsForSmartFilters(), (QList<QString> { dataFile("ESF4294967301M"), dataFile("ESF13M") }));
    EXPECT_EQ(log.messagesOf("DEBUG").count("Server sent null identity, skipping"), 2);
}

TEST_F(CatalogManifestsTest, PurgeDeletesTheManifestsOfGroupsNoLongerMatched)
{
    catalog.serverConnection()->setFilterMatches({ match(1, 13), match(2, 4294967301ULL) });
    for (const char* name : { "ESF12M", "ESF13M", "ESFxM", "ESF4294967301M", "ESF", "BVEUM12" })
        touch(name);
    bvtest::LogCapture log;

    catalog.purgeUnusedSmartFilterManifests();
    EXPECT_FALSE(exists("ESF12M"));
    EXPECT_TRUE(exists("ESF13M"));
    EXPECT_TRUE(exists("ESFxM"));
    EXPECT_TRUE(exists("ESF4294967301M"));
    EXPECT_TRUE(exists("ESF"));
    EXPECT_TRUE(exists("BVEUM12"));
    EXPECT_TRUE(log.has("INFO", "client no longer matches to smart-filter 12, deleting it"));
    EXPECT_TRUE(log.has("TRACE", "client is still matched up with smart-filter for ucgID: 13"));
    EXPECT_TRUE(log.has("TRACE", "going to scan dir for old smart-filters: " + PathTool::getBasePath().absolutePath()));
}

TEST_F(CatalogManifestsTest, FilterMatchesChangedMark)
{
    BV::ServerConnection& connection = *catalog.serverConnection();
    EXPECT_TRUE(connection.filterMatchesChanged());  // raised from the start
    connection.clearFilterMatchesChanged();
    connection.setFilterMatches({});
    EXPECT_FALSE(connection.filterMatchesChanged());
    connection.setFilterMatches({ match(1, 13) });
    EXPECT_TRUE(connection.filterMatchesChanged());
    connection.clearFilterMatchesChanged();
    connection.setFilterMatches({ match(1, 13) });
    EXPECT_FALSE(connection.filterMatchesChanged());
    connection.setFilterMatches({ { 1, 1'700'000'001, ucgid_t(13) } });  // only the date differs
    EXPECT_TRUE(connection.filterMatchesChanged());
    EXPECT_EQ(connection.filterMatchKeyedByUCGID().keys(), (QList<ucgid_t> { ucgid_t(13) }));
}

// ---- Keeping and deleting ------------------------------------------------------------------------

TEST_F(CatalogManifestsTest, KeepingModel17RemovesModel15AndOlder)
{
    for (int model = 1; model <= 17; ++model)
        touch(QStringLiteral("BVEUM%1").arg(model), "old");
    for (const char* name : { "BVEUM99999999999", "BVEUMx", "BVEUM015", "BVEUM0", "BVIM3" })
        touch(name);
    bvtest::ManifestWriter writer(17, 4242);
    ASSERT_TRUE(writer.writeTo(PathTool::newUserManifestPath()));
    catalog._modelNumber = 17;
    catalog._manifestPaths = { PathTool::newUserManifestPath(), dataFile("ESF13M") };

    ASSERT_TRUE(catalog.keepNewUserManifest());
    EXPECT_FALSE(QFile::exists(PathTool::newUserManifestPath()));
    EXPECT_EQ(bvtest::readFile(dataFile("BVEUM17")), writer.bytes());
    EXPECT_EQ(catalog._manifestPaths, (QList<QString> { dataFile("BVEUM17"), dataFile("ESF13M") }));

    Catalog::deleteObsoleteUserManifests(catalog._modelNumber - 2);
    for (int model = 1; model <= 15; ++model)
        EXPECT_FALSE(exists(QStringLiteral("BVEUM%1").arg(model))) << model;
    for (const char* name : { "BVEUM16", "BVEUM17", "BVEUM99999999999", "BVEUMx", "BVEUM015", "BVEUM0", "BVIM3" })
        EXPECT_TRUE(exists(name)) << name;

    // The largest model number lists the folder once like any other.
    Catalog::deleteObsoleteUserManifests(2147483647);
    for (const char* name : { "BVEUM16", "BVEUM17" })
        EXPECT_FALSE(exists(name)) << name;
    for (const char* name : { "BVEUM99999999999", "BVEUMx", "BVEUM015", "BVEUM0", "BVIM3" })
        EXPECT_TRUE(exists(name)) << name;

    Catalog::deleteObsoleteImagingManifests(2147483647);
    EXPECT_FALSE(exists("BVIM3"));
    EXPECT_TRUE(exists("BVEUMx"));
}

TEST_F(CatalogManifestsTest, KeepingWithoutANewManifestChangesNothing)
{
    catalog._modelNumber = 17;
    catalog._manifestPaths = { PathTool::newUserManifestPath() };
    touch("BVEUM17", "kept");
    EXPECT_FALSE(catalog.keepNewUserManifest());
    EXPECT_EQ(bvtest::readFile(dataFile("BVEUM17")), "kept");
    EXPECT_EQ(catalog._manifestPaths, (QList<QString> { PathTool::newUserManifestPath() }));

    Catalog::deleteObsoleteUserManifests(0);
    Catalog::deleteObsoleteUserManifests(-5);
    EXPECT_TRUE(exists("BVEUM17"));
}

// ---- Loading -------------------------------------------------------------------------------------

TEST_F(CatalogManifestsTest, LoadingStopsAtTheFirstBadManifest)
{
    bvtest::ManifestWriter user(17, 4242);
    user.addEntry(500, 1, 5);
    bvtest::ManifestWriter smartFilter(17, 13);
    smartFilter.addEntry(600, 2, 6);
    ASSERT_TRUE(user.writeTo(dataFile("BVEUM17")));
    ASSERT_TRUE(smartFilter.writeTo(dataFile("ESF13M")));
    ASSERT_TRUE(smartFilter.writeTo(dataFile("cut"), smartFilter.bytes().size() - 1));
    bvtest::ManifestWriter noModel(17, 4242);
    noModel.manifest.clear_model_number();
    ASSERT_TRUE(noModel.writeTo(dataFile("noModel")));
    bvtest::ManifestWriter badEntry(17, 4242);
    badEntry.addEntry(700, 1, 7).clear_revision_id();  // a required field of a nested message
    ASSERT_TRUE(badEntry.writeTo(dataFile("badEntry")));
    bvtest::ManifestWriter overLong(17, 4242);
    QByteArray bytes = overLong.bytes();
    bytes[0] = '\x7f';  // a length far beyond the file
    touch("overLong", bytes);

    std::vector<std::pair<QString, gpb_client::UserManifest>> manifests;
    ASSERT_TRUE(Catalog::loadManifestFiles({ dataFile("BVEUM17"), dataFile("ESF13M") }, manifests));
    ASSERT_EQ(manifests.size(), 2u);
    EXPECT_EQ(manifests[0].first, dataFile("BVEUM17"));
    EXPECT_EQ(manifests[0].second.filesets(0).revision_id(), 500u);
    EXPECT_EQ(manifests[1].first, dataFile("ESF13M"));
    EXPECT_EQ(manifests[1].second.user_id(), 13u);

    for (const char* bad : { "cut", "noModel", "badEntry", "overLong" }) {
        SCOPED_TRACE(bad);
        manifests.clear();
        EXPECT_FALSE(Catalog::loadManifestFiles({ dataFile("BVEUM17"), dataFile(bad), dataFile("ESF13M") }, manifests));
        ASSERT_EQ(manifests.size(), 1u);
        EXPECT_EQ(manifests[0].first, dataFile("BVEUM17"));
    }
}

TEST_F(CatalogManifestsTest, LoadingAPathThatDoesNotOpen)
{
    bvtest::LogCapture log;
    gpb_client::UserManifest manifest;
    EXPECT_FALSE(Catalog::loadManifestFile(dataFile("missing"), manifest));
    EXPECT_TRUE(log.has("FATAL", "Cannot open manifest file for reading: " + dataFile("missing")));

    // A FIFO is refused at once instead of blocking the tick.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dataFile("fifo")).constData(), 0600), 0);
    EXPECT_FALSE(Catalog::loadManifestFile(dataFile("fifo"), manifest));
    EXPECT_TRUE(log.has("FATAL", "Cannot open manifest file for reading: " + dataFile("fifo")));
}

} // namespace
