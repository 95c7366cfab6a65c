// The passive and delete actions of the catalog on activated revisions under the test root:
// the dependencies no other installed revision still needs, the wait for a booster and for the
// first manifest pass after a start, priorities, kiosk and superseded reports, revisions that
// cannot be fetched, and the verification-time removal of revisions whose requirements fail.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/filesets/PathTool.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "tests/QtClient/catalog/CatalogActionFixture.h"
#include "tests/QtClient/filesets/ContainerServerFixture.h"
#include "tests/support/ManifestWriter.h"

#include <QFileInfo>

#include <optional>

#include <gtest/gtest.h>

namespace {

using BV::ActionDependency;
using BV::FilesetContainer;
using BV::PathTool;

constexpr quint64 kWithdrawingUser = 77;

using bvtest::containerTarget;

QString fileOf(quint32 revisionId)
{
    return containerTarget(QStringLiteral("Apps/r%1.txt").arg(revisionId));
}

// A catalog whose container downloads can be refused.
class WithdrawalCatalog : public BV::Catalog {
public:
    using Catalog::Catalog;

    int downloadFilesetContainerFile(uint revisionId, uint version, const QString& path, const QString& description,
                                     LongWaits longWaits) override
    {
        return containerDownload
            ? *containerDownload
            : Catalog::downloadFilesetContainerFile(revisionId, version, path, description, longWaits);
    }

    std::optional<int> containerDownload;
};

// The statuses, a repeat of the same one counted once: the server connection does not send it
// again once the server took it.
QList<int> withoutRepeats(const QList<int>& statuses)
{
    QList<int> kept;
    for (const int status : statuses) {
        if (kept.isEmpty() || kept.last() != status)
            kept.append(status);
    }
    return kept;
}

// The withdrawal tests' revisions and actions, over a catalog action fixture.
template <class Fixture>
class WithdrawalTest : public Fixture {
protected:
    static constexpr quint32 kVersion = Fixture::kVersion;

    QList<int> reported(quint32 revisionId) const { return withoutRepeats(this->statusesSent(revisionId)); }

    // The one file of a revision, "Apps/r<revision>.txt", and its passive copy's bytes.
    static QByteArray dataOf(quint32 revisionId) { return "revision " + QByteArray::number(revisionId); }
    static bvtest::ContainerFile fileIn(quint32 revisionId)
    {
        return bvtest::appsFile(revisionId * 10, QStringLiteral("r%1.txt").arg(revisionId), dataOf(revisionId));
    }

    // An activated revision with its one file.
    QSharedPointer<FilesetContainer> installed(quint32 revisionId, const PListDocument& properties = {})
    {
        auto container = this->revision(revisionId, revisionId + 1000, 3, { fileIn(revisionId) }, properties);
        this->writePassive(revisionId * 10, dataOf(revisionId));
        EXPECT_EQ(container->activateAllFiles(), 0);
        return container;
    }

    BV::ActionPointer action(BV::ActionType type, quint32 revisionId, QList<ActionDependency> dependencies = {})
    {
        return bvtest::makeAction(0, type, revisionId, kVersion, revisionId + 1000, std::move(dependencies));
    }

    int run(const BV::ActionPointer& made)
    {
        return made->type == BV::deleteFiles ? this->catalog.processDeleteFilesAction(made)
                                             : this->catalog.processMakeFilesPassiveAction(made);
    }
    int run(BV::ActionType type, quint32 revisionId, QList<ActionDependency> dependencies = {})
    {
        return run(action(type, revisionId, std::move(dependencies)));
    }

    static ActionDependency on(quint32 revisionId) { return { revisionId, kVersion, revisionId + 1000 }; }

