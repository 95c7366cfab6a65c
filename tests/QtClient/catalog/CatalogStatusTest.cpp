#include "QtClient/catalog/Catalog.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/transport/RequestCodes.h"
#include "tests/QtClient/catalog/CatalogFixtures.h"
#include "tests/QtClient/connection/RecordingTransport.h"
#include "tests/support/FakeTime.h"
#include "tests/support/LogCapture.h"

#include <QDateTime>
#include <QPointer>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <mutex>

namespace {

using BV::Catalog;
using bvtest::makeAction;
using bvtest::makeContainer;
using google::protobuf::util::MessageDifferencer;

gpb_client::FilesetScriptStatus script(quint32 fileId)
{
    gpb_client::FilesetScriptStatus status;
    status.set_file_id(fileId);
    status.set_exit_code(0);
    return status;
}

gpb_kiosk::KioskFileset kioskItem(quint32 revision, quint32 version, quint32 associationId)
{
    gpb_kiosk::KioskFileset item;
    item.set_fileset_revision_id(revision);
    item.set_version(version);
    item.set_trigger_association_id(associationId);
    return item;
}

TEST(CatalogStatusTest, InstallTypes)
{
    Catalog catalog(false);
    auto info = [&](quint32 revision, bool asDependency, bool inManifest, std::unordered_set<quint32> dependents) {
        catalog._installTypeInfo[revision] = { asDependency, inManifest, std::move(dependents), {} };
    };
    catalog._inventory.insert(1, makeContainer(catalog, 1, 1, 1, 4));   // active dependent
    catalog._inventory.insert(2, makeContainer(catalog, 2, 1, 2, 5));   // passive dependent
    catalog._inventory.insert(13, makeContainer(catalog, 13, 1, 13, 6)); // deleted
    for (quint32 revision : { 10, 11, 12, 13, 14 })
        catalog._kioskFilesets.insert(revision, kioskItem(revision, 1, 0));
    catalog._filesetsInstalledViaKiosk = { 10, 3 };

    info(10, true, false, { 1 });  // through the kiosk, and also a dependency
    info(11, true, false, { 1 });  // kiosk item needed by an active revision
    info(12, true, true, { 2 });   // kiosk item needed only by a passive one
    info(13, true, false, { 1 });  // kiosk item deleted while a dependency
    info(14, true, true, { 3 });   // needed by a revision installed through the kiosk
    info(20, true, false, {});     // only a dependency
    info(21, true, true, {});      // a dependency and a manifest entry of its own

    const QList<std::pair<quint32, uint>> expected {
        { 10, 1 }, { 11, 2 }, { 12, 0 }, { 13, 0 }, { 14, 2 }, { 20, 2 }, { 21, 0 }, { 99, 0 },
    };
    for (const auto& [revision, type] : expected)
        EXPECT_EQ(catalog.filesetInstallType(revision), type) << revision;
    EXPECT_FALSE(catalog.isDependencyOfInstalledFilesets(12));
    EXPECT_TRUE(catalog.isDependencyOfInstalledFilesets(14));
    EXPECT_FALSE(catalog.isDependencyOfInstalledFilesets(99));
}

class FullStatus : public ::testing::Test {
protected:
    FullStatus()
    {
        auto add = [&](Catalog::Inventory& store, quint32 revision, quint32 version, FilesetStatusValue status,
                       quint32 associationId) {
            auto container = makeContainer(catalog, revision, version, revision + 1000, status);
            container->setAssociationId(associationId);
            store.insert(revision, container);
            return container;
        };
        add(catalog._inventory, 10, 2, 4, 100);
        add(catalog._inventory, 11, 1, 0, 110);
        add(catalog._inventory, 12, 1, 113, 0)->properties().insert("subType", 40);
        add(catalog._failedRequirementsInventory, 10, 2, 95, 101);
        add(catalog._failedRequirementsInventory, 13, 1, 95, 130);
        catalog.QAaddRevisionToDroppedInConflictRevisions(20, 20, false);
        catalog.QAaddRevisionToDroppedInConflictRevisions(20, 21, true);
        catalog.QAaddRevisionToDroppedInConflictRevisions(20, 22, false);
        catalog._droppedInConflictRevisions[20].associationId = 200;
        for (const auto& item : { kioskItem(10, 2, 100), kioskItem(30, 1, 300), kioskItem(31, 2, 310) })
            catalog.QAddFilesetToKiosk(item.fileset_revision_id(), item);
        catalog._vppInfo[30].status = 104;
        catalog._kioskFilesetsNotAvailable.insert(40, kioskItem(40, 5, 400));
        add(catalog._excludedFilesets, 50, 1, 1, 500);
        add(catalog._excludedFilesets, 13, 1, 1, 501);
        catalog._supersededSingleApplyConfigs.insert(60, { 3, 600 });
        catalog._installTypeInfo[60].installedAsDependency = true;
        catalog._installTypeInfo[10] = { true, false, { 12 }, {} };
        catalog._filesetsInstalledViaKiosk = { 10 };
        catalog._selectedByDefaultRevisions = { 10, 31 };
        catalog._scriptStatus[10] = { script(4), script(5) };
        catalog._scriptStatus[40] = { script(6) };
    }

