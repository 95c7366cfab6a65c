#include "core/filesystem/FileSystem.h"

#include "core/filesystem/BVFileMetadata.h"
#include "core/filesystem/ResourceFork.h"
#include "platform/ComputerName.h"
#include "platform/MetadataStore.h"
#include "tests/core/filesystem/FilesystemTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using BV::FileSystem;

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

quint32 flagsOf(const QString& path)
{
    BVFileMetadata metadata(path);
    metadata.readBasicData();
    metadata.readExtendedData();
    return metadata.flags;
}

// Everything in the folder besides the names given: leftovers of a move.
QStringList strayEntries(const QString& folder, const QStringList& expected)
{
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : expected)
        entries.removeAll(name);
    return entries;
}

TEST(FileSystemMac, MoveReplacesTheTargetAndCarriesTheMetadata)
{
    const QString source = fstest::makeFile("move/source", "new content");
    const QString target = fstest::makeFile("move/target", "old content");
    ASSERT_TRUE(bvtest::writeFile(ResourceFork::resourceForkPathForFile(source), "new fork"));
    ASSERT_TRUE(bvtest::writeFile(ResourceFork::resourceForkPathForFile(target), "old fork"));
    BVFileMetadata::setFlags(BVFileMetadata::kFlagInvisible, source);
    BVFileMetadata::setFlags(BVFileMetadata::kFlagAlias | BVFileMetadata::kFlagExtensionHidden, target);

    ASSERT_TRUE(FileSystem::moveFileAndOverwrite(source, target));
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(bvtest::readFile(target), "new content");
    EXPECT_EQ(bvtest::readFile(ResourceFork::resourceForkPathForFile(target)), "new fork");
    EXPECT_EQ(flagsOf(target), BVFileMetadata::kFlagInvisible);
    EXPECT_EQ(strayEntries(bvtest::testPath("move"), { QStringLiteral("target") }), QStringList());

    // A new file at the old place has nothing of it.
    fstest::makeFile("move/source");
    EXPECT_EQ(flagsOf(source), 0u);
    EXPECT_EQ(ResourceFork::crc(source), 0u);
}

TEST(FileSystemMac, FailedMoveKeepsTheTarget)
{
    const fstest::LogCapture log;
    const QString source = bvtest::testPath("move/missing");
    const QString target = fstest::makeFile("move/target", "old content");
    BVFileMetadata::setFlags(BVFileMetadata::kFlagAlias, target);

    EXPECT_FALSE(FileSystem::moveFileAndOverwrite(source, target));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Failed to move %1 to %2: reason=%3")
                                     .arg(source, target, QString::fromLocal8Bit(std::strerror(ENOENT)))));
    EXPECT_EQ(bvtest::readFile(target), "old content");
    EXPECT_EQ(flagsOf(target), BVFileMetadata::kFlagAlias);
}

TEST(FileSystemMac, LockedItemsAreNotMoved)
{
    const fstest::LogCapture log;
    const QString source = fstest::makeFile("move/source", "new");
    const QString target = fstest::makeFile("move/target", "old");
    ASSERT_TRUE(FileSystem::lockFileAtPath(target));

    EXPECT_FALSE(FileSystem::moveFileAndOverwrite(source, target));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Failed to remove %1 when attempting to move file %2").arg(target, source)));
    EXPECT_EQ(bvtest::readFile(source), "new");
    EXPECT_EQ(bvtest::readFile(target), "old");

    ASSERT_TRUE(FileSystem::unlockFileAtPath(target));
    ASSERT_TRUE(FileSystem::lockFileAtPath(source));
    EXPECT_FALSE(FileSystem::moveFileAndOverwrite(source, target));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Failed to move %1 to %2: reason=%3")
                                     .arg(source, target, QString::fromLocal8Bit(std::strerror(EPERM)))));
    EXPECT_EQ(bvtest::readFile(target), "old");
}

TEST(FileSystemMac, MoveReplacesItemsOfAnotherKind)
{
    // A file onto a folder with contents, and a folder onto a file.
    const QString file = fstest::makeFile("move/file", "file");
    const QString folder = fstest::makeFolder("move/folder");
    fstest::makeFile("move/folder/inside");
    BVFileMetadata::setFlags(BVFileMetadata::kFlagAlias, folder + QStringLiteral("/inside"));

    ASSERT_TRUE(FileSystem::moveFileAndOverwrite(file, folder));
    EXPECT_EQ(bvtest::readFile(folder), "file");
    fstest::makeFile("move/folder2/inside", "inside");
    ASSERT_TRUE(FileSystem::moveFileAndOverwrite(bvtest::testPath("move/folder2"), folder));
    EXPECT_EQ(bvtest::readFile(folder + QStringLiteral("/inside")), "inside");
    // What was stored for the replaced folder's contents went with it.
    EXPECT_EQ(flagsOf(folder + QStringLiteral("/inside")), 0u);
    EXPECT_EQ(strayEntries(bvtest::testPath("move"), { QStringLiteral("folder") }), QStringList());
}

