#include "QtClient/catalog/Catalog.h"

#include "QtClient/filesets/PathTool.h"
#include "core/foundation/BVSingleton.h"
#include "tests/QtClient/catalog/ManifestPassFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManifestWriter.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using bvtest::kPassNow;
using bvtest::makeAction;
using bvtest::makeContainer;
using bvtest::ManifestWriter;
using bvtest::manifestDependency;
using bvtest::manifestEntry;
using bvtest::onlyAction;
using bvtest::sentStatuses;
using bvtest::worklistSummary;

constexpr quint64 kProcessingUser = 4242;
constexpr quint64 kGroup = 4294967301ULL;

class ManifestProcessing : public bvtest::ManifestPassTest {
protected:
    ManifestProcessing()
    {
        catalog._userId = ucgid_t(kProcessingUser);
        BV::PathTool::getBasePath();
    }

    static QString userPath(quint32 model = 5) { return BV::PathTool::existingManifestPathForModelNumber(model); }
    static QString filterPath() { return BV::PathTool::getSmartFilterManifestPathFor(ucgid_t(kGroup)); }

    // Writes the manifests to their paths and processes them in that order.
    bool process(const QList<std::pair<QString, const ManifestWriter*>>& manifests)
    {
        QList<QString> paths;
        for (const auto& [path, writer] : manifests) {
            EXPECT_TRUE(writer->writeTo(path));
            paths.append(path);
        }
        return catalog.processManifestFiles(paths);
    }
    bool processUser(const ManifestWriter& user) { return process({ { userPath(), &user } }); }

    QSharedPointer<BV::FilesetContainer> install(quint32 revision, quint32 version, quint32 filesetId,
                                                 FilesetStatusValue status)
    {
        auto container = makeContainer(catalog, revision, version, filesetId, status);
        catalog._inventory.insert(revision, container);
        return container;
    }

    ManifestWriter user { 5, kProcessingUser };
    ManifestWriter filter { 5, kGroup };
};

gpb_client::UserManifestFileset& timed(gpb_client::UserManifestFileset& entry, quint32 association, quint32 distance)
{
    entry.set_association_id(association);
    entry.set_distance_to_target(distance);
    return entry;
}

gpb_client::UserManifestFileset& kiosk(gpb_client::UserManifestFileset& entry)
{
    entry.set_kiosk(true);
    return entry;
}

TEST_F(ManifestProcessing, TheNearerOrLaterAssociationWins)
{
    struct Case {
        quint32 userDistance;
        quint32 filterDistance;
        quint32 winner;
        const char* filterText;
    };
    const Case cases[] = {
        { 2, 2, 9, "superceded another association to the same revision." },
        { 1, 2, 7, "was superceded by another association to the same revision ." },
    };
    for (const Case& test : cases) {
        bvtest::LogCapture log;
        user.manifest.clear_filesets();
        filter.manifest.clear_filesets();
        timed(user.addEntry(500, 1, 50), 7, test.userDistance);
        gpb_client::UserManifestFileset& second = timed(filter.addEntry(500, 1, 50), 9, test.filterDistance);
        ASSERT_TRUE(process({ { userPath(), &user }, { filterPath(), &filter } }));
        EXPECT_EQ(catalog._manifestFilesetRevisionRecords.value(500).association_id(), test.winner);
        EXPECT_TRUE(catalog._manifestFilesetRevisionRecordsFilled);
        EXPECT_EQ(onlyAction(catalog, 500, BV::activateFiles)->associationId, test.winner);
        EXPECT_TRUE(log.has("INFO", QStringLiteral("[processManifest] Association to %1 from manifest %2 %3")
                                        .arg(BV::FilesetContainer::getLogDescription(second, true), filterPath(),
                                             QLatin1String(test.filterText))))
            << test.winner;
    }
}

