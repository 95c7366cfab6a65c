// The download action of the catalog: the free-space check, the deferred inventory, the
// dependencies and the statuses the server records.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/filesets/StatusServer.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/foundation/BVSingleton.h"
#include "tests/QtClient/catalog/CatalogActionFixture.h"

#include <QFileInfo>

#include <limits>

#include <gtest/gtest.h>

namespace {

using BV::ActionDependency;
using bvtest::CatalogActionTest;

constexpr qint64 kMargin = 5'368'709'120;

class CatalogDownloads : public CatalogActionTest {
protected:
    // A revision of that many files of that many bytes each.
    QSharedPointer<BV::FilesetContainer> sized(quint32 revisionId, qint64 bytes, FilesetStatusValue status = 2,
                                               int count = 1)
    {
        QList<bvtest::ContainerFile> files;
        for (int i = 0; i < count; ++i) {
            bvtest::ContainerFile file
                = bvtest::containerFile(revisionId * 10 + quint32(i) * 100000, bvtest::kAppsFolder,
                                        i == 0 ? QStringLiteral("f") : QStringLiteral("f%1").arg(i));
            file.dataSize = bytes;
            files.append(file);
        }
        return revision(revisionId, revisionId + 1000, status, files);
    }

    BV::ActionPointer download(quint32 revisionId, QList<ActionDependency> dependencies = {}, quint32 association = 0)
    {
        return bvtest::makeAction(0, BV::downloadFiles, revisionId, kVersion, revisionId + 1000,
                                  std::move(dependencies), {}, association);
    }

    static ActionDependency dependency(quint32 revisionId) { return { revisionId, kVersion, revisionId + 1000 }; }
};

TEST_F(CatalogDownloads, FilesFetchedReportDownloadingThenDownloaded)
{
    auto c = sized(11, 100);
    c->setAssociationId(77);
    EXPECT_EQ(catalog.processDownloadFilesAction(download(11)), 0);
    EXPECT_EQ(connection->revisionsDownloaded, (QList<uint> { 11 }));
    EXPECT_EQ(statusesSent(11), (QList<int> { 2, 3 }));
    EXPECT_EQ(c->status(), 3);
    const auto sent = transport.sent<gpb_client::FilesetStatus>(BV::BR_SERVER_SEND_FS_STATUS);
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.last().trigger_association_id(), 77u);
    EXPECT_TRUE(QFileInfo::exists(BV::PathTool::catalogFilePath()));
    EXPECT_EQ(catalog._completedDownloads, 1u);
    EXPECT_EQ(catalog._totalDownloads, 1u);
}

TEST_F(CatalogDownloads, FreeSpaceBelowMarginPlusSizeIsDiskFull)
{
    struct Row {
        qint64 bytes;
        bool https;
        qint64 free;
        int result;
        int files = 1;
        // The size logged, when it is not the bytes of the files (doubled for HTTPS).
        qint64 logged = 0;
    };
    constexpr qint64 kFork = qint64(1) << 50;
    constexpr qint64 kLargest = std::numeric_limits<qint64>::max();
    // Available is free - margin: 380 bytes here. A sum, or its double, past the largest number
    // counts as more than any free space.
    const Row rows[] = {
        { 1000, false, kMargin + 380, 9 },
        { 300, true, kMargin + 380, 9 },
        { 380, false, kMargin + 380, 0 },
        { 190, true, kMargin + 380, 0 },
        { 1, false, kMargin - 5, 9 },
        { kFork, false, kMargin + 380, 9, 8193, kLargest },
        { kFork, true, kMargin + 380, 9, 4097, kLargest },
    };
    quint32 revisionId = 20;
    for (const Row& row : rows) {
        ++revisionId;
        SCOPED_TRACE(revisionId);
        gpb_server::FeatureFlags flags;
        flags.set_is_http_filesets_enabled(row.https);
        connection->setFeatureFlags(flags);
        setFreeSpaceOnRootVolumeForTests(row.free);
        auto c = sized(revisionId, row.bytes, 2, row.files);
        EXPECT_EQ(catalog.actionDownloadFilesetFiles(revisionId, kVersion), row.result);
        EXPECT_EQ(connection->revisionsDownloaded.contains(revisionId), row.result == 0);
        const qint64 needed = row.logged != 0 ? row.logged : row.https ? 2 * row.bytes : row.bytes;
        EXPECT_EQ(log.has("FATAL", QStringLiteral("Error! Downloading %1 failed, disk full! Fileset Size: %2, Free Space "
                                                  "on root disk: %3, Free Space Margin %4")
                                       .arg(c->getNameOrIdOrBoth(true))
                                       .arg(needed)
                                       .arg(row.free)
                                       .arg(kMargin)),
                  row.result == 9);
    }
    EXPECT_EQ(BV::BVSingleton<BV::StatusServer>::instance()->getCurrentStatusText(),
              QStringLiteral("No space left on device...Cannot download new Filesets."));
}

