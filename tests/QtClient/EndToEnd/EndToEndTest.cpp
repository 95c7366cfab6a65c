// The catalog with its real server connection against the fake management server: logon,
// tickle, identities, restrictions, the user manifest, the container file, the files and the
// status uploads, from an empty data folder to an active revision.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/catalog/ProcessingSteps.h"
#include "QtClient/daemon/MainController.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/inventory/GeoLocationScanner.h"
#include "QtClient/settings/PrefManager.h"
#include "core/filesystem/CRC32.h"
#include "core/foundation/BVSingleton.h"
#include "core/system/ProcessGuard.h"
#include "core/transport/RequestCodes.h"

#include "tests/QtClient/connection/RequestPathFixture.h"
#include "tests/support/DemonstrationFileset.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LoginRecords.h"


#include <QFileInfo>
#include <QMap>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>

namespace {

using Fileset = bvtest::DemonstrationFileset;

// The main controller's processing interval, and ticks enough for the exchange, the actions'
// start delay and every action, with room to spare.
constexpr auto kTickInterval = std::chrono::seconds(2);
constexpr int kMaxTicks = 1800;

mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class EndToEnd : public bvtest::RequestPathTest {
protected:
    void SetUp() override
    {
        RequestPathTest::SetUp();
        setFreeSpaceOnRootVolumeForTests(qint64(1) << 50);
        // No session program answers for the position: the geolocation scan gives up soon.
        GeoLocationScanner::setPositionWaitForTesting(300);
        prefs->clientName = QStringLiteral("e2e-client");
        ASSERT_TRUE(prefs->writeConfig());

        bvtest::serveDemonstrationFileset(server);
    }

    void TearDown() override { setFreeSpaceOnRootVolumeForTests(std::nullopt); }

    static QString target(const QString& relative) { return BV::FilesetContainer::getRootPath() + relative; }

    // Ticks until the first installation pass completes, then a few more that find nothing.
    void installTheDemonstrationFileset() { tickUntilCompleted(1); }

    // Ticks until that many installation passes have completed, then a few more.
    void tickUntilCompleted(int count)
    {
        int ticks = 0;
        for (; completions() < count && ticks < kMaxTicks; ++ticks)
            tick();
        ASSERT_EQ(completions(), count) << "after " << ticks << " ticks; the log:\n" << logWithoutWaits();
        for (int more = 0; more < 3; ++more)
            tick();
    }

    int completions() const
    {
        return int(log.messagesOf(QStringLiteral("INFO")).count(QStringLiteral("Installation(s) Completed.")));
    }

    // What the log holds but the passes that wait for an action's time.
    std::string logWithoutWaits() const
    {
        QStringList lines;
        for (const QString& message : log.messages()) {
            if (!message.contains(QLatin1String("Processing: ")) && !message.contains(QLatin1String("Still waiting"))
                && !message.contains(QLatin1String("processWorkList")))
                lines.append(message);
        }
        return lines.join(QLatin1Char('\n')).right(30000).toStdString();
    }

    // One tick of the main controller's processing timer.
    void tick()
    {
        clock.advance(kTickInterval);
        controller->handleProcessing();
    }

    // Made as the daemon makes them: the catalog first (the process-wide one), then the main
    // controller, whose set-up initialises the server connection.
    void startDaemon()
    {
        ASSERT_TRUE(bvtest::useLoginRecords({}));
        catalog = std::make_unique<BV::Catalog>(false);
        ASSERT_TRUE(BV::BVSingleton<BV::Catalog>::setTestInstance(catalog.get()));
        ASSERT_EQ(BV::ProcessingSteps::registered(), catalog.get());
        controller = std::make_unique<BV::MainController>();
        controller->setup(nullptr);
    }

    bvtest::FakeClock clock;
    std::unique_ptr<BV::Catalog> catalog;
    std::unique_ptr<BV::MainController> controller;
};

TEST_F(EndToEnd, AnEmptyClientInstallsTheRevisionOfItsManifest)
{
    startDaemon();
    installTheDemonstrationFileset();
    controller.reset();

    EXPECT_EQ(bvtest::readFile(target(Fileset::topPath())), Fileset::topData());
    EXPECT_EQ(bvtest::readFile(target(Fileset::nestedPath())), Fileset::nestedData());
    EXPECT_EQ(modeOf(target(Fileset::topPath())), Fileset::kTopMode);
    EXPECT_EQ(modeOf(target(Fileset::nestedPath())), Fileset::kNestedMode);

    const QList<int> statuses = bvtest::demonstrationStatuses(server);
    QList<int> firstReports;
    for (const int status : statuses) {
        if (!firstReports.contains(status))
            firstReports.append(status);
    }
    EXPECT_EQ(firstReports, QList<int>({ 1024, 2, 3, 21, 4 })) << "every upload: " << ::testing::PrintToString(statuses);
    EXPECT_EQ(statuses.count(4), 1);
    EXPECT_EQ(completions(), 1);
    for (const quint32 code : { BV::BR_SERVER_LOGON_2, BV::BR_SERVER_SEND_TICKLE, BV::BR_SERVER_SEND_IDENTITY,
                                BV::BR_SERVER_GET_RESTRICTIONS, BV::BR_SERVER_SEND_FULL_STATUS_2 })
        EXPECT_GE(server.requestCount(code), 1) << "request code " << code;

    const QSharedPointer<BV::FilesetContainer> installed = catalog->inventoryFileset(Fileset::kRevision);
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->version(), Fileset::kVersion);
    EXPECT_EQ(installed->status(), 4);
    EXPECT_TRUE(installed->activeFlag());

