// Making an activated revision passive and deleting it, under the test root: what is parked,
// what stays in place, the uninstallation scripts (real shell scripts) around the parking, the
// folders removed and kept, and the statuses reported.

#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "core/filesets/BVObjectType.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "core/filesystem/BVFileMetadata.h"
#include "platform/MetadataStore.h"
#include "tests/QtClient/catalog/CatalogActionFixture.h"
#include "tests/QtClient/filesets/ManyFilesRevision.h"
#include "tests/support/FilesetContainerWriter.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using BV::FilesetContainer;
using BV::PathTool;
using bvtest::ContainerFile;
using bvtest::ContainerFolder;

constexpr quint32 kWithdrawnRevision = 31;
constexpr quint32 kWithdrawnFilesetId = 310;
constexpr quint32 kWithdrawnApps = bvtest::kAppsFolder;
constexpr quint32 kEmpty = 201;
constexpr quint32 kWithdrawnTools = 202;
constexpr quint32 kUsed = 203;

enum WithdrawnFileId : quint32 { kPlain = 1, kShared = 2, kModeTwo = 3, kPost = 4, kPre = 5, kOrphan = 6 };

using bvtest::containerTarget;

QByteArray quoted(const QString& path)
{
    return "'" + QFile::encodeName(path) + "'";
}

bool parked(quint32 fileId)
{
    return QFileInfo::exists(PathTool::getPassivePathForFile(fileId));
}

ContainerFolder withdrawnFolder(quint32 id, quint32 parent, const QString& name)
{
    ContainerFolder made = bvtest::containerFolder(id, parent, name);
    made.mode = 0755;
    return made;
}

ContainerFile script(quint32 fileId, const QString& name, const QByteArray& text)
{
    ContainerFile file = bvtest::appsFile(fileId, name, text);
    file.flags = 8;
    file.mode = 0755;
    return file;
}

gpb_client::FileToExecuteArray runs(quint32 fileId)
{
    gpb_client::FileToExecuteArray list;
    gpb_client::FileToExecute* entry = list.add_filestoexecute();
    entry->set_id(fileId);
    entry->set_wait(true);
    return list;
}

class FilesetWithdrawal : public bvtest::CatalogActionTest {
protected:
    // Revision 31, activated: in "Apps" a plain file, a file that revision 32 deploys too, a
    // file of verification mode 2 and the two uninstallation scripts; the empty folders "Apps/
    // Empty" and "Tools/Used" (the second one also revision 33's, about to be activated); a
    // file whose folder is not described. The pre-uninstallation script notes whether the
    // plain file is still in place; the post-uninstallation script notes whether it still
    // finds itself and whether the plain file has gone. exitPre and exitPost are their exit
    // codes.
    QSharedPointer<FilesetContainer> activated(int exitPre = 0, int exitPost = 0)
    {
        const QByteArray pre = "#!/bin/sh\n[ -e " + quoted(containerTarget("Apps/a.txt")) + " ] && echo in-place > "
            + quoted(bvtest::testPath("pre-saw")) + "\nexit " + QByteArray::number(exitPre) + "\n";
        const QByteArray post = "#!/bin/sh\n[ -f \"$0\" ] && echo itself >> " + quoted(bvtest::testPath("post-saw"))
            + "\n[ -e " + quoted(containerTarget("Apps/a.txt")) + " ] || echo a-parked >> "
            + quoted(bvtest::testPath("post-saw")) + "\nexit " + QByteArray::number(exitPost) + "\n";
        PListDocument properties;
        FilesetPropertyTools::setExecuteFilesForActivationState(ActivationState::Activation, properties, {});
        FilesetPropertyTools::setExecuteFilesForActivationState(ActivationState::PreUninstallation, properties,
                                                                runs(kPre));
        FilesetPropertyTools::setExecuteFilesForActivationState(ActivationState::PostUninstallation, properties,
                                                                runs(kPost));
        const QMap<quint32, QByteArray> data { { kPlain, "plain" }, { kShared, "shared" }, { kModeTwo, "left" },
                                               { kPost, post },     { kPre, pre },         { kOrphan, "orphan" } };
        ContainerFile modeTwo = bvtest::appsFile(kModeTwo, "left.txt", data[kModeTwo]);
        modeTwo.flags = 2;
        const QList<ContainerFile> files {
            bvtest::appsFile(kPlain, "a.txt", data[kPlain]),
            bvtest::appsFile(kShared, "shared.txt", data[kShared]),
            modeTwo,
            script(kPost, "post.sh", post),
            script(kPre, "pre.sh", pre),
            bvtest::appsFile(kOrphan, "orphan.txt", data[kOrphan], 250),
        };
        const QList<ContainerFolder> folders { withdrawnFolder(kWithdrawnApps, 99, "Apps"), withdrawnFolder(kEmpty, kWithdrawnApps, "Empty"),
                                               withdrawnFolder(kWithdrawnTools, 99, "Tools"), withdrawnFolder(kUsed, kWithdrawnTools, "Used") };
        for (auto it = data.cbegin(); it != data.cend(); ++it)
            writePassive(it.key(), it.value());
        auto container = revision(kWithdrawnRevision, kWithdrawnFilesetId, 3, files, properties, folders);
        EXPECT_EQ(container->activateAllFiles(), 0);

        revision(32, 320, 4, { bvtest::appsFile(20, "shared.txt", "shared") });
        revision(33, 330, 3, {}, {}, { withdrawnFolder(kWithdrawnTools, 99, "Tools"), withdrawnFolder(kUsed, kWithdrawnTools, "Used") });
        catalog._worklist.append(bvtest::makeAction(0, BV::activateFiles, 33, kVersion, 330));
        transport.requests.clear();
        return container;
    }

