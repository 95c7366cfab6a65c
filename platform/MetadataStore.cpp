#include "platform/MetadataStore.h"

#include "platform/PlatformRoot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace BV::Platform {

namespace {

std::atomic<MetadataStore*> s_replacement { nullptr };

// Serialises every use of the database in the process.
std::mutex& storeMutex()
{
    static std::mutex mutex;
    return mutex;
}

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

int lstatPath(const QString& path, struct stat& info)
{
    if (path.isEmpty())
        return ENOENT;
    return ::lstat(nativePath(path).constData(), &info) == 0 ? 0 : errno;
}

const QString kDatabaseName = QStringLiteral("/store.db");
const QString kForkFolderName = QStringLiteral("/forks");

QString forkFolder()
{
    return MetadataStore::rootFolder() + kForkFolderName;
}

QString forkFileFor(const QString& key)
{
    return forkFolder() + QLatin1Char('/')
        + QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Creates the folder and its missing parents with mode 0755.
int makeFolders(const QString& folder)
{
    const QByteArray path = nativePath(QDir::cleanPath(folder));
    for (qsizetype at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path.at(at) != '/')
            continue;
        const QByteArray part = path.left(at);
        if (::mkdir(part.constData(), 0755) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// The keys of an item and of everything below it: the key itself and [prefix, end).
struct Subtree {
    explicit Subtree(const QString& key)
        : key(key.toUtf8())
        , prefix(key.endsWith(QLatin1Char('/')) ? this->key : this->key + '/')
        , end(prefix.left(prefix.size() - 1) + char('/' + 1))
    {
    }
    QByteArray key;
    QByteArray prefix;
    QByteArray end;
};

int errnoFor(int sqliteResult)
{
    switch (sqliteResult & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return 0;
    case SQLITE_FULL:
        return ENOSPC;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
        return EACCES;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return EBUSY;
    case SQLITE_NOMEM:
        return ENOMEM;
    default:
        return EIO;
    }
}

// An access list as bytes: per entry the tag, the qualifier's 16 bytes, the permission and
// flag sets, the words big-endian.
constexpr qsizetype kAclEntryBytes = 28;

void appendWord(QByteArray& bytes, quint32 word)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((word >> shift) & 0xff));
}

quint32 wordAt(const char* bytes)
{
    quint32 word = 0;
    for (int i = 0; i < 4; ++i)
        word = (word << 8) | uchar(bytes[i]);
    return word;
}

QByteArray aclBytes(const QList<AclEntry>& acl)
{
    QByteArray bytes;
    bytes.reserve(acl.size() * kAclEntryBytes);
    for (const AclEntry& entry : acl) {
        appendWord(bytes, entry.tag);
        bytes.append(entry.qualifier.toRfc4122());
        appendWord(bytes, entry.permset);
        appendWord(bytes, entry.flagset);
    }
    return bytes;
}

QList<AclEntry> aclFromBytes(const char* bytes, qsizetype size)
{
    QList<AclEntry> acl;
    for (qsizetype at = 0; at + kAclEntryBytes <= size; at += kAclEntryBytes) {
        AclEntry entry;
        entry.tag = wordAt(bytes + at);
        entry.qualifier = QUuid::fromRfc4122(QByteArrayView(bytes + at + 4, 16));
        entry.permset = wordAt(bytes + at + 20);
        entry.flagset = wordAt(bytes + at + 24);
        acl.append(entry);
    }
    return acl;
}

// One row: the entry (when one is stored) with its stamp, and whether the item may have a fork.
struct Row {
    bool found = false;
    bool hasEntry = false;
    quint64 device = 0;
    quint64 inode = 0;
    ItemMetadata metadata;
    bool fork = false;

    bool entryFor(quint64 itemDevice, quint64 itemInode) const
    {
        return hasEntry && device == itemDevice && inode == itemInode;
    }
};

// The rows of a preload: their keys one after another in one buffer, found through an
// open-addressing index that keeps a part of each key's hash beside the row's position.
class PreloadedRows {
public:
    void reserve(qsizetype count)
    {
        entries_.reserve(size_t(count));
        if (size_t(count) * 2 > slots_.size())
            rehash(size_t(count) * 2);
    }

    // The row of the key, empty.
    Row& insert(QByteArrayView key)
    {
        if ((entries_.size() + 1) * 2 > slots_.size())
            rehash(slots_.size() * 2);
        const quint64 hash = hashOf(key);
        const size_t slot = findSlot(key, hash);
        if (slots_[slot] != 0) {
            Row& row = entries_[size_t(quint32(slots_[slot]) - 1)].row;
            row = Row();
            return row;
        }
        entries_.push_back({ Row(), keys_.size(), size_t(key.size()) });
        keys_.append(key.data(), size_t(key.size()));
        slots_[slot] = (hash & ~quint64(0xffffffff)) | quint64(entries_.size());
        return entries_.back().row;
    }

    const Row* find(QByteArrayView key) const
    {
        if (slots_.empty())
            return nullptr;
        const quint64 slot = slots_[findSlot(key, hashOf(key))];
        return slot != 0 ? &entries_[size_t(quint32(slot) - 1)].row : nullptr;
    }

private:
    struct Entry {
        Row row;
        size_t keyAt;
        size_t keySize;
    };

    // The paths of a revision share long beginnings: every byte counts, eight at a time.
    static quint64 hashOf(QByteArrayView key)
    {
        constexpr quint64 kMultiplier = 0x9e3779b97f4a7c15ULL;
        const char* at = key.data();
        size_t left = size_t(key.size());
        quint64 hash = left * kMultiplier;
        for (; left >= 8; at += 8, left -= 8) {
            quint64 word;
            std::memcpy(&word, at, 8);
            hash = (hash ^ word) * kMultiplier;
            hash ^= hash >> 29;
        }
        quint64 last = 0;
        std::memcpy(&last, at, left);
        hash = (hash ^ last) * 0xff51afd7ed558ccdULL;
        hash ^= hash >> 33;
        hash *= 0xc4ceb9fe1a85ec53ULL;
        return hash ^ (hash >> 33);
    }

    bool holds(quint64 slot, QByteArrayView key, quint64 hash) const
    {
        if ((slot ^ hash) >> 32 != 0)
            return false;
        const Entry& entry = entries_[size_t(quint32(slot) - 1)];
        return entry.keySize == size_t(key.size())
            && std::memcmp(keys_.data() + entry.keyAt, key.data(), entry.keySize) == 0;
    }

    // The slot of the key, or the free one where it would go.
    size_t findSlot(QByteArrayView key, quint64 hash) const
    {
        const size_t mask = slots_.size() - 1;
        for (size_t slot = size_t(hash) & mask;; slot = (slot + 1) & mask) {
            if (slots_[slot] == 0 || holds(slots_[slot], key, hash))
                return slot;
        }
    }

    // Makes the index (a power of two) at least count slots large.
    void rehash(size_t count)
    {
        size_t size = 64;
        while (size < count)
            size *= 2;
        slots_.assign(size, 0);
        for (size_t index = 0; index < entries_.size(); ++index) {
            const Entry& entry = entries_[index];
            const quint64 hash = hashOf(QByteArrayView(keys_.data() + entry.keyAt, qsizetype(entry.keySize)));
            size_t slot = size_t(hash) & (size - 1);
            while (slots_[slot] != 0)
                slot = (slot + 1) & (size - 1);
            slots_[slot] = (hash & ~quint64(0xffffffff)) | quint64(index + 1);
        }
    }

    std::string keys_;
    std::vector<Entry> entries_;
    // Per slot: the upper half of the key's hash and the entry's position plus one; 0 when free.
    std::vector<quint64> slots_;
};

const char* const kSchema = "CREATE TABLE IF NOT EXISTS items ("
                            " path TEXT PRIMARY KEY NOT NULL,"
                            " device INTEGER, inode INTEGER,"
                            " bsd_flags INTEGER NOT NULL DEFAULT 0,"
                            " extension_hidden INTEGER NOT NULL DEFAULT 0,"
                            " finder_info BLOB,"
                            " creation_date INTEGER NOT NULL DEFAULT -1,"
                            " is_package INTEGER NOT NULL DEFAULT 0,"
                            " acl BLOB,"
                            " fork INTEGER NOT NULL DEFAULT 0"
                            ") WITHOUT ROWID";

// The few items with flags (locked ones), found without a look at the others; a store that
// cannot be given it (read-only) is searched whole.
const char* const kFlaggedIndex = "CREATE INDEX IF NOT EXISTS flagged_items ON items (path) WHERE bsd_flags != 0";

const char* const kColumns = "device, inode, bsd_flags, extension_hidden, finder_info, creation_date, is_package, acl, fork";

// The database connection of the process, opened on first use; every call holds storeMutex().
class Database {
public:
    static Database& instance()
    {
        static Database database;
        return database;
    }

    bool isOpen() const { return db_ != nullptr; }
    // Whether reads are answered from a preload (which a write ends).
    bool isPreloading() const { return cache_.has_value(); }
    int openError() const { return openError_; }

    // The preloaded row of the key: the row, or an empty one when the preload holds the key's
    // subtree without a row for it; nullptr when the key is not preloaded.
    const Row* preloaded(const QByteArray& key) const
    {
        static const Row none;
        if (!cache_)
            return nullptr;
        if (const Row* found = cache_->rows.find(key))
            return found;
        for (const Subtree& tree : cache_->trees) {
            if (key == tree.key || key.startsWith(tree.prefix))
                return &none;
        }
        return nullptr;
    }

    int select(const QByteArray& key, Row& row)
    {
        if (const Row* cached = preloaded(key)) {
            row = *cached;
            return 0;
        }
        row = Row();
        if (batchReads_) {
            const auto found = batchReads_->rows.find(key);
            if (found != batchReads_->rows.end()) {
                row = found->second;
                return 0;
            }
            if (batchReads_->gapHolding(key))
                return 0;
            return selectInBatch(key, row);
        }
        sqlite3_stmt* statement = prepared(selectRow_, "SELECT device, inode, bsd_flags, extension_hidden, finder_info, "
                                                       "creation_date, is_package, acl, fork FROM items WHERE path = ?1");
        if (!statement)
            return EIO;
        bindText(statement, 1, key);
        const int result = sqlite3_step(statement);
        if (result == SQLITE_ROW)
            readRow(statement, 0, row);
        sqlite3_reset(statement);
        return result == SQLITE_ROW || result == SQLITE_DONE ? 0 : errnoFor(result);
    }

    // The row of the key, or else the gap up to the next key, kept.
    int selectInBatch(const QByteArray& key, Row& row)
    {
        sqlite3_stmt* statement = prepared(
            selectFrom_, "SELECT path, device, inode, bsd_flags, extension_hidden, finder_info, creation_date, "
                         "is_package, acl, fork FROM items WHERE path >= ?1 ORDER BY path LIMIT 1");
        if (!statement)
            return EIO;
        bindText(statement, 1, key);
        const int result = sqlite3_step(statement);
        QByteArray next;
        if (result == SQLITE_ROW) {
            next = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                              sqlite3_column_bytes(statement, 0));
            if (next == key)
                readRow(statement, 1, row);
        }
        sqlite3_reset(statement);
        if (result != SQLITE_ROW && result != SQLITE_DONE)
            return errnoFor(result);
        if (row.found) {
            if (batchReads_->rows.size() < BatchReads::kCapacity)
                batchReads_->rows.emplace(key, row);
        } else {
            batchReads_->addGap(key, next);
        }
        return 0;
    }

    // Whether any row holds BSD flags; in a batch asked of the database once, then kept up to
    // date by its writes. True when it cannot be told.
    bool anyFlagged()
    {
        if (batchReads_ && batchReads_->anyFlagged)
            return *batchReads_->anyFlagged;
        sqlite3_stmt* statement = prepared(anyFlagged_, "SELECT 1 FROM items WHERE bsd_flags != 0 LIMIT 1");
        if (!statement)
            return true;
        const int result = sqlite3_step(statement);
        sqlite3_reset(statement);
        const bool flagged = result != SQLITE_DONE;
        if (batchReads_)
            batchReads_->anyFlagged = flagged;
        return flagged;
    }

    // Stores the entry, keeping the row's fork mark.
    int writeEntry(const QByteArray& key, quint64 device, quint64 inode, const ItemMetadata& metadata)
    {
        sqlite3_stmt* statement = prepared(
            upsertEntry_,
            "INSERT INTO items (path, device, inode, bsd_flags, extension_hidden, finder_info, creation_date, "
            "is_package, acl) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT (path) DO UPDATE SET "
            "device = excluded.device, inode = excluded.inode, bsd_flags = excluded.bsd_flags, "
            "extension_hidden = excluded.extension_hidden, finder_info = excluded.finder_info, "
            "creation_date = excluded.creation_date, is_package = excluded.is_package, acl = excluded.acl");
        if (!statement)
            return EIO;
        forget(key);
        bindText(statement, 1, key);
        sqlite3_bind_int64(statement, 2, sqlite3_int64(device));
        sqlite3_bind_int64(statement, 3, sqlite3_int64(inode));
        sqlite3_bind_int64(statement, 4, metadata.bsdFlags);
        sqlite3_bind_int(statement, 5, metadata.extensionHidden ? 1 : 0);
        if (metadata.finderInfo.count('\0') == metadata.finderInfo.size())
            sqlite3_bind_null(statement, 6);
        else
            sqlite3_bind_blob(statement, 6, metadata.finderInfo.constData(), int(metadata.finderInfo.size()),
                              SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 7, metadata.creationDate);
        sqlite3_bind_int(statement, 8, metadata.isPackage ? 1 : 0);
        if (metadata.acl.isEmpty()) {
            sqlite3_bind_null(statement, 9);
        } else {
            const QByteArray acl = aclBytes(metadata.acl);
            sqlite3_bind_blob(statement, 9, acl.constData(), int(acl.size()), SQLITE_TRANSIENT);
        }
        const int error = step(statement);
        if (!error && metadata.bsdFlags != 0 && batchReads_)
            batchReads_->anyFlagged = true;
        return error;
    }

    // Drops the entry of the row; the row goes when it notes no fork either.
    int dropEntry(const QByteArray& key)
    {
        sqlite3_stmt* keep = prepared(clearEntry_, "UPDATE items SET device = NULL, inode = NULL, bsd_flags = 0, "
                                                   "extension_hidden = 0, finder_info = NULL, creation_date = -1, "
                                                   "is_package = 0, acl = NULL WHERE path = ?1 AND fork != 0");
        sqlite3_stmt* drop = prepared(deleteUnforked_, "DELETE FROM items WHERE path = ?1 AND fork = 0");
        if (!keep || !drop)
            return EIO;
        forget(key);
        bindText(keep, 1, key);
        bindText(drop, 1, key);
        const int error = step(keep);
        return error ? error : step(drop);
    }

    int markFork(const QByteArray& key)
    {
        sqlite3_stmt* statement = prepared(
            markFork_, "INSERT INTO items (path, fork) VALUES (?1, 1) ON CONFLICT (path) DO UPDATE SET fork = 1");
        if (!statement)
            return EIO;
        forget(key);
        bindText(statement, 1, key);
        return step(statement);
    }

    int stamp(const QByteArray& key, quint64 device, quint64 inode)
    {
        sqlite3_stmt* statement = prepared(
            stamp_, "UPDATE items SET device = ?2, inode = ?3 WHERE path = ?1 AND device IS NOT NULL");
        if (!statement)
            return EIO;
        forget(key);
        bindText(statement, 1, key);
        sqlite3_bind_int64(statement, 2, sqlite3_int64(device));
        sqlite3_bind_int64(statement, 3, sqlite3_int64(inode));
        return step(statement);
    }

    // The keys of the rows of the subtree that note a fork.
    int forkedKeys(const Subtree& tree, QList<QString>& keys)
    {
        sqlite3_stmt* statement = prepared(
            forkedBelow_, "SELECT path FROM items WHERE fork != 0 AND (path = ?1 OR (path >= ?2 AND path < ?3))");
        if (!statement)
            return EIO;
        bindSubtree(statement, tree);
        int result;
        while ((result = sqlite3_step(statement)) == SQLITE_ROW)
            keys.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                                          sqlite3_column_bytes(statement, 0)));
        sqlite3_reset(statement);
        return result == SQLITE_DONE ? 0 : errnoFor(result);
    }

    // Whether any row is stored for the subtree.
    bool anyRow(const Subtree& tree)
    {
        if (batchReads_) {
            Row row;
            if (select(tree.key, row) == 0 && (row.found || batchReads_->gapHolding(tree.key, tree.end)))
                return row.found;
        }
        sqlite3_stmt* statement = prepared(
            anyBelow_, "SELECT 1 FROM items WHERE path = ?1 OR (path >= ?2 AND path < ?3) LIMIT 1");
        if (!statement)
            return true;
        bindSubtree(statement, tree);
        const int result = sqlite3_step(statement);
        sqlite3_reset(statement);
        return result != SQLITE_DONE;
    }

    int deleteSubtree(const Subtree& tree)
    {
        sqlite3_stmt* statement
            = prepared(deleteBelow_, "DELETE FROM items WHERE path = ?1 OR (path >= ?2 AND path < ?3)");
        if (!statement)
            return EIO;
        forget(tree);
        bindSubtree(statement, tree);
        return step(statement);
    }

    // The rows of the subtree of from become those of to (the key's tail kept).
    int moveSubtree(const Subtree& from, const Subtree& to)
    {
        sqlite3_stmt* statement = prepared(
            moveBelow_, "INSERT OR REPLACE INTO items (path, device, inode, bsd_flags, extension_hidden, finder_info, "
                        "creation_date, is_package, acl, fork) SELECT ?4 || CAST(substr(CAST(path AS BLOB), ?5) AS TEXT), device, inode, "
                        "bsd_flags, extension_hidden, finder_info, creation_date, is_package, acl, fork FROM items "
                        "WHERE path = ?1 OR (path >= ?2 AND path < ?3)");
        if (!statement)
            return EIO;
        forget(from);
        forget(to);
        bindSubtree(statement, from);
        bindText(statement, 4, to.key);
        // The bytes after the key (substr of a blob counts bytes, from 1).
        sqlite3_bind_int64(statement, 5, from.key.size() + 1);
        return step(statement);
    }

    // Reads of the rows of the subtrees come from memory until a write (or the end).
    int openPreload(const QList<QString>& keys, qsizetype expectedItems)
    {
        if (preloadDepth_++ > 0)
            return 0;
        cache_.emplace();
        cache_->rows.reserve(expectedItems);
        // Two searches of the key's index: an OR of them would gather the keys found to drop
        // repeats, which the table does itself.
        sqlite3_stmt* statement = prepared(
            preloadBelow_, "SELECT path, device, inode, bsd_flags, extension_hidden, finder_info, creation_date, "
                           "is_package, acl, fork FROM items WHERE path = ?1 UNION ALL SELECT path, device, inode, "
                           "bsd_flags, extension_hidden, finder_info, creation_date, is_package, acl, fork FROM items "
                           "WHERE path >= ?2 AND path < ?3");
        if (!statement) {
            cache_.reset();
            return EIO;
        }
        for (const QString& key : keys) {
            const Subtree tree(key);
            bindSubtree(statement, tree);
            int result;
            while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
                readRow(statement, 1,
                        cache_->rows.insert(QByteArrayView(
                            reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                            sqlite3_column_bytes(statement, 0))));
            }
            sqlite3_reset(statement);
            if (result != SQLITE_DONE) {
                cache_.reset();
                return errnoFor(result);
            }
            cache_->trees.append(tree);
        }
        return 0;
    }
    void closePreload()
    {
        if (preloadDepth_ > 0 && --preloadDepth_ == 0)
            cache_.reset();
    }

    int execute(const char* sql)
    {
        return db_ ? errnoFor(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)) : EIO;
    }

    // A write outside a batch runs in a transaction of its own.
    int begin()
    {
        if (batchDepth_ > 0)
            return 0;
        return execute("BEGIN IMMEDIATE");
    }
    int finish(int error)
    {
        if (batchDepth_ > 0)
            return error;
        if (error) {
            execute("ROLLBACK");
            return error;
        }
        if (const int commitError = execute("COMMIT")) {
            execute("ROLLBACK");
            return commitError;
        }
        return 0;
    }

    void openBatch()
    {
        if (batchDepth_++ > 0)
            return;
        if (execute("BEGIN IMMEDIATE") != 0)
            batchFailed_ = true;
        else
            batchReads_.emplace();
    }
    int closeBatch()
    {
        if (batchDepth_ == 0 || --batchDepth_ > 0)
            return 0;
        batchReads_.reset();
        int error = batchFailed_ ? EIO : execute("COMMIT");
        if (error)
            execute("ROLLBACK");
        batchFailed_ = false;
        return error;
    }

