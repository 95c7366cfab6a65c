#include "platform/MetadataStore.h"

#include "tests/support/CountingMetadataStore.h"
#include "tests/support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <sqlite3.h>
#include <sys/stat.h>
#include <tuple>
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

// What a status read of the item takes from the store: flags, creation date, fork size.
std::tuple<quint32, qint64, qint64> statusExtrasOf(const QString& path)
{
    struct stat item {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &item), 0) << qPrintable(path);
    const MetadataStore::StatusExtras extras
        = MetadataStore::current().readStatusExtras(QFile::encodeName(path), item.st_dev, item.st_ino);
    return { extras.bsdFlags, extras.creationDate, extras.forkSize };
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
    EXPECT_FALSE(MetadataStore::hasEntry(missing));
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
    bvtest::CountingMetadataStore store;

    // Nothing to store: no entry appears.
    ASSERT_EQ(store.update(file, [](ItemMetadata&) {}), 0);
    EXPECT_FALSE(MetadataStore::hasEntry(file));

    ASSERT_EQ(store.update(file, [](ItemMetadata& m) { m.extensionHidden = true; }), 0);
    EXPECT_EQ(store.writes(), 1);
    EXPECT_TRUE(MetadataStore::hasEntry(file));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(MetadataStore::databasePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    // The same value again: nothing is written.
    ASSERT_EQ(store.update(file, [](ItemMetadata& m) { m.extensionHidden = true; }), 0);
    EXPECT_EQ(store.writes(), 1);

    // Back to the default: the entry goes.
    ASSERT_EQ(store.update(file, [](ItemMetadata& m) { m.extensionHidden = false; }), 0);
    EXPECT_FALSE(MetadataStore::hasEntry(file));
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

TEST(MetadataStore, LongAccessListsRoundTrip)
{
    const QString file = makeFile("items/long");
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

// A database file that is none (damaged) is set aside before the first use: what it held reads
// as default, and new entries are kept.
TEST(MetadataStore, DamagedDatabaseReadsAsDefault)
{
    const QString file = makeFile("items/file");
    ASSERT_TRUE(bvtest::writeFile(MetadataStore::databasePath(), QByteArray(8192, 'x')));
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
    EXPECT_FALSE(MetadataStore::hasEntry(to + QStringLiteral("/old")));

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
    const QString nowhere = bvtest::testPath("no/such/folder/file");
    const QString unprepared = MetadataStore::preparedResourceForkPath(nowhere);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(unprepared).path()));

    const QString file = makeFile("forks/file");
    const QString pure = MetadataStore::resourceForkPath(file);
    EXPECT_TRUE(pure.startsWith(MetadataStore::rootFolder() + QLatin1Char('/'))) << pure.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(pure).path()));

    EXPECT_EQ(MetadataStore::preparedResourceForkPath(file), pure);
    EXPECT_TRUE(QFileInfo(QFileInfo(pure).path()).isDir());
}

TEST(MetadataStore, StatusExtrasSeeEntryAndForkAsTheyChange)
{
    const QString file = makeFile("combined/file");
    const auto check = [&file](quint32 flags, qint64 fork) {
        struct stat item {};
        ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &item), 0);
        const MetadataStore::StatusExtras extras
            = MetadataStore::current().readStatusExtras(QFile::encodeName(file), item.st_dev, item.st_ino);
        EXPECT_EQ(extras.bsdFlags, flags);
        EXPECT_EQ(extras.forkSize, fork);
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

TEST(MetadataStore, FailedWriteKeepsTheOldEntry)
{
    const QString file = makeFile("items/file");
    ASSERT_EQ(MetadataStore::current().update(file, lock), 0);

    bvtest::CountingMetadataStore failing(file, ENOSPC);
    EXPECT_EQ(failing.update(file, [](ItemMetadata& m) { m.extensionHidden = true; }), ENOSPC);
    ItemMetadata read;
    ASSERT_EQ(MetadataStore::current().read(file, read), 0);
    EXPECT_EQ(read.bsdFlags, BV::Platform::kBsdFlagImmutable);
    EXPECT_FALSE(read.extensionHidden);
}

