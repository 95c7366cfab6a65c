// The check-requirements action: the containers of the dependencies and of the revision,
// fetched from the fake management server, read and checked.

#include "QtClient/filesets/StatusServer.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/foundation/BVSingleton.h"
#include "tests/QtClient/filesets/ContainerServerFixture.h"
#include "tests/QtClient/filesets/ScriptTestSupport.h"

#include <gtest/gtest.h>

namespace {

using BV::ActionDependency;
using bvtest::makeAction;

constexpr quint32 kRequirementsRevision = 50;
constexpr quint32 kFilesetId = 500;
constexpr quint32 kAssociation = 9;

class CheckRequirementsTest : public bvtest::ContainerServerTest {
protected:
    void SetUp() override
    {
        ContainerServerTest::SetUp();
        ASSERT_TRUE(BV::BVSingleton<BV::Catalog>::setTestInstance(&catalog));
    }
    void TearDown() override
    {
        BV::BVSingleton<BV::Catalog>::setTestInstance(nullptr);
        ContainerServerTest::TearDown();
    }

    BV::ActionPointer action(QList<ActionDependency> dependencies = {})
    {
        auto entry = makeAction(0, BV::checkRequirements, kRequirementsRevision, kVersion, kFilesetId, std::move(dependencies), {},
                                kAssociation);
        entry->name = QStringLiteral("Tools");
        entry->rebootDeadline = 1'800'000'000;
        entry->distanceToTarget = 4;
        return entry;
    }
};

TEST_F(CheckRequirementsTest, AnActiveRevisionIsNotCheckedAgain)
{
    revision(kRequirementsRevision, kFilesetId, 4);
    removeContainerFile(kRequirementsRevision);

    EXPECT_EQ(catalog.processCheckRequirementsAction(action()), 0);

    EXPECT_TRUE(statusesSent(kRequirementsRevision).isEmpty());
    EXPECT_EQ(containerRequests(), QList<quint32> {});
    EXPECT_EQ(catalog._inventory.value(kRequirementsRevision)->status(), 4);
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("Check requirements for fileset (revision ID 50) skipped (already "
                                                "satisfied). (status: 4)")));
}

TEST_F(CheckRequirementsTest, ADownloadedRevisionMeetsItsRequirementsWithoutADownload)
{
    revision(kRequirementsRevision, kFilesetId, 3);
    removeContainerFile(kRequirementsRevision);
    EXPECT_EQ(catalog.actionDownloadFilesetContainer(kRequirementsRevision, kVersion, kFilesetId, {}, {}, 0, kAssociation, 0), 0);
    EXPECT_EQ(containerRequests(), QList<quint32> {});

    // A passive revision goes through the same shortcut and is marked as meeting them.
    catalog._inventory.value(kRequirementsRevision)->setStatus(5);
    EXPECT_EQ(catalog.processCheckRequirementsAction(action()), 0);
    EXPECT_EQ(statusesSent(kRequirementsRevision), QList<int> { 1024 });
    EXPECT_EQ(catalog._inventory.value(kRequirementsRevision)->status(), 1024);
    EXPECT_EQ(containerRequests(), QList<quint32> {});
}

TEST_F(CheckRequirementsTest, AFailedDependencyStopsTheAction)
{
    failContainer(61);
    serveContainer(62, 620);
    serveContainer(kRequirementsRevision, kFilesetId);

    EXPECT_EQ(catalog.processCheckRequirementsAction(action({ { 61, kVersion, 610 }, { 62, kVersion, 620 } })), 130);

    EXPECT_EQ(containerRequests(), QList<quint32> { 61 });
    EXPECT_FALSE(catalog._inventory.contains(61));
    EXPECT_TRUE(catalog._failedRequirementsInventory.contains(61));
    EXPECT_EQ(statusesSent(61), QList<int> { 13 });
    EXPECT_EQ(statusesSent(62), QList<int> { 130 });
    EXPECT_FALSE(catalog._inventory.contains(62));
    EXPECT_FALSE(catalog._inventory.contains(kRequirementsRevision));
    EXPECT_TRUE(statusesSent(kRequirementsRevision).isEmpty());
    EXPECT_TRUE(log.has("WARN", QStringLiteral("... Downloading fileset container of dependency fileset ID 610, "
                                               "revision 61, version 1 failed (error code: 13 - Error while "
                                               "downloading from server)")));
}