private:
    Database()
    {
        const QString root = MetadataStore::rootFolder();
        openError_ = makeFolders(root);
        if (openError_)
            return;
        const QString file = root + kDatabaseName;
        openError_ = open(file);
        // A database that is not one (damaged or foreign) is set aside: its entries read as
        // default, as an unreadable entry did.
        if (openError_ == EILSEQ) {
            ::rename(nativePath(file).constData(), nativePath(file + QStringLiteral(".damaged")).constData());
            for (const char* suffix : { "-wal", "-shm" })
                ::unlink((nativePath(file) + suffix).constData());
            openError_ = open(file);
        }
        if (!openError_)
            migrateFolderStore(root);
    }

    int open(const QString& file)
    {
        const int result = sqlite3_open_v2(nativePath(file).constData(), &db_,
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (result != SQLITE_OK) {
            closeConnection();
            return errnoFor(result);
        }
        ::chmod(nativePath(file).constData(), 0644);
        sqlite3_busy_timeout(db_, 10000);
        sqlite3_extended_result_codes(db_, 1);
        const int schema = sqlite3_exec(db_,
                                        "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                                        "PRAGMA trusted_schema = OFF;",
                                        nullptr, nullptr, nullptr);
        const int created = schema == SQLITE_OK ? sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) : schema;
        if (created == SQLITE_OK)
            sqlite3_exec(db_, kFlaggedIndex, nullptr, nullptr, nullptr);
        if (created != SQLITE_OK) {
            const int primary = created & 0xff;
            closeConnection();
            return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT ? EILSEQ : errnoFor(created);
        }
        return 0;
    }

    void closeConnection()
    {
        for (sqlite3_stmt** statement :
             { &selectRow_, &selectFrom_, &upsertEntry_, &clearEntry_, &deleteUnforked_, &markFork_, &stamp_,
               &forkedBelow_, &deleteBelow_, &moveBelow_, &preloadBelow_, &anyBelow_, &anyFlagged_ }) {
            sqlite3_finalize(*statement);
            *statement = nullptr;
        }
        sqlite3_close(db_);
        db_ = nullptr;
    }

    sqlite3_stmt* prepared(sqlite3_stmt*& statement, const char* sql)
    {
        if (!statement && db_)
            sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        return statement;
    }

    static void bindText(sqlite3_stmt* statement, int index, const QByteArray& text)
    {
        sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }

    static void bindSubtree(sqlite3_stmt* statement, const Subtree& tree)
    {
        bindText(statement, 1, tree.key);
        bindText(statement, 2, tree.prefix);
        bindText(statement, 3, tree.end);
    }

    // Runs a write: what a preload read is stale from now on.
    int step(sqlite3_stmt* statement)
    {
        cache_.reset();
        const int result = sqlite3_step(statement);
        sqlite3_reset(statement);
        // A failed write may have rolled the batch's transaction back: nothing read in it holds.
        const int error = errnoFor(result);
        if (error)
            batchReads_.reset();
        return error;
    }

    static void readRow(sqlite3_stmt* statement, int first, Row& row)
    {
        row.found = true;
        row.hasEntry = sqlite3_column_type(statement, first) != SQLITE_NULL;
        row.device = quint64(sqlite3_column_int64(statement, first));
        row.inode = quint64(sqlite3_column_int64(statement, first + 1));
        row.metadata.bsdFlags = quint32(sqlite3_column_int64(statement, first + 2));
        row.metadata.extensionHidden = sqlite3_column_int(statement, first + 3) != 0;
        const int finderBytes = sqlite3_column_bytes(statement, first + 4);
        if (finderBytes > 0)
            row.metadata.finderInfo.replace(
                0, qMin(finderBytes, kFinderInfoSize),
                QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, first + 4)),
                           qMin(finderBytes, kFinderInfoSize)));
        row.metadata.creationDate = sqlite3_column_int64(statement, first + 5);
        row.metadata.isPackage = sqlite3_column_int(statement, first + 6) != 0;
        const int aclSize = sqlite3_column_bytes(statement, first + 7);
        if (aclSize > 0)
            row.metadata.acl
                = aclFromBytes(static_cast<const char*>(sqlite3_column_blob(statement, first + 7)), aclSize);
        row.fork = sqlite3_column_int(statement, first + 8) != 0;
    }

    void migrateFolderStore(const QString& root);

    // What was read of the keys: dropped before a key (or a subtree) is written.
    void forget(const QByteArray& key)
    {
        if (!batchReads_)
            return;
        batchReads_->rows.erase(key);
        batchReads_->written(key, key + '\0');
    }
    void forget(const Subtree& tree)
    {
        if (!batchReads_)
            return;
        std::map<QByteArray, Row>& rows = batchReads_->rows;
        rows.erase(rows.lower_bound(tree.key), rows.lower_bound(tree.end));
        batchReads_->written(tree.key, tree.end);
    }

    struct Cache {
        PreloadedRows rows;
        QList<Subtree> trees;
    };
    std::optional<Cache> cache_;
    // While a batch holds the database's write lock no other connection writes: what this one
    // read in it stays true until it writes the keys itself. The rows read (at most kCapacity),
    // and the gaps between keys found holding no row, [first, second), an empty second meaning
    // up to the end: one read of the next key answers for the keys of a folder that follow.
    struct BatchReads {
        static constexpr size_t kCapacity = 16384;
        std::map<QByteArray, Row> rows;
        std::map<QByteArray, QByteArray> gaps;
        // Whether any row holds flags, once asked: moves and removals never make one that was
        // not there, an entry written with flags does.
        std::optional<bool> anyFlagged;

        // The gap holding every key in [first, end).
        bool gapHolding(const QByteArray& first, const QByteArray& end) const
        {
            auto gap = gaps.upper_bound(first);
            if (gap == gaps.begin())
                return false;
            --gap;
            return gap->second.isEmpty() || end <= gap->second;
        }
        // The gap holding the key alone (what follows it with a 0 byte is the least greater key).
        bool gapHolding(const QByteArray& key) const
        {
            auto gap = gaps.upper_bound(key);
            if (gap == gaps.begin())
                return false;
            --gap;
            return gap->second.isEmpty() || key < gap->second;
        }
        // No key holds a row in [first, end); first lies in no gap.
        void addGap(const QByteArray& first, const QByteArray& end)
        {
            if (gaps.size() >= kCapacity)
                return;
            gaps.erase(gaps.upper_bound(first), end.isEmpty() ? gaps.end() : gaps.lower_bound(end));
            gaps.insert_or_assign(first, end);
        }
        // The keys in [first, end) may hold rows now: the gaps keep only what lies outside.
        void written(const QByteArray& first, const QByteArray& end)
        {
            auto gap = gaps.upper_bound(first);
            if (gap != gaps.begin()) {
                const auto before = std::prev(gap);
                if (before->second.isEmpty() || first < before->second)
                    gap = before;
            }
            std::vector<std::pair<QByteArray, QByteArray>> kept;
            while (gap != gaps.end() && gap->first < end) {
                if (gap->first < first)
                    kept.emplace_back(gap->first, first);
                if (gap->second.isEmpty() || end < gap->second)
                    kept.emplace_back(end, gap->second);
                gap = gaps.erase(gap);
            }
            for (auto& [from, to] : kept)
                gaps.insert_or_assign(std::move(from), std::move(to));
        }
    };
    std::optional<BatchReads> batchReads_;
    int preloadDepth_ = 0;
    sqlite3* db_ = nullptr;
    int openError_ = 0;
    int batchDepth_ = 0;
    bool batchFailed_ = false;
    sqlite3_stmt* selectRow_ = nullptr;
    sqlite3_stmt* selectFrom_ = nullptr;
    sqlite3_stmt* upsertEntry_ = nullptr;
    sqlite3_stmt* clearEntry_ = nullptr;
    sqlite3_stmt* deleteUnforked_ = nullptr;
    sqlite3_stmt* markFork_ = nullptr;
    sqlite3_stmt* stamp_ = nullptr;
    sqlite3_stmt* forkedBelow_ = nullptr;
    sqlite3_stmt* deleteBelow_ = nullptr;
    sqlite3_stmt* moveBelow_ = nullptr;
    sqlite3_stmt* preloadBelow_ = nullptr;
    sqlite3_stmt* anyBelow_ = nullptr;
    sqlite3_stmt* anyFlagged_ = nullptr;
};

