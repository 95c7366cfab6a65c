#include "QtClient/catalog/Catalog.h"

#include "QtClient/connection/ServerConnection.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "tests/QtClient/catalog/CatalogFixtures.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using BV::ActionContainer;
using BV::ActionPointer;
using BV::ActionType;

ActionPointer action(quint32 time, ActionType type, quint32 revisionId, quint32 filesetId = 1)
{
    return std::make_shared<ActionContainer>(time, type, revisionId, 1, filesetId, QString(), QString(),
                                             QList<BV::ActionDependency>(), false, 0, 0, 0, std::string());
}

QList<quint32> revisions(const QList<ActionPointer>& actions)
{
    QList<quint32> ids;
    for (const ActionPointer& entry : actions)
        ids.append(entry->revisionId);
    return ids;
}

void setWorklistManagementMode(BVIClient::EManagement_mode mode)
{
    std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
    BV::BVSingleton<BV::PrefManager>::instance()->managementMode = mode;
}

struct OrderCase {
    const char* name;
    ActionPointer first;
    ActionPointer second;
};

TEST(WorklistTest, Order)
{
    const quint32 later = (1u << 31) + 1;
    const OrderCase cases[] = {
        { "checkRequirements before downloadFiles", action(10, BV::checkRequirements, 2), action(10, BV::downloadFiles, 1) },
        { "deleteFiles before makeFilesPassive", action(10, BV::deleteFiles, 2), action(10, BV::makeFilesPassive, 1) },
        { "activateFiles before updateFileset", action(10, BV::activateFiles, 2), action(10, BV::updateFileset, 1) },
        { "dependencies before downloads", action(10, BV::updateFilesetDependencies, 2), action(10, BV::downloadFiles, 1) },
        { "time 0 first", action(0, BV::updateFileset, 9), action(1, BV::checkRequirements, 1) },
        { "2^31 + 1 after 5", action(5, BV::updateFileset, 9), action(later, BV::checkRequirements, 1) },
        { "same type by revision", action(10, BV::downloadFiles, 1), action(10, BV::downloadFiles, 2) },
        { "type 9 after type 2", action(10, BV::activateFiles, 2), action(10, static_cast<ActionType>(9), 1) },
        { "type 9 before type 12", action(10, static_cast<ActionType>(9), 2), action(10, static_cast<ActionType>(12), 1) },
        { "an unknown type still sorts by time", action(1, static_cast<ActionType>(9), 2), action(2, BV::checkRequirements, 1) },
    };
    for (const OrderCase& c : cases) {
        EXPECT_TRUE(*c.first < *c.second) << c.name;
        EXPECT_FALSE(*c.second < *c.first) << c.name;
    }
    EXPECT_FALSE(*action(10, BV::downloadFiles, 1) < *action(10, BV::downloadFiles, 1));
    // Same type out of the table: no table look-up, ordered by revision.
    EXPECT_TRUE(*action(10, static_cast<ActionType>(9), 1) < *action(10, static_cast<ActionType>(9), 2));

    // A whole list, as the tick sorts it, never throws.
    QList<ActionPointer> list = { action(10, BV::updateFileset, 1), action(10, static_cast<ActionType>(9), 1),
                                  action(10, BV::checkRequirements, 1), action(0, BV::activateFiles, 1),
                                  action(10, BV::updateFilesetDependencies, 1) };
    EXPECT_NO_THROW(std::sort(list.begin(), list.end(), BV::actionContainerLessThan));
    QList<quint32> types;
    for (const ActionPointer& entry : list)
        types.append(entry->type);
    EXPECT_EQ(types, QList<quint32>({ 2, 0, 6, 5, 9 }));
}