TEST(FileSystemMac, MoveOntoItselfOrAHardLinkOfItself)
{
    const QString file = fstest::makeFile("move/file", "content");
    EXPECT_TRUE(FileSystem::moveFileAndOverwrite(file, file));
    EXPECT_EQ(bvtest::readFile(file), "content");
    // The same entry through a link to its folder.
    ASSERT_TRUE(QFile::link(bvtest::testPath("move"), bvtest::testPath("alias")));
    EXPECT_TRUE(FileSystem::moveFileAndOverwrite(bvtest::testPath("alias/file"), file));
    EXPECT_EQ(bvtest::readFile(file), "content");

    const QString link = bvtest::testPath("move/link");
    ASSERT_EQ(::link(native(file).constData(), native(link).constData()), 0);
    EXPECT_TRUE(FileSystem::moveFileAndOverwrite(link, file));
    EXPECT_FALSE(QFileInfo::exists(link));
    EXPECT_EQ(bvtest::readFile(file), "content");
}

// Runs body in a child process with a private mount namespace in which folder is a tmpfs,
// another file system than the test root's. The child's exit code comes back: 77 when the
// namespace cannot be made here.
int inMountNamespace(const QString& folder, const std::function<int()>& body)
{
    QDir().mkpath(folder);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", native(folder).constData(), "tmpfs", 0, "size=16m") != 0)
            ::_exit(77);
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(FileSystemMac, MoveAcrossFileSystemsCopiesThenRemovesTheSource)
{
    const QString other = bvtest::testPath("other-fs");
    const QString target = fstest::makeFile("move/target", "old content");
    const QString linkTarget = bvtest::testPath("move/link");
    const QString folderTarget = fstest::makeFile("move/kept", "kept");
    constexpr time_t kModified = 1000000000;

    const int code = inMountNamespace(other, [&] {
        int failures = 0;
        const QString source = other + QStringLiteral("/source");
        if (!bvtest::writeFile(source, "new content") || ::chmod(native(source).constData(), 0751) != 0)
            return 100;
        const struct timespec times[2] = { { kModified, 0 }, { kModified, 0 } };
        ::utimensat(AT_FDCWD, native(source).constData(), times, 0);
        BVFileMetadata::setFlags(BVFileMetadata::kFlagInvisible, source);
        bvtest::writeFile(ResourceFork::resourceForkPathForFile(source), "fork");
        if (!FileSystem::moveFileAndOverwrite(source, target))
            failures |= 1;
        if (QFileInfo::exists(source))
            failures |= 2;

        const QString link = other + QStringLiteral("/link");
        ::symlink("../somewhere", native(link).constData());
        if (!FileSystem::moveFileAndOverwrite(link, linkTarget) || QFileInfo::exists(link))
            failures |= 4;

        // A folder is not copied across: the move fails and the target stays.
        QDir().mkpath(other + QStringLiteral("/folder/sub"));
        if (FileSystem::moveFileAndOverwrite(other + QStringLiteral("/folder"), folderTarget))
            failures |= 8;
        return failures;
    });
    if (code == 77)
        GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(code, 0);

    EXPECT_EQ(bvtest::readFile(target), "new content");
    struct stat info {};
    ASSERT_EQ(::lstat(native(target).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0751u);
    EXPECT_EQ(info.st_mtim.tv_sec, kModified);
    EXPECT_EQ(flagsOf(target), BVFileMetadata::kFlagInvisible);
    EXPECT_EQ(bvtest::readFile(ResourceFork::resourceForkPathForFile(target)), "fork");
    EXPECT_EQ(QFile::symLinkTarget(linkTarget), bvtest::testPath("somewhere"));
    EXPECT_EQ(bvtest::readFile(folderTarget), "kept");
    EXPECT_EQ(strayEntries(bvtest::testPath("move"), { QStringLiteral("target"), QStringLiteral("link"), QStringLiteral("kept") }),
              QStringList());
}

TEST(FileSystemMac, LockingGoesThroughTheStore)
{
    const QString file = fstest::makeFile("items/file");
    EXPECT_FALSE(FileSystem::isFilePathOnDiskLocked(file));
    ASSERT_TRUE(FileSystem::lockFileAtPath(file));
    EXPECT_TRUE(FileSystem::isFilePathOnDiskLocked(file));
    EXPECT_EQ(flagsOf(file), BVFileMetadata::kFlagLocked);
    ASSERT_TRUE(FileSystem::unlockFileAtPath(file));
    EXPECT_FALSE(FileSystem::isFilePathOnDiskLocked(file));

    const QString missing = bvtest::testPath("items/missing");
    EXPECT_FALSE(FileSystem::lockFileAtPath(missing));
    EXPECT_FALSE(FileSystem::unlockFileAtPath(missing));
    EXPECT_FALSE(FileSystem::isFilePathOnDiskLocked(missing));
}

TEST(FileSystemMac, InternalVolumeAndComputerName)
{
    EXPECT_TRUE(FileSystem::pathInInternalVolume(fstest::makeFile("items/file")));
    EXPECT_FALSE(FileSystem::pathInInternalVolume(fstest::makeFile("Volumes/Backup/file")));

    EXPECT_EQ(FileSystem::getThisComputerName(), QSysInfo::machineHostName());
    ASSERT_TRUE(bvtest::writeFile(BV::Platform::computerNameFile(), "Studio 4\n"));
    EXPECT_EQ(FileSystem::getThisComputerName(), QStringLiteral("Studio 4"));
}

} // namespace