    static void entry(gpb_client::FilesetStatusList& list, quint32 revision, FilesetStatusValue status,
                      std::optional<quint32> version, int installType, bool selected, quint32 associationId,
                      QList<quint32> scripts = {})
    {
        gpb_client::FilesetStatus* e = list.add_filesetstatus();
        e->set_fs_revision_id(revision);
        e->set_status(status);
        e->set_percentage(0);
        if (version)
            e->set_version(*version);
        e->set_installtype(installType);
        e->set_is_selected_by_default(selected);
        e->set_trigger_association_id(associationId);
        for (quint32 fileId : scripts)
            *e->add_scripts() = script(fileId);
    }

    gpb_client::FilesetStatusList expected(bool withMdmUpdate) const
    {
        gpb_client::FilesetStatusList list;
        entry(list, 10, 4, 2, 1, true, 100, { 4, 5 });
        if (withMdmUpdate)
            entry(list, 12, 113, 1, 0, false, 0);
        entry(list, 13, 95, 1, 0, false, 130);
        entry(list, 20, 24, std::nullopt, 0, false, 200);
        entry(list, 22, 24, std::nullopt, 2, false, 200);
        entry(list, 30, 104, 1, 0, false, 300);
        entry(list, 31, 25, 2, 0, true, 310);
        entry(list, 40, 26, 5, 0, false, 400);
        entry(list, 50, 1, 1, 0, false, 500);
        entry(list, 60, 138, 3, 2, false, 600);
        return list;
    }

    Catalog catalog { false };
};

TEST_F(FullStatus, AllSixGroupsInOrder)
{
    ASSERT_TRUE(bvtest::installEnrolmentProfile("Provisioning"));  // the enrolment prefix, but not a configuration profile
    gpb_client::FilesetStatusList list;
    catalog.getFullStatus(list);
    std::string difference;
    MessageDifferencer differencer;
    differencer.ReportDifferencesToString(&difference);
    EXPECT_TRUE(differencer.Compare(expected(true), list)) << difference;
}

TEST_F(FullStatus, AnMdmOsUpdateIsLeftOutWhileEnrolled)
{
    ASSERT_TRUE(bvtest::installEnrolmentProfile("Configuration"));
    gpb_client::FilesetStatusList list;
    catalog.getFullStatus(list);
    std::string difference;
    MessageDifferencer differencer;
    differencer.ReportDifferencesToString(&difference);
    EXPECT_TRUE(differencer.Compare(expected(false), list)) << difference;
}

// The installed version 2 of a revision with its status, and the updates to run in the worklist:
// the full status names the version the status belongs to.
TEST(CatalogStatusTest, AFailureOfAPendingUpdateIsListedUnderTheVersionItInstalls)
{
    const struct {
        const char* name;
        FilesetStatusValue status;
        QList<quint32> updates;
        quint32 version;
    } cases[] = {
        { "a failed update to 3", 8, { 3 }, 3 },
        { "an update to 3 refused", 11, { 3 }, 3 },
        { "an update to 3 not yet run", 4, { 3 }, 2 },
        { "a failure without an update", 8, {}, 2 },
        { "a failure with an update of the same version", 8, { 2 }, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Catalog catalog(false);
        catalog._inventory.insert(10, makeContainer(catalog, 10, 2, 1010, c.status));
        for (const quint32 version : c.updates)
            catalog._worklist.append(makeAction(0, BV::updateFileset, 10, version, 1010));
        gpb_client::FilesetStatusList list;
        catalog.getFullStatus(list);
        ASSERT_EQ(list.filesetstatus_size(), 1);
        EXPECT_EQ(list.filesetstatus(0).status(), c.status);
        EXPECT_EQ(list.filesetstatus(0).version(), c.version);
    }
}

TEST(CatalogStatusTest, UploadsCarryInstallTypeSelectionAndScripts)
{
    bvtest::LogCapture log;
    bvtest::RecordingTransport server;
    Catalog catalog(false);
    ASSERT_EQ(BV::client::ConnectionNeighbours::registered(), &catalog);
    catalog._inventory.insert(10, makeContainer(catalog, 10, 2, 100, 1));
    catalog.QAddFilesetToKiosk(10, kioskItem(10, 2, 0));
    catalog._filesetsInstalledViaKiosk = { 10 };
    catalog._selectedByDefaultRevisions = { 10 };
    catalog._scriptStatus[10] = { script(7) };

    catalog.setFilesetRevisionStatus(10, 2, 4, false, 55, __FILE__, __LINE__);
    const QList<gpb_client::FilesetStatus> sent = server.sent<gpb_client::FilesetStatus>(BV::BR_SERVER_SEND_FS_STATUS);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].fs_revision_id(), 10u);
    EXPECT_EQ(sent[0].status(), 4);
    EXPECT_EQ(sent[0].version(), 2u);
    EXPECT_EQ(sent[0].installtype(), 1);
    EXPECT_TRUE(sent[0].is_selected_by_default());
    EXPECT_EQ(sent[0].trigger_association_id(), 55u);
    ASSERT_EQ(sent[0].scripts_size(), 1);
    EXPECT_EQ(sent[0].scripts(0).file_id(), 7u);