TEST(WorklistTest, TextsAndEquality)
{
    ActionContainer unnamed(7, BV::downloadFiles, 345, 3, 12, QString(), QString(), {}, false, 0, 0, 0, "");
    EXPECT_EQ(unnamed.filesetDescription(), "Fileset ID 12, revision ID 345");
    ActionContainer named(7, BV::downloadFiles, 345, 3, 12, "Office", "Spring", { { 20, 1, 2 }, { 30, 4, 5 } }, false,
                          0, 0, 0, "");
    EXPECT_EQ(named.filesetDescription(), "Fileset Office, ID 12, revision Spring, ID 345");
    EXPECT_EQ(named.description(), "ActionContainer: type 1/downloadFiles, time = 7, fs ID = 12, fs Revision ID = 345, "
                                   "fs Version = 3, name = Office, revision name = Spring, dependencies = [20, 30]");
    EXPECT_EQ(BV::toArg(named.dependencies.first()), "{filesetRevisionID=20, version=1}");
    EXPECT_TRUE(ActionContainer::actionString(static_cast<ActionType>(7)).isEmpty());

    // Equal in time, type, revision and time slots; the rest does not count.
    EXPECT_TRUE(named == unnamed);
    named.allowedTimeslots = "x";
    EXPECT_FALSE(named == unnamed);

    BV::ActionDependency dependency { 1, 2, 0x01020304 };
    BV::hton_BVActionDependency(dependency);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&dependency.filesetId)[0], 0x01);
    BV::ntoh_BVActionDependency(dependency);
    EXPECT_EQ(dependency.filesetId, 0x01020304u);

    const ActionContainer fromRecord(BV::ActionRecord(9, BV::activateFiles, 1, 2, 3));
    EXPECT_EQ(fromRecord.originalTime, 9u);
    EXPECT_FALSE(fromRecord.updateFiles);
}

TEST(WorklistTest, AddingReplacesTheSameTypeAndRevision)
{
    BV::Catalog catalog(false);
    catalog._addActionToWorklist(action(5, BV::downloadFiles, 10));
    catalog._addActionToWorklist(action(5, BV::checkRequirements, 11));
    const ActionPointer replacement = action(99, BV::downloadFiles, 10);
    catalog._addActionToWorklist(replacement);
    ASSERT_EQ(catalog._worklist.size(), 2);
    EXPECT_EQ(catalog._worklist.first(), replacement);
    catalog._addActionToWorklist(action(5, BV::activateFiles, 10));
    EXPECT_EQ(catalog._worklist.size(), 3);
    EXPECT_EQ(catalog._worklist.last()->type, BV::activateFiles);
}

// Replacing finds the entry wherever the list moved it: after a sort, a removal, a reassignment
// of the whole list or an append behind the catalog's back.
TEST(WorklistTest, ReplacingFindsTheEntryAfterTheListChanged)
{
    BV::Catalog catalog(false);
    for (quint32 revision = 1; revision <= 6; ++revision)
        catalog._addActionToWorklist(action(100 - revision, BV::downloadFiles, revision));
    std::sort(catalog._worklist.begin(), catalog._worklist.end(), BV::actionContainerLessThan);
    const auto replaced = [&catalog](quint32 revision) {
        const ActionPointer replacement = action(1000, BV::downloadFiles, revision);
        catalog._addActionToWorklist(replacement);
        return std::count(catalog._worklist.cbegin(), catalog._worklist.cend(), replacement) == 1
            && std::count_if(catalog._worklist.cbegin(), catalog._worklist.cend(), [revision](const ActionPointer& a) {
                   return a->revisionId == revision;
               }) == 1;
    };
    EXPECT_TRUE(replaced(2)) << "after a sort";

    catalog.removeActionFromWorklist(catalog.getAllActions(3, BV::downloadFiles).value(0));
    EXPECT_TRUE(replaced(5)) << "after a removal";
    EXPECT_TRUE(replaced(6)) << "after a removal, the last one";
    EXPECT_EQ(catalog._worklist.size(), 5);

    catalog._worklist.append(action(1, BV::downloadFiles, 7));
    EXPECT_TRUE(replaced(7) && catalog._worklist.size() == 6) << "after an append";

    catalog._worklist = { action(1, BV::downloadFiles, 8), action(1, BV::downloadFiles, 9),
                          action(1, BV::downloadFiles, 10), action(1, BV::downloadFiles, 11),
                          action(1, BV::downloadFiles, 12), action(1, BV::downloadFiles, 13) };
    catalog._worklistPositionsSize = -1;
    EXPECT_TRUE(replaced(12)) << "after the list was read";
    EXPECT_EQ(catalog._worklist.size(), 6);
    EXPECT_EQ(catalog.getAllActions(1, BV::downloadFiles).size(), 0);
}

