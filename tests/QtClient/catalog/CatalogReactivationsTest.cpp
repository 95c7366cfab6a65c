// Reinstall requests: which are accepted or refused by the top revision's state, how an
// accepted one becomes fresh check-requirements, download and activation actions after its
// revisions leave the inventory, the version of a pending update, the revisions stopped at
// "Disk Full!", and the "Inventory only" mode.

#include "QtClient/settings/PrefManager.h"
#include "core/filesets/BVObjectType.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/foundation/BVSingleton.h"
#include "tests/QtClient/catalog/CatalogActionFixture.h"
#include "tests/QtClient/filesets/ContainerServerFixture.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using BV::ActionPointer;
using BV::ActionType;

void setManagementMode(BVIClient::EManagement_mode mode)
{
    std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
    BV::BVSingleton<BV::PrefManager>::instance()->managementMode = mode;
}

class Reactivations : public bvtest::CatalogActionTest {
protected:
    ~Reactivations() override { setManagementMode(BVIClient::EManagement_mode::Managed); }

    // An installed revision in memory, its properties given.
    QSharedPointer<BV::FilesetContainer> installed(quint32 revisionId, FilesetStatusValue status,
                                                   std::initializer_list<std::pair<QString, QVariant>> properties = {},
                                                   quint32 version = kVersion)
    {
        auto container = bvtest::makeContainer(catalog, revisionId, version, revisionId * 10, status);
        container->setProcessed(true);
        for (const auto& [key, value] : properties)
            container->properties().insert(key, value);
        catalog._inventory.insert(revisionId, container);
        return container;
    }

    QList<ActionType> actionTypes(quint32 revisionId) const
    {
        QList<ActionType> types;
        for (const ActionPointer& action : catalog.getAllActions(revisionId))
            types.append(action->type);
        return types;
    }

    static inline const QList<ActionType> kReinstall { BV::checkRequirements, BV::downloadFiles, BV::activateFiles };
};

TEST_F(Reactivations, ARequestIsAcceptedOrRefusedByTheTopRevisionsState)
{
    const QString refusedLine = QStringLiteral("Will not reactivate fileset because its status is currently Passive, "
                                               "Downloaded or Downloading: %1 (ID %2). Status: %3");
    const struct {
        const char* name;
        bool enrolled;
        FilesetStatusValue status;
        std::optional<int> subType;
        std::optional<int> appLinkType;
        bool dependencyMissing;
        bool accepted;
    } cases[] = {
        { "active, not enrolled", false, 4, {}, {}, false, true },
        { "passive, not enrolled", false, 5, {}, {}, false, false },
        { "downloading, not enrolled", false, 2, {}, {}, false, false },
        { "a book, passive, enrolled", true, 5, {}, 2, false, true },
        { "a book, passive, not enrolled", false, 5, {}, 2, false, false },
        { "a profile, downloaded, enrolled", true, 3, int(BVObjectType::PROFILE_FILESET), {}, false, true },
        { "a profile, downloaded, not enrolled", false, 3, int(BVObjectType::PROFILE_FILESET), {}, false, false },
        { "a dependency missing from the inventory", false, 4, {}, {}, true, false },
    };
    quint32 top = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++top;
        const quint32 dependency = top + 100;
        ASSERT_TRUE(bvtest::installEnrolmentProfile(c.enrolled ? "Configuration" : ""));
        auto container = installed(top, c.status);
        if (c.subType)
            container->properties().insert(filesetSubTypeKey, *c.subType);
        if (c.appLinkType)
            container->properties().insert(iosApplicationType, *c.appLinkType);
        if (!c.dependencyMissing)
            installed(dependency, 4);
        catalog._reactivationRequests.append({ top, { dependency } });

        catalog.handleReactivations();

        EXPECT_TRUE(catalog._reactivationRequests.isEmpty()) << "handled or dropped, never kept";
        if (c.accepted) {
            EXPECT_EQ(actionTypes(top), kReinstall);
            for (const ActionPointer& action : catalog.getAllActions(top)) {
                ASSERT_EQ(action->dependencies.size(), 1);
                EXPECT_EQ(action->dependencies.first().revisionId, dependency);
                EXPECT_EQ(action->dependencies.first().filesetId, dependency * 10);
                EXPECT_TRUE(action->updateFiles);
            }
            EXPECT_FALSE(catalog._inventory.contains(top));
            EXPECT_FALSE(catalog._inventory.contains(dependency));
        } else {
            EXPECT_TRUE(actionTypes(top).isEmpty());
            EXPECT_TRUE(catalog._inventory.contains(top));
            EXPECT_EQ(catalog._inventory.value(top)->status(), c.status);
        }
        if (c.dependencyMissing) {
            EXPECT_TRUE(log.has("INFO", QStringLiteral("Attempted to reactivate fileset id: %1 with dependencies %2 "
                                                       "(not in inventory)")
                                            .arg(top)
                                            .arg(dependency)));
        } else if (!c.accepted) {
            EXPECT_TRUE(log.has("INFO", refusedLine.arg(container->name()).arg(top).arg(c.status)));
        }
    }
}

