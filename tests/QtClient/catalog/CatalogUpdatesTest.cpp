// The update actions of the catalog: a newer version of an installed revision fetched and
// merged in place (requirements checked again with "applyToActive", a failed download of the
// new files keeping the installed revision), and the dependency update's two phases.

#include "core/filesets/FilesetPropertyKeys.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "tests/QtClient/catalog/CatalogActionFixture.h"
#include "tests/QtClient/filesets/ContainerServerFixture.h"
#include "tests/QtClient/filesets/ScriptTestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using BV::ActionDependency;
using BV::FilesetContainer;
using BV::PathTool;
using bvtest::ContainerFile;

constexpr quint32 kUpdatedRevision = 81;
constexpr quint32 kUpdatedFilesetId = 810;
constexpr quint32 kNewVersion = 2;
constexpr quint32 kUpdateAssociation = 5;
constexpr quint32 kTools = 201;

using bvtest::containerTarget;

// A catalog whose container downloads answer from a script for the revisions it names, or
// serve the bytes it holds for them.
class ScriptedContainerCatalog : public BV::Catalog {
public:
    using Catalog::Catalog;

    int downloadFilesetContainerFile(uint revisionId, uint version, const QString& path, const QString& description,
                                     LongWaits longWaits) override
    {
        const auto scripted = containerResults.constFind(revisionId);
        if (scripted != containerResults.cend())
            return scripted.value();
        const auto bytes = served.constFind(revisionId);
        if (bytes != served.cend())
            return bvtest::writeFile(path, bytes.value()) ? 0 : -1;
        return Catalog::downloadFilesetContainerFile(revisionId, version, path, description, longWaits);
    }

    QMap<uint, int> containerResults;
    QMap<uint, QByteArray> served;
};

class CatalogUpdates : public bvtest::CatalogActionTestWith<ScriptedContainerCatalog, bvtest::ScriptedDownloads> {
protected:
    static QByteArray dataOf(quint32 fileId) { return "content " + QByteArray::number(fileId); }

    static ContainerFile fileIn(quint32 fileId, const QString& name, quint32 folderId = bvtest::kAppsFolder)
    {
        return bvtest::appsFile(fileId, name, dataOf(fileId), folderId);
    }

    static QList<bvtest::ContainerFolder> folders()
    {
        bvtest::ContainerFolder apps = bvtest::containerFolder(bvtest::kAppsFolder, 99, QStringLiteral("Apps"));
        bvtest::ContainerFolder tools = bvtest::containerFolder(kTools, 99, QStringLiteral("Tools"));
        apps.mode = tools.mode = 0755;
        return { apps, tools };
    }

    // The revision in version 1, activated from its passive copies.
    QSharedPointer<FilesetContainer> installed(quint32 revisionId, const QList<ContainerFile>& files)
    {
        for (const ContainerFile& file : files)
            writePassive(file.fileId, dataOf(file.fileId));
        auto container = revision(revisionId, revisionId * 10, 3, files, {}, folders());
        container->setAssociationId(kUpdateAssociation);
        EXPECT_EQ(container->activateAllFiles(), 0);
        transport.requests.clear();
        return container;
    }

    // The container of version 2 on disk; the server holds it and its files.
    void nextVersion(quint32 revisionId, const QList<ContainerFile>& files, const PListDocument& properties = {})
    {
        const auto writer = bvtest::revisionWriter(revisionId, kNewVersion, revisionId * 10, files, properties, folders());
        EXPECT_TRUE(writer.writeTo(PathTool::getFilesetContainerPathFor(revisionId, kNewVersion)));
        catalog.served.insert(revisionId, writer.bytes());
        for (const ContainerFile& file : files)
            connection->contents.insert(file.fileId, dataOf(file.fileId));
    }

    // "applyToActive" with a requirement script that exits with the code.
    static PListDocument applyToActiveWithScriptExiting(int code)
    {
        PListDocument properties = bvtest::requirementScriptExiting(code);
        properties.insert(applyToActiveKey, true);
        return properties;
    }