// The rows another connection to the database sees.
int committedRows()
{
    sqlite3* db = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(QFile::encodeName(MetadataStore::databasePath()).constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr)
        == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM items", -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

// Writes in a batch (nested ones too) are read back at once and committed together by the
// outermost batch.
TEST(MetadataStore, BatchWritesCommitTogether)
{
    MetadataStore& store = MetadataStore::current();
    const QString kept = makeFile("batch/kept");
    ASSERT_EQ(store.update(kept, lock), 0);
    ASSERT_EQ(committedRows(), 1);
    {
        MetadataStore::Batch batch;
        for (int i = 0; i < 50; ++i) {
            const QString file = makeFile(QStringLiteral("batch/file%1").arg(i));
            ASSERT_EQ(store.update(file, lock), 0);
            EXPECT_EQ(storedFlags(file), BV::Platform::kBsdFlagImmutable);
        }
        {
            MetadataStore::Batch inner;
            ASSERT_EQ(store.remove(kept), 0);
            EXPECT_EQ(inner.commit(), 0);
        }
        EXPECT_EQ(committedRows(), 1);
        EXPECT_EQ(storedFlags(kept), 0u);
        EXPECT_EQ(batch.commit(), 0);
        EXPECT_EQ(committedRows(), 50);
    }
}

// In a batch the store keeps what it read: every read after a write, a move or a removal of an
// item or of a folder above it gives what the database holds, in the batch and after it.
TEST(MetadataStore, ReadsInABatchFollowItsWrites)
{
    MetadataStore& store = MetadataStore::current();
    const QString folder = bvtest::testPath("inbatch/a");
    const QString file = makeFile("inbatch/a/x");
    const QString empty = bvtest::testPath("inbatch/empty");
    const QString emptyChild = makeFile("inbatch/empty/child");
    const QString moved = bvtest::testPath("inbatch/c");
    const QString carried = bvtest::testPath("inbatch/carried");
    const auto rename = [](const QString& from, const QString& to) {
        return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    };
    const auto flags = [&store](const QString& path) { return store.bsdFlagsOf(path); };

    QStringList siblings;
    for (int i = 1; i <= 4; ++i)
        siblings.append(makeFile(QStringLiteral("inbatch/s/%1").arg(i)));
    ASSERT_EQ(store.update(siblings[2], lock), 0);

    MetadataStore::Batch batch;
    // Siblings read after one without an entry, before and after another gets one.
    EXPECT_EQ(flags(siblings[0]), 0u);
    ASSERT_EQ(store.update(siblings[1], lock), 0);
    const quint32 siblingFlags[] = { 0u, BV::Platform::kBsdFlagImmutable, BV::Platform::kBsdFlagImmutable, 0u };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(flags(siblings[i]), siblingFlags[i]) << i;
    // Nothing stored yet, and known so.
    EXPECT_EQ(flags(file), 0u);
    EXPECT_EQ(storedFlags(folder), 0u);
    EXPECT_EQ(store.move(bvtest::testPath("inbatch/none"), empty), 0);
    ASSERT_EQ(store.update(file, lock), 0);
    EXPECT_EQ(flags(file), BV::Platform::kBsdFlagImmutable);
    EXPECT_EQ(storedFlags(file), BV::Platform::kBsdFlagImmutable);

    // A folder found empty gets an entry below it, then moves.
    ASSERT_EQ(store.update(emptyChild, lock), 0);
    ASSERT_TRUE(rename(empty, carried));
    ASSERT_EQ(store.move(empty, carried), 0);
    EXPECT_EQ(flags(carried + QStringLiteral("/child")), BV::Platform::kBsdFlagImmutable);
    EXPECT_EQ(flags(emptyChild), 0u);

    // The folder above the item moves: the entry goes with it, the old place has none.
    ASSERT_TRUE(rename(folder, moved));
    ASSERT_EQ(store.move(folder, moved), 0);
    makeFile("inbatch/a/x");
    EXPECT_EQ(flags(file), 0u);
    EXPECT_EQ(flags(moved + QStringLiteral("/x")), BV::Platform::kBsdFlagImmutable);
    ASSERT_EQ(store.remove(moved), 0);
    EXPECT_EQ(flags(moved + QStringLiteral("/x")), 0u);
    ASSERT_EQ(store.update(file, lock), 0);
    ASSERT_EQ(batch.commit(), 0);

    for (const QString& path : { file, carried + QStringLiteral("/child") })
        EXPECT_EQ(flags(path), BV::Platform::kBsdFlagImmutable) << qPrintable(path);
    for (const QString& path : { moved + QStringLiteral("/x"), emptyChild })
        EXPECT_EQ(flags(path), 0u) << qPrintable(path);
}

// Runs the statement on a connection of its own, as another process would.
bool executeElsewhere(const char* sql)
{
    sqlite3* db = nullptr;
    bool done = false;
    if (sqlite3_open_v2(QFile::encodeName(MetadataStore::databasePath()).constData(), &db, SQLITE_OPEN_READWRITE,
                        nullptr)
        == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        done = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_close(db);
    return done;
}

// A batch that finds no flags in the store answers every lock check from that, until it writes
// flags itself; a store that holds flags again, written elsewhere between batches, is asked anew.
TEST(MetadataStore, LockChecksOfABatchStartedWithoutFlagsSeeItsOwnLocks)
{
    MetadataStore& store = MetadataStore::current();
    const QString first = makeFile("noflags/first");
    const QString second = makeFile("noflags/second");
    const QString moved = bvtest::testPath("noflags/moved");
    ASSERT_EQ(store.update(first, lock), 0);
    ASSERT_TRUE(executeElsewhere("UPDATE items SET bsd_flags = 0"));
    {
        MetadataStore::Batch batch;
        EXPECT_EQ(store.bsdFlagsOf(first), 0u);
        ASSERT_EQ(store.update(second, lock), 0);
        EXPECT_EQ(store.bsdFlagsOf(second), BV::Platform::kBsdFlagImmutable);
        EXPECT_EQ(store.bsdFlagsOf(first), 0u);
        ASSERT_EQ(::rename(QFile::encodeName(second).constData(), QFile::encodeName(moved).constData()), 0);
        ASSERT_EQ(store.move(second, moved), 0);
        EXPECT_EQ(store.bsdFlagsOf(moved), BV::Platform::kBsdFlagImmutable);
        EXPECT_EQ(store.bsdFlagsOf(second), 0u);
        ASSERT_EQ(batch.commit(), 0);
    }
    EXPECT_EQ(store.bsdFlagsOf(moved), BV::Platform::kBsdFlagImmutable);

    ASSERT_TRUE(executeElsewhere("UPDATE items SET bsd_flags = 0"));
    {
        MetadataStore::Batch batch;
        EXPECT_EQ(store.bsdFlagsOf(moved), 0u);
        ASSERT_EQ(batch.commit(), 0);
    }
    // The entry of first still carries its item's stamp.
    ASSERT_TRUE(executeElsewhere("UPDATE items SET bsd_flags = 2"));
    EXPECT_EQ(store.bsdFlagsOf(first), BV::Platform::kBsdFlagImmutable);
    MetadataStore::Batch batch;
    EXPECT_EQ(store.bsdFlagsOf(first), BV::Platform::kBsdFlagImmutable);
    EXPECT_EQ(store.bsdFlagsOf(moved), BV::Platform::kBsdFlagImmutable);
}

// An update for the item the caller read stamps the entry with that item, without a look of its
// own; a path that is not its own key is looked at again.
TEST(MetadataStore, UpdateOfAnItemTheCallerReadKeepsItsStamp)
{
    MetadataStore& store = MetadataStore::current();
    const QString file = makeFile("stamped/file");
    struct stat before {};
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &before), 0);
    ASSERT_EQ(store.update(file, before.st_dev, before.st_ino, lock), 0);
    EXPECT_EQ(storedFlags(file), BV::Platform::kBsdFlagImmutable);

    // Replaced since the caller read it: the entry is the old item's.
    const QString other = makeFile("stamped/other", "new");
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()), 0);
    const auto hide = [](ItemMetadata& metadata) { metadata.extensionHidden = true; };
    ASSERT_EQ(store.update(file, before.st_dev, before.st_ino, hide), 0);
    ItemMetadata read;
    ASSERT_EQ(store.read(file, read), 0);
    EXPECT_TRUE(read.isDefault());

    const QString unclean = bvtest::testPath("stamped/./file");
    ASSERT_EQ(store.update(unclean, before.st_dev, before.st_ino, hide), 0);
    ASSERT_EQ(store.read(file, read), 0);
    EXPECT_TRUE(read.extensionHidden);
    EXPECT_EQ(read.bsdFlags, 0u);
}

