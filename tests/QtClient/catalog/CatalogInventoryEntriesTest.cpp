#include "QtClient/catalog/Catalog.h"

#include "tests/QtClient/catalog/ManifestPassFixtures.h"
#include "tests/support/ManifestWriter.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using BV::ActionType;
using bvtest::kPassNow;
using bvtest::makeAction;
using bvtest::makeContainer;
using bvtest::manifestDependency;
using bvtest::manifestEntry;
using bvtest::onlyAction;
using bvtest::sentStatuses;
using bvtest::worklistSummary;

class InventoryEntries : public bvtest::ManifestPassTest {
protected:
    void notInInventory(gpb_client::UserManifestFileset entry)
    {
        catalog.processFilesetNotInInventory(entry, "App", "1.0");
    }
    void inInventory(gpb_client::UserManifestFileset entry)
    {
        catalog.processFilesetInInventory(entry, "App", "1.0");
    }
    QSharedPointer<BV::FilesetContainer> install(quint32 revision, quint32 version, FilesetStatusValue status)
    {
        auto container = makeContainer(catalog, revision, version, revision + 1000, status);
        catalog._inventory.insert(revision, container);
        return container;
    }
};

struct NewRevisionCase {
    const char* name;
    std::optional<quint32> download;
    std::optional<quint32> activate;
    std::optional<quint32> passive;
    std::optional<quint32> remove;
    QStringList expected;
};

QString at(const char* type, quint32 time)
{
    return QStringLiteral("%1 500@%2").arg(QLatin1String(type)).arg(time);
}

TEST_F(InventoryEntries, NewRevisionTimes)
{
    const quint32 now = kPassNow;
    const NewRevisionCase cases[] = {
        { "download in the past, nothing else", now - 50, std::nullopt, std::nullopt, std::nullopt,
          { at("checkRequirements", 0), at("downloadFiles", 0), at("activateFiles", 0) } },
        { "activation before the download", now + 100, now + 50, std::nullopt, std::nullopt,
          { at("checkRequirements", now + 100), at("downloadFiles", now + 100), at("activateFiles", now + 101) } },
        { "only a passive time in the past", std::nullopt, std::nullopt, now - 10, std::nullopt, {} },
        { "only a delete time of now", std::nullopt, std::nullopt, std::nullopt, now, {} },
        { "passive before activation, delete before passive", std::nullopt, now + 20, now + 10, now + 15,
          { at("checkRequirements", 0), at("downloadFiles", 0), at("activateFiles", now + 20),
            at("makeFilesPassive", now + 21), at("deleteFiles", now + 22) } },
        { "passive and delete in the past are not added", now + 5, now + 6, now - 2, now - 1,
          { at("checkRequirements", now + 5), at("downloadFiles", now + 5), at("activateFiles", now + 6) } },
    };
    for (const NewRevisionCase& test : cases) {
        catalog._worklist.clear();
        gpb_client::UserManifestFileset entry = manifestEntry(500, 1, 50);
        if (test.download)
            entry.set_download_time(*test.download);
        if (test.activate)
            entry.set_activate_time(*test.activate);
        if (test.passive)
            entry.set_passive_time(*test.passive);
        if (test.remove)
            entry.set_delete_time(*test.remove);
        notInInventory(entry);
        EXPECT_EQ(worklistSummary(catalog), test.expected) << test.name;
    }
}