    // A catalog built on the same data folder reads the same inventory.
    BV::Catalog reloaded(false);
    const QSharedPointer<BV::FilesetContainer> read = reloaded.inventoryFileset(Fileset::kRevision);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->catalogKey(), Fileset::kRevision);
    EXPECT_EQ(read->version(), Fileset::kVersion);
    EXPECT_EQ(read->filesetId(), Fileset::kFilesetId);
    EXPECT_EQ(read->status(), 4);
    EXPECT_TRUE(read->activeFlag());
}

// The file ids asked for by each "dLAF" request.
std::vector<std::vector<quint32>> fetchedFiles(const bvtest::FakeManagementServer& server)
{
    std::vector<std::vector<quint32>> requests;
    for (const bvtest::FakeManagementServer::Request& request : server.requests()) {
        if (request.record.requestType != BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES)
            continue;
        std::vector<quint32> ids;
        for (const BV::ServerWorkItemNetwork& entry : bvtest::FakeManagementServer::entriesOf(request))
            ids.push_back(entry.fileNum);
        requests.push_back(ids);
    }
    return requests;
}

TEST_F(EndToEnd, ARequestedVerificationHealsTheDamagedFiles)
{
    startDaemon();
    installTheDemonstrationFileset();
    const QList<int> earlier = bvtest::demonstrationStatuses(server);
    const std::size_t fetchesBefore = fetchedFiles(server).size();

    const QString top = target(Fileset::topPath());
    const QString nested = target(Fileset::nestedPath());
    const QString apps = target(QStringLiteral("Apps"));
    QByteArray other = Fileset::topData();
    other.fill('x', other.size() - 1);
    ASSERT_TRUE(bvtest::writeFile(top, other));
    ASSERT_TRUE(QFile::remove(nested));
    ASSERT_EQ(::chmod(QFile::encodeName(apps).constData(), 0700), 0);

    BV::PrefManager* settings = BV::BVSingleton<BV::PrefManager>::instance();
    settings->verifyRequested = true;
    tick();
    // The express inventory scanners run first; their end continues the verification.
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !settings->verifyRequested.load(); })) << logWithoutWaits();
    controller.reset();

    const auto crcOf = [](const QByteArray& bytes) { return BV::CRC32().accumulateDataToCRC32(bytes); };
    EXPECT_EQ(crcOf(bvtest::readFile(top)), crcOf(Fileset::topData()));
    EXPECT_EQ(crcOf(bvtest::readFile(nested)), crcOf(Fileset::nestedData()));
    EXPECT_EQ(modeOf(top), Fileset::kTopMode);
    EXPECT_EQ(modeOf(nested), Fileset::kNestedMode);
    // A folder that exists keeps the access it has; only missing folders are made again.
    EXPECT_EQ(modeOf(apps), 0700u);

    const std::vector<std::vector<quint32>> fetches = fetchedFiles(server);
    ASSERT_EQ(fetches.size(), fetchesBefore + 1) << logWithoutWaits();
    EXPECT_EQ(fetches.back(), (std::vector<quint32> { 1, 2 }));
    const QList<int> statuses = bvtest::demonstrationStatuses(server);
    for (const int status : statuses.mid(earlier.size()))
        EXPECT_TRUE(earlier.contains(status)) << "status " << status << " after " << ::testing::PrintToString(earlier);
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.last(), 4) << "the server holds the status the revision is in: "
                                  << ::testing::PrintToString(statuses);
    EXPECT_EQ(catalog->inventoryFileset(Fileset::kRevision)->status(), 4);
}

