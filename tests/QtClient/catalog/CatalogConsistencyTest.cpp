// The consistency checks of the verification cycle: uncovered downloading and activating
// revisions leave the inventory, download entries that cannot run leave the worklist.

#include "QtClient/catalog/Catalog.h"
#include "tests/QtClient/catalog/CatalogFixtures.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using BV::ActionType;
using BV::Catalog;

const QString kNoDownload = QStringLiteral("Consistency check: filesets being downloaded but with no download action "
                                           "found. Fileset IDs removed from the inventory:\n%1");
const QString kNoActivation = QStringLiteral("Consistency check: filesets being activated but with no activation "
                                             "action found. Fileset IDs removed from the inventory:\n%1");
const QString kBlocked = QStringLiteral("Consistency check: filesets being downloaded but blocked due to their state. "
                                        "Fileset IDs whose actions were removed:\n%1");
const QString kAllRight = QStringLiteral("Consistency check: no downloading / activating inconsistent filesets found [OK]");

class CatalogConsistency : public ::testing::Test {
public:
    // A revision of fileset filesetId in the inventory and in the failed-requirements store.
    void revision(quint32 revisionId, quint32 filesetId, FilesetStatusValue status, bool updateAvailable = false)
    {
        auto container = bvtest::makeContainer(catalog, revisionId, 1, filesetId, status);
        container->setUpdateAvailable(updateAvailable);
        catalog._inventory.insert(revisionId, container);
        catalog._failedRequirementsInventory.insert(revisionId, container);
    }
    BV::ActionPointer entry(ActionType type, quint32 revisionId, quint32 filesetId,
                            QList<BV::ActionDependency> dependencies = {})
    {
        auto action = bvtest::makeAction(0, type, revisionId, 1, filesetId, std::move(dependencies));
        catalog._worklist.append(action);
        return action;
    }

    bvtest::LogCapture log { TRACE };
    Catalog catalog { false };
};