TEST_F(Reactivations, APendingUpdateGivesItsVersionsToTheReinstall)
{
    installed(50, 4, {}, 5);
    installed(51, 4, {}, 3);
    installed(52, 4, {}, 2);
    catalog._worklist.append(bvtest::makeAction(0, BV::updateFileset, 50, 6, 500, { { 51, 2, 510 } }));
    catalog._worklist.append(bvtest::makeAction(0, BV::updateFileset, 50, 7, 500, { { 51, 4, 510 }, { 52, 1, 520 } }));
    catalog._reactivationRequests.append({ 50, { 51, 52 } });

    catalog.handleReactivations();

    EXPECT_EQ(actionTypes(50), kReinstall) << "the update entries are gone";
    for (const ActionPointer& action : catalog.getAllActions(50)) {
        EXPECT_EQ(action->version, 7u);
        ASSERT_EQ(action->dependencies.size(), 2);
        EXPECT_EQ(action->dependencies[0].version, 4u) << "the larger of the installed and the update's";
        EXPECT_EQ(action->dependencies[1].version, 2u);
    }
}

TEST_F(Reactivations, ARevisionStoppedAtDiskFullIsQueuedByEveryVerificationAndAcceptedOnce)
{
    installed(60, 9);
    installed(61, 4);
    installed(62, 9);

    catalog.reactivateDiskFullStatusFilesets();
    catalog.reactivateDiskFullStatusFilesets();

    ASSERT_EQ(catalog._reactivationRequests.size(), 4);
    EXPECT_EQ(catalog._reactivationRequests[0].first, 60u);
    EXPECT_EQ(catalog._reactivationRequests[1].first, 62u);
    EXPECT_TRUE(catalog._filesetReinstallCounters.isEmpty());
    EXPECT_TRUE(log.has("INFO", QStringLiteral("\"Disk Full!\" status check: filesets have status \"Disk Full!\" and "
                                               "will be reactivated. IDs of reactivated filesets:\n60, 62")));

    catalog.handleReactivations();

    EXPECT_EQ(actionTypes(60), kReinstall);
    EXPECT_EQ(actionTypes(62), kReinstall);
    EXPECT_TRUE(actionTypes(61).isEmpty());
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Reinstall: there is a previous request for fileset 60, with "
                                               "dependencies []. This request has dependencies [] and will be ignored")));
    EXPECT_TRUE(catalog._inventory.contains(61));
}

TEST_F(Reactivations, RequestsSharingARevisionReinstallItOnce)
{
    // Both stopped at "Disk Full!": the top with its dependency, and the dependency as a top.
    installed(65, 9);
    installed(66, 9);
    catalog._reactivationRequests.append({ 65, { 66 } });
    catalog._reactivationRequests.append({ 66, QList<quint32>() });

    catalog.handleReactivations();

    EXPECT_EQ(actionTypes(65), kReinstall);
    EXPECT_TRUE(actionTypes(66).isEmpty()) << "reinstalled as the dependency of 65";
    EXPECT_FALSE(catalog._inventory.contains(65));
    EXPECT_FALSE(catalog._inventory.contains(66));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Reinstall of 66 with dependencies [] is part of an earlier request")));
}