TEST_F(InventoryEntries, NewRevisionCarriesItsDependenciesAndUpdatesAnInstalledOneInAnotherVersion)
{
    install(600, 2, 4);  // the dependency, installed in version 2
    catalog._worklist.append(makeAction(0, BV::updateFileset, 500, 1, 50));
    catalog.mdmInformationUpdated = true;
    gpb_client::UserManifestFileset entry = manifestEntry(500, 1, 50);
    entry.set_download_time(kPassNow + 60);
    entry.set_reboot_deadline_time(kPassNow + 999);
    entry.set_association_id(31);
    entry.set_distance_to_target(2);
    entry.set_allowed_timeslot("slot");
    *entry.add_dependencies() = manifestDependency(600, 3, 60);
    *entry.add_dependencies() = manifestDependency(601, 1, 61);
    *entry.add_dependencies() = manifestDependency(600, 9, 60);  // a repeat: the first wins
    notInInventory(entry);

    EXPECT_EQ(worklistSummary(catalog),
              QStringList({ "checkRequirements 500@1750000060", "updateFilesetDependencies 500@1750000060",
                            "downloadFiles 500@1750000060", "activateFiles 500@1750000061" }));
    EXPECT_FALSE(catalog.mdmInformationUpdated);
    const BV::ActionPointer check = onlyAction(catalog, 500, BV::checkRequirements);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->rebootDeadline, kPassNow + 999);
    EXPECT_EQ(check->associationId, 31u);
    EXPECT_EQ(check->distanceToTarget, 2u);
    EXPECT_EQ(check->allowedTimeslots, "slot");
    ASSERT_EQ(check->dependencies.size(), 2);
    EXPECT_EQ(check->dependencies[0].revisionId, 600u);
    EXPECT_EQ(check->dependencies[0].version, 3u);
    EXPECT_EQ(check->dependencies[1].revisionId, 601u);
    EXPECT_EQ(onlyAction(catalog, 500, BV::downloadFiles)->rebootDeadline, 0u);
    const BV::ActionPointer updates = onlyAction(catalog, 500, BV::updateFilesetDependencies);
    ASSERT_TRUE(updates);
    ASSERT_EQ(updates->dependencies.size(), 1);
    EXPECT_EQ(updates->dependencies[0].revisionId, 600u);
    EXPECT_EQ(updates->dependencies[0].version, 3u);
}

TEST_F(InventoryEntries, InventoryOnlyGivesActionsOnlyToCriticalRevisions)
{
    bvtest::setManagementMode(BVIClient::EManagement_mode::Inventory_only);
    catalog._worklist.append(makeAction(0, BV::makeFilesPassive, 500, 1, 50));
    gpb_client::UserManifestFileset entry = manifestEntry(500, 1, 50);
    entry.set_association_id(8);
    notInInventory(entry);
    EXPECT_TRUE(catalog._worklist.isEmpty());
    EXPECT_EQ(sentStatuses(server), QStringList({ "500:23" }));

    entry.set_critical_level(1);
    notInInventory(entry);
    EXPECT_EQ(worklistSummary(catalog),
              QStringList({ "checkRequirements 500@0", "downloadFiles 500@0", "activateFiles 500@0" }));
}

TEST_F(InventoryEntries, ChangedVersionOrDependencyUpdatesInPlace)
{
    install(500, 3, 4);
    install(600, 1, 4);
    catalog._worklist.append(makeAction(0, BV::activateFiles, 500, 3, 50));
    gpb_client::UserManifestFileset entry = manifestEntry(500, 4, 50);
    entry.set_download_time(kPassNow + 100);
    *entry.add_dependencies() = manifestDependency(600, 1, 60);
    inInventory(entry);
    EXPECT_EQ(worklistSummary(catalog), QStringList({ "updateFileset 500@0" }));
    EXPECT_TRUE(onlyAction(catalog, 500, BV::updateFileset)->updateFiles);
    EXPECT_TRUE(onlyAction(catalog, 500, BV::updateFileset)->dependencies.isEmpty());

    // Same version, the dependency moved on: only the dependencies change.
    catalog._worklist.clear();
    entry.set_version(3);
    entry.mutable_dependencies(0)->set_version(2);
    inInventory(entry);
    EXPECT_EQ(worklistSummary(catalog), QStringList({ "updateFileset 500@0", "updateFilesetDependencies 500@0" }));
    const BV::ActionPointer update = onlyAction(catalog, 500, BV::updateFileset);
    EXPECT_FALSE(update->updateFiles);
    ASSERT_EQ(update->dependencies.size(), 1);
    EXPECT_EQ(update->dependencies[0].version, 2u);
    EXPECT_EQ(onlyAction(catalog, 500, BV::updateFilesetDependencies)->dependencies.size(), 1);
}

