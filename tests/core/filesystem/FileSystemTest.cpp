#include "core/filesystem/FileSystem.h"

#include "core/filesystem/ServerDataFolder.h"
#include "core/foundation/Utilities.h"
#include "platform/MetadataStore.h"
#include "tests/core/filesystem/FilesystemTestSupport.h"
#include "tests/support/Deadline.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <pwd.h>
#include <thread>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using BV::FileSystem;

namespace {

struct stat lstatOf(const QString& path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

mode_t modeOf(const QString& path)
{
    return lstatOf(path).st_mode & 07777;
}

bool exists(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

TEST(FileSystemDelete, FoldersEndingInDeletedAreKept)
{
    const QString kept = fstest::makeFolder("tree/old_deleted");
    fstest::makeFile("tree/old_deleted/inner/file");
    const QString removed = fstest::makeFolder("tree/old_deleted2");
    fstest::makeFile("tree/old_deleted2/inner/file");

    EXPECT_FALSE(FileSystem::deletePathRecursively(kept, false, false, false));
    EXPECT_TRUE(exists(bvtest::testPath("tree/old_deleted/inner/file")));

    EXPECT_TRUE(FileSystem::deletePathRecursively(removed, false, false, false));
    EXPECT_FALSE(exists(removed));

    // Inside a larger tree the kept folder keeps its parent too, which then reports failure.
    EXPECT_FALSE(FileSystem::deletePathRecursively(bvtest::testPath("tree"), false, false, false));
    EXPECT_TRUE(exists(bvtest::testPath("tree/old_deleted/inner/file")));
    EXPECT_FALSE(FileSystem::deletePathRecursively(bvtest::testPath("missing"), false, false, false));
}

TEST(FileSystemDelete, LinkToAFolderRemovesTheLinkOnly)
{
    const QString target = fstest::makeFolder("target");
    fstest::makeFile("target/file");
    fstest::makeFolder("tree/sub");
    fstest::makeFile("tree/.hidden");
    ASSERT_TRUE(QFile::link(target, bvtest::testPath("tree/sub/link")));
    ASSERT_TRUE(QFile::link(bvtest::testPath("nowhere"), bvtest::testPath("tree/broken")));

    EXPECT_TRUE(FileSystem::deletePathRecursively(bvtest::testPath("tree"), false, false, false));
    EXPECT_FALSE(exists(bvtest::testPath("tree")));
    EXPECT_TRUE(exists(bvtest::testPath("target/file")));

    // The link alone.
    const QString link = bvtest::testPath("link");
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_TRUE(FileSystem::deletePathRecursively(link, false, false, false));
    EXPECT_FALSE(exists(link));
    EXPECT_TRUE(exists(bvtest::testPath("target/file")));
}

TEST(FileSystemDelete, LinkGivenWithATrailingSlashIsTheLink)
{
    const QString target = fstest::makeFolder("target");
    fstest::makeFile("target/file");
    const QString link = bvtest::testPath("link");
    ASSERT_TRUE(QFile::link(target, link));

    EXPECT_TRUE(FileSystem::deletePathRecursively(link + "/", false, false, false));
    EXPECT_FALSE(exists(link));
    EXPECT_TRUE(exists(bvtest::testPath("target/file")));
}

// A user who can write inside the tree swaps a folder of it for a link to another folder
// over and over while root deletes the tree: nothing of the other folder may go.
TEST(FileSystemDelete, FolderSwappedForALinkDuringTheWalkIsNeverFollowed)
{
    constexpr int kFiles = 3000;
    const QString victim = fstest::makeFolder("victim");
    const QString tree = fstest::makeFolder("tree");
    const QString sub = fstest::makeFolder("tree/sub");
    const QString parked = bvtest::testPath("parked");
    for (int i = 0; i < kFiles; ++i) {
        fstest::makeFile(QStringLiteral("victim/f%1").arg(i));
        fstest::makeFile(QStringLiteral("tree/sub/f%1").arg(i));
    }

    std::atomic<bool> done { false };
    std::thread swapper([&] {
        const QByteArray subPath = QFile::encodeName(sub);
        const QByteArray parkedPath = QFile::encodeName(parked);
        const QByteArray victimPath = QFile::encodeName(victim);
        while (!done.load()) {
            if (::rename(subPath.constData(), parkedPath.constData()) != 0)
                continue;
            ::symlink(victimPath.constData(), subPath.constData());
            std::this_thread::yield();
            ::unlink(subPath.constData());
            ::rename(parkedPath.constData(), subPath.constData());
        }
    });
    FileSystem::deletePathRecursively(tree, false, false, false);
    done = true;
    swapper.join();

    EXPECT_EQ(QDir(victim).entryList(QDir::Files).size(), kFiles);
}

TEST(FileSystemDelete, LockedItemsGoThroughTheMetadataStore)
{
    const QString file = fstest::makeFile("tree/folder/locked");
    ASSERT_TRUE(FileSystem::lockFileAtPath(file));

    // A locked file is unlocked and removed; its store entry goes with it.
    EXPECT_TRUE(FileSystem::deletePathRecursively(bvtest::testPath("tree/folder"), false, false, false));
    EXPECT_FALSE(exists(file));
    EXPECT_FALSE(QFileInfo::exists(BV::Platform::MetadataStore::entryPath(file)));

    // A locked folder stays unless it is unlocked first.
    const QString folder = fstest::makeFolder("tree/locked");
    fstest::makeFile("tree/locked/file");
    ASSERT_TRUE(FileSystem::lockFileAtPath(folder));
    EXPECT_FALSE(FileSystem::deletePathRecursively(folder, false, false, false));
    EXPECT_TRUE(exists(folder));
    EXPECT_TRUE(exists(folder + "/file"));  // a locked folder keeps its entries
    EXPECT_TRUE(FileSystem::deletePathRecursively(folder, false, false, true));
    EXPECT_FALSE(exists(folder));

    // A locked folder below the one given stays with its parent, unless unlocking is handed on.
    const QString inner = fstest::makeFolder("tree/outer/inner");
    ASSERT_TRUE(FileSystem::lockFileAtPath(inner));
    EXPECT_FALSE(FileSystem::deletePathRecursively(bvtest::testPath("tree/outer"), false, false, false));
    EXPECT_TRUE(exists(inner));
    EXPECT_TRUE(FileSystem::deletePathRecursively(bvtest::testPath("tree/outer"), false, false, true));
    EXPECT_FALSE(exists(bvtest::testPath("tree/outer")));

    // A new item at the place of a removed locked one is not locked.
    const QString again = fstest::makeFile("tree/again");
    ASSERT_TRUE(FileSystem::lockFileAtPath(again));
    ASSERT_TRUE(FileSystem::deleteFileAtPath(again));
    fstest::makeFile("tree/again");
    EXPECT_FALSE(FileSystem::isFilePathOnDiskLocked(again));
}

TEST(FileSystemDelete, InternalVolumeOnlyLeavesExternalVolumes)
{
    const QString external = fstest::makeFolder("Volumes/Stick/folder");
    fstest::makeFile("Volumes/Stick/folder/file");
    EXPECT_FALSE(FileSystem::deletePathRecursively(external, true, false, false));
    EXPECT_TRUE(exists(external + "/file"));
    EXPECT_TRUE(FileSystem::deletePathRecursively(external, false, false, false));
    EXPECT_FALSE(exists(external));

    const QString internal = fstest::makeFolder("internal/folder");
    EXPECT_TRUE(FileSystem::deletePathRecursively(internal, true, false, false));
}

TEST(FileSystemDelete, DeleteFileRemovesFilesAndLinksNotFolders)
{
    const QString folder = fstest::makeFolder("folder");
    EXPECT_FALSE(FileSystem::deleteFileAtPath(folder));
    EXPECT_TRUE(exists(folder));

    const QString link = bvtest::testPath("link");
    ASSERT_TRUE(QFile::link(folder, link));
    EXPECT_TRUE(FileSystem::deleteFileAtPath(link, true));
    EXPECT_FALSE(exists(link));
    EXPECT_TRUE(exists(folder));
    EXPECT_FALSE(FileSystem::deleteFileAtPath(link));
}

TEST(FileSystemUnlock, ChainStopsBelowTheRoot)
{
    const QString c = fstest::makeFolder("a/b/c");
    const QString a = bvtest::testPath("a");
    ASSERT_TRUE(FileSystem::lockFileAtPath(c));
    ASSERT_TRUE(FileSystem::lockFileAtPath(a));
    ASSERT_TRUE(FileSystem::lockFileAtPath(QStringLiteral("/")));

    QStringList unlocked { QStringLiteral("earlier") };
    EXPECT_TRUE(FileSystem::unlockPathRecursively(c, unlocked));
    EXPECT_EQ(unlocked, (QStringList { "earlier", c, a }));
    EXPECT_FALSE(FileSystem::isFilePathOnDiskLocked(c));
    EXPECT_FALSE(FileSystem::isFilePathOnDiskLocked(a));
    EXPECT_TRUE(FileSystem::isFilePathOnDiskLocked(QStringLiteral("/")));
    ASSERT_TRUE(FileSystem::unlockFileAtPath(QStringLiteral("/")));
}

TEST(FileSystemUnlock, EmptyPathReturnsAtOnce)
{
    const std::optional<bool> unlocked = bvtest::resultWithin(std::chrono::seconds(10), [] {
        QStringList list;
        return FileSystem::unlockPathRecursively(QString(), list);
    });
    ASSERT_TRUE(unlocked.has_value());
    EXPECT_FALSE(*unlocked);
}

// A store whose writes fail for the entries of one item.
class FailingMetadataStore : public BV::Platform::MetadataStore {
public:
    explicit FailingMetadataStore(const QString& item)
        : m_entry(entryPath(item))
    {
    }

protected:
    int writeEntryFile(const QString& file, const QByteArray& content) override
    {
        return file == m_entry ? EIO : MetadataStore::writeEntryFile(file, content);
    }

private:
    QString m_entry;
};

TEST(FileSystemUnlock, FailureStopsAtOnceKeepingWhatWasUnlocked)
{
    const QString c = fstest::makeFolder("a/b/c");
    const QString b = bvtest::testPath("a/b");
    const QString a = bvtest::testPath("a");
    for (const QString& path : { a, b, c })
        ASSERT_TRUE(FileSystem::lockFileAtPath(path));
    // b keeps a flag besides the lock, so unlocking it writes its entry.
    ASSERT_EQ(BV::Platform::MetadataStore::current().update(
                  b, [](BV::Platform::ItemMetadata& metadata) { metadata.bsdFlags |= BV::Platform::kBsdFlagHidden; }),
              0);

    FailingMetadataStore store(b);
    BV::Platform::MetadataStore::setCurrent(&store);
    QStringList unlocked;
    EXPECT_FALSE(FileSystem::unlockPathRecursively(c, unlocked));
    BV::Platform::MetadataStore::setCurrent(nullptr);
    EXPECT_EQ(unlocked, QStringList { c });
    EXPECT_TRUE(FileSystem::isFilePathOnDiskLocked(b));
    EXPECT_TRUE(FileSystem::isFilePathOnDiskLocked(a));
}

TEST(FileSystemNames, InvalidCharactersAreReplaced)
{
    const std::pair<QString, QString> table[] = {
        { QStringLiteral("\ta/b:c"), QStringLiteral("_a_b_c") },
        { QStringLiteral("a\\b?c*d<e>f\"g|h"), QStringLiteral("a_b_c_d_e_f_g_h") },
        { QString::fromUtf8("Grüße\x01\x1f.txt"), QString::fromUtf8("Grüße__.txt") },
        { QStringLiteral("plain name.txt"), QStringLiteral("plain name.txt") },
    };
    for (const auto& [name, expected] : table)
        EXPECT_EQ(FileSystem::replaceInvalidCharsInFileName(name, QLatin1Char('_')), expected) << name.toStdString();
}

TEST(FileSystemOwnership, WithoutTheWebServerAccountNothingChanges)
{
    // This machine has no "_www" account.
    ASSERT_EQ(getpwnam("_www"), nullptr);
    const QString file = fstest::makeFile("owned");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
    EXPECT_TRUE(FileSystem::setApacheOwnershipAndMode(file, 0660));
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_TRUE(FileSystem::setApacheOwnershipAndMode(bvtest::testPath("missing"), 0660));

    // An existing folder without the web-server owner is left as it is.
    const QString folder = fstest::makeFolder("data");
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    EXPECT_TRUE(FileSystem::makeDataFolderPath(folder, false));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_TRUE(FileSystem::makeDataFolderPath(folder, true));
    EXPECT_EQ(modeOf(folder), 0700u);

    const QString nested = bvtest::testPath("new/data/folder");
    EXPECT_TRUE(FileSystem::makeDataFolderPath(nested, false));
    EXPECT_TRUE(QFileInfo(nested).isDir());
    EXPECT_EQ(modeOf(nested) & 0755, 0755u);
    EXPECT_FALSE(FileSystem::makeDataFolderPath(fstest::makeFile("a file") + "/below", false));
}

TEST(FileSystemOwnership, OwnerAndModeFollowNoLink)
{
    // An account that this process may give files to: another one as root, else its own.
    const passwd* account = BV::Utilities::isUnixRoot() ? getpwnam("daemon") : getpwuid(geteuid());
    ASSERT_NE(account, nullptr);
    ASSERT_NE(account->pw_uid, 0u);
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    FileSystem::setWebServerAccountNameForTests(QString::fromUtf8(account->pw_name));
    const fstest::LogCapture log;

    const QString file = fstest::makeFile("owned");
    EXPECT_TRUE(FileSystem::setApacheOwnershipAndMode(file, 0660));
    EXPECT_EQ(modeOf(file), 0660u);
    EXPECT_EQ(lstatOf(file).st_uid, uid);
    EXPECT_EQ(lstatOf(file).st_gid, gid);

    const QString folder = bvtest::testPath("data/store");
    EXPECT_TRUE(FileSystem::makeDataFolderPath(folder, true));
    EXPECT_EQ(modeOf(folder), 0770u);
    EXPECT_EQ(lstatOf(folder).st_uid, uid);

    // A link is changed itself, never what it points to; its mode cannot be set here.
    const QString target = fstest::makeFile("target");
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0600), 0);
    const struct stat before = lstatOf(target);
    const QString link = bvtest::testPath("link");
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_FALSE(FileSystem::setApacheOwnershipAndMode(link, 0666));
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(lstatOf(target).st_uid, before.st_uid);
    EXPECT_EQ(lstatOf(link).st_uid, uid);
    EXPECT_TRUE(log.text().contains(qstr("|FATAL|CLIENT|failed setting mode: 666 on %1, ", link).toUtf8()));

    // A missing item: both failures are logged.
    const QString missing = bvtest::testPath("missing");
    EXPECT_FALSE(FileSystem::setApacheOwnershipAndMode(missing, 0640));
    EXPECT_TRUE(log.has("FATAL", qstr("failed setting ownership: %2:%3 on %1, No such file or directory", missing, uid, gid)));
    EXPECT_TRUE(log.has("FATAL", qstr("failed setting mode: 640 on %1, No such file or directory", missing)));
}

TEST(FileSystemSizes, RootAndServerDataVolumes)
{
    struct statvfs root {};
    ASSERT_EQ(::statvfs("/", &root), 0);
    const auto [total, available] = FileSystem::getDiskTotalAndFreeSize();
    EXPECT_EQ(total, quint64(root.f_frsize) * root.f_blocks);
    EXPECT_GT(total, 0u);
    EXPECT_LE(available, total);

    // No server data folder yet, then one in the test root.
    EXPECT_EQ(FileSystem::getDataSizeTotalAndFreeSizeForServer(), (QPair<quint64, quint64>(0, 0)));
    BV_SERVER_DEFAULT_DATA_FOLDER = bvtest::testPath("Data Folder");
    EXPECT_EQ(FileSystem::getDataSizeTotalAndFreeSizeForServer(), (QPair<quint64, quint64>(0, 0)));
    fstest::makeFolder("Data Folder");
    struct statvfs data {};
    ASSERT_EQ(::statvfs(QFile::encodeName(BV_SERVER_DEFAULT_DATA_FOLDER).constData(), &data), 0);
    EXPECT_EQ(FileSystem::getDataSizeTotalAndFreeSizeForServer().first, quint64(data.f_frsize) * data.f_blocks);
}

} // namespace