    // The same status with the same scripts is not sent again.
    catalog.setFilesetRevisionStatus(10, 2, 4, false, 55, __FILE__, __LINE__);
    EXPECT_EQ(server.requests.size(), 1);

    // An MDM OS update reaches the server only with 113.
    catalog._inventory.insert(12, makeContainer(catalog, 12, 1, 120, 1));
    catalog._inventory.value(12)->properties().insert("subType", 40);
    catalog.setFilesetRevisionStatus(12, 1, 4, false, 0, __FILE__, __LINE__);
    catalog.setFilesetRevisionStatus(12, 1, 113, false, 0, __FILE__, __LINE__);
    const auto mdm = server.sent<gpb_client::FilesetStatus>(BV::BR_SERVER_SEND_FS_STATUS);
    ASSERT_EQ(mdm.size(), 2);
    EXPECT_EQ(mdm[1].fs_revision_id(), 12u);
    EXPECT_EQ(mdm[1].status(), 113);

    // A status that could not be sent goes again later.
    server.answer = false;
    catalog.sendFilesetStatus(5, 10, 2, 0, 55, __FILE__, __LINE__);
    server.answer = true;
    catalog.serverConnection()->sendFailedStatusUpdates();
    catalog.serverConnection()->sendFailedStatusUpdates();
    const auto resent = server.sent<gpb_client::FilesetStatus>(BV::BR_SERVER_SEND_FS_STATUS);
    ASSERT_EQ(resent.size(), 4);
    EXPECT_EQ(resent[3].status(), 5);
}

TEST(CatalogStatusTest, FailedRequirementsMoveOnceAndAnEarlierEntryStays)
{
    Catalog catalog(false);
    auto first = makeContainer(catalog, 7, 1, 70, 1);
    auto earlier = makeContainer(catalog, 7, 1, 70, 95);
    catalog._inventory.insert(7, first);
    catalog.removeFilesetWithRequirementsFailure(7);
    EXPECT_FALSE(catalog._inventory.contains(7));
    EXPECT_EQ(catalog._failedRequirementsInventory.value(7), first);

    catalog._failedRequirementsInventory.insert(7, earlier);
    catalog._inventory.insert(7, first);
    catalog.removeFilesetWithRequirementsFailure(7);
    EXPECT_FALSE(catalog._inventory.contains(7));
    EXPECT_EQ(catalog._failedRequirementsInventory.value(7), earlier);
    catalog.removeFilesetWithRequirementsFailure(8);
    EXPECT_EQ(catalog._failedRequirementsInventory.size(), 1);
}