TEST_F(EndToEnd, ARevisionTheServerWithdrawsIsMadePassiveThenDeleted)
{
    startDaemon();
    int ticks = 0;
    while (completions() == 0 && ticks < kMaxTicks) {
        tick();
        ++ticks;
    }
    ASSERT_EQ(completions(), 1) << "after " << ticks << " ticks; the log:\n" << logWithoutWaits();
    ASSERT_EQ(bvtest::readFile(target(Fileset::topPath())), Fileset::topData());

    bvtest::withdrawDemonstrationFileset(server);
    const QString container = BV::PathTool::getFilesetContainerPathFor(Fileset::kRevision, Fileset::kVersion);
    for (ticks = 0; completions() < 2 && ticks < kMaxTicks; ++ticks)
        tick();
    ASSERT_EQ(completions(), 2) << "after " << ticks << " more ticks; the log:\n" << logWithoutWaits();
    for (int more = 0; more < 3; ++more)
        tick();
    controller.reset();

    EXPECT_FALSE(QFileInfo::exists(target(Fileset::topPath())));
    EXPECT_FALSE(QFileInfo::exists(target(Fileset::nestedPath())));
    EXPECT_FALSE(QFileInfo::exists(target(QStringLiteral("Apps")))) << "the empty folder of the fileset goes too";
    for (const quint32 fileId : { 1u, 2u })
        EXPECT_FALSE(QFileInfo::exists(BV::PathTool::getPassivePathForFile(fileId))) << fileId;
    EXPECT_FALSE(QFileInfo::exists(container));
    EXPECT_FALSE(catalog->inventoryFileset(Fileset::kRevision));

    const QList<int> statuses = bvtest::demonstrationStatuses(server);
    const qsizetype installed = statuses.indexOf(4);
    const qsizetype passive = statuses.indexOf(5);
    ASSERT_GE(installed, 0) << ::testing::PrintToString(statuses);
    EXPECT_GT(passive, installed) << ::testing::PrintToString(statuses);
    EXPECT_GT(statuses.indexOf(6), passive) << ::testing::PrintToString(statuses);

    BV::Catalog reloaded(false);
    EXPECT_FALSE(reloaded.inventoryFileset(Fileset::kRevision));
}

