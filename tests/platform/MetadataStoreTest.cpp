#include "platform/MetadataStore.h"

#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using BV::Platform::AclEntry;
using BV::Platform::ItemMetadata;
using BV::Platform::MetadataStore;

namespace {

QString makeFile(const QString& relative, const QByteArray& content = "data")
{
    const QString path = bvtest::testPath(relative);
    EXPECT_TRUE(bvtest::writeFile(path, content));
    return path;
}

ino_t inodeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

void lock(ItemMetadata& metadata)
{
    metadata.bsdFlags |= BV::Platform::kBsdFlagImmutable;
}

quint32 storedFlags(const QString& path)
{
    ItemMetadata metadata;
    EXPECT_EQ(MetadataStore::current().read(path, metadata), 0) << qPrintable(path);
    return metadata.bsdFlags;
}

TEST(MetadataStore, LivesUnderThePlatformRootAndKeysByCleanedPath)
{
    EXPECT_EQ(MetadataStore::rootFolder(), bvtest::testPath("private/var/db/bvcld-metadata"));
    EXPECT_EQ(MetadataStore::keyForPath(QStringLiteral("/a//b/./c/../d")), QStringLiteral("/a/b/d"));
    EXPECT_EQ(MetadataStore::keyForPath(QStringLiteral("x/y")), QDir::current().absoluteFilePath(QStringLiteral("x/y")));

    const QString a = makeFile("items/a");
    const QString b = makeFile("items/b");
    ASSERT_EQ(MetadataStore::current().update(a, lock), 0);
    EXPECT_EQ(storedFlags(bvtest::testPath("items/./x/../a")), BV::Platform::kBsdFlagImmutable);
    EXPECT_EQ(storedFlags(b), 0u);
}

TEST(MetadataStore, MissingItemsHaveNoMetadataAndGetNone)
{
    const QString missing = bvtest::testPath("items/missing");
    ItemMetadata metadata;
    metadata.bsdFlags = 7;
    EXPECT_EQ(MetadataStore::current().read(missing, metadata), ENOENT);
    EXPECT_TRUE(metadata.isDefault());
    EXPECT_EQ(MetadataStore::current().update(missing, lock), ENOENT);
    EXPECT_FALSE(QFileInfo::exists(MetadataStore::entryPath(missing)));
}

TEST(MetadataStore, SymbolicLinksAreNeverFollowed)
{
    const QString target = makeFile("items/target");
    const QString link = bvtest::testPath("items/link");
    const QString dangling = bvtest::testPath("items/dangling");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(dangling).constData()), 0);

    ASSERT_EQ(MetadataStore::current().update(link, lock), 0);
    ASSERT_EQ(MetadataStore::current().update(dangling, lock), 0);
    EXPECT_EQ(storedFlags(link), BV::Platform::kBsdFlagImmutable);
    EXPECT_EQ(storedFlags(dangling), BV::Platform::kBsdFlagImmutable);
    EXPECT_EQ(storedFlags(target), 0u);
}