TEST_F(ManifestProcessing, RemoteWipeRevisionAndExcludedDeploymentsGetNoActions)
{
    // The wipe's reboot only signals.
    setUnitTesting();
    user.addEntry(66, 1, 6);
    timed(user.addEntry(501, 2, 51), 5, 1).set_deployment_id(77);
    filter.addEntry(502, 1, 52);
    filter.addExcludedDeployment(77);
    ASSERT_TRUE(process({ { userPath(), &user }, { filterPath(), &filter } }));

    EXPECT_FALSE(catalog._manifestFilesetRevisionRecords.contains(66));
    // Revision 66 runs the remote wipe, which reports it.
    EXPECT_TRUE(sentStatuses(server).contains("66:666"));
    EXPECT_FALSE(catalog._manifestFilesetRevisionRecords.contains(501));
    EXPECT_EQ(worklistSummary(catalog),
              QStringList({ "checkRequirements 502@0", "downloadFiles 502@0", "activateFiles 502@0" }));
    EXPECT_EQ(catalog._excludedDeployments, std::unordered_set<quint64>({ 77 }));
    ASSERT_TRUE(catalog._excludedFilesets.contains(501));
    const auto excluded = catalog._excludedFilesets.value(501);
    EXPECT_EQ(excluded->status(), 299);
    EXPECT_EQ(excluded->version(), 2u);
    EXPECT_EQ(excluded->filesetId(), 51u);
    EXPECT_EQ(excluded->associationId(), 5u);
    EXPECT_EQ(excluded->distanceToTarget(), 1u);
}

TEST_F(ManifestProcessing, AKioskEntryNotInstalledIsOnlyOffered)
{
    catalog._worklist.append(makeAction(0, BV::downloadFiles, 510, 1, 51));
    gpb_client::UserManifestFileset& offered = timed(kiosk(user.addEntry(510, 3, 51)), 14, 2);
    offered.set_fileset_name("Editor");
    offered.set_reboot_deadline_time(kPassNow + 60);
    *offered.add_dependencies() = manifestDependency(520, 1, 52);
    // A volume-purchase item whose app-link type needs no licence.
    gpb_client::UserManifestFileset& app = kiosk(user.addEntry(511, 1, 53));
    app.set_applink_id(3);
    app.set_applink_type(7);
    ASSERT_TRUE(processUser(user));

    EXPECT_TRUE(catalog._worklist.isEmpty());
    ASSERT_TRUE(catalog._kioskFilesets.contains(510));
    const gpb_kiosk::KioskFileset& item = catalog._kioskFilesets[510];
    EXPECT_EQ(item.fileset_id(), 51u);
    EXPECT_EQ(item.version(), 3u);
    EXPECT_EQ(item.status(), gpb_kiosk::KioskFileset::NOT_INSTALLED);
    EXPECT_EQ(item.kiosk_info().title(), "Editor");
    EXPECT_EQ(item.trigger_association_id(), 14u);
    EXPECT_EQ(item.distance(), 2u);
    EXPECT_EQ(item.reboot_deadline_date(), kPassNow + 60);
    ASSERT_EQ(item.dependencies_size(), 1);
    EXPECT_EQ(item.dependencies(0).fileset_revision_id(), 520u);
    EXPECT_EQ(catalog._vppInfo.value(511).status, 112);
    EXPECT_EQ(catalog._vppInfo.value(511).appLinkId, 3u);
    EXPECT_TRUE(catalog._vppInfo.value(511).kiosk);
    EXPECT_EQ(sentStatuses(server), QStringList({ "510:25", "511:112" }));
    EXPECT_TRUE(catalog._kioskListChanged);
}

TEST_F(ManifestProcessing, AKioskInstallationMovesToTheRevisionThatReplacesIt)
{
    for (bool oldStillListed : { false, true }) {
        catalog._worklist.clear();
        catalog._filesetsInstalledViaKiosk.clear();
        catalog._kioskFilesets.clear();
        user.manifest.clear_filesets();
        install(10, 1, 3, 4);
        gpb_kiosk::KioskFileset before;
        before.set_fileset_revision_id(10);
        before.set_fileset_id(3);
        catalog._kioskFilesets.insert(10, before);
        catalog._filesetsInstalledViaKiosk.insert(10);

        if (oldStillListed)
            kiosk(user.addEntry(10, 1, 3));
        kiosk(user.addEntry(11, 1, 3));
        ASSERT_TRUE(processUser(user));
        EXPECT_TRUE(catalog._kioskFilesets.contains(11));
        if (oldStillListed) {
            EXPECT_TRUE(catalog.getAllActions(11).isEmpty());
            EXPECT_FALSE(catalog._filesetsInstalledViaKiosk.count(11));
        } else {
            EXPECT_TRUE(onlyAction(catalog, 11, BV::activateFiles));
            EXPECT_TRUE(catalog._filesetsInstalledViaKiosk.count(11));
            EXPECT_TRUE(onlyAction(catalog, 10, BV::deleteFiles));
        }
    }
}

