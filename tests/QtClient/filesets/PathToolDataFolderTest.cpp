#include "QtClient/filesets/PathTool.h"

#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/filesystem/FileSystem.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <mutex>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using BV::PathTool;
using bvtest::testPath;

QString dataFolder()
{
    return testPath("private/var/Brevane");
}

using bvtest::modeOf;

TEST(PathToolDataFolderTest, DataFolderIsMade0755WhateverTheMask)
{
    const mode_t previous = ::umask(0);
    const QDir folder = PathTool::getBasePath();
    ::umask(previous);
    EXPECT_EQ(folder.absolutePath(), dataFolder());
    EXPECT_TRUE(folder.exists());
    EXPECT_EQ(modeOf(dataFolder()), 0755u);
    EXPECT_EQ(modeOf(testPath("private/var")), 0755u);
}

// The folder is checked at every path, not once: removed, it is made again; and another
// setting is followed at once.
TEST(PathToolDataFolderTest, EachPathMakesAMissingDataFolderOfTheCurrentSetting)
{
    EXPECT_EQ(PathTool::getPassivePathForFile(5), dataFolder() + "/BV5");
    ASSERT_TRUE(QDir(dataFolder()).removeRecursively());
    EXPECT_EQ(PathTool::getPassivePathForFile(6), dataFolder() + "/BV6");
    EXPECT_TRUE(QFileInfo(dataFolder()).isDir());

    BV::PrefManager* settings = BV::BVSingleton<BV::PrefManager>::instance();
    const QString other = testPath("elsewhere/data");
    QString previous;
    {
        std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        previous = std::exchange(settings->dataFolder, other);
    }
    EXPECT_EQ(PathTool::getPassivePathForFile(7), other + "/BV7");
    EXPECT_TRUE(QFileInfo(other).isDir());
    {
        std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        settings->dataFolder = previous;
    }
    EXPECT_EQ(PathTool::getPassivePathForFile(8), dataFolder() + "/BV8");
}