    BV::ActionPointer updateAction(quint32 revisionId, QList<ActionDependency> dependencies, bool updateFiles)
    {
        auto action = bvtest::makeAction(0, BV::updateFileset, revisionId, kNewVersion, revisionId * 10,
                                         std::move(dependencies), {}, kUpdateAssociation);
        action->updateFiles = updateFiles;
        return action;
    }
};

TEST_F(CatalogUpdates, ANewVersionFailingItsRequirementsWithApplyToActiveRemovesTheInstalledOne)
{
    const struct {
        const char* name;
        bool merge;
        int scriptExit;
        int result;
        bool failedStore;
        int newVersionStatus;
    } cases[] = {
        { "merge, failing script", true, 3, 95, true, 0 },
        { "merge, skipped", true, 210, 210, false, 210 },
        { "new container, failing script", false, 3, 95, true, 0 },
        { "new container, skipped", false, 210, 210, false, 0 },
    };
    quint32 revisionId = 90;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++revisionId;
        const QString path = QStringLiteral("Apps/file%1.txt").arg(revisionId);
        auto old = installed(revisionId, { fileIn(revisionId, path.mid(5)) });
        ASSERT_TRUE(QFileInfo::exists(containerTarget(path)));
        nextVersion(revisionId, { fileIn(revisionId, path.mid(5)) }, applyToActiveWithScriptExiting(c.scriptExit));

        QSharedPointer<FilesetContainer> fetched;
        const int result = c.merge
            ? catalog.mergeFilesetChanges(revisionId, kNewVersion, revisionId * 10)
            : catalog.actionDownloadNewFilesetContainer(revisionId, kNewVersion, revisionId * 10, fetched);

        EXPECT_EQ(result, c.result);
        EXPECT_FALSE(QFileInfo::exists(containerTarget(path))) << "the installed files go";
        EXPECT_TRUE(connection->requests.isEmpty()) << "nothing of the new version is fetched";
        EXPECT_EQ(catalog._failedRequirementsInventory.contains(revisionId), c.failedStore);
        EXPECT_EQ(catalog._inventory.contains(revisionId), !c.failedStore);
        const QList<int> statuses = statusesSent(revisionId);
        EXPECT_EQ(statuses.contains(6), c.failedStore) << "deleted with a report only for a failure";
        if (c.newVersionStatus != 0) {
            ASSERT_TRUE(catalog._inventory.value(revisionId));
            EXPECT_EQ(catalog._inventory.value(revisionId)->version(), kNewVersion);
            EXPECT_EQ(catalog._inventory.value(revisionId)->status(), c.newVersionStatus);
            EXPECT_EQ(statuses, QList<int> { 210 });
        } else if (!c.failedStore) {
            EXPECT_EQ(catalog._inventory.value(revisionId), old);
        }
        transport.requests.clear();
    }
    EXPECT_TRUE(log.has("INFO", QStringLiteral("%1, version 1 removed instead of updated because the newer version 2 "
                                               "failed requirements (code 95) and \"Evaluate requirements on change "
                                               "and uninstall...\" option is enabled.")
                                    .arg(FilesetContainer::getLogDescription({}, 910, {}, 91, true))));
}

TEST_F(CatalogUpdates, ASkippedRevisionIsReplacedByItsNewVersionWithoutTouchingFiles)
{
    writePassive(1, dataOf(1));
    revision(kUpdatedRevision, kUpdatedFilesetId, 210, { fileIn(1, "a.txt") }, {}, folders());
    nextVersion(kUpdatedRevision, { fileIn(1, "a.txt"), fileIn(2, "b.txt") });

    EXPECT_EQ(catalog.mergeFilesetChanges(kUpdatedRevision, kNewVersion, kUpdatedFilesetId), 210);

    const QSharedPointer<FilesetContainer> replaced = catalog._inventory.value(kUpdatedRevision);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->version(), kNewVersion);
    EXPECT_EQ(replaced->status(), 210);
    EXPECT_TRUE(connection->requests.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(containerTarget("Apps/a.txt")));
    EXPECT_FALSE(QFileInfo::exists(containerTarget("Apps")));
    EXPECT_EQ(bvtest::readFile(PathTool::getPassivePathForFile(1)), dataOf(1));
}