TEST(MetadataStore, WritesOnlyWhatChangedAndDropsDefaultEntries)
{
    const QString file = makeFile("items/file");
    MetadataStore& store = MetadataStore::current();

    // Nothing to store: no entry appears.
    ASSERT_EQ(store.update(file, [](ItemMetadata&) {}), 0);
    EXPECT_FALSE(QFileInfo::exists(MetadataStore::entryPath(file)));

    ASSERT_EQ(store.update(file, [](ItemMetadata& m) { m.extensionHidden = true; }), 0);
    const ino_t written = inodeOf(MetadataStore::entryPath(file));
    ASSERT_NE(written, 0u);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(MetadataStore::entryPath(file)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    // The same value again: the entry file is not replaced (a write would give a new inode).
    ASSERT_EQ(store.update(file, [](ItemMetadata& m) { m.extensionHidden = true; }), 0);
    EXPECT_EQ(inodeOf(MetadataStore::entryPath(file)), written);

    // Back to the default: the entry goes, and no temporary file was left behind.
    ASSERT_EQ(store.update(file, [](ItemMetadata& m) { m.extensionHidden = false; }), 0);
    EXPECT_FALSE(QFileInfo::exists(MetadataStore::entryPath(file)));
    EXPECT_EQ(QDir(QFileInfo(MetadataStore::entryPath(file)).path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST(MetadataStore, AllFieldsRoundTrip)
{
    const QString file = makeFile("items/file");
    ItemMetadata wanted;
    wanted.bsdFlags = BV::Platform::kBsdFlagImmutable | BV::Platform::kBsdFlagHidden;
    wanted.extensionHidden = true;
    for (int i = 0; i < BV::Platform::kFinderInfoSize; ++i)
        wanted.finderInfo[i] = static_cast<char>(i * 7 + 1);
    wanted.acl = { AclEntry { 1, QUuid::createUuid(), 2 | 4, 0 }, AclEntry { 2, QUuid::createUuid(), 8192, 32 | 64 } };
    ASSERT_EQ(MetadataStore::current().update(file, [&](ItemMetadata& m) { m = wanted; }), 0);

    ItemMetadata read;
    ASSERT_EQ(MetadataStore::current().read(file, read), 0);
    EXPECT_EQ(read, wanted);
}

TEST(MetadataStore, EntriesOfAnyLengthAreReadWhole)
{
    const QString file = makeFile("items/long");
    // Access lists long enough for entries of one, two and several read blocks.
    for (const int entries : { 1, 30, 45, 200 }) {
        ItemMetadata wanted;
        wanted.creationDate = 1'600'000'000;
        for (int i = 0; i < entries; ++i)
            wanted.acl.append(AclEntry { 1, QUuid::createUuid(), quint32(i), 0 });
        ASSERT_EQ(MetadataStore::current().update(file, [&](ItemMetadata& m) { m = wanted; }), 0);
        ItemMetadata read;
        ASSERT_EQ(MetadataStore::current().read(file, read), 0);
        EXPECT_EQ(read, wanted) << entries << " access entries";
    }

    // The same entry padded to exactly one block, and followed by more than one document.
    ItemMetadata locked;
    lock(locked);
    ASSERT_EQ(MetadataStore::current().update(file, [&](ItemMetadata& m) { m = locked; }), 0);
    const QByteArray entry = bvtest::readFile(MetadataStore::entryPath(file));
    ASSERT_TRUE(entry.endsWith('}'));
    QByteArray padded = entry;
    padded.insert(padded.size() - 1, QByteArray(4096 - entry.size(), ' '));
    ASSERT_EQ(padded.size(), 4096);
    ASSERT_TRUE(bvtest::writeFile(MetadataStore::entryPath(file), padded));
    EXPECT_EQ(storedFlags(file), BV::Platform::kBsdFlagImmutable);
    ASSERT_TRUE(bvtest::writeFile(MetadataStore::entryPath(file), entry + QByteArray(5000, ' ') + entry));
    EXPECT_EQ(storedFlags(file), 0u);
    ASSERT_TRUE(bvtest::writeFile(MetadataStore::entryPath(file), entry + entry));
    EXPECT_EQ(storedFlags(file), 0u);
}

TEST(MetadataStore, EntryOfAReplacedItemIsNotTakenForTheNewOne)
{
    const QString file = makeFile("items/file");
    ASSERT_EQ(MetadataStore::current().update(file, lock), 0);
    // Replaced outside this code: a new file (new inode) at the same path.
    const QString other = makeFile("items/other", "new");
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()), 0);
    EXPECT_EQ(storedFlags(file), 0u);
}

TEST(MetadataStore, UnreadableEntryReadsAsDefault)
{
    const QString file = makeFile("items/file");
    ASSERT_EQ(MetadataStore::current().update(file, lock), 0);
    ASSERT_TRUE(bvtest::writeFile(MetadataStore::entryPath(file), "{ not json"));
    EXPECT_EQ(storedFlags(file), 0u);
    ASSERT_EQ(MetadataStore::current().update(file, lock), 0);
    EXPECT_EQ(storedFlags(file), BV::Platform::kBsdFlagImmutable);
}

TEST(MetadataStore, MoveCarriesEverythingOfTheItemAndBelowIt)
{
    MetadataStore& store = MetadataStore::current();
    const QString from = bvtest::testPath("tree/from");
    const QString to = bvtest::testPath("tree/to");
    const QString child = makeFile("tree/from/sub/child");
    makeFile("tree/to/old");
    ASSERT_EQ(store.update(from, lock), 0);
    ASSERT_EQ(store.update(child, lock), 0);
    ASSERT_EQ(store.update(to + QStringLiteral("/old"), lock), 0);
    ASSERT_TRUE(bvtest::writeFile(MetadataStore::preparedResourceForkPath(child), "fork"));

    // The items move first, then their metadata.
    ASSERT_TRUE(QDir(to).removeRecursively());
    ASSERT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
    ASSERT_EQ(store.move(from, to), 0);

    const QString moved = to + QStringLiteral("/sub/child");
    EXPECT_EQ(storedFlags(to), BV::Platform::kBsdFlagImmutable);
    EXPECT_EQ(storedFlags(moved), BV::Platform::kBsdFlagImmutable);
    EXPECT_EQ(bvtest::readFile(MetadataStore::resourceForkPath(moved)), "fork");
    EXPECT_FALSE(QFileInfo::exists(MetadataStore::resourceForkPath(child)));
    EXPECT_FALSE(QFileInfo::exists(MetadataStore::entryPath(to + QStringLiteral("/old"))));

    // A new item where the old one was has nothing.
    makeFile("tree/from/sub/child");
    EXPECT_EQ(storedFlags(child), 0u);
}

TEST(MetadataStore, MoveStampsTheEntryWithTheItemNowAtTheTarget)
{
    // A copy across file systems gives the item a new inode.
    const QString from = makeFile("items/from");
    const QString to = bvtest::testPath("items/to");
    ASSERT_EQ(MetadataStore::current().update(from, lock), 0);
    ASSERT_TRUE(QFile::copy(from, to));
    ASSERT_TRUE(QFile::remove(from));
    ASSERT_EQ(MetadataStore::current().move(from, to), 0);
    EXPECT_EQ(storedFlags(to), BV::Platform::kBsdFlagImmutable);
}

TEST(MetadataStore, RemoveDropsTheItemAndEverythingBelowIt)
{
    MetadataStore& store = MetadataStore::current();
    const QString folder = bvtest::testPath("tree/folder");
    const QString child = makeFile("tree/folder/child");
    const QString sibling = makeFile("tree/folder2");
    for (const QString& path : { folder, child, sibling })
        ASSERT_EQ(store.update(path, lock), 0);
    ASSERT_TRUE(bvtest::writeFile(MetadataStore::preparedResourceForkPath(child), "fork"));

    ASSERT_EQ(store.remove(folder), 0);
    EXPECT_EQ(storedFlags(folder), 0u);
    EXPECT_EQ(storedFlags(child), 0u);
    EXPECT_FALSE(QFileInfo::exists(MetadataStore::resourceForkPath(child)));
    EXPECT_EQ(storedFlags(sibling), BV::Platform::kBsdFlagImmutable);
}

// Item names that look like parts of the store's layout are items like any other: moving or
// removing one never carries away what belongs to its sibling.
TEST(MetadataStore, NoItemNameReachesTheEntryOrForkOfAnother)
{
    MetadataStore& store = MetadataStore::current();
    const QString longName = QString(254, 'n') + "1";
    const struct {
        const char* item;
        QString intruder;
    } table[] = {
        { "a", "a..meta" }, { "b", "b..rsrc" }, { "d", "meta" }, { "e", "rsrc" },
        { "f", "+f" }, { "g", "#g" }, { "+h", "h" }, { "", longName.left(254) + "2" },
    };
    for (const auto& row : table) {
        const QString folder = bvtest::testPath(QStringLiteral("case-%1").arg(&row - table));
        const QString item = folder + QLatin1Char('/') + (row.item[0] ? QString::fromLatin1(row.item) : longName);
        const QString intruder = folder + QLatin1Char('/') + row.intruder;
        ASSERT_TRUE(bvtest::writeFile(item, "item"));
        ASSERT_EQ(store.update(item, lock), 0) << qPrintable(item);
        ASSERT_TRUE(bvtest::writeFile(MetadataStore::preparedResourceForkPath(item), "fork"));
        ASSERT_TRUE(bvtest::writeFile(intruder, "intruder"));
        ASSERT_EQ(store.update(intruder, lock), 0);

        const QString moved = folder + QStringLiteral("/moved");
        ASSERT_EQ(::rename(QFile::encodeName(intruder).constData(), QFile::encodeName(moved).constData()), 0);
        EXPECT_EQ(store.move(intruder, moved), 0);
        EXPECT_EQ(storedFlags(moved), BV::Platform::kBsdFlagImmutable);
        EXPECT_EQ(store.remove(moved), 0);

        EXPECT_EQ(storedFlags(item), BV::Platform::kBsdFlagImmutable) << qPrintable(row.intruder);
        EXPECT_EQ(bvtest::readFile(MetadataStore::resourceForkPath(item)), "fork") << qPrintable(row.intruder);
    }
}

TEST(MetadataStore, ForkPathIsPreparedOnlyForAnExistingFolder)
{
    const QString file = makeFile("forks/file");
    const QString pure = MetadataStore::resourceForkPath(file);
    EXPECT_TRUE(pure.startsWith(MetadataStore::rootFolder() + QLatin1Char('/'))) << pure.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(pure).path()));

    EXPECT_EQ(MetadataStore::preparedResourceForkPath(file), pure);
    EXPECT_TRUE(QFileInfo(QFileInfo(pure).path()).isDir());

    const QString nowhere = bvtest::testPath("no/such/folder/file");
    const QString unprepared = MetadataStore::preparedResourceForkPath(nowhere);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(unprepared).path()));
}