TEST_F(ManifestProcessing, RevisionsNoLongerAssignedAreDeletedUnlessSomethingKeepsThem)
{
    install(600, 1, 60, 4);                    // gone: deleted
    install(601, 1, 61, 4);                    // a software update: kept
    catalog._softwareUpdateFilesets.insert(601);
    install(602, 1, 62, 4);                    // a dependency of an assigned revision: kept
    install(603, 1, 63, 104);                  // a kiosk item with a licence error: kept
    install(604, 1, 64, 1);                    // a kiosk item without one: deleted
    auto critical = install(606, 1, 66, 3);    // critical, with a download left
    critical->properties().insert("isCritical", true);
    catalog._worklist.append(makeAction(0, BV::downloadFiles, 605, 2, 65));  // neither assigned nor installed
    catalog._worklist.append(makeAction(0, BV::downloadFiles, 606, 7, 66));

    *user.addEntry(700, 1, 70).add_dependencies() = manifestDependency(602, 1, 62);
    kiosk(user.addEntry(603, 1, 63));
    kiosk(user.addEntry(604, 1, 64));
    ASSERT_TRUE(processUser(user));

    QStringList deleted;
    for (const BV::ActionPointer& action : catalog.getAllActions(BV::deleteFiles))
        deleted.append(QString::number(action->revisionId));
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, QStringList({ "600", "604", "606" }));
    EXPECT_TRUE(catalog._sendFullStatusWhenDone);
    EXPECT_TRUE(catalog.getAllActions(605).isEmpty());
    EXPECT_EQ(onlyAction(catalog, 606, BV::deleteFiles)->version, 7u);
    EXPECT_TRUE(catalog.getAllActions(606, BV::downloadFiles).isEmpty());
    EXPECT_EQ(onlyAction(catalog, 600, BV::deleteFiles)->version, 0u);
    EXPECT_TRUE(std::is_sorted(catalog._worklist.cbegin(), catalog._worklist.cend(), BV::actionContainerLessThan));
}

TEST_F(ManifestProcessing, FailedRequirementsNoLongerAssignedAreForgottenWithAFullStatus)
{
    catalog._failedRequirementsInventory.insert(620, makeContainer(catalog, 620, 1, 62, 95));
    catalog._failedRequirementsInventory.insert(621, makeContainer(catalog, 621, 1, 62, 95));
    user.addEntry(621, 1, 62);
    ASSERT_TRUE(processUser(user));
    EXPECT_FALSE(catalog._failedRequirementsInventory.contains(620));
    EXPECT_TRUE(catalog._failedRequirementsInventory.contains(621));
    EXPECT_EQ(server.sent<gpb_client::FilesetStatusList>(BV::BR_SERVER_SEND_FULL_STATUS_2).size(), 1);
}

TEST_F(ManifestProcessing, InventoryOnlyOffersNothingAndActsOnlyForCriticalRevisions)
{
    bvtest::setManagementMode(BVIClient::EManagement_mode::Inventory_only);
    user.addEntry(630, 1, 63);
    user.addEntry(631, 1, 65).set_critical_level(1);
    kiosk(user.addEntry(632, 1, 64));
    ASSERT_TRUE(processUser(user));
    EXPECT_TRUE(catalog._kioskFilesets.isEmpty());
    EXPECT_EQ(worklistSummary(catalog),
              QStringList({ "checkRequirements 631@0", "downloadFiles 631@0", "activateFiles 631@0" }));
    EXPECT_EQ(sentStatuses(server), QStringList({ "630:23", "632:23" }));
}

TEST_F(ManifestProcessing, TheNearestSingleApplyConfigurationBecomesAnEntry)
{
    user.addSingleApplyConfig(bvtest::singleApplyConfig(641, 2, 65, 3, 6));
    user.addSingleApplyConfig(bvtest::singleApplyConfig(640, 4, 64, 1, 5, 900));
    ASSERT_TRUE(processUser(user));
    ASSERT_TRUE(catalog._manifestFilesetRevisionRecords.contains(640));
    const gpb_client::UserManifestFileset entry = catalog._manifestFilesetRevisionRecords.value(640);
    EXPECT_EQ(entry.version(), 4u);
    EXPECT_EQ(entry.id(), 64u);
    EXPECT_EQ(entry.distance_to_target(), 1u);
    EXPECT_EQ(entry.association_id(), 5u);
    EXPECT_EQ(entry.deployment_id(), 900u);
    EXPECT_FALSE(catalog._manifestFilesetRevisionRecords.contains(641));
    EXPECT_TRUE(onlyAction(catalog, 640, BV::activateFiles));
    ASSERT_EQ(catalog._supersededSingleApplyConfigs.size(), 1);
    EXPECT_EQ(catalog._supersededSingleApplyConfigs.value(641), qMakePair(2u, 6u));
}