    static QByteArray saw(const char* name) { return bvtest::readFile(bvtest::testPath(name)); }
};

TEST_F(FilesetWithdrawal, FilesAreParkedAroundTheUninstallationScripts)
{
    auto c = activated();
    ASSERT_TRUE(QFileInfo::exists(containerTarget("Apps/Empty")));

    EXPECT_EQ(c->makeAllFilesPassive(true), 0);

    EXPECT_EQ(saw("pre-saw"), "in-place\n");
    EXPECT_EQ(saw("post-saw"), "itself\na-parked\n") << "the script ran at its path, after the plain file went";
    EXPECT_FALSE(QFileInfo::exists(containerTarget("Apps/a.txt")));
    EXPECT_EQ(bvtest::readFile(PathTool::getPassivePathForFile(kPlain)), "plain");
    EXPECT_FALSE(QFileInfo::exists(containerTarget("Apps/post.sh")));
    EXPECT_TRUE(parked(kPost)) << "parked once it had run";
    EXPECT_TRUE(parked(kPre));

    // Another installed revision deploys it; verification mode 2 leaves it behind.
    EXPECT_EQ(bvtest::readFile(containerTarget("Apps/shared.txt")), "shared");
    EXPECT_FALSE(parked(kShared));
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("FilesetContainer::makeAllFilesPassive() skipped file %1 because it "
                                                "is used by another fileset")
                                     .arg(containerTarget("Apps/shared.txt"))));
    EXPECT_EQ(bvtest::readFile(containerTarget("Apps/left.txt")), "left");
    EXPECT_FALSE(parked(kModeTwo));
    EXPECT_TRUE(parked(kOrphan)) << "a file without a target path is passed over";

    // "Tools/Used" is revision 33's, so "Tools" is not empty either.
    EXPECT_FALSE(QFileInfo::exists(containerTarget("Apps/Empty")));
    EXPECT_TRUE(QFileInfo::exists(containerTarget("Tools/Used")));
    EXPECT_TRUE(QFileInfo::exists(containerTarget("Apps")));

    EXPECT_EQ(c->status(), 5);
    EXPECT_FALSE(c->activeFlag());
    EXPECT_FALSE(c->isActiveOrFailedScript());
    EXPECT_EQ(statusesSent(kWithdrawnRevision), QList<int> { 5 }) << "the same status with the same scripts goes once";
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Done making all files passive of %1").arg(c->getNameOrIdOrBoth(true))));
}