TEST_F(CatalogConsistency, RevisionsThatNoActionCarriesOn)
{
    struct Row {
        const char* name;
        std::function<void(CatalogConsistency&)> setup;
        bool kept;
        QStringList warnings;  // empty: nothing found
    };
    const Row rows[] = {
        { "downloading, no entry", [](CatalogConsistency& t) { t.revision(10, 100, 2); }, false, { kNoDownload.arg(10) } },
        { "downloading, a dependency of another download",
          [](CatalogConsistency& t) {
              t.revision(10, 100, 2);
              t.revision(20, 200, 2);
              t.entry(BV::downloadFiles, 20, 200, { { 10, 1, 100 } });
          },
          true, {} },
        { "script failure stays but is reported by both checks", [](CatalogConsistency& t) { t.revision(10, 100, 22); },
          true, { kNoDownload.arg(10), kNoActivation.arg(10) } },
        { "downloading, any own entry while the fileset has a download",
          [](CatalogConsistency& t) {
              t.revision(10, 100, 2);
              t.revision(11, 100, 2);
              t.entry(BV::makeFilesPassive, 10, 100);
              t.entry(BV::downloadFiles, 11, 100);
          },
          true, {} },
        { "downloading, only a download of another revision of the fileset",
          [](CatalogConsistency& t) {
              t.revision(10, 100, 2);
              t.revision(11, 100, 2);
              t.entry(BV::downloadFiles, 11, 100);
          },
          false, { kNoDownload.arg(10) } },
        { "downloading, any own entry while the fileset has an update",
          [](CatalogConsistency& t) {
              t.revision(10, 100, 2);
              t.entry(BV::updateFileset, 12, 100);
              t.entry(BV::deleteFiles, 10, 100);
          },
          true, {} },
        { "downloaded, any own entry while the fileset has an activation",
          [](CatalogConsistency& t) {
              t.revision(10, 100, 3);
              t.entry(BV::activateFiles, 11, 100);
              t.entry(BV::makeFilesPassive, 10, 100);
          },
          true, {} },
        { "downloaded, no entry", [](CatalogConsistency& t) { t.revision(10, 100, 3); }, false, { kNoActivation.arg(10) } },
        { "downloaded, only a passive entry of its own",
          [](CatalogConsistency& t) {
              t.revision(10, 100, 3);
              t.entry(BV::makeFilesPassive, 10, 100);
          },
          false, { kNoActivation.arg(10) } },
        { "passive", [](CatalogConsistency& t) { t.revision(10, 100, 5); }, true, {} },
        { "active with an update", [](CatalogConsistency& t) { t.revision(10, 100, 4, true); }, true, {} },
        { "active", [](CatalogConsistency& t) { t.revision(10, 100, 4); }, true, {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bvtest::LogCapture rowLog { TRACE };
        catalog._inventory.clear();
        catalog._failedRequirementsInventory.clear();
        catalog._worklist.clear();
        row.setup(*this);

        EXPECT_EQ(catalog.consistencyCheckForDownloadingAndActivatingFilesets(), !row.warnings.isEmpty());
        EXPECT_EQ(catalog._inventory.contains(10), row.kept);
        EXPECT_EQ(catalog._failedRequirementsInventory.contains(10), row.kept);
        EXPECT_TRUE(rowLog.has("DEBUG", "bool BV::Catalog::consistencyCheckForDownloadingAndActivatingFilesets() called"));
        EXPECT_EQ(rowLog.has("INFO", kAllRight), row.warnings.isEmpty());
        EXPECT_EQ(rowLog.text().count("|WARN|"), row.warnings.size());
        for (const QString& warning : row.warnings)
            EXPECT_TRUE(rowLog.has("WARN", warning)) << warning.toStdString();
    }
}

TEST_F(CatalogConsistency, DownloadEntryThatCannotRunIsRemovedUnlessRequirementsComeFirst)
{
    revision(30, 300, 11);
    entry(BV::downloadFiles, 30, 300);
    entry(BV::activateFiles, 30, 300);
    entry(BV::downloadFiles, 31, 310);  // not in the inventory
    entry(BV::downloadFiles, 32, 320);
    entry(BV::checkRequirements, 32, 320);

    EXPECT_TRUE(catalog.consistencyCheckForDownloadingAndActivatingFilesets());
    EXPECT_TRUE(catalog.getAllActions(30).isEmpty());
    EXPECT_TRUE(catalog.getAllActions(31).isEmpty());
    EXPECT_EQ(catalog.getAllActions(32).size(), 2);
    EXPECT_TRUE(catalog._inventory.contains(30));
    EXPECT_EQ(log.messagesOf("WARN"), QStringList { kBlocked.arg(QStringLiteral("30, 31")) });
}

TEST_F(CatalogConsistency, AllThreeSetsAreReportedInOrder)
{
    revision(40, 400, 2);
    revision(41, 410, 99);
    revision(42, 420, -5);
    revision(43, 430, 13);
    entry(BV::downloadFiles, 44, 440);

    EXPECT_TRUE(catalog.consistencyCheckForDownloadingAndActivatingFilesets());
    EXPECT_EQ(log.messagesOf("WARN"),
              (QStringList { kNoDownload.arg(QStringLiteral("40, 42")), kNoActivation.arg(QStringLiteral("41, 43")),
                             kBlocked.arg(44) }));
    EXPECT_TRUE(catalog._inventory.isEmpty());
    EXPECT_TRUE(catalog._worklist.isEmpty());
}

TEST_F(CatalogConsistency, RemoveIfBlockedReturnsTheUncoveredCandidates)
{
    revision(50, 500, 22);
    revision(51, 510, 2);
    revision(52, 520, 2);
    entry(BV::downloadFiles, 52, 520);
    const auto dropped = catalog.consistencyRemoveFromInventoryIfBlocked(
        BV::downloadFiles, [](QSharedPointer<BV::FilesetContainer> container) { return container->status() != 4; });
    EXPECT_EQ(dropped, (std::unordered_set<quint32> { 50, 51 }));
    EXPECT_TRUE(catalog._inventory.contains(50));
    EXPECT_FALSE(catalog._inventory.contains(51));
    EXPECT_TRUE(catalog._inventory.contains(52));
    EXPECT_TRUE(log.has("DEBUG", "consistencyRemoveFromInventoryIfBlocked: remove fileset ID 520, revision ID 52, "
                                 "version 1 \ndependencies  from list, which is used to delete from _inventory."));
}

} // namespace