TEST_F(CatalogDownloads, RevisionOnlyInTheDeferredInventoryMovesBackAndIsReportedOnly)
{
    auto c = sized(31, 10, -5);
    catalog._inventory.remove(31);
    catalog._deferredInventory.insert(31, c);

    EXPECT_EQ(catalog.processDownloadFilesAction(download(31)), 0);
    EXPECT_TRUE(catalog._inventory.contains(31));
    EXPECT_FALSE(catalog._deferredInventory.contains(31));
    EXPECT_EQ(statusesSent(31), (QList<int> { 2 }));
    EXPECT_EQ(c->status(), -5);
    EXPECT_TRUE(log.has("DEBUG", "Fileset Container for Fileset Revision ID: 31 has been moved from deferred "
                                 "inventory to inventory"));
}

TEST_F(CatalogDownloads, FilesWaitingForABoosterAreAlsoDeferred)
{
    auto c = sized(32, 10);
    connection->revisionResults.insert(32, -5);
    EXPECT_EQ(catalog.processDownloadFilesAction(download(32)), -5);
    EXPECT_EQ(catalog._inventory.value(32), c);
    EXPECT_EQ(catalog._deferredInventory.value(32), c);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Fileset Container for %1 has been moved from inventory to deferred "
                                               "inventory")
                                    .arg(c->getNameOrIdOrBoth(true))));
    EXPECT_EQ(statusesSent(32), (QList<int> { 2 }));
}

TEST_F(CatalogDownloads, ARevisionThatWaitedAndArrivedIsInOneInventory)
{
    auto c = sized(33, 10);
    connection->revisionResults.insert(33, -5);
    EXPECT_EQ(catalog.processDownloadFilesAction(download(33)), -5);
    ASSERT_TRUE(catalog.saveCatalog());
    {
        // Read back while waiting: one container in both maps.
        BV::Catalog read(false);
        ASSERT_TRUE(read._inventory.contains(33));
        EXPECT_EQ(read._deferredInventory.value(33), read._inventory.value(33));
    }

    connection->revisionResults.insert(33, 0);
    EXPECT_EQ(catalog.processDownloadFilesAction(download(33)), 0);
    EXPECT_EQ(catalog._inventory.value(33), c);
    EXPECT_FALSE(catalog._deferredInventory.contains(33));
    ASSERT_TRUE(catalog.saveCatalog());
    BV::Catalog read(false);
    EXPECT_TRUE(read._inventory.contains(33));
    EXPECT_FALSE(read._deferredInventory.contains(33));
}

TEST_F(CatalogDownloads, NothingToFetchForTheRevisionItselfStillFetchesItsDependencies)
{
    struct Row {
        PListDocument properties;
        FilesetStatusValue status;
        int result;
    };
    const Row rows[] = {
        { bvtest::propertiesWith({ { filesetSubTypeKey, 22 } }), 2, 0 },  // profile
        { bvtest::propertiesWith({ { filesetSubTypeKey, 40 } }), 2, 0 },  // MDM OS update
        { bvtest::propertiesWith({ { filesetSubTypeKey, 46 } }), 2, 0 },  // DDM configuration
        { bvtest::propertiesWith({ { filesetSubTypeKey, 47 } }), 2, 0 },  // DDM asset
        { {}, 210, 210 },                                                 // skipped by requirements
    };
    quint32 revisionId = 40;
    for (const Row& row : rows) {
        revisionId += 2;
        SCOPED_TRACE(revisionId);
        auto c = revision(revisionId, revisionId + 1000, row.status, {}, row.properties);
        sized(revisionId + 1, 10);
        const auto action = download(revisionId, { dependency(revisionId + 1) });
        EXPECT_EQ(catalog.processDownloadFilesAction(action), row.result);
        EXPECT_EQ(connection->revisionsDownloaded.last(), revisionId + 1);
        EXPECT_FALSE(connection->revisionsDownloaded.contains(revisionId));
        EXPECT_TRUE(action->dependencies.isEmpty());
        EXPECT_EQ(statusesSent(revisionId + 1).last(), 3);
    }
    EXPECT_TRUE(log.has("INFO", QStringLiteral("%1 can ignore the download")
                                    .arg(catalog._inventory.value(42)->getNameOrIdOrBoth(true))));
}

TEST_F(CatalogDownloads, ActiveDependencyIsNotFetchedButReportedDownloaded)
{
    sized(51, 10);
    auto active = bareRevision(52, 1052, 4);
    EXPECT_EQ(catalog.processDownloadFilesAction(download(51, { dependency(52) })), 0);
    EXPECT_EQ(connection->revisionsDownloaded, (QList<uint> { 51 }));
    EXPECT_EQ(statusesSent(52), (QList<int> { 3 }));
    EXPECT_EQ(active->status(), 3);
    EXPECT_TRUE(log.has("DEBUG", "Download of dependency fileset ID 1052, revision ID 52, version 1 is not necessary."));
}