// The metadata activation stored goes with each parked file to its passive copy (a locked one is
// unlocked to be moved and locked again there), and deleting the revision leaves none behind.
TEST_F(FilesetWithdrawal, ParkedFilesKeepTheirMetadataAndDeletingDropsIt)
{
    QList<ContainerFile> files;
    for (quint32 id = 1; id <= 3; ++id) {
        ContainerFile file = bvtest::appsFile(id, QStringLiteral("m%1").arg(id), QByteArray(int(id) * 5, 'm'));
        file.creationDate = 1'400'000'000 + id * 86400 * 2;
        file.modificationDate = file.creationDate;
        file.typeCode = 0x41505054 + id;
        file.creatorCode = 0x6d657461;
        file.osFlags = id == 3 ? BVFileMetadata::kFlagLocked : BVFileMetadata::kFlagInvisible;
        files.append(file);
        writePassive(id, QByteArray(int(id) * 5, 'm'));
    }
    auto c = revision(kWithdrawnRevision, kWithdrawnFilesetId, 3, files, {}, { withdrawnFolder(kWithdrawnApps, 99, "Apps") });
    ASSERT_EQ(c->activateAllFiles(), 0);
    const auto metadataOf = [](const QString& path) {
        BVFileMetadata metadata(path);
        metadata.readBasicData();
        metadata.readExtendedData();
        return std::vector<quint32> { metadata.creationDate, metadata.typeCode, metadata.creatorCode,
                                      metadata.flags & (BVFileMetadata::kFlagInvisible | BVFileMetadata::kFlagLocked) };
    };
    for (const ContainerFile& file : files)
        ASSERT_EQ(metadataOf(c->findFileByID(file.fileId)->targetPath),
                  (std::vector<quint32> { file.creationDate, file.typeCode, file.creatorCode, file.osFlags }));

    EXPECT_EQ(c->makeAllFilesPassive(true), 0);
    for (const ContainerFile& file : files) {
        const QString passive = PathTool::getPassivePathForFile(file.fileId);
        ASSERT_TRUE(parked(file.fileId)) << file.fileId;
        EXPECT_EQ(metadataOf(passive),
                  (std::vector<quint32> { file.creationDate, file.typeCode, file.creatorCode, file.osFlags }))
            << file.fileId;
        EXPECT_FALSE(BV::Platform::MetadataStore::hasEntry(c->findFileByID(file.fileId)->targetPath)) << file.fileId;
    }

    EXPECT_EQ(c->deleteAllFiles(true), 0);
    for (const ContainerFile& file : files) {
        EXPECT_FALSE(parked(file.fileId)) << file.fileId;
        EXPECT_FALSE(BV::Platform::MetadataStore::hasEntry(PathTool::getPassivePathForFile(file.fileId))) << file.fileId;
    }
}

// A revision of many files over nested folders whose keys sort between each other's: each file
// is parked with its own metadata and fork in one batch, and deleting leaves nothing stored.
TEST_F(FilesetWithdrawal, AllFilesOfALargeRevisionAreParkedWithTheirMetadataAndDeletingLeavesNothingStored)
{
    using Many = bvtest::ManyFilesRevision;
    const Many many;
    for (const ContainerFile& file : many.files)
        writePassive(file.fileId, Many::dataOf(file.fileId));
    Many::writePassiveForks(many.files);
    auto c = revision(kWithdrawnRevision, kWithdrawnFilesetId, 3, many.files, {}, many.folders);
    ASSERT_EQ(c->activateAllFiles(), 0);
    transport.requests.clear();
    const auto target = [&c](const ContainerFile& file) { return c->findFileByID(file.fileId)->targetPath; };
    const auto passive = [](const ContainerFile& file) { return PathTool::getPassivePathForFile(file.fileId); };
    ASSERT_EQ(many.filesWithOtherMetadata(target), std::vector<quint32> {});
    const QString deployed = containerTarget("Deploy");
    QSet<QString> paths { deployed };
    for (const ContainerFile& file : many.files)
        paths << target(file) << passive(file);
    ASSERT_GE(Many::storedRows(paths, deployed), int(Many::kFileCount));

    EXPECT_EQ(c->makeAllFilesPassive(true), 0);

    EXPECT_EQ(many.filesWithOtherMetadata(passive), std::vector<quint32> {});
    std::vector<quint32> left;
    for (const ContainerFile& file : many.files) {
        if (QFileInfo::exists(target(file)) || !Many::hasContentAt(file, passive(file)))
            left.push_back(file.fileId);
    }
    EXPECT_EQ(left, std::vector<quint32> {});
    EXPECT_FALSE(QFileInfo::exists(deployed));
    EXPECT_EQ(Many::storedRows({ deployed }, deployed), 0);

    EXPECT_EQ(c->deleteAllFiles(true), 0);

    EXPECT_EQ(Many::storedRows(paths, deployed), 0);
    left.clear();
    for (const ContainerFile& file : many.files) {
        if (parked(file.fileId) || QFileInfo::exists(BV::Platform::MetadataStore::resourceForkPath(passive(file)))
            || QFileInfo::exists(BV::Platform::MetadataStore::resourceForkPath(target(file))))
            left.push_back(file.fileId);
    }
    EXPECT_EQ(left, std::vector<quint32> {});
    EXPECT_EQ(statusesSent(kWithdrawnRevision), (QList<int> { 5, 6 }));
}