    bool inAnyInventory(quint32 revisionId) const
    {
        const BV::Catalog& catalog = this->catalog;
        return catalog._inventory.contains(revisionId) || catalog._failedRequirementsInventory.contains(revisionId)
            || catalog._deferredInventory.contains(revisionId);
    }
};

class CatalogWithdrawal
    : public WithdrawalTest<bvtest::CatalogActionTestWith<WithdrawalCatalog, bvtest::ScriptedDownloads>> {
protected:

    // What the manifest pass learns: A (60) and B (61) depend on C (62).
    static gpb_client::UserManifestFileset entry(quint32 revisionId, QList<quint32> dependencies = {})
    {
        gpb_client::UserManifestFileset made = bvtest::manifestEntry(revisionId, kVersion, revisionId + 1000);
        for (const quint32 dependency : dependencies)
            *made.add_dependencies() = bvtest::manifestDependency(dependency, kVersion, dependency + 1000);
        return made;
    }
    static void learnDependencies(BV::Catalog& on)
    {
        on._dependencies.clear();
        on._dependencies.setFilesetDependencies(entry(60, { 62 }));
        on._dependencies.setFilesetDependencies(entry(61, { 62 }));
        on.refillDependentsFromDependencyMap();
    }
};

TEST_F(CatalogWithdrawal, OutcomesOfOneRevision)
{
    const struct {
        const char* name;
        BV::ActionType type;
        std::function<void(BV::Catalog&)> arrange;
        int result;
        QList<int> statuses;
        bool filesInPlace;
        bool inInventory;
    } cases[] = {
        { "an entry waits for a booster", BV::deleteFiles,
          [](BV::Catalog& c) {
              auto waiting = bvtest::makeAction(0, BV::downloadFiles, 99, 1, 990);
              waiting->delayed = true;
              c._worklist.append(waiting);
          },
          -2, {}, true, true },
        { "made passive", BV::makeFilesPassive, [](BV::Catalog&) {}, 0, { 5 }, false, true },
        { "deleted", BV::deleteFiles, [](BV::Catalog&) {}, 0, { 5, 6 }, false, false },
        { "a dependent of higher priority keeps it", BV::makeFilesPassive,
          [](BV::Catalog& c) {
              c._inventory.value(50)->dependents().insert(51);
              c._activationPriority.insert(50, 1);
              c._activationPriority.insert(51, 5);
          },
          0, {}, true, true },
        { "a dependent of lower priority does not", BV::makeFilesPassive,
          [](BV::Catalog& c) {
              c._inventory.value(50)->dependents().insert(51);
              c._activationPriority.insert(50, 5);
          },
          0, { 5 }, false, true },
        { "a superseded configuration", BV::deleteFiles,
          [](BV::Catalog& c) { c._supersededSingleApplyConfigs.insert(50, { 51, 1 }); }, 0, { 138 }, false, false },
        { "an offered kiosk item", BV::deleteFiles,
          [](BV::Catalog& c) { c._kioskFilesets.insert(50, {}); }, 0, { 5, 6, 25 }, false, false },
        { "a kiosk item not available", BV::deleteFiles,
          [](BV::Catalog& c) { c._kioskFilesetsNotAvailable.insert(50, {}); }, 0, { 5, 6, 26 }, false, false },
        { "a kiosk item with a licence status", BV::makeFilesPassive,
          [](BV::Catalog& c) {
              c._kioskFilesets.insert(50, {});
              c._vppInfo[50].status = 103;
          },
          0, { 5, 103 }, false, true },
        { "skipped by its requirements", BV::deleteFiles,
          [](BV::Catalog& c) { c._inventory.value(50)->setStatus(210); }, 210, {}, true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        catalog._worklist.clear();
        catalog._activationPriority.clear();
        catalog._supersededSingleApplyConfigs.clear();
        catalog._kioskFilesets.clear();
        catalog._kioskFilesetsNotAvailable.clear();
        catalog._vppInfo.clear();
        auto container = installed(50);
        catalog._deferredInventory.insert(50, container);
        catalog._rebootingFilesets.insert(50);
        transport.requests.clear();
        c.arrange(catalog);

        EXPECT_EQ(run(c.type, 50), c.result);
        EXPECT_EQ(reported(50), c.statuses);
        EXPECT_EQ(QFileInfo::exists(fileOf(50)), c.filesInPlace);
        EXPECT_EQ(catalog._inventory.contains(50), c.inInventory);
        if (!c.inInventory) {
            EXPECT_FALSE(inAnyInventory(50)) << "the deferred copy goes too";
        }
        // Only a revision that is withdrawn, or skipped, stops waiting for a reboot.
        EXPECT_EQ(catalog._rebootingFilesets.count(50), c.result == 210 || !c.filesInPlace ? 0u : 1u);
    }
}

TEST_F(CatalogWithdrawal, ADependencyGoesWithTheLastRevisionThatNeedsIt)
{
    installed(60);
    installed(61);
    installed(62);
    learnDependencies(catalog);
    transport.requests.clear();

    EXPECT_EQ(run(BV::deleteFiles, 60, { on(62) }), 0);
    EXPECT_FALSE(inAnyInventory(60));
    EXPECT_TRUE(QFileInfo::exists(fileOf(62))) << "B still needs C";
    EXPECT_TRUE(catalog._inventory.value(62)->isActive());

    EXPECT_EQ(run(BV::deleteFiles, 61, { on(62) }), 0);
    EXPECT_FALSE(inAnyInventory(61));
    EXPECT_FALSE(inAnyInventory(62));
    EXPECT_FALSE(QFileInfo::exists(fileOf(62)));
    EXPECT_EQ(reported(62), (QList<int> { 5, 6 }));
}

TEST_F(CatalogWithdrawal, AfterARestartTheFirstManifestPassTellsWhoNeedsADependency)
{
    installed(60);
    installed(61);
    installed(62);
    ASSERT_TRUE(catalog.saveCatalog());

    BV::Catalog restarted(false);
    restarted._userId = ucgid_t(kWithdrawingUser);
    ASSERT_TRUE(restarted._inventory.contains(62));
    const BV::ActionPointer deleteA = action(BV::deleteFiles, 60, { on(62) });
    EXPECT_EQ(restarted.processDeleteFilesAction(deleteA), -2);
    EXPECT_EQ(restarted.processMakeFilesPassiveAction(action(BV::makeFilesPassive, 60, { on(62) })), -2);
    EXPECT_TRUE(QFileInfo::exists(fileOf(60)));
    EXPECT_TRUE(QFileInfo::exists(fileOf(62)));

    bvtest::ManifestWriter manifest(3, kWithdrawingUser);
    manifest.addEntry(entry(60, { 62 }));
    manifest.addEntry(entry(61, { 62 }));
    manifest.addEntry(entry(62));
    const QString path = PathTool::existingManifestPathForModelNumber(3);
    ASSERT_TRUE(manifest.writeTo(path));
    ASSERT_TRUE(restarted.processManifestFiles({ path }));
    EXPECT_EQ(restarted._inventory.value(62)->dependents(), (std::unordered_set<quint32> { 60, 61 }));

    EXPECT_EQ(restarted.processDeleteFilesAction(deleteA), 0);
    EXPECT_FALSE(QFileInfo::exists(fileOf(60)));
    EXPECT_TRUE(QFileInfo::exists(fileOf(62))) << "B is still active";
    EXPECT_TRUE(restarted._inventory.contains(62));
    // An action without dependencies never waited.
    EXPECT_EQ(restarted.processMakeFilesPassiveAction(action(BV::makeFilesPassive, 61)), 0);
    EXPECT_FALSE(QFileInfo::exists(fileOf(61)));

    // A passive dependent no longer counts at the next pass.
    restarted._inventory.value(62)->dependents().insert(61);
    learnDependencies(restarted);
    EXPECT_TRUE(restarted._inventory.value(62)->dependents().empty());
}

TEST_F(CatalogWithdrawal, ARevisionInNoInventoryIsFetchedToLearnItsFiles)
{
    const struct {
        const char* name;
        BV::ActionType type;
        bool fetchable;
        QList<int> statuses;
    } cases[] = {
        { "passive, cannot be fetched", BV::makeFilesPassive, false, { 19 } },
        { "delete, cannot be fetched", BV::deleteFiles, false, { 6 } },
        { "passive, fetched", BV::makeFilesPassive, true, { 5 } },
        { "delete, fetched", BV::deleteFiles, true, { 6 } },
    };
    catalog.containerDownload = 13;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport.requests.clear();
        QFile::remove(PathTool::getFilesetContainerPathFor(70, kVersion));
        if (c.fetchable) {
            ASSERT_TRUE(bvtest::revisionWriter(70, kVersion, 1070, { bvtest::appsFile(700, "r70.txt", "old") })
                            .writeTo(PathTool::getFilesetContainerPathFor(70, kVersion)));
            writePassive(700, "old");
        }

        EXPECT_EQ(run(c.type, 70), 0);
        EXPECT_EQ(reported(70), c.statuses);
        EXPECT_FALSE(inAnyInventory(70));
        if (c.fetchable) {
            EXPECT_EQ(QFileInfo::exists(PathTool::getPassivePathForFile(700)), c.type == BV::makeFilesPassive);
        }
    }
}

// A reinstall takes the revision out of the inventory before its new installation runs.
TEST_F(CatalogWithdrawal, ARevisionOutForReinstallIsWithdrawnWithItsFilesOnDisk)
{
    const struct {
        const char* name;
        BV::ActionType type;
        QList<int> lastStatuses;
    } cases[] = {
        { "deleted before the new installation", BV::deleteFiles, { 6 } },
        { "made passive before the new installation", BV::makeFilesPassive, { 5 } },
    };
    quint32 revisionId = 90;
    catalog.serverConnection()->setLastAllowed(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++revisionId;
        installed(revisionId);
        ASSERT_TRUE(QFileInfo::exists(fileOf(revisionId)));
        catalog.setTopFilesetAndDepsForReactivation({ revisionId, {} });
        catalog.handleReactivations();
        ASSERT_FALSE(catalog._inventory.contains(revisionId));
        transport.requests.clear();

        EXPECT_EQ(run(c.type, revisionId), 0);

        EXPECT_FALSE(QFileInfo::exists(fileOf(revisionId))) << "no file is left without a container";
        EXPECT_EQ(QFileInfo::exists(PathTool::getPassivePathForFile(revisionId * 10)), c.type == BV::makeFilesPassive);
        EXPECT_EQ(reported(revisionId).mid(reported(revisionId).size() - 1), c.lastStatuses);
        EXPECT_EQ(inAnyInventory(revisionId), c.type == BV::makeFilesPassive);
        EXPECT_FALSE(catalog._reinstallingInventory.contains(revisionId));
        catalog._worklist.clear();
    }
}

TEST_F(CatalogWithdrawal, ADeletedRevisionIsGoneFromTheCatalogFileToo)
{
    installed(80);
    installed(81);
    catalog._deferredInventory.insert(80, catalog._inventory.value(80));
    ASSERT_EQ(run(BV::deleteFiles, 80), 0);
    ASSERT_TRUE(catalog.saveCatalog());

    BV::Catalog reread(false);
    EXPECT_FALSE(reread._inventory.contains(80));
    EXPECT_FALSE(reread._deferredInventory.contains(80));
    EXPECT_TRUE(reread._inventory.contains(81));
}

TEST_F(CatalogWithdrawal, InstalledRevisionsWhoseRequirementsNowFail)
{
    const struct {
        const char* name;
        bool applyToActive;
        QByteArray script;
        bool filesInPlace;
        bool failedRequirements;
        QList<int> statuses;
    } cases[] = {
        { "failing, applied to active", true, "exit 1", false, true, { 5, 6 } },
        { "skipped, applied to active", true, "exit 210", true, false, { 210 } },
        { "failing, not applied to active", false, "exit 1", true, false, {} },
        { "met", true, "exit 0", true, false, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        catalog._failedRequirementsInventory.clear();
        PListDocument properties;
        properties.insert(applyToActiveKey, c.applyToActive);
        gpb_client::FileToExecuteArray requirements;
        requirements.add_filestoexecute()->set_id(1);
        FilesetPropertyTools::setExecuteFilesForActivationState(ActivationState::Requirements, properties,
                                                                requirements);
        gpb_client::EmbeddedScript script;
        script.set_path("/Library/Checks/check.sh");
        script.set_contents(("#!/bin/sh\n" + c.script + "\n").toStdString());
        FilesetPropertyTools::setEmbeddedScripts(properties, { { 1, script } });
        installed(90, properties);
        installed(91);
        transport.requests.clear();

        catalog.deleteObsoleteFilesets();

        EXPECT_EQ(QFileInfo::exists(fileOf(90)), c.filesInPlace);
        EXPECT_EQ(catalog._failedRequirementsInventory.contains(90), c.failedRequirements);
        EXPECT_EQ(catalog._inventory.contains(90), !c.failedRequirements);
        EXPECT_EQ(reported(90), c.statuses);
        EXPECT_TRUE(QFileInfo::exists(fileOf(91)));
        EXPECT_TRUE(statusesSent(91).isEmpty());
    }
    EXPECT_TRUE(log.has("INFO", QStringLiteral("%1 removed because it requested installation to be skipped.")
                                    .arg(FilesetContainer::getLogDescription({}, 1090, {}, 90, true))));
}

// Withdrawals whose container comes from the fake management server, busy when told.
class WithdrawalPutOff : public WithdrawalTest<bvtest::ContainerServerPutOffTest> {
protected:
    void SetUp() override
    {
        WithdrawalTest::SetUp();
        // The manifest pass has told who depends on what.
        catalog._dependentsRefilled = true;
    }

    // The server holds the revision's container with its file, which is not on disk; an
    // installed one is activated first.
    void arrange(quint32 revisionId, bool isInstalled)
    {
        if (isInstalled)
            installed(revisionId);
        else
            writePassive(revisionId * 10, dataOf(revisionId));
        serveContainer(bvtest::revisionWriter(revisionId, kVersion, revisionId + 1000, { fileIn(revisionId) }));
        transport.requests.clear();
    }
};

// The container fetch of the revision, or of a dependency in no inventory, meets a server busy
// 12 times: put off between its tries, the action ends with -5 and waits 30 s without a status,
// with nothing withdrawn and no wait flag (which would hold every withdrawal back). The next
// run goes on with the tries made and withdraws as a fetch in place would.
TEST_F(WithdrawalPutOff, AContainerFetchPutOffBetweenItsTriesWaitsWithoutAStatus)
{
    const struct {
        const char* name;
        BV::ActionType type;
        bool isInstalled;
        bool ofDependency;
        QList<int> statuses;
    } cases[] = {
        { "passive, installed", BV::makeFilesPassive, true, false, { 5 } },
        { "delete, installed", BV::deleteFiles, true, false, { 5, 6 } },
        { "passive, in no inventory", BV::makeFilesPassive, false, false, { 5 } },
        { "delete, in no inventory", BV::deleteFiles, false, false, { 6 } },
        { "delete, a dependency in no inventory", BV::deleteFiles, true, true, { 5, 6 } },
    };
    quint32 revisionId = 170;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        revisionId += 2;
        const quint32 dependencyId = revisionId + 1;
        const quint32 busy = c.ofDependency ? dependencyId : revisionId;
        arrange(revisionId, c.isInstalled);
        if (c.ofDependency)
            arrange(dependencyId, false);
        busyContainer(busy, 12);
        const BV::ActionPointer entry
            = action(c.type, revisionId, c.ofDependency ? QList<ActionDependency> { on(dependencyId) } : QList<ActionDependency> {});
        catalog._worklist.append(entry);
        const qsizetype fetchesBefore = fetchesOf(busy);

        EXPECT_EQ(run(entry), -5);
        QList<quint32> errors;
        catalog.processActionErrorCode(errors, entry, -5);

        EXPECT_TRUE(statusesSent(revisionId).isEmpty());
        EXPECT_TRUE(statusesSent(dependencyId).isEmpty());
        EXPECT_EQ(catalog._inventory.contains(revisionId), c.isInstalled);
        if (c.isInstalled) {
            EXPECT_EQ(catalog._inventory.value(revisionId)->status(), 4);
        }
        // Nothing withdrawn: the file in place, or the passive copy of one in no inventory.
        EXPECT_EQ(QFileInfo::exists(fileOf(revisionId)), c.isInstalled);
        EXPECT_NE(QFileInfo::exists(PathTool::getPassivePathForFile(revisionId * 10)), c.isInstalled);
        EXPECT_TRUE(QFileInfo::exists(PathTool::getPassivePathForFile(dependencyId * 10)) || !c.ofDependency);
        EXPECT_FALSE(inAnyInventory(dependencyId));
        EXPECT_TRUE(catalog._worklist.contains(entry));
        EXPECT_EQ(entry->time, quint32(kNow + 30));
        EXPECT_FALSE(entry->delayed);
        EXPECT_FALSE(log.text().contains("can't download/process it"));

        EXPECT_EQ(run(entry), 0);
        EXPECT_EQ(fetchesOf(busy) - fetchesBefore, 13);
        EXPECT_TRUE(log.text().contains(
            QStringLiteral("[downloadFile] Going on with the transfer of fileset %1 put off before retry 9").arg(busy).toUtf8()));
        EXPECT_EQ(reported(revisionId), c.statuses);
        EXPECT_FALSE(QFileInfo::exists(fileOf(revisionId)));
        EXPECT_EQ(catalog._inventory.contains(revisionId), c.type == BV::makeFilesPassive && c.isInstalled);
        if (c.ofDependency) {
            EXPECT_EQ(reported(dependencyId), QList<int> { 6 });
        }
    }
}

// A server that stays busy: the runs put off go on with the tries until the legacy preset's
// last, and the withdrawal ends as one that waited in place through them all, after as many
// fetches.
TEST_F(WithdrawalPutOff, AServerThatStaysBusyEndsTheWithdrawalAsAFetchInPlace)
{
    const struct {
        const char* name;
        BV::ActionType type;
        bool isInstalled;
    } cases[] = {
        { "passive, installed", BV::makeFilesPassive, true },
        { "delete, installed", BV::deleteFiles, true },
        { "passive, in no inventory", BV::makeFilesPassive, false },
        { "delete, in no inventory", BV::deleteFiles, false },
    };
    quint32 revisionId = 190;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct Outcome {
            int result;
            QList<int> statuses;
            bool inInventory;
            bool fileInPlace;
            qsizetype fetches;
        };
        const auto outcome = [&](quint32 id, int result, qsizetype fetchesBefore) {
            return Outcome { result, reported(id), catalog._inventory.contains(id), QFileInfo::exists(fileOf(id)),
                             fetchesOf(id) - fetchesBefore };
        };

        const quint32 inPlace = ++revisionId;
        arrange(inPlace, c.isInstalled);
        busyContainer(inPlace, 1000);
        qsizetype before = fetchesOf(inPlace);
        const int waited = c.type == BV::deleteFiles ? catalog.actionDeleteFileset(inPlace, kVersion, inPlace + 1000)
                                                     : catalog.actionMakeFilesetPassive(inPlace, kVersion, inPlace + 1000);
        const Outcome expected = outcome(inPlace, waited, before);

        const quint32 putOff = ++revisionId;
        arrange(putOff, c.isInstalled);
        busyContainer(putOff, 1000);
        before = fetchesOf(putOff);
        const BV::ActionPointer entry = action(c.type, putOff);
        QList<int> results;
        do
            results.append(run(entry));
        while (results.last() == -5 && results.size() < 10);
        const Outcome got = outcome(putOff, results.last(), before);

        EXPECT_GT(results.size(), 2);
        EXPECT_EQ(results.count(-5), results.size() - 1);
        EXPECT_EQ(got.result, expected.result);
        EXPECT_EQ(got.statuses, expected.statuses);
        EXPECT_EQ(got.inInventory, expected.inInventory);
        EXPECT_EQ(got.fileInPlace, expected.fileInPlace);
        EXPECT_EQ(got.fetches, expected.fetches);
        EXPECT_FALSE(connection->transferPutOff(putOff));
    }
}

} // namespace