TEST(PathToolDataFolderTest, FilesInTheDataFolder)
{
    const std::pair<QString, QString> cases[] = {
        { PathTool::catalogFilePath(), "theCatalog" },
        { PathTool::newUserManifestPath(), "newUserManifest" },
        { PathTool::imagingManifestPath(), "imagingManifest" },
        { PathTool::existingManifestPathForModelNumber(42), "BVEUM42" },
        { PathTool::existingImagingManifestPathForModelNumber(42), "BVIM42" },
        { PathTool::getSmartFilterManifestPathFor(ucgid_t(1234)), "ESF1234M" },
        { PathTool::getFilesetContainerPathFor(12, 3), "Fileset12v3" },
        { PathTool::getPassivePathForFile(77), "BV77" },
        { PathTool::getAppUsageDbFilePath(), "appusage/appusage.db" },
        { PathTool::getPersonalRecoveryKeyPath(), "prk.ini" },
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(path, dataFolder() + "/" + name);
    EXPECT_EQ(PathTool::getExistingManifestFolder(), dataFolder());
    EXPECT_EQ(PathTool::trustStoreLocation(), dataFolder() + "/trust_store");
    EXPECT_TRUE(PathTool::oldWindowsInstallersFolder().isEmpty());

    for (const char* name : { "Fileset12v1", "Fileset12v2", "Fileset120v1", "Fileset1v2", "BV12" })
        ASSERT_TRUE(bvtest::writeFile(dataFolder() + "/" + name, "x"));
    ASSERT_TRUE(QDir().mkpath(dataFolder() + "/Fileset12v9"));
    QStringList found;
    const auto iterator = PathTool::getFilesetContainerPerRevisionIter(12);
    while (iterator->hasNext())
        found.append(QFileInfo(iterator->next()).fileName());
    found.sort();
    EXPECT_EQ(found, QStringList({ "Fileset12v1", "Fileset12v2" }));
}

TEST(PathToolDataFolderTest, PathsVerificationIgnores)
{
    const std::pair<QString, bool> cases[] = {
        { testPath("usr/local/etc/bvcld.plist"), true },
        { testPath("usr/local/etc"), true },
        { dataFolder() + "/BV12", true },
        { testPath("Library/Preferences/bvcld.newprefs.plist"), true },
        { testPath("usr/local/bin/tool"), false },
        { testPath("Library/Preferences/bvcld.newprefs.plist.bak"), false },
        { "/usr/local/etc/bvcld.plist", false },
    };
    // The rule held by a walk over many paths answers as the call for each path does.
    const PathTool::VerificationIgnoreRule rule;
    for (const auto& [path, ignored] : cases) {
        EXPECT_EQ(PathTool::pathCanBeIgnoredForVerification(path), ignored) << qPrintable(path);
        EXPECT_EQ(rule.matches(path), ignored) << qPrintable(path);
    }
}

TEST(PathToolDataFolderTest, OwnerOfAHomeFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder another owner needs root";
    ASSERT_TRUE(QDir().mkpath(testPath("Users/alice/Library")));
    ASSERT_TRUE(QDir().mkpath(testPath("Users/bob/Library")));
    ASSERT_TRUE(QDir().mkpath(testPath("Users/Shared/Library")));
    ASSERT_EQ(::chown(QFile::encodeName(testPath("Users/alice/Library")).constData(), 501, 20), 0);
    ASSERT_EQ(::chown(QFile::encodeName(testPath("Users/Shared/Library")).constData(), 501, 20), 0);

    uint uid = 9;
    uint gid = 9;
    EXPECT_TRUE(PathTool::getUserIDFromPath(testPath("Users/alice/Library/x"), &uid, &gid));
    EXPECT_EQ(uid, 501u);
    EXPECT_EQ(gid, 20u);
    for (const QString& path : { testPath("Users/Shared/x"), testPath("Users/Shared"), testPath("private/x"),
                                 testPath("Users/bob/Documents/a"), testPath("Users/"), QString("/Users/alice/x") }) {
        uid = gid = 9;
        EXPECT_FALSE(PathTool::getUserIDFromPath(path, &uid, &gid)) << qPrintable(path);
        EXPECT_EQ(uid, 0u);
        EXPECT_EQ(gid, 0u);
    }
}

TEST(PathToolDataFolderTest, LockedFileMovedIsLockedAgain)
{
    const QString folder = testPath("source/locked");
    const QString source = folder + "/file";
    const QString target = testPath("target/file");
    ASSERT_TRUE(bvtest::writeFile(source, "content"));
    ASSERT_TRUE(QDir().mkpath(testPath("target")));
    ASSERT_TRUE(BV::FileSystem::lockFileAtPath(source));
    ASSERT_TRUE(BV::FileSystem::lockFileAtPath(folder));

    EXPECT_TRUE(PathTool::unlockSourcePathThenMoveToTargetPath(source, target));
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(bvtest::readFile(target), "content");
    EXPECT_TRUE(BV::FileSystem::isFilePathOnDiskLocked(target));
    EXPECT_TRUE(BV::FileSystem::isFilePathOnDiskLocked(folder));
}

TEST(PathToolDataFolderTest, FailedMoveIsLogged)
{
    bvtest::LogCapture log;
    EXPECT_FALSE(PathTool::moveToTargetPath(testPath("absent"), testPath("there")));
    EXPECT_TRUE(log.has("FATAL", QString("moveToTargetPath() renaming '%1' to '%2', failed")
                                     .arg(testPath("absent"), testPath("there"))));
}

TEST(PathToolDataFolderTest, EmptyFoldersInTheSetAreRemoved)
{
    const QString top = testPath("tree/top");
    ASSERT_TRUE(QDir().mkpath(top + "/a/b"));
    ASSERT_TRUE(QDir().mkpath(top + "/c"));
    ASSERT_TRUE(bvtest::writeFile(top + "/.DS_Store", "x"));
    ASSERT_TRUE(bvtest::writeFile(top + "/a/.DS_Store", "x"));
    ASSERT_TRUE(BV::FileSystem::lockFileAtPath(top + "/c"));
    const std::unordered_set<QString> set { top, top + "/a", top + "/a/b", top + "/c" };

    PathTool::removeEmptyFoldersAtPathInSet(top, set);
    EXPECT_FALSE(QFileInfo::exists(top));
    EXPECT_TRUE(QFileInfo(testPath("tree")).isDir()) << "the parent is not in the set";
}

TEST(PathToolDataFolderTest, AnotherFileKeepsTheFolderAndItsSubfolders)
{
    const QString top = testPath("kept/top");
    ASSERT_TRUE(QDir().mkpath(top + "/sub"));
    ASSERT_TRUE(bvtest::writeFile(top + "/notes.txt", "x"));
    const std::unordered_set<QString> set { top, top + "/sub" };
    PathTool::removeEmptyFoldersAtPathInSet(top, set);
    EXPECT_TRUE(QFileInfo(top + "/sub").isDir());

    // A folder outside the set stays, and so does what it holds.
    ASSERT_TRUE(QDir().mkpath(testPath("outside/empty")));
    PathTool::removeEmptyFoldersAtPathInSet(testPath("outside"), { testPath("outside/empty") });
    EXPECT_TRUE(QFileInfo(testPath("outside/empty")).isDir());
    PathTool::removeEmptyFoldersAtPathInSet(testPath("outside/empty"), { testPath("outside/empty") });
    EXPECT_FALSE(QFileInfo::exists(testPath("outside/empty")));
    EXPECT_TRUE(QFileInfo(testPath("outside")).isDir());
}

TEST(PathToolDataFolderTest, ProtectedListsLieUnderTheVolumeRoot)
{
    const QString root = bvtest::testRoot();
    EXPECT_EQ(PathTool::getNonDeletablePathList().size(), 49);
    EXPECT_TRUE(PathTool::isPathSpecialSystemPath(root + "/Applications"));
    EXPECT_FALSE(PathTool::isPathSpecialSystemPath(root + "/Applications/"));
    EXPECT_FALSE(PathTool::isPathSpecialSystemPath("/Library/"));
    EXPECT_EQ(PathTool::getProtectedPaths(),
              QStringList({ root + "/System", root + "/bin", root + "/usr", root + "/sbin", root + "/private/var/db/dyld" }));
    EXPECT_EQ(PathTool::getProtectedPathsExceptions().at(2), root + "/System/Library/Extensions/");

    BV::FilesetContainer::setQAGlobalRootPath("/qa");
    EXPECT_TRUE(PathTool::isPathSpecialSystemPath("/qa/private/var/xgrid"));
    EXPECT_FALSE(PathTool::isPathSpecialSystemPath(root + "/Applications"));
    EXPECT_EQ(PathTool::getProtectedPaths().first(), "/qa/System");
    BV::FilesetContainer::setQAGlobalRootPath("/");
    EXPECT_TRUE(PathTool::isPathSpecialSystemPath("/Applications"));
    BV::FilesetContainer::setQAGlobalRootPath(QString());
    EXPECT_TRUE(PathTool::isPathSpecialSystemPath(root + "/Applications"));
}

} // namespace