// The database, open, with storeMutex() held; nullptr (and the error) when it cannot be opened.
Database* database(int* error = nullptr)
{
    Database& db = Database::instance();
    if (!db.isOpen()) {
        if (error)
            *error = db.openError() ? db.openError() : EIO;
        return nullptr;
    }
    return &db;
}

// The earlier folder store: the object held in one entry file (a few hundred bytes), read with
// plain reads; empty when the file holds none or is over the cap.
QJsonObject readEntryObject(const QString& entryFile)
{
    const int descriptor = ::open(nativePath(entryFile).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return {};
    constexpr qsizetype kBlock = 4096;
    constexpr qsizetype kMaxEntryBytes = 1024 * 1024;
    QByteArray content;
    qsizetype used = 0;
    for (;;) {
        if (used >= kMaxEntryBytes) {
            ::close(descriptor);
            return {};
        }
        content.resize(used + kBlock);
        const ssize_t got = ::read(descriptor, content.data() + used, size_t(kBlock));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(descriptor);
            return {};
        }
        used += got;
        if (got == kBlock)
            continue;
        content.resize(used);
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(content, &error);
        if (got == 0 || error.error == QJsonParseError::NoError) {
            ::close(descriptor);
            return document.object();
        }
    }
}

quint32 wordFromJson(const QJsonValue& value)
{
    return static_cast<quint32>(value.toInteger(0));
}