TEST(CatalogStatusTest, TotalsCountTheActionsDueWithinTheHorizon)
{
    bvtest::FakeClock clock(QDateTime::fromSecsSinceEpoch(1'000'000));
    Catalog catalog(false);
    {
        std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        BV::BVSingleton<BV::PrefManager>::instance()->tickleInterval = 60;
    }
    for (quint32 time : { 0u, 1'000'050u, 1'000'119u, 1'000'120u, 2'000'000u })
        catalog._worklist.append(makeAction(time, BV::downloadFiles, time % 1000 + 1, 1, 1));
    catalog._worklist.append(makeAction(0, BV::activateFiles, 1, 1, 1));
    catalog._worklist.append(makeAction(0, BV::deleteFiles, 2, 1, 1));
    catalog._completedDownloads = 4;
    catalog._completedActivations = 2;

    catalog.setTotalsOfAction(BV::downloadFiles);
    EXPECT_EQ(catalog._totalDownloads, 3u);
    EXPECT_EQ(catalog._completedDownloads, 0u);
    EXPECT_EQ(catalog._completedActivations, 2u);
    catalog.setTotalsOfAction(BV::deleteFiles);
    EXPECT_EQ(catalog._totalDownloads, 3u);
    EXPECT_EQ(catalog._totalActivations, 0u);
    catalog.setTotalsOfAction(BV::activateFiles);
    EXPECT_EQ(catalog._totalActivations, 1u);
    EXPECT_EQ(catalog._completedActivations, 0u);
    {
        std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        BV::BVSingleton<BV::PrefManager>::instance()->tickleInterval = 300;
    }
    catalog.setTotalsOfAction(BV::downloadFiles);
    EXPECT_EQ(catalog._totalDownloads, 4u);
}

TEST(CatalogStatusTest, GuiProgressMovesInWholePercents)
{
    Catalog catalog(false);
    const KioskServerController& controller = catalog.kioskServer().controller();
    catalog.setGuiProgress(0.5);
    EXPECT_DOUBLE_EQ(controller.currentProgress(), 0.5);
    catalog.setGuiProgress(0.504);
    EXPECT_DOUBLE_EQ(controller.currentProgress(), 0.5);
    catalog.setGuiProgress(0.51);
    EXPECT_DOUBLE_EQ(controller.currentProgress(), 0.51);
}

TEST(CatalogStatusTest, PathsOfActiveAndImminentRevisions)
{
    bvtest::FakeClock clock(QDateTime::fromSecsSinceEpoch(1'000'000));
    Catalog catalog(false);
    auto add = [&](quint32 revision, FilesetStatusValue status, const QString& path) {
        auto container = makeContainer(catalog, revision, 1, revision, status);
        container->activeFilePaths().insert(path + "/file");
        container->activeFolderPaths().insert(path);
        catalog._inventory.insert(revision, container);
    };
    add(1, 4, "/active");
    add(2, 5, "/due");
    add(3, 5, "/later");
    add(4, 4, "/excluded");
    catalog._worklist.append(makeAction(1'000'000, BV::activateFiles, 2, 1, 2));
    catalog._worklist.append(makeAction(1'000'001, BV::activateFiles, 3, 1, 3));
    catalog._worklist.append(makeAction(0, BV::downloadFiles, 3, 1, 3));

    EXPECT_TRUE(catalog.filesetActivationImminent(2));
    EXPECT_FALSE(catalog.filesetActivationImminent(3));
    std::unordered_set<QString> paths { "/kept" };
    catalog.getAllWaitingAndActivepaths(paths, 4);
    EXPECT_EQ(paths, (std::unordered_set<QString> { "/kept", "/active/file", "/due/file" }));
    std::unordered_set<QString> folders;
    catalog.getAllWaitingAndActiveFolders(folders, 4);
    EXPECT_EQ(folders, (std::unordered_set<QString> { "/active", "/due" }));
}