// Paths that are their own keys and paths that are cleaned first.
TEST(MetadataStore, KeysOfPathsWithDotsAndSlashes)
{
    const struct {
        const char* path;
        const char* key;
    } cases[] = {
        { "/", "/" },           { "/a/.b", "/a/.b" }, { "/a/..b", "/a/..b" }, { "/a/b.", "/a/b." },
        { "/a/.", "/a" },       { "/a/..", "/" },     { "/a/./b", "/a/b" },   { "/a/../b", "/b" },
        { "/a//b", "/a/b" },    { "/a/b/", "/a/b" },  { "//a", "/a" },        { "/...", "/..." },
    };
    for (const auto& entry : cases)
        EXPECT_EQ(MetadataStore::keyForPath(QString::fromUtf8(entry.path)), QString::fromUtf8(entry.key))
            << entry.path;
}

// A preload answers for the items of its subtrees as the database would (entries, no entries,
// stale stamps, forks), and after a write of any item the reads see the write.
TEST(MetadataStore, PreloadedReadsAreThoseOfTheDatabase)
{
    MetadataStore& store = MetadataStore::current();
    const QString locked = makeFile("pre/a/locked");
    const QString plain = makeFile("pre/a/b/plain");
    const QString forked = makeFile("pre/a/forked");
    const QString outside = makeFile("pre/outside");
    const QString stale = makeFile("pre/a/stale");
    for (const QString& path : { locked, outside, stale })
        ASSERT_EQ(store.update(path, lock), 0);
    ASSERT_TRUE(bvtest::writeFile(MetadataStore::preparedResourceForkPath(forked), "fork"));
    const QString other = makeFile("pre/other", "new");
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(stale).constData()), 0);

    const QStringList all { locked, plain, forked, outside, stale };
    std::vector<std::tuple<quint32, qint64, qint64>> direct;
    for (const QString& path : all)
        direct.push_back(statusExtrasOf(path));
    ASSERT_EQ(std::get<0>(direct[0]), BV::Platform::kBsdFlagImmutable);
    ASSERT_EQ(std::get<2>(direct[2]), 4);

    const MetadataStore::Preload preload({ bvtest::testPath("pre/a") });
    for (int i = 0; i < all.size(); ++i)
        EXPECT_EQ(statusExtrasOf(all[i]), direct[size_t(i)]) << qPrintable(all[i]);
    ASSERT_EQ(store.update(plain, lock), 0);
    ASSERT_EQ(store.update(locked, [](ItemMetadata& m) { m.bsdFlags = 0; }), 0);
    EXPECT_EQ(std::get<0>(statusExtrasOf(plain)), BV::Platform::kBsdFlagImmutable);
    EXPECT_EQ(std::get<0>(statusExtrasOf(locked)), 0u);
}