// An entry of the earlier form: its stamp (texts of numbers) and metadata; false without one.
bool entryFromJson(const QJsonObject& object, Row& row)
{
    bool deviceOk = false;
    bool inodeOk = false;
    row.device = object.value(QStringLiteral("device")).toString().toULongLong(&deviceOk);
    row.inode = object.value(QStringLiteral("inode")).toString().toULongLong(&inodeOk);
    if (!deviceOk || !inodeOk)
        return false;
    row.hasEntry = true;
    ItemMetadata& read = row.metadata;
    read.bsdFlags = wordFromJson(object.value(QStringLiteral("bsdFlags")));
    read.extensionHidden = object.value(QStringLiteral("extensionHidden")).toBool();
    const QByteArray finderInfo
        = QByteArray::fromHex(object.value(QStringLiteral("finderInfo")).toString().toLatin1());
    read.finderInfo.replace(0, qMin<qsizetype>(finderInfo.size(), kFinderInfoSize), finderInfo.left(kFinderInfoSize));
    read.creationDate = object.value(QStringLiteral("creationDate")).toInteger(-1);
    read.isPackage = object.value(QStringLiteral("isPackage")).toBool();
    for (const QJsonValue& value : object.value(QStringLiteral("acl")).toArray()) {
        const QJsonObject e = value.toObject();
        AclEntry entry;
        entry.tag = wordFromJson(e.value(QStringLiteral("tag")));
        entry.qualifier = QUuid::fromString(e.value(QStringLiteral("qualifier")).toString());
        entry.permset = wordFromJson(e.value(QStringLiteral("permset")));
        entry.flagset = wordFromJson(e.value(QStringLiteral("flagset")));
        read.acl.append(entry);
    }
    return true;
}