TEST(CatalogStatusTest, InventoryRecordsOfInstalledAndSkippedRevisions)
{
    Catalog catalog(false);
    catalog._inventory.insert(1, makeContainer(catalog, 1, 3, 11, 4, 1'700'000'001));
    catalog._inventory.insert(2, makeContainer(catalog, 2, 1, 12, 210, 1'700'000'002));
    auto waiting = makeContainer(catalog, 3, 1, 13, -51);
    waiting->setActiveFlag(true);
    catalog._inventory.insert(3, waiting);
    catalog._inventory.insert(4, makeContainer(catalog, 4, 1, 14, 5));
    catalog.QAddFilesetToKiosk(1, kioskItem(1, 3, 0));
    catalog._filesetsInstalledViaKiosk = { 1 };

    const QList<BVIFileset> records = catalog.getListForInventory();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].getFileset_id(), 11);
    EXPECT_EQ(records[0].getRevision_id(), 1);
    EXPECT_EQ(records[0].getVersion(), 3);
    EXPECT_EQ(records[0].getInstall_date(), QDateTime::fromSecsSinceEpoch(1'700'000'001));
    EXPECT_EQ(records[0].getInstall_size(), 0);
    EXPECT_TRUE(records[0].getKiosk());
    EXPECT_EQ(records[1].getRevision_id(), 2);
    EXPECT_FALSE(records[1].getKiosk());
}

TEST(CatalogStatusTest, TestEntryPointsNeverReplace)
{
    Catalog catalog(false);
    auto first = makeContainer(catalog, 1, 1, 1, 4);
    EXPECT_TRUE(catalog.QAaddFilesetToInventory(1, first));
    EXPECT_FALSE(catalog.QAaddFilesetToInventory(1, makeContainer(catalog, 1, 2, 1, 4)));
    QPointer<BV::FilesetContainer> plain = new BV::FilesetContainer(&catalog, 1, 3, 1, "", "", 4, 0);
    EXPECT_FALSE(catalog.QAaddFilesetToInventory(1, plain.data()));
    EXPECT_TRUE(plain.isNull());
    EXPECT_EQ(catalog._inventory.value(1), first);
    EXPECT_TRUE(catalog.QAaddFilesetToInventory(2, new BV::FilesetContainer(&catalog, 2, 1, 2, "", "", 4, 0)));

    EXPECT_TRUE(catalog.QAaddFilesetToExcludedFilesetsList(5, first));
    EXPECT_FALSE(catalog.QAaddFilesetToExcludedFilesetsList(5, first));
    EXPECT_TRUE(catalog.QAddFilesetToKiosk(6, kioskItem(6, 1, 0)));
    EXPECT_FALSE(catalog.QAddFilesetToKiosk(6, kioskItem(6, 2, 0)));
    EXPECT_EQ(catalog._kioskFilesets.value(6).version(), 1u);
    EXPECT_TRUE(catalog.QAaddFilesetWithRequirementFailure(7, first));
    EXPECT_FALSE(catalog.QAaddFilesetWithRequirementFailure(7, first));
    EXPECT_TRUE(catalog.QAdeleteFilesetWithDependencyFailure(7));
    EXPECT_FALSE(catalog.QAdeleteFilesetWithDependencyFailure(7));
    EXPECT_TRUE(catalog.QAdeleteFilesetFromInventory(2));
    EXPECT_FALSE(catalog.QAdeleteFilesetFromInventory(2));
    EXPECT_TRUE(catalog.QAaddFilesetIdToSUFilesets(9));
    EXPECT_FALSE(catalog.QAaddFilesetIdToSUFilesets(9));
}

TEST(CatalogStatusTest, PrintedStatusOfAnEmptyCatalog)
{
    Catalog(false).saveCatalog();
    EXPECT_EQ(Catalog::printCatalogStatus().toStdString(),
              "\n**************************\n**Brevane Client Status**\n**************************\nUser ID: 0\n"
              "Current Model Number: 0\n\nFilesets in Inventory:\n\n"
              "Filesets not meeting requirements:\n\n"
              "\nWorklist:\n\n");
}

TEST(CatalogStatusTest, PrintedStatusOfAPopulatedCatalog)
{
    {
        Catalog catalog(false);
        catalog._modelNumber = 5;
        catalog._userId = ucgid_t(42);
        catalog.QAaddFilesetToInventory(10, makeContainer(catalog, 10, 2, 100, 4));
        catalog.QAaddFilesetWithRequirementFailure(13, makeContainer(catalog, 13, 1, 130, 95));
        catalog._worklist.append(makeAction(1'700'000'000, BV::downloadFiles, 99, 4, 990));
        catalog._worklist.append(makeAction(0, BV::activateFiles, 10, 2, 100, { { 11, 3, 110 } }));
        ASSERT_TRUE(catalog.saveCatalog());
    }
    const std::string date = QDateTime::fromSecsSinceEpoch(1'700'000'000).toString(Qt::TextDate).toStdString();
    EXPECT_EQ(Catalog::printCatalogStatus().toStdString(),
              "\n**************************\n**Brevane Client Status**\n**************************\nUser ID: 42\n"
              "Current Model Number: 5\n\nFilesets in Inventory:\n\n"
              "1. Fileset ID 100, revision ID 10, ID 100, revision ID 10, version 2 - Active (0)\n"
              "Filesets not meeting requirements:\n\n"
              "1. Fileset ID 130, revision ID 13, ID 13 (version 1) - Requirements Not Met: Script (0)\n"
              "\nWorklist:\n\n"
              "1. Fileset ID 100, revision ID 10, version 2 - (activateFiles immediately)\n"
              "\tPending dependencies:\n"
              "\t\tFileset ID: 110, revision ID: 11, version: 3\n"
              "2. <Fileset name still unknown> ID:990, revision ID:99, version unknown - (downloadFiles on "
                  + date + ")\n");
}

} // namespace