TEST_F(EndToEnd, TheNextVersionOfAnInstalledRevisionIsUpdatedInPlace)
{
    startDaemon();
    installTheDemonstrationFileset();
    const std::size_t fetchesBefore = fetchedFiles(server).size();
    const qsizetype statusesBefore = bvtest::demonstrationStatuses(server).size();

    bvtest::updateDemonstrationFileset(server);
    ASSERT_NO_FATAL_FAILURE(tickUntilCompleted(2));
    controller.reset();

    EXPECT_EQ(bvtest::readFile(target(Fileset::topPath())), Fileset::changedTopData());
    EXPECT_EQ(modeOf(target(Fileset::topPath())), Fileset::kTopMode);
    EXPECT_EQ(bvtest::readFile(target(Fileset::addedPath())), Fileset::addedData());
    EXPECT_EQ(modeOf(target(Fileset::addedPath())), Fileset::kAddedMode);
    EXPECT_FALSE(QFileInfo::exists(target(Fileset::nestedPath())));
    EXPECT_FALSE(QFileInfo::exists(BV::PathTool::getPassivePathForFile(Fileset::kNestedFile)));

    // The added file with the new files, the changed one by the verification that follows.
    std::vector<quint32> fetched;
    const std::vector<std::vector<quint32>> fetches = fetchedFiles(server);
    for (std::size_t index = fetchesBefore; index < fetches.size(); ++index)
        fetched.insert(fetched.end(), fetches[index].begin(), fetches[index].end());
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, (std::vector<quint32> { Fileset::kTopFile, Fileset::kAddedFile })) << logWithoutWaits();

    const QList<std::pair<quint32, int>> statuses = bvtest::demonstrationVersionStatuses(server);
    ASSERT_GT(statuses.size(), statusesBefore);
    for (qsizetype index = 0; index < statusesBefore; ++index)
        EXPECT_EQ(statuses[index].first, Fileset::kVersion);
    EXPECT_TRUE(statuses.mid(statusesBefore).contains(std::make_pair(Fileset::kNextVersion, 4)))
        << ::testing::PrintToString(statuses);
    EXPECT_EQ(statuses.last(), std::make_pair(Fileset::kNextVersion, 4))
        << "the server holds the status the revision is in: " << ::testing::PrintToString(statuses);

    const QSharedPointer<BV::FilesetContainer> updated = catalog->inventoryFileset(Fileset::kRevision);
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->version(), Fileset::kNextVersion);
    EXPECT_EQ(updated->status(), 4);
    EXPECT_FALSE(QFileInfo::exists(BV::PathTool::getFilesetContainerPathFor(Fileset::kRevision, Fileset::kVersion)));

    BV::Catalog reloaded(false);
    const QSharedPointer<BV::FilesetContainer> read = reloaded.inventoryFileset(Fileset::kRevision);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->version(), Fileset::kNextVersion);
    EXPECT_EQ(read->status(), 4);
}

TEST_F(EndToEnd, AReinstallRequestOfTheTickleInstallsTheRevisionAndItsDependencyAgain)
{
    bvtest::serveDemonstrationFilesetWithDependency(server);
    startDaemon();
    installTheDemonstrationFileset();
    const QList<quint32> revisions { Fileset::kRevision, Fileset::kDependencyRevision };
    QMap<quint32, qsizetype> before;
    for (const quint32 revisionId : revisions) {
        const QList<int> statuses = bvtest::demonstrationStatuses(server, revisionId);
        ASSERT_EQ(statuses.count(4), 1) << revisionId << ": " << ::testing::PrintToString(statuses);
        before.insert(revisionId, statuses.size());
    }
    EXPECT_EQ(bvtest::readFile(target(Fileset::dependencyPath())), Fileset::dependencyData());
    const std::size_t fetchesBefore = fetchedFiles(server).size();
    ASSERT_TRUE(QFile::remove(target(Fileset::dependencyPath())));

    bvtest::requestDemonstrationReinstall(server);
    ASSERT_NO_FATAL_FAILURE(tickUntilCompleted(2));
    controller.reset();

    for (const quint32 revisionId : revisions) {
        SCOPED_TRACE(revisionId);
        const QList<int> again = bvtest::demonstrationStatuses(server, revisionId).mid(before.value(revisionId));
        QList<int> firstReports;
        for (const int status : again) {
            if (!firstReports.contains(status))
                firstReports.append(status);
        }
        EXPECT_EQ(firstReports, QList<int>({ 1024, 2, 3, 21, 4 })) << ::testing::PrintToString(again);
        EXPECT_EQ(again.count(4), 1) << ::testing::PrintToString(again);
        EXPECT_EQ(catalog->_filesetReinstallCounters.value(revisionId), 1u);
        const QSharedPointer<BV::FilesetContainer> installed = catalog->inventoryFileset(revisionId);
        ASSERT_TRUE(installed);
        EXPECT_EQ(installed->status(), 4);
        EXPECT_TRUE(installed->activeFlag());
    }
    EXPECT_GT(fetchedFiles(server).size(), fetchesBefore) << "the files are downloaded again";
    EXPECT_EQ(bvtest::readFile(target(Fileset::dependencyPath())), Fileset::dependencyData())
        << "the dependency's removed file is back";
    EXPECT_EQ(bvtest::readFile(target(Fileset::topPath())), Fileset::topData());
    EXPECT_TRUE(catalog->_reactivationRequests.isEmpty());
}

} // namespace