// The item folders of the earlier form ("+" and the name, or "#" and a hash) in a folder.
QStringList itemFolders(const QString& folder)
{
    QStringList names;
    DIR* directory = ::opendir(nativePath(folder).constData());
    if (!directory)
        return names;
    while (const dirent* entry = ::readdir(directory)) {
        if ((entry->d_name[0] == '+' || entry->d_name[0] == '#') && entry->d_type == DT_DIR)
            names.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(directory);
    return names;
}

struct FolderItem {
    QString key;
    Row row;
    QString fork;
};

// Collects the items of the earlier form at and below the folder; key is the item's key as its
// folder names give it, empty below a hashed name (the entry's own path then names it).
void collectFolderItems(const QString& folder, const QString& key, std::vector<FolderItem>& items, int depth)
{
    // Deeper than any path can be.
    if (depth > 2048)
        return;
    FolderItem item;
    const QJsonObject object = readEntryObject(folder + QStringLiteral("/meta"));
    const QString entryPath = object.value(QStringLiteral("path")).toString();
    item.key = !entryPath.isEmpty() ? entryPath : key;
    const bool hasEntry = entryFromJson(object, item.row);
    struct stat info {};
    if (lstatPath(folder + QStringLiteral("/rsrc"), info) == 0 && S_ISREG(info.st_mode))
        item.fork = folder + QStringLiteral("/rsrc");
    if (!item.key.isEmpty() && (hasEntry || !item.fork.isEmpty()))
        items.push_back(std::move(item));
    for (const QString& name : itemFolders(folder)) {
        const QString childKey = name.startsWith(QLatin1Char('+')) && !key.isEmpty()
            ? (key == QLatin1String("/") ? key : key + QLatin1Char('/')) + name.mid(1)
            : QString();
        collectFolderItems(folder + QLatin1Char('/') + name, childKey, items, depth + 1);
    }
}

// Moves the store of the earlier form over: its entries into the database in one transaction,
// then its forks into the fork folder, then its folders go. Interrupted, it starts again at
// the next start from what is left, which is still all there until the commit.
void Database::migrateFolderStore(const QString& root)
{
    const QStringList tops = itemFolders(root);
    if (tops.isEmpty())
        return;
    std::vector<FolderItem> items;
    collectFolderItems(root, QStringLiteral("/"), items, 0);
    if (makeFolders(forkFolder()) != 0 || execute("BEGIN IMMEDIATE") != 0)
        return;
    int error = 0;
    for (const FolderItem& item : items) {
        const QByteArray key = MetadataStore::keyForPath(item.key).toUtf8();
        if (!error && item.row.hasEntry)
            error = writeEntry(key, item.row.device, item.row.inode, item.row.metadata);
        if (!error && !item.fork.isEmpty())
            error = markFork(key);
    }
    if (error || execute("COMMIT") != 0) {
        execute("ROLLBACK");
        return;
    }
    for (const FolderItem& item : items) {
        if (!item.fork.isEmpty())
            ::rename(nativePath(item.fork).constData(),
                     nativePath(forkFileFor(MetadataStore::keyForPath(item.key))).constData());
    }
    for (const QString& name : tops)
        QDir(root + QLatin1Char('/') + name).removeRecursively();
}

void removeForks(const QList<QString>& keys)
{
    for (const QString& key : keys)
        ::unlink(nativePath(forkFileFor(key)).constData());
}

} // namespace