TEST(WorklistTest, InventoryOnlyRefusesNonCriticalActions)
{
    bvtest::LogCapture log;
    setWorklistManagementMode(BVIClient::EManagement_mode::Inventory_only);
    BV::Catalog catalog(false);
    const auto container = QSharedPointer<BV::FilesetContainer>::create(&catalog, 345, 3, 12, "", "", 1, 0);
    catalog._inventory.insert(345, container);

    catalog.addActionToWorklist(0, "", BV::downloadFiles, 345, 3, 12, false, "", "", {}, 77, 0, false, 0);
    EXPECT_TRUE(catalog._worklist.isEmpty());
    EXPECT_EQ(container->status(), 23);
    bool reported = false;
    for (const QString& line : log.messagesOf("TRACE"))
        reported = reported || line.startsWith("sendFilesetStatus : 345 (3) set status 23 : 0 from ");
    EXPECT_TRUE(reported);

    catalog.addActionToWorklist(0, "", BV::downloadFiles, 345, 3, 12, true, "", "", {}, 77, 5, false, 600);
    ASSERT_EQ(catalog._worklist.size(), 1);
    EXPECT_EQ(catalog._worklist.first()->associationId, 77u);
    EXPECT_EQ(catalog._worklist.first()->distanceToTarget, 5u);
    EXPECT_EQ(catalog._worklist.first()->rebootDeadline, 600u);
}

TEST(WorklistTest, EveryRemovalMovesTheCounters)
{
    BV::Catalog catalog(false);
    const ActionPointer download = action(1, BV::downloadFiles, 10, 1);
    catalog._worklist = { download, action(1, BV::activateFiles, 10, 1), action(1, BV::downloadFiles, 20, 2),
                          action(1, BV::activateFiles, 20, 2), action(1, BV::checkRequirements, 30, 1),
                          action(1, BV::downloadFiles, 40, 3), action(2, BV::activateFiles, 41, 3) };

    catalog.removeActionFromWorklist(action(1, BV::downloadFiles, 10, 1));
    EXPECT_EQ(catalog._worklist.size(), 7) << "an equal entry that is not in the list";
    catalog.removeActionFromWorklist(download);
    EXPECT_EQ(catalog._completedDownloads, 1u);
    catalog.removeActionFromWorklist(download);
    EXPECT_EQ(catalog._completedDownloads, 1u);

    catalog.removeActionForFilesetRevision(10, BV::activateFiles);
    EXPECT_EQ(catalog._completedActivations, 1u);
    catalog.removeAllActionsForFilesetRevision(20);
    EXPECT_EQ(catalog._completedDownloads, 2u);
    EXPECT_EQ(catalog._completedActivations, 2u);

    catalog.removeActionForFileset(3);
    EXPECT_EQ(catalog._completedDownloads, 3u);
    EXPECT_EQ(catalog._completedActivations, 3u);
    EXPECT_EQ(revisions(catalog._worklist), QList<quint32>({ 30 }));
}

TEST(WorklistTest, RemovingAFilesetKeepsTheOthersInOrder)
{
    BV::Catalog catalog(false);
    catalog._worklist = { action(1, BV::downloadFiles, 10, 1), action(1, BV::downloadFiles, 20, 2),
                          action(1, BV::activateFiles, 11, 1), action(1, BV::activateFiles, 21, 2),
                          action(1, BV::checkRequirements, 30, 3) };
    catalog.removeActionForFileset(1);
    EXPECT_EQ(revisions(catalog._worklist), QList<quint32>({ 20, 21, 30 }));
}

TEST(WorklistTest, Lookups)
{
    BV::Catalog catalog(false);
    const ActionPointer update = std::make_shared<ActionContainer>(
        1, BV::updateFileset, 10, 1, 1, "", "", QList<BV::ActionDependency> { { 20, 1, 2 }, { 20, 1, 2 }, { 30, 1, 3 } },
        true, 0, 0, 0, "");
    catalog._worklist = { action(1, BV::downloadFiles, 10), update, action(1, BV::downloadFiles, 11) };
    EXPECT_EQ(catalog.getAllActions(10).size(), 2);
    EXPECT_EQ(catalog.getAllActions(BV::downloadFiles).size(), 2);
    EXPECT_EQ(catalog.getAllActions(10, BV::updateFileset), QList<ActionPointer>({ update }));
    EXPECT_TRUE(catalog.getAllActions(12).isEmpty());
    EXPECT_EQ(catalog.getAllActionsWithDependencies(10, 20), QList<ActionPointer>({ update }));
    EXPECT_TRUE(catalog.getAllActionsWithDependencies(10, 40).isEmpty());
}