TEST_F(CatalogUpdates, AFailedDownloadOfTheNewFilesKeepsTheInstalledRevisionUntilALaterPass)
{
    auto old = installed(kUpdatedRevision, { fileIn(1, "a.txt"), fileIn(2, "b.txt") });
    nextVersion(kUpdatedRevision, { fileIn(1, "a.txt", kTools), fileIn(3, "c.txt") });
    connection->result = -5;
    const BV::ActionPointer action = updateAction(kUpdatedRevision, {}, true);

    EXPECT_EQ(catalog.processUpdateFilesAction(action), -5);

    EXPECT_EQ(catalog._inventory.value(kUpdatedRevision), old);
    EXPECT_EQ(bvtest::readFile(containerTarget("Apps/a.txt")), dataOf(1)) << "not moved";
    EXPECT_EQ(bvtest::readFile(containerTarget("Apps/b.txt")), dataOf(2)) << "not removed";
    EXPECT_FALSE(QFileInfo::exists(containerTarget("Apps/c.txt")));
    EXPECT_FALSE(statusesSent(kUpdatedRevision).contains(4));
    EXPECT_FALSE(QFileInfo::exists(PathTool::getFilesetContainerPathFor(kUpdatedRevision, kNewVersion)))
        << "the catalog records the installed version only";

    connection->result = 0;
    EXPECT_EQ(catalog.processUpdateFilesAction(action), 0);

    const QSharedPointer<FilesetContainer> updated = catalog._inventory.value(kUpdatedRevision);
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->version(), kNewVersion);
    EXPECT_EQ(updated->status(), 4);
    EXPECT_EQ(updated->associationId(), kUpdateAssociation);
    EXPECT_EQ(bvtest::readFile(containerTarget("Tools/a.txt")), dataOf(1));
    EXPECT_EQ(bvtest::readFile(containerTarget("Apps/c.txt")), dataOf(3));
    EXPECT_FALSE(QFileInfo::exists(containerTarget("Apps/a.txt")));
    EXPECT_FALSE(QFileInfo::exists(containerTarget("Apps/b.txt")));
    EXPECT_EQ(connection->requests.last(), QList<uint> { 3 });
    EXPECT_EQ(statusesSent(kUpdatedRevision).last(), 4);
}