const QByteArray& noFinderInfo()
{
    static const QByteArray zeros(kFinderInfoSize, '\0');
    return zeros;
}

bool ItemMetadata::isDefault() const
{
    return *this == ItemMetadata();
}

MetadataStore::~MetadataStore() = default;

MetadataStore& MetadataStore::current()
{
    if (MetadataStore* replacement = s_replacement.load(std::memory_order_acquire))
        return *replacement;
    static MetadataStore* const store = new MetadataStore;
    return *store;
}

void MetadataStore::setCurrent(MetadataStore* replacement)
{
    s_replacement.store(replacement, std::memory_order_release);
}

const QString& MetadataStore::rootFolder()
{
    // The platform root is read once, so the folder never changes.
    static const QString folder = path(QStringLiteral("/private/var/db/bvcld-metadata"));
    return folder;
}

QString MetadataStore::databasePath()
{
    return rootFolder() + kDatabaseName;
}

namespace {

// Absolute, without empty, "." or ".." names and without a trailing slash: its own key. In
// UTF-16 or UTF-8 code units alike.
template <typename Unit>
bool isCleanAbsolute(const Unit* text, qsizetype size)
{
    if (size == 0 || text[0] != Unit('/'))
        return false;
    if (size == 1)
        return true;
    if (text[size - 1] == Unit('/'))
        return false;
    for (qsizetype at = 0; at < size; ++at) {
        if (text[at] != Unit('/'))
            continue;
        const qsizetype rest = size - at - 1;
        if (rest > 0 && text[at + 1] == Unit('/'))
            return false;
        if (rest > 0 && text[at + 1] == Unit('.')
            && (rest == 1 || text[at + 2] == Unit('/')
                || (text[at + 2] == Unit('.') && (rest == 2 || text[at + 3] == Unit('/')))))
            return false;
    }
    return true;
}

} // namespace

