// The full paths of a fileset's folders and files, the protected places and the path sets.

#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/Folder.h"
#include "QtClient/filesets/PathTool.h"
#include "core/plist/PListDocument.h"
#include "tests/support/FilesetContainerWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using BV::FilesetContainer;
using BV::PathTool;
using bvtest::ContainerFile;
using bvtest::containerFile;
using bvtest::containerFolder;
using bvtest::ContainerFolder;
using bvtest::FilesetContainerWriter;

constexpr uint kPathsKey = 77;

// A container of catalog key 77 read from what the writer holds.
struct ReadContainer : FilesetContainer {
    explicit ReadContainer(const FilesetContainerWriter& writer)
        : FilesetContainer(nullptr, kPathsKey, 1, 7, "A", "r", 0, 0)
    {
        EXPECT_TRUE(writer.writeTo(PathTool::getFilesetContainerPathFor(kPathsKey, 1)));
        EXPECT_EQ(processFilesetContainer(), 0);
    }

    bool activeFolder(const QString& path) { return activeFolderPaths().count(path) != 0; }
    bool activeFile(const QString& path) { return activeFilePaths().count(path) != 0; }
};

TEST(FilesetPaths, SpecialFoldersAndTheQARoot)
{
    FilesetContainer::setQAGlobalRootPath(bvtest::testPath("qa"));
    const QString root = bvtest::testPath("qa/");
    ASSERT_EQ(FilesetContainer::getRootPath(), root);
    FilesetContainerWriter writer(kPathsKey, 1, 7);
    writer.addFolder(containerFolder(200, 99, "Apps"))
        .addFolder(containerFolder(201, 141, "drv"))
        .addFolder(containerFolder(202, 142, "img"))
        .addFolder(containerFolder(203, 143, "win"))
        .addFolder(containerFolder(204, 106, "tmpl"))
        .addFolder(containerFolder(205, 144, "data"))
        .addFolder(containerFolder(206, 145, "certs"))
        .addFolder(containerFolder(207, 400, "parent not read"))
        .addFolder(containerFolder(208, 200, "Sub"));
    writer.addFile(containerFile(1, 200, "a.txt")).addFile(containerFile(2, 50, "b")).addFile(containerFile(3, 205, "c"));
    ReadContainer container(writer);

    const QString data = PathTool::getBasePath().absolutePath();
    const struct {
        uint id;
        QString path;
    } folders[] = {
        { 200, root + "Apps" },
        { 201, root + "imaging/drivers/drv" },
        { 202, root + "imaging/images/osx/FS_77/img" },
        { 203, root + "imaging/images/windows/FS_77/win" },
        { 204, root + "Users/All Users/tmpl" },
        { 205, data + "/data" },
        { 206, PathTool::trustStoreLocation() + "/certs" },
        { 207, root + "parent not read" },
        { 208, root + "Apps/Sub" },
    };
    for (const auto& f : folders) {
        EXPECT_EQ(container.findFolderPathByID(f.id), f.path) << f.id;
        EXPECT_TRUE(container.activeFolder(f.path)) << f.id;
    }
    EXPECT_FALSE(data.startsWith(root));
    EXPECT_EQ(container.findFileByID(1)->targetPath, root + "Apps/a.txt");
    EXPECT_EQ(container.findFileByID(2)->targetPath, root + "b");
    EXPECT_EQ(container.findFileByID(3)->targetPath, data + "/data/c");
    EXPECT_EQ(container.activeFilePaths().size(), 3u);
}

TEST(FilesetPaths, ParentLoopIsCutAfter201Rounds)
{
    FilesetContainerWriter writer(kPathsKey, 1, 7);
    writer.addFolder(containerFolder(300, 301, "a")).addFolder(containerFolder(301, 300, "b"));
    bvtest::LogCapture log;
    ReadContainer container(writer);
    EXPECT_EQ(log.messagesOf("FATAL"),
              QStringList(2, "Error, endless loop of paths in buildPathsForAllFolders for Fileset A, ID 7, revision r, "
                             "ID 77, version 1"));
    const QString path = container.findFolderPathByID(300);
    const QString root = FilesetContainer::getRootPath();
    ASSERT_TRUE(path.startsWith(root));
    const QStringList names = path.mid(root.size()).split('/');
    ASSERT_EQ(names.size(), 201);
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], i % 2 == 0 ? "a" : "b") << i;
}

TEST(FilesetPaths, ProtectedPlacesAndOverwriteSets)
{
    const QString root = FilesetContainer::getRootPath();
    FilesetContainerWriter writer(kPathsKey, 1, 7);
    writer.addFolder(containerFolder(210, 99, "usr"))
        .addFolder(containerFolder(211, 210, "local"))
        .addFolder(containerFolder(212, 210, "lib"))
        .addFolder(containerFolder(213, 99, "var"))
        .addFolder(containerFolder(214, 213, "empty"));
    writer.addFile(containerFile(1, 212, "in protected"))
        .addFile(containerFile(2, 211, "in exception"))
        .addFile(containerFile(3, 213, "older", 0x10))
        .addFile(containerFile(4, 213, "never", 0x28))
        .addFile(containerFile(5, 213, "both bits", 0x30));
    bvtest::LogCapture log;
    ReadContainer container(writer);

    EXPECT_FALSE(container.activeFolder(root + "usr"));
    EXPECT_FALSE(container.activeFolder(root + "usr/lib"));
    EXPECT_TRUE(container.activeFolder(root + "usr/local"));
    EXPECT_TRUE(container.activeFolder(root + "var"));
    EXPECT_FALSE(container.activeFolder(root + "var/empty"));
    EXPECT_FALSE(container.findFileByID(1));
    EXPECT_TRUE(log.has("TRACE",
                        "File " + root + "usr/lib/in protected (Fileset A, ID 7, revision r, ID 77, version 1) in a "
                                         "protected folder, ignoring it"));
    EXPECT_TRUE(container.activeFile(root + "usr/local/in exception"));
    const std::unordered_set<QString> older { root + "var/older" };
    const std::unordered_set<QString> never { root + "var/never" };
    EXPECT_EQ(container.onlyIfOlderPaths(), older);
    EXPECT_EQ(container.neverOverwritePaths(), never);
    EXPECT_EQ(container.activeFilePaths().size(), 4u);
}

// A file whose folder the container does not describe would land at the volume root: it gets
// no target path and stays where it is.
TEST(FilesetPaths, FileOfAnUnknownFolderHasNoTarget)
{
    FilesetContainerWriter writer(kPathsKey, 1, 7);
    writer.addFile(containerFile(9, 300, "stray"));
    bvtest::LogCapture log;
    ReadContainer container(writer);

    const QSharedPointer<BV::File> stray = container.findFileByID(9);
    ASSERT_TRUE(stray);
    EXPECT_TRUE(stray->targetPath.isEmpty());
    EXPECT_TRUE(container.activeFilePaths().empty());
    EXPECT_EQ(log.messagesOf("WARN"),
              QStringList { "File ID 9 lies in folder ID 300, which Fileset A, ID 7, revision r, ID 77 does not "
                            "describe: it has no target path" });

    ASSERT_TRUE(bvtest::writeFile(stray->passivePath(), "content"));
    EXPECT_EQ(stray->activateFile(PListDocument()), 0);
    EXPECT_TRUE(QFile::exists(stray->passivePath()));
    EXPECT_FALSE(QFile::exists(FilesetContainer::getRootPath() + "stray"));
    EXPECT_FALSE(stray->verifyFile());
}

} // namespace