TEST_F(InventoryEntries, FailedRequirementsWithANewVersionAreRetried)
{
    install(500, 3, 96);
    gpb_client::UserManifestFileset entry = manifestEntry(500, 4, 50);
    entry.set_activate_time(kPassNow + 40);
    inInventory(entry);
    EXPECT_FALSE(catalog._inventory.contains(500));
    ASSERT_TRUE(catalog._failedRequirementsInventory.contains(500));
    EXPECT_EQ(catalog._failedRequirementsInventory.value(500)->status(), 96);
    EXPECT_EQ(worklistSummary(catalog),
              QStringList({ "checkRequirements 500@0", "downloadFiles 500@0", "activateFiles 500@1750000040" }));
}

TEST_F(InventoryEntries, ANewVersionOfARevisionNeverDownloadedGetsANewContainer)
{
    auto old = install(500, 3, 1);
    old->setAssociationId(7);
    catalog._worklist.append(makeAction(0, BV::downloadFiles, 500, 3, 50));
    gpb_client::UserManifestFileset entry = manifestEntry(500, 4, 50);
    entry.set_association_id(7);
    entry.set_distance_to_target(3);
    inInventory(entry);
    const auto renewed = catalog._inventory.value(500);
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed, old);
    EXPECT_EQ(renewed->version(), 4u);
    EXPECT_EQ(renewed->status(), 1);
    EXPECT_EQ(renewed->associationId(), 7u);
    EXPECT_EQ(renewed->distanceToTarget(), 3u);
    EXPECT_EQ(renewed->statusTime(), long(kPassNow));
    EXPECT_EQ(worklistSummary(catalog),
              QStringList({ "checkRequirements 500@0", "downloadFiles 500@0", "activateFiles 500@0" }));
}

TEST_F(InventoryEntries, NetworkErrorWithoutEndTimesIsDownloadedAndActivatedAgain)
{
    install(500, 3, -7);
    gpb_client::UserManifestFileset entry = manifestEntry(500, 3, 50);
    entry.set_association_id(12);
    catalog._inventory.value(500)->setAssociationId(12);
    inInventory(entry);
    EXPECT_EQ(catalog._inventory.value(500)->status(), -32);
    EXPECT_EQ(sentStatuses(server), QStringList({ "500:-32" }));
    EXPECT_EQ(worklistSummary(catalog), QStringList({ "downloadFiles 500@0", "activateFiles 500@0" }));

    // A dependency that is not installed adds the requirement check.
    catalog._worklist.clear();
    catalog._inventory.value(500)->setStatus(13);
    *entry.add_dependencies() = manifestDependency(600, 1, 60);
    catalog._worklist.append(makeAction(kPassNow + 10, BV::activateFiles, 500, 3, 50, { { 600, 1, 60 } }));
    inInventory(entry);
    EXPECT_EQ(worklistSummary(catalog),
              QStringList({ "activateFiles 500@0", "checkRequirements 500@0", "downloadFiles 500@0" }));

    // With a passive time the revision is left as it is.
    catalog._worklist.clear();
    catalog._inventory.value(500)->setStatus(-7);
    entry.clear_dependencies();
    entry.set_passive_time(kPassNow + 500);
    inInventory(entry);
    EXPECT_EQ(catalog._inventory.value(500)->status(), -7);
    EXPECT_EQ(worklistSummary(catalog), QStringList({ "makeFilesPassive 500@1750000500" }));
}

TEST_F(InventoryEntries, PassiveOrDownloadedRevisionAssignedAgainIsActivated)
{
    for (FilesetStatusValue status : { 5, 3 }) {
        catalog._worklist.clear();
        install(500, 3, status);
        gpb_client::UserManifestFileset entry = manifestEntry(500, 3, 50);
        inInventory(entry);
        EXPECT_EQ(worklistSummary(catalog), QStringList({ "activateFiles 500@0" })) << status;

        catalog._worklist.clear();
        *entry.add_dependencies() = manifestDependency(601, 1, 61);
        catalog._worklist.append(makeAction(0, BV::activateFiles, 500, 3, 50, { { 601, 1, 61 } }));
        inInventory(entry);
        EXPECT_EQ(worklistSummary(catalog),
                  QStringList({ "activateFiles 500@0", "checkRequirements 500@0", "downloadFiles 500@0" }))
            << status;
    }
}