// The container download of the revision or of its dependency meets a server busy 12 times:
// put off between its tries, the action ends with -5 and waits 30 s without a status for either
// revision, the dependency is not counted as failed and the revision keeps its Downloading.
// The next check goes on with the tries made and meets the requirements.
TEST_F(CheckRequirementsTest, AContainerDownloadPutOffBetweenItsTriesWaitsWithoutAStatus)
{
    constexpr qint64 kNow = 1'700'000'000;
    setUnitTestCurrentTime(kNow);
    for (const bool ofDependency : { false, true }) {
        SCOPED_TRACE(ofDependency ? "the dependency's container" : "the revision's container");
        const quint32 dependencyId = ofDependency ? 64 : 63;
        const quint32 busy = ofDependency ? dependencyId : kRequirementsRevision;
        catalog.removeFromInventories(kRequirementsRevision);
        serveContainer(dependencyId, dependencyId * 10);
        serveContainer(kRequirementsRevision, kFilesetId);
        busyContainer(busy, 12);
        const BV::ActionPointer entry = action({ { dependencyId, kVersion, dependencyId * 10 } });
        // The download that follows the check in the worklist.
        const BV::ActionPointer download = makeAction(0, BV::downloadFiles, kRequirementsRevision, kVersion, kFilesetId);
        catalog._worklist.clear();
        catalog._worklist.append(entry);
        catalog._worklist.append(download);
        const qsizetype requestsBefore = containerRequests().count(busy);

        EXPECT_EQ(catalog.processCheckRequirementsAction(entry), -5);
        QList<quint32> errors;
        catalog.processActionErrorCode(errors, entry, -5);

        EXPECT_TRUE(statusesSent(busy).isEmpty());
        EXPECT_TRUE(statusesSent(kRequirementsRevision).isEmpty());
        EXPECT_FALSE(catalog._failedRequirementsInventory.contains(dependencyId));
        EXPECT_EQ(catalog._inventory.contains(kRequirementsRevision), !ofDependency);
        if (!ofDependency) {
            EXPECT_EQ(catalog._inventory.value(kRequirementsRevision)->status(), 2);
        }
        EXPECT_TRUE(entry->delayed);
        EXPECT_EQ(entry->time, quint32(kNow + 30));
        EXPECT_EQ(download->time, quint32(kNow + 30));
        EXPECT_NE(BV::BVSingleton<BV::StatusServer>::instance()->getMoreDescriptiveStatusText(),
                  QStringLiteral("Waiting for Booster - %1").arg(entry->filesetDescription()));
        EXPECT_FALSE(log.text().contains(QStringLiteral("revision %1, version %2 failed").arg(busy).arg(kVersion).toUtf8()));

        EXPECT_EQ(catalog.processCheckRequirementsAction(entry), 0);
        EXPECT_EQ(containerRequests().count(busy) - requestsBefore, 13);
        EXPECT_EQ(statusesSent(dependencyId).last(), 1024);
        // The connection sends a status again only when it changed: the second row's 1024 is not.
        EXPECT_EQ(catalog._inventory.value(kRequirementsRevision)->status(), 1024);
        EXPECT_FALSE(statusesSent(busy).contains(-5));
        EXPECT_FALSE(statusesSent(kRequirementsRevision).contains(-5));
        EXPECT_TRUE(log.text().contains(
            QStringLiteral("[downloadFile] Going on with the transfer of fileset %1 put off before retry 9").arg(busy).toUtf8()));
        transport.requests.clear();
    }
    setUnitTestCurrentTime(0);
}

TEST_F(CheckRequirementsTest, ADependencyThatAsksToBeSkippedDoesNotStopTheAction)
{
    serveContainer(61, 610, bvtest::requirementScriptExiting(210));
    serveContainer(kRequirementsRevision, kFilesetId);

    EXPECT_EQ(catalog.processCheckRequirementsAction(action({ { 61, kVersion, 610 } })), 0);

    EXPECT_EQ(statusesSent(61), QList<int> { 210 });
    EXPECT_EQ(catalog._inventory.value(61)->status(), 210);
    EXPECT_EQ(statusesSent(kRequirementsRevision), QList<int> { 1024 });
    EXPECT_EQ(containerRequests(), (QList<quint32> { 61, kRequirementsRevision }));
}