TEST_F(CatalogDownloads, FailedDependencyStopsTheLoopAndTheActionKeepsItsDependencies)
{
    sized(61, 10);
    sized(62, 10);
    sized(63, 10);
    sized(64, 10);
    connection->revisionResults.insert(63, -32);
    const auto action = download(61, { dependency(62), dependency(63), dependency(64) }, 5);
    ASSERT_FALSE(QFileInfo::exists(BV::PathTool::catalogFilePath()));

    EXPECT_EQ(catalog.processDownloadFilesAction(action), 130);
    EXPECT_EQ(connection->revisionsDownloaded, (QList<uint> { 62, 63 }));
    EXPECT_EQ(statusesSent(62), (QList<int> { 3 }));
    EXPECT_EQ(statusesSent(63), (QList<int> { -32 }));
    EXPECT_EQ(statusesSent(61), (QList<int> { 2, 130 }));
    EXPECT_EQ(catalog._inventory.value(61)->status(), 130);
    EXPECT_TRUE(QFileInfo::exists(BV::PathTool::catalogFilePath()));
    EXPECT_EQ(action->dependencies.size(), 3);
    EXPECT_TRUE(log.has("WARN", "... Downloading dependency fileset ID 1063, revision ID 63, version 1 failed (error -32)"));

    // The retry walks them again; the one already fetched counts as not necessary.
    connection->revisionResults.clear();
    catalog._inventory.value(61)->setStatus(2);
    EXPECT_EQ(catalog.processDownloadFilesAction(action), 0);
    EXPECT_EQ(connection->revisionsDownloaded, (QList<uint> { 62, 63, 63, 64, 61 }));
    EXPECT_TRUE(action->dependencies.isEmpty());
}

// A transfer put off between its tries, of the revision or of a dependency: the action waits for
// a booster's time without a status of its own, so the server keeps hearing "Downloading" for
// the revision and nothing for the dependency, and the action keeps its dependencies.
TEST_F(CatalogDownloads, ATransferPutOffBetweenItsTriesWaitsWithoutAStatus)
{
    for (const quint32 putOff : { 81u, 82u }) {
        SCOPED_TRACE(putOff);
        const quint32 own = putOff == 81u ? 81u : 83u;
        sized(own, 10);
        sized(82, 10);
        connection->revisionResults.insert(putOff, -5);
        connection->putOff = { putOff };
        const auto action = download(own, putOff == 82u ? QList<ActionDependency> { dependency(82) }
                                                        : QList<ActionDependency> {});
        const qsizetype before = transport.sent<gpb_client::FilesetStatus>(BV::BR_SERVER_SEND_FS_STATUS).size();

        EXPECT_EQ(catalog.processDownloadFilesAction(action), -5);
        QList<quint32> errors;
        catalog.processActionErrorCode(errors, action, -5);
        EXPECT_TRUE(action->delayed);
        EXPECT_GT(action->time, 0u);
        EXPECT_EQ(action->dependencies.size(), putOff == 82u ? 1 : 0);
        EXPECT_EQ(statusesSent(own).last(), 2);
        EXPECT_FALSE(statusesSent(own).contains(-5));
        EXPECT_FALSE(statusesSent(own).contains(130));
        EXPECT_EQ(transport.sent<gpb_client::FilesetStatus>(BV::BR_SERVER_SEND_FS_STATUS).size(), before + 1);
        EXPECT_EQ(catalog._inventory.value(own)->status(), 2);
        EXPECT_FALSE(log.text().contains("failed with error -5"));
        EXPECT_FALSE(log.text().contains("failed (error -5)"));
        EXPECT_NE(BV::BVSingleton<BV::StatusServer>::instance()->getMoreDescriptiveStatusText(),
                  QStringLiteral("Waiting for Booster - %1").arg(action->filesetDescription()));
        connection->revisionResults.clear();
    }
}

TEST_F(CatalogDownloads, RevisionInNoInventory)
{
    EXPECT_EQ(catalog.processDownloadFilesAction(download(71)), -2);
    EXPECT_EQ(catalog.actionDownloadFilesetFiles(71, kVersion), 11);
    // A status that allows no download yet.
    bareRevision(72, 1072, 11);
    EXPECT_EQ(catalog.processDownloadFilesAction(download(72)), -2);
    EXPECT_TRUE(transport.requests.isEmpty());
}

TEST_F(CatalogDownloads, RemoveFromInventoriesErasesEveryStore)
{
    auto c = bareRevision(81, 1081, 3);
    catalog._failedRequirementsInventory.insert(81, c);
    catalog._deferredInventory.insert(81, c);
    catalog.removeFromInventories(81);
    catalog.removeFromInventories(82);
    EXPECT_FALSE(catalog._inventory.contains(81));
    EXPECT_FALSE(catalog._failedRequirementsInventory.contains(81));
    EXPECT_FALSE(catalog._deferredInventory.contains(81));
}

} // namespace