TEST_F(InventoryEntries, PassiveAndDeleteTimesOfAnInstalledRevision)
{
    install(500, 3, 4);
    gpb_client::UserManifestFileset entry = manifestEntry(500, 3, 50);
    entry.set_passive_time(1000);
    entry.set_delete_time(900);
    inInventory(entry);
    EXPECT_EQ(worklistSummary(catalog), QStringList({ "makeFilesPassive 500@1000", "deleteFiles 500@1001" }));

    // Without the times the actions go.
    inInventory(manifestEntry(500, 3, 50));
    EXPECT_TRUE(catalog._worklist.isEmpty());

    // A passive revision gets no second passive action.
    catalog._inventory.value(500)->setStatus(5);
    entry.set_delete_time(0);
    inInventory(entry);
    EXPECT_TRUE(catalog._worklist.isEmpty());
}

TEST_F(InventoryEntries, ANewAssociationReportsTheStatusAgainUnderItsId)
{
    auto container = install(500, 3, 4);
    container->setAssociationId(7);
    auto dependency = install(600, 1, 4);
    dependency->setAssociationId(7);
    gpb_client::UserManifestFileset entry = manifestEntry(500, 3, 50);
    entry.set_association_id(9);
    entry.set_distance_to_target(4);
    entry.set_reboot_deadline_time(kPassNow + 5);
    *entry.add_dependencies() = manifestDependency(600, 1, 60);
    inInventory(entry);

    const auto sent = server.sent<gpb_client::FilesetStatus>(BV::BR_SERVER_SEND_FS_STATUS);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].fs_revision_id(), 500u);
    EXPECT_EQ(sent[0].status(), 4);
    EXPECT_EQ(sent[0].version(), 3u);
    EXPECT_EQ(sent[0].trigger_association_id(), 9u);
    EXPECT_EQ(sent[1].fs_revision_id(), 600u);
    EXPECT_EQ(sent[1].trigger_association_id(), 9u);
    EXPECT_EQ(container->associationId(), 9u);
    EXPECT_EQ(container->distanceToTarget(), 4u);
    EXPECT_EQ(container->rebootDeadline(), kPassNow + 5);
    EXPECT_EQ(dependency->associationId(), 9u);

    // The same association again reports nothing.
    inInventory(entry);
    EXPECT_EQ(server.requests.size(), 2);
}

TEST_F(InventoryEntries, AMissingDependencyDueWithTheActivationSoonNeedsNoUpdate)
{
    install(500, 3, 4);
    gpb_client::UserManifestFileset entry = manifestEntry(500, 3, 50);
    *entry.add_dependencies() = manifestDependency(600, 2, 60);
    catalog._worklist.append(makeAction(kPassNow + 299, BV::activateFiles, 500, 3, 50, { { 600, 2, 60 } }));
    inInventory(entry);
    EXPECT_EQ(worklistSummary(catalog), QStringList({ "activateFiles 500@1750000299" }));

    // Due later, or naming another version: the dependency is brought along by an update.
    catalog._worklist.clear();
    catalog._worklist.append(makeAction(kPassNow + 300, BV::activateFiles, 500, 3, 50, { { 600, 2, 60 } }));
    inInventory(entry);
    EXPECT_EQ(worklistSummary(catalog), QStringList({ "updateFileset 500@0", "updateFilesetDependencies 500@0" }));
}

TEST_F(InventoryEntries, FailedProfileAndSoftwareUpdateFilesetsAreInstalledAgain)
{
    auto profile = install(500, 3, 8);
    profile->properties().insert("subType", int(BVObjectType::PROFILE_FILESET));
    inInventory(manifestEntry(500, 3, 50));
    EXPECT_EQ(worklistSummary(catalog),
              QStringList({ "checkRequirements 500@0", "downloadFiles 500@0", "activateFiles 500@0" }));

    // A plain fileset that failed is not.
    catalog._worklist.clear();
    install(501, 3, 8);
    inInventory(manifestEntry(501, 3, 51));
    EXPECT_TRUE(catalog._worklist.isEmpty());
}

} // namespace