TEST_F(FilesetWithdrawal, AFailingUninstallationScriptStopsWhereItFails)
{
    const struct {
        const char* name;
        int exitPre;
        int exitPost;
        bool plainInPlace;
        bool scriptInPlace;
    } cases[] = {
        { "before: nothing moves", 3, 0, true, true },
        { "after: the kept file and the folders stay", 0, 4, false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto container = activated(c.exitPre, c.exitPost);

        EXPECT_EQ(container->makeAllFilesPassive(true), -1);

        EXPECT_EQ(QFileInfo::exists(containerTarget("Apps/a.txt")), c.plainInPlace);
        EXPECT_EQ(QFileInfo::exists(containerTarget("Apps/post.sh")), c.scriptInPlace);
        EXPECT_TRUE(QFileInfo::exists(containerTarget("Apps/Empty")));
        EXPECT_TRUE(container->activeFlag());
        EXPECT_TRUE(container->isActive());
        EXPECT_TRUE(statusesSent(kWithdrawnRevision).isEmpty());
        const QString line = c.exitPre != 0 ? QStringLiteral("A pre-uninstallation script of %1 failed with error -1")
                                            : QStringLiteral("A post-uninstallation script of %1 failed with error -1");
        EXPECT_TRUE(log.has("DEBUG", line.arg(container->getNameOrIdOrBoth(true))));
        catalog._inventory.clear();
        catalog._worklist.clear();
    }
}

TEST_F(FilesetWithdrawal, APassiveRevisionRunsNothingAndStillReportsPassive)
{
    auto c = activated();
    c->setActiveFlag(false);
    c->setStatus(5);
    QFile::remove(bvtest::testPath("pre-saw"));

    EXPECT_EQ(c->makeAllFilesPassive(true), 0);

    EXPECT_FALSE(QFileInfo::exists(bvtest::testPath("pre-saw")));
    EXPECT_FALSE(QFileInfo::exists(bvtest::testPath("post-saw")));
    EXPECT_EQ(bvtest::readFile(containerTarget("Apps/a.txt")), "plain") << "nothing is moved";
    EXPECT_EQ(c->status(), 5);
    EXPECT_EQ(statusesSent(kWithdrawnRevision), QList<int> { 5 });
}

TEST_F(FilesetWithdrawal, DeletingMakesPassiveFirstThenRemovesThePassiveCopiesAndContainers)
{
    auto c = activated();
    // Another stored version of this revision, and the container of revision 310.
    ASSERT_TRUE(bvtest::writeFile(PathTool::getFilesetContainerPathFor(kWithdrawnRevision, 7), "old"));
    ASSERT_TRUE(bvtest::writeFile(PathTool::getFilesetContainerPathFor(310, 1), "other"));

    EXPECT_EQ(c->deleteAllFiles(true), 0);

    EXPECT_EQ(statusesSent(kWithdrawnRevision), (QList<int> { 5, 6 }));
    EXPECT_EQ(c->status(), 6);
    for (const quint32 fileId : { kPlain, kPost, kPre, kOrphan })
        EXPECT_FALSE(parked(fileId)) << fileId;
    EXPECT_FALSE(QFileInfo::exists(containerTarget("Apps/a.txt")));
    EXPECT_EQ(bvtest::readFile(containerTarget("Apps/left.txt")), "left") << "verification mode 2 stays after deleting";
    EXPECT_EQ(bvtest::readFile(containerTarget("Apps/shared.txt")), "shared");
    EXPECT_FALSE(QFileInfo::exists(c->containerPath()));
    EXPECT_TRUE(QFileInfo::exists(PathTool::getFilesetContainerPathFor(kWithdrawnRevision, 7)));

    c->deleteAllFilesetContainers();
    EXPECT_FALSE(QFileInfo::exists(PathTool::getFilesetContainerPathFor(kWithdrawnRevision, 7)));
    EXPECT_TRUE(QFileInfo::exists(PathTool::getFilesetContainerPathFor(310, 1)));
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("Found fileset container to remove %1")
                                     .arg(PathTool::getFilesetContainerPathFor(kWithdrawnRevision, 7))));
}

TEST_F(FilesetWithdrawal, AnAutopkgFilesetThatStaysInstalledKeepsItsFiles)
{
    PListDocument properties
        = bvtest::propertiesWith({ { QStringLiteral("subType"), int(BVObjectType::AUTOPKG_FILESET) } });
    FilesetPropertyTools::setAutopkgUninstallWhenPassive(properties, false);
    auto c = revision(40, 400, 4, { bvtest::appsFile(41, "app.txt", "app") }, properties);
    writePassive(41, "app");
    ASSERT_EQ(c->activateAllFiles(), 0);
    ASSERT_TRUE(c->isAutoPkgFileset());

    EXPECT_EQ(c->makeAllFilesPassive(true), 0);
    EXPECT_EQ(bvtest::readFile(containerTarget("Apps/app.txt")), "app");
    EXPECT_EQ(c->status(), 5);
}

} // namespace