QString MetadataStore::keyForPath(const QString& path)
{
    if (isCleanAbsolute(path.utf16(), path.size()))
        return path;
    if (path.isEmpty())
        return {};
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

int MetadataStore::read(const QString& path, ItemMetadata& metadata) const
{
    metadata = ItemMetadata();
    const QString key = keyForPath(path);
    struct stat item {};
    if (const int error = lstatPath(key, item))
        return error;
    std::lock_guard<std::mutex> lock(storeMutex());
    Row row;
    if (Database* db = database(); db && db->select(key.toUtf8(), row) == 0 && row.entryFor(item.st_dev, item.st_ino))
        metadata = row.metadata;
    return 0;
}

bool MetadataStore::holdsAnyFlags() const
{
    std::lock_guard<std::mutex> lock(storeMutex());
    Database* db = database();
    return db && (db->isPreloading() || db->anyFlagged());
}

quint32 MetadataStore::bsdFlagsOf(const QString& path) const
{
    // Most stores hold no flags at all: then no item has any.
    if (!holdsAnyFlags())
        return 0;
    const QString key = keyForPath(path);
    if (key.isEmpty())
        return 0;
    Row row;
    {
        std::lock_guard<std::mutex> lock(storeMutex());
        Database* db = database();
        if (!db || db->select(key.toUtf8(), row) != 0 || !row.hasEntry || row.metadata.bsdFlags == 0)
            return 0;
    }
    struct stat item {};
    return lstatPath(key, item) == 0 && row.entryFor(item.st_dev, item.st_ino) ? row.metadata.bsdFlags : 0;
}

MetadataStore::StatusExtras MetadataStore::readStatusExtras(const QByteArray& nativePath, quint64 device,
                                                           quint64 inode) const
{
    StatusExtras extras;
    // The path as the system takes it is UTF-8: a clean one is its own key.
    QByteArray key = nativePath;
    if (!isCleanAbsolute(nativePath.constData(), nativePath.size()))
        key = keyForPath(QFile::decodeName(nativePath)).toUtf8();
    if (key.isEmpty())
        return extras;
    bool fork = false;
    {
        std::lock_guard<std::mutex> lock(storeMutex());
        Database* db = database();
        if (!db)
            return extras;
        // A preloaded row is read in place.
        std::optional<Row> selected;
        const Row* row = db->preloaded(key);
        if (!row) {
            if (db->select(key, selected.emplace()) != 0)
                return extras;
            row = &*selected;
        }
        if (row->entryFor(device, inode)) {
            extras.bsdFlags = row->metadata.bsdFlags;
            extras.creationDate = row->metadata.creationDate;
        }
        fork = row->fork;
    }
    struct stat info {};
    if (fork && lstatPath(forkFileFor(QString::fromUtf8(key)), info) == 0)
        extras.forkSize = info.st_size;
    return extras;
}

bool MetadataStore::hasEntry(const QString& path)
{
    const QString key = keyForPath(path);
    std::lock_guard<std::mutex> lock(storeMutex());
    Row row;
    Database* db = database();
    return db && db->select(key.toUtf8(), row) == 0 && row.hasEntry;
}

int MetadataStore::update(const QString& path, const std::function<void(ItemMetadata&)>& change)
{
    const QString key = keyForPath(path);
    struct stat item {};
    if (const int error = lstatPath(key, item))
        return error;
    return updateEntry(key, item.st_dev, item.st_ino, change);
}

int MetadataStore::update(const QString& path, quint64 device, quint64 inode,
                          const std::function<void(ItemMetadata&)>& change)
{
    // A path that is not its own key may name another item than the one the caller read.
    if (!isCleanAbsolute(path.utf16(), path.size()))
        return update(path, change);
    return updateEntry(path, device, inode, change);
}

int MetadataStore::updateEntry(const QString& key, quint64 device, quint64 inode,
                               const std::function<void(ItemMetadata&)>& change)
{
    std::lock_guard<std::mutex> lock(storeMutex());
    int error = 0;
    Database* db = database(&error);
    if (!db)
        return error;
    const QByteArray keyBytes = key.toUtf8();
    Row row;
    if (const int selectError = db->select(keyBytes, row))
        return selectError;
    const ItemMetadata stored = row.entryFor(device, inode) ? row.metadata : ItemMetadata();
    ItemMetadata changed = stored;
    change(changed);
    changed.finderInfo = changed.finderInfo.leftJustified(kFinderInfoSize, '\0', true);
    // An entry stamped for an item that was here before goes too.
    if (changed == stored && (row.entryFor(device, inode) || !row.hasEntry))
        return 0;

    if (const int beginError = db->begin())
        return beginError;
    if (changed.isDefault())
        return db->finish(db->dropEntry(keyBytes));
    return db->finish(writeEntry(key, device, inode, changed));
}

int MetadataStore::writeEntry(const QString& key, quint64 device, quint64 inode, const ItemMetadata& metadata)
{
    Database* db = database();
    return db ? db->writeEntry(key.toUtf8(), device, inode, metadata) : EIO;
}

int MetadataStore::move(const QString& from, const QString& to)
{
    const QString fromKey = keyForPath(from);
    const QString toKey = keyForPath(to);
    if (fromKey.isEmpty() || toKey.isEmpty())
        return ENOENT;
    if (fromKey == toKey)
        return 0;

    std::lock_guard<std::mutex> lock(storeMutex());
    int error = 0;
    Database* db = database(&error);
    if (!db)
        return error;
    const Subtree source(fromKey);
    const Subtree target(toKey);
    // Most items moved have nothing stored (a passive copy put in place).
    if (!db->anyRow(source) && !db->anyRow(target))
        return 0;
    QList<QString> targetForks;
    QList<QString> sourceForks;
    if ((error = db->forkedKeys(target, targetForks)) || (error = db->forkedKeys(source, sourceForks)))
        return error;
    if ((error = db->begin()))
        return error;
    error = db->deleteSubtree(target);
    if (!error)
        error = db->moveSubtree(source, target);
    if (!error)
        error = db->deleteSubtree(source);
    // The item may have been copied across file systems: stamp the entry with the item at to.
    struct stat item {};
    if (!error && lstatPath(toKey, item) == 0)
        error = db->stamp(target.key, item.st_dev, item.st_ino);
    if ((error = db->finish(error)))
        return error;

    removeForks(targetForks);
    for (const QString& key : sourceForks) {
        const QString movedKey = toKey + key.mid(fromKey.size());
        if (::rename(nativePath(forkFileFor(key)).constData(), nativePath(forkFileFor(movedKey)).constData()) != 0
            && errno != ENOENT && !error)
            error = errno;
    }
    return error;
}

int MetadataStore::remove(const QString& path)
{
    const QString key = keyForPath(path);
    if (key.isEmpty())
        return ENOENT;
    std::lock_guard<std::mutex> lock(storeMutex());
    int error = 0;
    Database* db = database(&error);
    if (!db)
        return error;
    const Subtree tree(key);
    QList<QString> forks;
    if ((error = db->forkedKeys(tree, forks)))
        return error;
    if ((error = db->begin()) || (error = db->finish(db->deleteSubtree(tree))))
        return error;
    removeForks(forks);
    return 0;
}

QString MetadataStore::resourceForkPath(const QString& path)
{
    const QString key = keyForPath(path);
    return key.isEmpty() ? QString() : forkFileFor(key);
}

QString MetadataStore::preparedResourceForkPath(const QString& path)
{
    const QString key = keyForPath(path);
    if (key.isEmpty())
        return {};
    const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
    struct stat parent {};
    const QString parentPath = slash == 0 ? QStringLiteral("/") : key.left(slash);
    if (lstatPath(parentPath, parent) == 0 && S_ISDIR(parent.st_mode)) {
        std::lock_guard<std::mutex> lock(storeMutex());
        Row row;
        Database* db = database();
        if (db && db->select(key.toUtf8(), row) == 0 && !row.fork && makeFolders(forkFolder()) == 0
            && db->begin() == 0)
            db->finish(db->markFork(key.toUtf8()));
    }
    return forkFileFor(key);
}

MetadataStore::Preload::Preload(const QStringList& paths, qsizetype expectedItems)
{
    QList<QString> keys;
    for (const QString& path : paths) {
        const QString key = keyForPath(path);
        if (!key.isEmpty())
            keys.append(key);
    }
    std::lock_guard<std::mutex> lock(storeMutex());
    if (Database* db = database())
        db->openPreload(keys, expectedItems);
}

MetadataStore::Preload::~Preload()
{
    std::lock_guard<std::mutex> lock(storeMutex());
    if (Database* db = database())
        db->closePreload();
}

MetadataStore::Batch::Batch()
{
    std::lock_guard<std::mutex> lock(storeMutex());
    if (Database* db = database())
        db->openBatch();
    else
        open_ = false;
}

MetadataStore::Batch::~Batch()
{
    commit();
}

int MetadataStore::Batch::commit()
{
    if (!open_)
        return 0;
    open_ = false;
    std::lock_guard<std::mutex> lock(storeMutex());
    Database* db = database();
    return db ? db->closeBatch() : EIO;
}

} // namespace BV::Platform