// A manifest pass looks each entry's actions up through the index: the entries walked grow with
// the worklist once, not once per manifest entry.
TEST(WorklistTest, AManifestPassWalksTheWorklistOnce)
{
    constexpr quint32 kEntries = 2000;
    BV::Catalog catalog(false);
    for (quint32 revision = 1; revision <= kEntries; ++revision)
        catalog._addActionToWorklist(action(1, BV::makeFilesPassive, revision));
    const quint64 before = catalog._worklistEntriesWalked;
    for (quint32 revision = 1; revision <= kEntries; ++revision) {
        gpb_client::UserManifestFileset entry;
        entry.set_revision_id(revision);
        entry.set_id(revision);
        entry.set_version(1);
        catalog.processFilesetNotInInventory(entry, QStringLiteral("Fileset"), QStringLiteral("Revision"));
    }
    // Each entry adds its requirement check, download and activation behind the others.
    EXPECT_EQ(catalog._worklist.size(), qsizetype(4 * kEntries));
    EXPECT_LE(catalog._worklistEntriesWalked - before, quint64(4 * kEntries));
    for (quint32 revision : { 1u, kEntries / 2, kEntries }) {
        EXPECT_TRUE(catalog.hasAction(revision, BV::downloadFiles)) << revision;
        EXPECT_TRUE(catalog.hasAction(revision, BV::makeFilesPassive)) << revision;
        EXPECT_FALSE(catalog.hasAction(revision, BV::updateFileset)) << revision;
        EXPECT_EQ(catalog.getAllActions(revision).size(), 4) << revision;
    }
    // Entries of one type and revision read twice from a file are all found and removed.
    catalog._worklist = { action(1, BV::downloadFiles, 5), action(2, BV::downloadFiles, 5), action(1, BV::activateFiles, 5) };
    catalog._worklistPositionsSize = -1;
    EXPECT_EQ(catalog.getAllActions(5, BV::downloadFiles).size(), 2);
    catalog.removeActionForFilesetRevision(5, BV::downloadFiles);
    EXPECT_FALSE(catalog.hasAction(5, BV::downloadFiles));
    EXPECT_EQ(revisions(catalog._worklist), QList<quint32>({ 5 }));
}

TEST(WorklistTest, ReinstallRequestsAreQueuedOncePerTopAndCounted)
{
    bvtest::LogCapture log;
    BV::Catalog catalog(false);
    catalog.setTopFilesetAndDepsForReactivation({ 1, { 2 } });
    EXPECT_TRUE(catalog._reactivationRequests.isEmpty());
    EXPECT_TRUE(catalog._filesetReinstallCounters.isEmpty());
    EXPECT_TRUE(log.has("DEBUG", "Reinstall request: client not allowed, ignoring"));

    catalog.serverConnection()->setLastAllowed(true);
    for (const quint32 revisionId : { 1u, 2u, 4u })
        catalog._inventory.insert(revisionId, bvtest::makeContainer(catalog, revisionId, 1, revisionId * 10, 4));
    catalog.setTopFilesetAndDepsForReactivation({ 1, { 2, 3, 2 } });
    catalog.setTopFilesetAndDepsForReactivation({ 1, { 4 } });
    ASSERT_EQ(catalog._reactivationRequests.size(), 1);
    EXPECT_EQ(catalog._reactivationRequests.first().second, QList<quint32>({ 2, 3 }));
    EXPECT_EQ(catalog._filesetReinstallCounters.value(1), 2u);
    EXPECT_EQ(catalog._filesetReinstallCounters.value(2), 1u);
    EXPECT_EQ(catalog._filesetReinstallCounters.value(4), 1u);
    EXPECT_FALSE(catalog._filesetReinstallCounters.contains(3)) << "3 is not in the catalog";
}

TEST(WorklistTest, AReinstallListOfMillionsOfIdsIsQueuedInOnePassWithoutCountersForUnknownIds)
{
    BV::Catalog catalog(false);
    catalog.serverConnection()->setLastAllowed(true);
    catalog._inventory.insert(7, bvtest::makeContainer(catalog, 7, 1, 70, 4));
    // A quadratic de-duplication would take hours over these.
    constexpr quint32 kIds = 2'000'000;
    QList<quint32> dependencies;
    dependencies.reserve(kIds);
    for (quint32 id = 1; id <= kIds; ++id)
        dependencies.append(id);
    catalog.setTopFilesetAndDepsForReactivation({ 7, dependencies });
    for (quint32 top = 100; top < 100 + kIds / 10; ++top)
        catalog.setTopFilesetAndDepsForReactivation({ top, {} });

    ASSERT_EQ(catalog._reactivationRequests.size(), qsizetype(1 + kIds / 10));
    EXPECT_EQ(catalog._reactivationRequests.first().second.size(), qsizetype(kIds));
    EXPECT_EQ(catalog._filesetReinstallCounters.keys(), QList<quint32>({ 7 }));
    EXPECT_EQ(catalog._filesetReinstallCounters.value(7), 2u) << "7 is a top and its own dependency";
}

} // namespace