// The new files' download put off between its tries: the update ends with -5 before anything on
// disk changed, the installed version stays in the inventory as Active and the server hears no
// status for it, and the action waits 30 s; the next update goes on and ends the road.
TEST_F(CatalogUpdates, ANewFilesDownloadPutOffBetweenItsTriesWaitsWithoutAStatus)
{
    setUnitTestCurrentTime(1'700'000'000);
    auto old = installed(kUpdatedRevision, { fileIn(1, "a.txt"), fileIn(2, "b.txt") });
    ASSERT_EQ(old->status(), 4);
    nextVersion(kUpdatedRevision, { fileIn(1, "a.txt", kTools), fileIn(3, "c.txt") });
    connection->result = -5;
    connection->putOff = { kUpdatedRevision };
    const BV::ActionPointer action = updateAction(kUpdatedRevision, {}, true);
    catalog._worklist.append(action);

    EXPECT_EQ(catalog.processUpdateFilesAction(action), -5);
    QList<quint32> errors;
    catalog.processActionErrorCode(errors, action, -5);

    EXPECT_EQ(connection->subsetWaits, (QList<BV::FilesetNeighbours::LongWaits> {
                                           BV::FilesetNeighbours::LongWaits::PutOff }));
    EXPECT_EQ(catalog._inventory.value(kUpdatedRevision), old);
    EXPECT_EQ(old->status(), 4);
    EXPECT_TRUE(statusesSent(kUpdatedRevision).isEmpty());
    EXPECT_EQ(action->time, 1'700'000'030u);
    EXPECT_EQ(bvtest::readFile(containerTarget("Apps/a.txt")), dataOf(1)) << "not moved";
    EXPECT_EQ(bvtest::readFile(containerTarget("Apps/b.txt")), dataOf(2)) << "not removed";
    EXPECT_FALSE(QFileInfo::exists(containerTarget("Apps/c.txt")));

    connection->result = 0;
    connection->putOff.clear();
    EXPECT_EQ(catalog.processUpdateFilesAction(action), 0);
    const QSharedPointer<FilesetContainer> updated = catalog._inventory.value(kUpdatedRevision);
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->version(), kNewVersion);
    EXPECT_EQ(updated->status(), 4);
    EXPECT_EQ(bvtest::readFile(containerTarget("Apps/c.txt")), dataOf(3));
    EXPECT_EQ(statusesSent(kUpdatedRevision), (QList<int> { 4 }));
    setUnitTestCurrentTime(0);
}

TEST_F(CatalogUpdates, OnlyTheDependenciesAreUpdatedWithoutUpdateFiles)
{
    auto top = installed(kUpdatedRevision, { fileIn(1, "a.txt") });
    auto dependency = installed(82, { fileIn(2, "dep.txt") });
    nextVersion(82, { fileIn(2, "dep.txt"), fileIn(3, "dep-new.txt") });
    // A new dependency: its container is on disk, its files come with the whole-revision download.
    ASSERT_TRUE(bvtest::revisionWriter(83, 1, 830, { fileIn(4, "third.txt") }, {}, folders())
                    .writeTo(PathTool::getFilesetContainerPathFor(83, 1)));
    writePassive(4, dataOf(4));

    EXPECT_EQ(catalog.processUpdateFilesAction(updateAction(kUpdatedRevision, { { 82, kNewVersion, 820 }, { 83, 1, 830 } },
                                                            false)),
              0);

    EXPECT_EQ(catalog._inventory.value(kUpdatedRevision), top) << "the revision itself is not merged";
    EXPECT_EQ(catalog._inventory.value(82)->version(), kNewVersion);
    EXPECT_EQ(catalog._inventory.value(82)->status(), 4);
    EXPECT_EQ(bvtest::readFile(containerTarget("Apps/dep-new.txt")), dataOf(3));
    ASSERT_TRUE(catalog._inventory.value(83));
    EXPECT_TRUE(catalog._inventory.value(83)->isActive());
    EXPECT_EQ(bvtest::readFile(containerTarget("Apps/third.txt")), dataOf(4));
    EXPECT_EQ(statusesSent(82).first(), 1024);
    EXPECT_EQ(statusesSent(82).last(), 4);
    EXPECT_EQ(statusesSent(83).first(), 1024);
    EXPECT_EQ(statusesSent(83).last(), 4);
    Q_UNUSED(dependency);
}

TEST_F(CatalogUpdates, ADependencyWhoseNewContainerFailsStopsTheUpdate)
{
    const struct {
        const char* name;
        int containerResult;
        int result;
    } cases[] = {
        { "waits for a booster", -5, 134 },
        { "waits for a log-out", -51, 135 },
    };
    installed(kUpdatedRevision, { fileIn(1, "a.txt") });
    installed(82, { fileIn(2, "dep.txt") });
    nextVersion(83, { fileIn(3, "later.txt") });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport.requests.clear();
        catalog.containerResults.insert(82, c.containerResult);
        const BV::ActionPointer action
            = updateAction(kUpdatedRevision, { { 82, kNewVersion, 820 }, { 83, kNewVersion, 830 } }, true);

        EXPECT_EQ(catalog.processUpdateDependenciesAction(action), c.result);

        EXPECT_EQ(statusesSent(82), QList<int> { c.containerResult });
        EXPECT_TRUE(statusesSent(83).isEmpty()) << "the first failure stops the action";
        EXPECT_EQ(catalog._inventory.value(82)->version(), 1u);
        EXPECT_EQ(bvtest::readFile(containerTarget("Apps/dep.txt")), dataOf(2));
        EXPECT_EQ(catalog.processUpdateFilesAction(action), c.result) << "and the update action with it";
    }
    EXPECT_EQ(catalog._inventory.value(kUpdatedRevision)->version(), 1u);
}