TEST_F(Reactivations, InventoryOnlyRefusesANonCriticalRequestAndKeepsItsRevisions)
{
    setManagementMode(BVIClient::EManagement_mode::Inventory_only);
    installed(70, 4);
    installed(71, 10);
    installed(72, 4, { { isCriticalKey, true } });
    installed(73, 4);
    catalog._reactivationRequests.append({ 70, { 71 } });
    catalog._reactivationRequests.append({ 72, { 73 } });

    catalog.handleReactivations();

    EXPECT_TRUE(actionTypes(70).isEmpty());
    EXPECT_EQ(statusesSent(70), QList<int> { 23 });
    ASSERT_TRUE(catalog._inventory.contains(70));
    ASSERT_TRUE(catalog._inventory.contains(71));
    EXPECT_EQ(catalog._inventory.value(70)->status(), 4);
    EXPECT_EQ(catalog._inventory.value(71)->status(), 10);

    EXPECT_EQ(actionTypes(72), kReinstall) << "a critical request goes through";
    EXPECT_FALSE(catalog._inventory.contains(72));
    EXPECT_FALSE(catalog._inventory.contains(73));
}

// The fake management server holds the containers of the revisions to reinstall.
class ReactivationsFromTheServer : public bvtest::ContainerServerTest {
protected:
    void SetUp() override
    {
        ContainerServerTest::SetUp();
        ASSERT_TRUE(BV::BVSingleton<BV::Catalog>::setTestInstance(&catalog));
        connection->setLastAllowed(true);
    }
    void TearDown() override
    {
        BV::BVSingleton<BV::Catalog>::setTestInstance(nullptr);
        ContainerServerTest::TearDown();
    }
};

TEST_F(ReactivationsFromTheServer, TheRevisionsLeaveTheInventoryAndAreFetchedAndInstalledAgain)
{
    const auto top = bareRevision(80, 800, 4);
    const auto dependency = bareRevision(81, 810, 4);
    serveContainer(80, 800);
    serveContainer(81, 810);
    catalog.setTopFilesetAndDepsForReactivation({ 80, { 81 } });

    catalog.handleReactivations();

    EXPECT_FALSE(catalog._inventory.contains(80));
    EXPECT_FALSE(catalog._inventory.contains(81));
    EXPECT_EQ(catalog._reinstallingInventory.keys(), (QList<quint32> { 80, 81 })) << "kept until reinstalled";
    EXPECT_TRUE(containerRequests().isEmpty());
    EXPECT_TRUE(statusesSent(80).isEmpty()) << "nothing is reported before the actions run";

    const QList<ActionPointer> checks = catalog.getAllActions(80, BV::checkRequirements);
    ASSERT_EQ(checks.size(), 1);
    const int result = catalog.processAction(checks.first(), false);
    EXPECT_EQ(result, 0);
    QList<quint32> waiting;
    catalog.processActionErrorCode(waiting, checks.first(), result);

    EXPECT_EQ(containerRequests(), (QList<quint32> { 81, 80 })) << "the dependency first, then the top";
    for (const auto& [revisionId, old] : { std::pair { 80u, top }, std::pair { 81u, dependency } }) {
        SCOPED_TRACE(revisionId);
        const QSharedPointer<BV::FilesetContainer> fresh = catalog._inventory.value(revisionId);
        ASSERT_TRUE(fresh);
        EXPECT_NE(fresh, old) << "a new container";
        EXPECT_EQ(fresh->status(), 1024);
        EXPECT_TRUE(log.has("DEBUG", QStringLiteral("Check requirements for fileset (revision ID %1) not skipped. "
                                                    "Proceeding to check them. (status: not yet in inventory)")
                                         .arg(revisionId)));
    }

    // The rest of the reinstall in one pass: downloading, downloaded, activated; the
    // dependency's files come with the top's download, which reports it downloaded.
    catalog.processWorklist();

    EXPECT_TRUE(catalog.getAllActions(80).isEmpty());
    EXPECT_EQ(statusesSent(80), (QList<int> { 1024, 2, 3, 21, 4 }));
    EXPECT_EQ(statusesSent(81), (QList<int> { 1024, 3, 21, 4 }));
    EXPECT_EQ(catalog._inventory.value(80)->status(), 4);
    EXPECT_EQ(catalog._inventory.value(81)->status(), 4);
    EXPECT_TRUE(catalog._reinstallingInventory.isEmpty()) << "the new containers own the files";
}

} // namespace