// A preload of more items than its table is first made for (or sized for more), in folders of
// names that differ only at their ends and with one preloaded folder inside another, answers for
// every item as the database does, also when the item is named by a path that is not its key,
// and sees a write at once.
TEST(MetadataStore, LargePreloadAnswersForEveryItemAsTheDatabase)
{
    MetadataStore& store = MetadataStore::current();
    QStringList paths;
    for (int folder = 0; folder < 3; ++folder) {
        for (int item = 0; item < 150; ++item) {
            const QString path = makeFile(QStringLiteral("many/%1/sub/item-%2").arg(folder).arg(item));
            paths.append(path);
            if (item % 3 == 0) {
                ASSERT_EQ(store.update(path, [item](ItemMetadata& m) { m.creationDate = 1000 + item; }), 0);
            }
            if (item % 5 == 0) {
                ASSERT_TRUE(bvtest::writeFile(MetadataStore::preparedResourceForkPath(path), "fork"));
            }
            if (item % 7 == 0) {
                ASSERT_EQ(store.update(path, lock), 0);
            }
        }
    }
    std::vector<std::tuple<quint32, qint64, qint64>> direct;
    for (const QString& path : std::as_const(paths))
        direct.push_back(statusExtrasOf(path));
    ASSERT_EQ(direct[0], std::make_tuple(BV::Platform::kBsdFlagImmutable, qint64(1000), qint64(4)));
    ASSERT_EQ(direct[1], std::make_tuple(0u, qint64(-1), qint64(-1)));

    for (const qsizetype expected : { qsizetype(0), qsizetype(4096) }) {
        SCOPED_TRACE(expected);
        const MetadataStore::Preload preload({ bvtest::testPath("many"), bvtest::testPath("many/1/sub") }, expected);
        for (qsizetype i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(statusExtrasOf(paths[i]), direct[size_t(i)]) << qPrintable(paths[i]);
            const QString unclean
                = QFileInfo(paths[i]).path() + QStringLiteral("/../sub/./") + QFileInfo(paths[i]).fileName();
            EXPECT_EQ(statusExtrasOf(unclean), direct[size_t(i)]) << qPrintable(unclean);
        }
        ASSERT_EQ(store.update(paths[1], [](ItemMetadata& m) { m.bsdFlags ^= BV::Platform::kBsdFlagImmutable; }), 0);
        std::get<0>(direct[1]) ^= BV::Platform::kBsdFlagImmutable;
        EXPECT_EQ(statusExtrasOf(paths[1]), direct[1]);
    }
}