TEST(MetadataStore, ReadWithForkSizeSeesEntryAndForkAsTheyChange)
{
    const QString file = makeFile("combined/file");
    const auto check = [&file](quint32 flags, qint64 fork) {
        ItemMetadata metadata;
        metadata.bsdFlags = 7;
        qint64 forkSize = 99;
        struct stat item {};
        ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &item), 0);
        MetadataStore::current().readWithForkSize(file, item.st_dev, item.st_ino, metadata, forkSize);
        EXPECT_EQ(metadata.bsdFlags, flags);
        EXPECT_EQ(forkSize, fork);
        EXPECT_EQ(storedFlags(file), flags);
    };
    check(0, -1);
    ASSERT_TRUE(bvtest::writeFile(MetadataStore::preparedResourceForkPath(file), "fork"));
    check(0, 4);
    ASSERT_EQ(MetadataStore::current().update(file, lock), 0);
    check(BV::Platform::kBsdFlagImmutable, 4);
    ASSERT_EQ(::unlink(QFile::encodeName(MetadataStore::resourceForkPath(file)).constData()), 0);
    check(BV::Platform::kBsdFlagImmutable, -1);
    ASSERT_EQ(MetadataStore::current().remove(file), 0);
    check(0, -1);
    // An entry written for an item that was replaced since is not the new item's.
    ASSERT_EQ(MetadataStore::current().update(file, lock), 0);
    const QString other = makeFile("combined/other", "new");
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()), 0);
    check(0, -1);
}

// A store whose entry writes fail, as on a full disk.
class FailingStore : public MetadataStore {
protected:
    int writeEntryFile(const QString&, const QByteArray&) override { return ENOSPC; }
};

TEST(MetadataStore, FailedWriteKeepsTheOldEntry)
{
    const QString file = makeFile("items/file");
    ASSERT_EQ(MetadataStore::current().update(file, lock), 0);

    FailingStore failing;
    EXPECT_EQ(failing.update(file, [](ItemMetadata& m) { m.extensionHidden = true; }), ENOSPC);
    ItemMetadata read;
    ASSERT_EQ(MetadataStore::current().read(file, read), 0);
    EXPECT_EQ(read.bsdFlags, BV::Platform::kBsdFlagImmutable);
    EXPECT_FALSE(read.extensionHidden);
}

} // namespace