TEST_F(ManifestProcessing, AManifestOfAnotherUserIsDeleted)
{
    ManifestWriter stranger(5, 999);
    stranger.addEntry(650, 1, 65);
    catalog._kioskFilesets.insert(651, {});
    ASSERT_FALSE(processUser(stranger));
    EXPECT_FALSE(QFile::exists(userPath()));
    EXPECT_TRUE(catalog._worklist.isEmpty());
    EXPECT_TRUE(catalog._kioskFilesets.isEmpty());  // cleared until the next pass
    EXPECT_FALSE(catalog._manifestFilesetRevisionRecordsFilled);

    // User id 101 is anyone's; a smart-filter manifest carries its group's id.
    ManifestWriter anyone(5, 101);
    anyone.addEntry(650, 1, 65);
    filter.addEntry(652, 1, 66);
    ASSERT_TRUE(process({ { userPath(), &anyone }, { filterPath(), &filter } }));
    EXPECT_TRUE(QFile::exists(filterPath()));
    EXPECT_TRUE(onlyAction(catalog, 650, BV::activateFiles));
    EXPECT_TRUE(onlyAction(catalog, 652, BV::activateFiles));
}

TEST_F(ManifestProcessing, ThePassRebuildsItsStores)
{
    catalog._selectedByDefaultRevisions = { 999 };
    catalog._installTypeInfo[999].inManifest = true;
    gpb_client::UserManifestFileset& first = user.addEntry(700, 1, 70);
    *first.add_dependencies() = manifestDependency(710, 1, 71, true);
    *first.add_dependencies() = manifestDependency(711, 1, 72);
    *first.add_dependencies() = manifestDependency(710, 1, 71);
    *user.addEntry(701, 1, 73).add_dependencies() = manifestDependency(710, 1, 71);
    filter.addEntry(702, 1, 74).set_revision_selected_by_default(true);
    filter.addExcludedDeployment(5);
    filter.addExcludedDeployment(6);
    ASSERT_TRUE(process({ { userPath(), &user }, { filterPath(), &filter } }));

    const BV::Catalog::InstallTypeInfo dependency = catalog._installTypeInfo.value(710);
    EXPECT_TRUE(dependency.installedAsDependency);
    EXPECT_FALSE(dependency.inManifest);
    EXPECT_EQ(dependency.dependents, std::unordered_set<quint32>({ 700, 701 }));
    const BV::Catalog::InstallTypeInfo top = catalog._installTypeInfo.value(700);
    EXPECT_TRUE(top.inManifest);
    EXPECT_EQ(top.dependencyRevisions, QList<quint32>({ 710, 711 }));
    EXPECT_FALSE(catalog._installTypeInfo.contains(999));
    EXPECT_EQ(catalog._selectedByDefaultRevisions, std::unordered_set<quint32>({ 702, 710 }));
    EXPECT_EQ(catalog._excludedDeployments, std::unordered_set<quint64>({ 5, 6 }));
    DependenciesDB::RevisionSet depending;
    catalog._dependencies.getDepending(710, depending);
    EXPECT_EQ(depending, DependenciesDB::RevisionSet({ 700, 701 }));
    EXPECT_EQ(catalog._dependencies.getFilesetDependencies(700), DependenciesDB::RevisionSet({ 710, 711 }));
    EXPECT_EQ(onlyAction(catalog, 700, BV::activateFiles)->dependencies.size(), 2);
}

TEST_F(ManifestProcessing, StatusReportsComeInTheirOrder)
{
    // Offered before and no longer listed; not available before and gone.
    gpb_kiosk::KioskFileset offered;
    offered.set_fileset_revision_id(800);
    offered.set_fileset_id(80);
    catalog._kioskFilesets.insert(800, offered);
    gpb_kiosk::KioskFileset unavailable;
    unavailable.set_fileset_revision_id(801);
    catalog._kioskFilesetsNotAvailable.insert(801, unavailable);

    // A kiosk entry outside its window while another revision of its fileset is assigned.
    timed(user.addEntry(790, 1, 82), 20, 0);
    timed(kiosk(user.addEntry(802, 1, 82)), 21, 1);
    // Two revisions of one fileset, and a third that depends on the first but ends earlier.
    timed(user.addEntry(810, 1, 81), 1, 1);
    timed(user.addEntry(811, 1, 81), 2, 2);
    gpb_client::UserManifestFileset& dependent = timed(user.addEntry(812, 1, 83), 3, 3);
    dependent.set_passive_time(kPassNow + 1000);
    *dependent.add_dependencies() = manifestDependency(810, 1, 81);
    // An offer.
    timed(kiosk(user.addEntry(820, 1, 84)), 22, 0);
    ASSERT_TRUE(processUser(user));

    EXPECT_EQ(sentStatuses(server), QStringList({ "811:24", "812:137", "800:6", "801:6", "802:26", "820:25" }));
    EXPECT_TRUE(catalog._kioskFilesetsNotAvailable.contains(802));
    EXPECT_EQ(catalog._kioskFilesetsNotAvailable.value(802).status(), gpb_kiosk::KioskFileset::NOT_INSTALLED);

    // The same assignments again report nothing new.
    server.requests.clear();
    ASSERT_TRUE(processUser(user));
    EXPECT_EQ(sentStatuses(server), QStringList());
}