// The earlier form of the store: a folder per item ("+" and the name, "#" and the SHA-256 of a
// name too long), the entry "meta" (JSON stamped with the item's device and inode) and the fork
// "rsrc" in it.
QString folderStoreNode(const QString& path)
{
    QString folder = MetadataStore::rootFolder();
    for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QByteArray bytes = QFile::encodeName(name);
        folder += bytes.size() + 1 <= 255
            ? QStringLiteral("/+") + name
            : QStringLiteral("/#")
                + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
    return folder;
}

QByteArray folderStoreEntry(const QString& path, const ItemMetadata& metadata, bool stale = false)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    QJsonObject object;
    object.insert("path", path);
    object.insert("device", QString::number(info.st_dev));
    object.insert("inode", QString::number(stale ? info.st_ino + 1 : info.st_ino));
    object.insert("bsdFlags", qint64(metadata.bsdFlags));
    object.insert("extensionHidden", metadata.extensionHidden);
    object.insert("finderInfo", QString::fromLatin1(metadata.finderInfo.toHex()));
    if (metadata.creationDate >= 0)
        object.insert("creationDate", metadata.creationDate);
    if (metadata.isPackage)
        object.insert("isPackage", true);
    QJsonArray acl;
    for (const AclEntry& entry : metadata.acl)
        acl.append(QJsonObject { { "tag", qint64(entry.tag) },
                                 { "qualifier", entry.qualifier.toString(QUuid::WithoutBraces) },
                                 { "permset", qint64(entry.permset) },
                                 { "flagset", qint64(entry.flagset) } });
    if (!acl.isEmpty())
        object.insert("acl", acl);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A store of the earlier form found at the first use is moved over whole: entries of any length
// (one read block exactly, several), forks, items below a hashed name; an unreadable entry, or
// one stamped for another item, reads as default as it did; the old folders go.
TEST(MetadataStore, FolderStoreIsMovedOverAtFirstUse)
{
    const QString longName = QString(255, QLatin1Char('n'));
    struct Case {
        QString item;
        int aclEntries;
        enum { Plain, PaddedToABlock, Unreadable, Stale, ForkOnly } form;
    };
    const Case cases[] = {
        { "old/plain", 0, Case::Plain },
        { "old/folder/acl30", 30, Case::Plain },
        { "old/folder/acl200", 200, Case::Plain },
        { "old/padded", 0, Case::PaddedToABlock },
        { "old/" + longName + "/below", 1, Case::Plain },
        { "old/" + longName, 0, Case::Plain },
        { "old/unreadable", 0, Case::Unreadable },
        { "old/stale", 0, Case::Stale },
        { "old/forkonly", 0, Case::ForkOnly },
    };
    std::vector<ItemMetadata> wanted;
    for (const Case& row : cases) {
        const QString path = bvtest::testPath(row.item);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        if (!QFileInfo::exists(path)) {
            ASSERT_TRUE(bvtest::writeFile(path, "item"));
        }
        ItemMetadata metadata;
        metadata.bsdFlags = BV::Platform::kBsdFlagHidden;
        metadata.creationDate = 1'500'000'000 + wanted.size();
        metadata.finderInfo[0] = 'T';
        for (int i = 0; i < row.aclEntries; ++i)
            metadata.acl.append(AclEntry { 1, QUuid::createUuid(), quint32(i), 0 });
        const QString node = folderStoreNode(path);
        ASSERT_TRUE(QDir().mkpath(node));
        QByteArray entry = folderStoreEntry(path, metadata, row.form == Case::Stale);
        if (row.form == Case::PaddedToABlock)
            entry.insert(entry.size() - 1, QByteArray(4096 - entry.size(), ' '));
        if (row.form == Case::Unreadable)
            entry = "{ not json";
        if (row.form != Case::ForkOnly) {
            ASSERT_TRUE(bvtest::writeFile(node + "/meta", entry));
        }
        ASSERT_TRUE(bvtest::writeFile(node + "/rsrc", "fork of " + row.item.toUtf8()));
        wanted.push_back(row.form == Case::Plain || row.form == Case::PaddedToABlock ? metadata : ItemMetadata());
    }

    for (size_t i = 0; i < std::size(cases); ++i) {
        const QString path = bvtest::testPath(cases[i].item);
        ItemMetadata read;
        ASSERT_EQ(MetadataStore::current().read(path, read), 0);
        EXPECT_EQ(read, wanted[i]) << qPrintable(cases[i].item.left(40));
        EXPECT_EQ(bvtest::readFile(MetadataStore::resourceForkPath(path)), "fork of " + cases[i].item.toUtf8());
    }
    EXPECT_EQ(QDir(MetadataStore::rootFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList { QStringLiteral("forks") });
}

} // namespace