// Updates whose new container comes from the fake management server, busy when told.
class UpdatePutOff : public bvtest::ContainerServerPutOffTest {
protected:
    // The revision installed in version 1 with no files; the server holds version 2, busy that
    // many times.
    QSharedPointer<FilesetContainer> installedWithBusyUpdate(quint32 revisionId, int busy)
    {
        auto old = revision(revisionId, revisionId * 10, 4);
        EXPECT_EQ(old->processFilesetContainer(), 0);
        serveContainer(bvtest::revisionWriter(revisionId, kNewVersion, revisionId * 10, {}));
        busyContainer(revisionId, busy);
        transport.requests.clear();
        return old;
    }
    BV::ActionPointer updateAction(quint32 revisionId)
    {
        auto action = bvtest::makeAction(0, BV::updateFileset, revisionId, kNewVersion, revisionId * 10);
        action->updateFiles = true;
        catalog._worklist.append(action);
        return action;
    }
};

// The new version's container meets a server busy 12 times: put off between its tries, the
// update ends with -5 before anything changed, the installed version stays in the inventory as
// Active without a status, and the action waits 30 s; the next update goes on with the tries.
TEST_F(UpdatePutOff, ANewContainerFetchPutOffBetweenItsTriesWaitsWithoutAStatus)
{
    const QSharedPointer<FilesetContainer> old = installedWithBusyUpdate(kUpdatedRevision, 12);
    const BV::ActionPointer action = updateAction(kUpdatedRevision);

    EXPECT_EQ(catalog.processUpdateFilesAction(action), -5);
    QList<quint32> errors;
    catalog.processActionErrorCode(errors, action, -5);

    EXPECT_EQ(catalog._inventory.value(kUpdatedRevision), old);
    EXPECT_EQ(old->status(), 4);
    EXPECT_TRUE(statusesSent(kUpdatedRevision).isEmpty());
    EXPECT_EQ(action->time, quint32(kNow + 30));
    EXPECT_TRUE(QFileInfo::exists(PathTool::getFilesetContainerPathFor(kUpdatedRevision, kVersion)));
    EXPECT_FALSE(QFileInfo::exists(PathTool::getFilesetContainerPathFor(kUpdatedRevision, kNewVersion)));
    EXPECT_FALSE(log.text().contains("WARN"));

    EXPECT_EQ(catalog.processUpdateFilesAction(action), 0);
    EXPECT_EQ(fetchesOf(kUpdatedRevision), 13);
    EXPECT_TRUE(log.text().contains(QStringLiteral("[downloadFile] Going on with the transfer of fileset %1 put off "
                                                   "before retry 9")
                                        .arg(kUpdatedRevision)
                                        .toUtf8()));
    const QSharedPointer<FilesetContainer> updated = catalog._inventory.value(kUpdatedRevision);
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->version(), kNewVersion);
    EXPECT_FALSE(statusesSent(kUpdatedRevision).contains(-5));
}

// A server that stays busy: the updates put off go on with the tries until the legacy preset's
// last, and the update ends as one whose fetch waited in place through them all, after as many
// fetches, with the installed version kept.
TEST_F(UpdatePutOff, AServerThatStaysBusyEndsTheUpdateAsAFetchInPlace)
{
    const quint32 inPlace = kUpdatedRevision;
    const quint32 putOff = kUpdatedRevision + 1;
    const QSharedPointer<FilesetContainer> waitingOld = installedWithBusyUpdate(inPlace, 1000);
    const int waited = catalog.mergeFilesetChanges(inPlace, kNewVersion, inPlace * 10);
    const qsizetype waitedFetches = fetchesOf(inPlace);

    const QSharedPointer<FilesetContainer> old = installedWithBusyUpdate(putOff, 1000);
    const BV::ActionPointer action = updateAction(putOff);
    QList<int> results;
    do
        results.append(catalog.processUpdateFilesAction(action));
    while (results.last() == -5 && results.size() < 10);

    EXPECT_GT(results.size(), 2);
    EXPECT_EQ(results.count(-5), results.size() - 1);
    EXPECT_EQ(results.last(), waited);
    EXPECT_EQ(fetchesOf(putOff), waitedFetches);
    EXPECT_EQ(catalog._inventory.value(inPlace), waitingOld);
    EXPECT_EQ(catalog._inventory.value(putOff), old);
    EXPECT_EQ(statusesSent(putOff), statusesSent(inPlace));
    EXPECT_FALSE(connection->transferPutOff(putOff));
}

} // namespace