TEST_F(ManifestProcessing, TheUserManifestNamesTheKeptModel)
{
    ManifestWriter fresh(17, kProcessingUser);
    fresh.addEntry(850, 1, 85);
    ManifestWriter smart(9, kGroup);
    smart.addEntry(851, 1, 85);
    QList<uint> signalled;
    QObject::connect(&catalog, &BV::Catalog::newModelNumber, [&](uint model) { signalled.append(model); });
    ASSERT_TRUE(process({ { BV::PathTool::newUserManifestPath(), &fresh }, { filterPath(), &smart } }));
    EXPECT_EQ(catalog._modelNumber, 17);
    EXPECT_EQ(signalled, QList<uint>({ 17 }));
    EXPECT_TRUE(QFile::exists(BV::PathTool::existingManifestPathForModelNumber(17)));
    EXPECT_FALSE(QFile::exists(BV::PathTool::existingManifestPathForModelNumber(9)));

    // The kept manifest processed again leaves the model as it is.
    ASSERT_TRUE(process({ { userPath(17), &fresh }, { filterPath(), &smart } }));
    EXPECT_EQ(catalog._modelNumber, 17);
    EXPECT_EQ(signalled.size(), 1);
}

TEST_F(ManifestProcessing, AFailedPassDisconnectsAndKeepsTheWorklist)
{
    catalog.setConnected(true);
    catalog._worklist.append(makeAction(0, BV::activateFiles, 860, 1, 86));
    catalog._manifestPaths = { userPath() };
    ManifestWriter incomplete(5, kProcessingUser);
    incomplete.manifest.clear_model_number();
    ASSERT_TRUE(incomplete.writeTo(userPath()));
    EXPECT_FALSE(catalog.updateWorklistFromManifests());
    EXPECT_FALSE(catalog._connected);
    EXPECT_EQ(worklistSummary(catalog), QStringList({ "activateFiles 860@0" }));

    catalog.setConnected(true);
    user.addEntry(861, 1, 86);
    ASSERT_TRUE(user.writeTo(userPath()));
    EXPECT_TRUE(catalog.updateWorklistFromManifests());
    EXPECT_TRUE(catalog._connected);
    EXPECT_EQ(catalog._totalActivations, 1u);
}

// A dependency that is itself an offered kiosk item stays while a revision depending on it is
// still to be activated, whichever of its dependents that is.
TEST_F(ManifestProcessing, AKioskDependencyStaysForEitherPendingDependent)
{
    for (quint32 pendingDependent : { 901u, 902u }) {
        catalog._worklist.clear();
        catalog._kioskFilesets.clear();
        user.manifest.clear_filesets();
        install(900, 1, 90, 5);
        catalog._worklist.append(makeAction(kPassNow + 50, BV::activateFiles, pendingDependent, 1, 0));

        timed(kiosk(user.addEntry(900, 1, 90)), 30, 0);
        // Two kiosk items outside their window, each beside a plain revision of its fileset.
        timed(user.addEntry(891, 1, 91), 31, 0);
        timed(user.addEntry(892, 1, 92), 32, 0);
        *timed(kiosk(user.addEntry(901, 1, 91)), 33, 1).add_dependencies() = manifestDependency(900, 1, 90);
        *timed(kiosk(user.addEntry(902, 1, 92)), 34, 1).add_dependencies() = manifestDependency(900, 1, 90);
        ASSERT_TRUE(processUser(user));

        EXPECT_TRUE(catalog._kioskFilesets.contains(900)) << pendingDependent;
        EXPECT_TRUE(catalog.getAllActions(900, BV::deleteFiles).isEmpty()) << pendingDependent;
    }
}

} // namespace