TEST_F(CheckRequirementsTest, ResultsOfTheRevisionsKind)
{
    PListDocument legacyUpdate;
    legacyUpdate.insert(softwareUpdateID, QStringLiteral("MacOSUpdate-1"));
    PListDocument mdmOsUpdate;
    mdmOsUpdate.insert(filesetSubTypeKey, 40);
    PListDocument mdmOsUpdateWithId = mdmOsUpdate;
    mdmOsUpdateWithId.insert(softwareUpdateID, QStringLiteral("MacOSUpdate-1"));
    const struct {
        const char* name;
        PListDocument properties;
        bool enrolled;
        int result;
        FilesetStatusValue stored;
        QList<int> sent;
    } cases[] = {
        // The connection sends no status equal to the last one it sent for the revision, so
        // neighbouring cases report different ones.
        { "plain", {}, false, 0, 1024, { 1024 } },
        { "legacy software update", legacyUpdate, true, 220, 220, { 220 } },
        { "requirement script: skip", bvtest::requirementScriptExiting(210), false, 210, 210, { 210 } },
        { "requirement script: will not retry", bvtest::requirementScriptExiting(220), false, 220, 220, { 220 } },
        { "MDM OS update, not enrolled", mdmOsUpdate, false, 113, 113, { 113 } },
        // Only "not supported" of an MDM OS update reaches the server.
        { "MDM OS update, enrolled", mdmOsUpdate, true, 0, 1024, {} },
        { "MDM OS update with an update id, enrolled", mdmOsUpdateWithId, true, 0, 1024, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        catalog._inventory.clear();
        transport.requests.clear();
        removeContainerFile(kRequirementsRevision);
        ASSERT_TRUE(bvtest::installEnrolmentProfile(c.enrolled ? QStringLiteral("Configuration") : QString()));
        serveContainer(kRequirementsRevision, kFilesetId, c.properties);

        EXPECT_EQ(catalog.processCheckRequirementsAction(action()), c.result);
        ASSERT_TRUE(catalog._inventory.contains(kRequirementsRevision));
        EXPECT_EQ(catalog._inventory.value(kRequirementsRevision)->status(), c.stored);
        EXPECT_EQ(statusesSent(kRequirementsRevision), c.sent);
    }
}

TEST_F(CheckRequirementsTest, ANewContainerTakesTheActionsValues)
{
    serveContainer(kRequirementsRevision, kFilesetId);
    EXPECT_EQ(catalog.processCheckRequirementsAction(action()), 0);
    const auto created = catalog._inventory.value(kRequirementsRevision);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->rebootDeadline(), 1'800'000'000u);
    EXPECT_EQ(created->associationId(), kAssociation);
    EXPECT_EQ(created->distanceToTarget(), 4u);
    EXPECT_EQ(BV::BVSingleton<BV::StatusServer>::instance()->getCurrentStatusText(),
              QStringLiteral("Downloading Fileset Container (%1)")
                  .arg(BV::FilesetContainer::getLogDescription(QStringLiteral("Tools"), kFilesetId, {}, kRequirementsRevision, true)));
}

TEST_F(CheckRequirementsTest, AContainerAlreadyInTheInventoryKeepsItsValues)
{
    const auto known = bareRevision(kRequirementsRevision, kFilesetId, 2);
    known->setRebootDeadline(5);
    known->setAssociationId(6);
    known->setDistanceToTarget(7);
    serveContainer(kRequirementsRevision, kFilesetId);

    EXPECT_EQ(catalog.processCheckRequirementsAction(action()), 0);

    EXPECT_EQ(catalog._inventory.value(kRequirementsRevision), known);
    EXPECT_EQ(known->rebootDeadline(), 5u);
    EXPECT_EQ(known->associationId(), 6u);
    EXPECT_EQ(known->distanceToTarget(), 7u);
    EXPECT_EQ(known->status(), 1024);
}

TEST_F(CheckRequirementsTest, AFailedDownloadStaysInTheInventoryWithItsError)
{
    failContainer(kRequirementsRevision);
    EXPECT_EQ(catalog.processCheckRequirementsAction(action()), 13);
    ASSERT_TRUE(catalog._inventory.contains(kRequirementsRevision));
    EXPECT_EQ(catalog._inventory.value(kRequirementsRevision)->status(), 13);
    EXPECT_EQ(statusesSent(kRequirementsRevision), QList<int> { 13 });
}

TEST_F(CheckRequirementsTest, TheRevisionsScriptStatusesStartAfresh)
{
    gpb_client::FilesetScriptStatus old;
    old.set_file_id(3);
    catalog.setScriptStatus(kRequirementsRevision, old);
    serveContainer(kRequirementsRevision, kFilesetId);
    EXPECT_EQ(catalog.processCheckRequirementsAction(action()), 0);
    EXPECT_TRUE(catalog.scriptStatus(kRequirementsRevision).isEmpty());
}

} // namespace
