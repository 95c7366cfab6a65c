#pragma once

// The file metadata that Linux file systems lack (BSD flags, Finder information with the
// creator and type codes, the extension-hidden attribute, extended access lists, resource
// forks), kept in one sidecar store under the platform root and keyed by path.
//
// An item's path is made absolute and cleaned, never resolved: a symbolic link has metadata
// of its own, and nothing here follows it. Each item's entry records the device and inode it
// was written for; an entry left behind by an item that was replaced outside this code is not
// taken for the new item's.
//
// Layout under rootFolder(): the entries are the rows of one SQLite database, "store.db" (WAL),
// keyed by the item's key; a resource fork is the file "forks/" and the SHA-256 of the key in
// hex, and the item's row notes that it may have one. Moving or removing an item moves or
// removes the rows (and forks) of it and of everything below it in one transaction.
//
// A store of the earlier form (a folder per item, named "+" and the item's name or "#" and the
// SHA-256 of a long name, holding the entry "meta" and the fork "rsrc") is moved over into the
// database once, when the store is first used.
//
// Writes outside a batch are each made durable when they return. Within a Batch they are
// written in one transaction, made durable when the outermost batch commits: a caller that
// changes many items opens one, does its work and commits before it tells anyone the items are
// there.
//
// Results are 0 or an errno value; nothing here logs.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>

namespace BV::Platform {

// One entry of an extended access list.
struct AclEntry {
    quint32 tag = 0;      // 1 allow, 2 deny; 0 not set yet
    QUuid qualifier;      // the user's or group's UUID; null when not set yet
    quint32 permset = 0;  // permission bits
    quint32 flagset = 0;  // inheritance flags

    friend bool operator==(const AclEntry&, const AclEntry&) = default;
};

// BSD file flags that the system reads or writes.
inline constexpr quint32 kBsdFlagImmutable = 0x00000002;  // user immutable: "locked"
inline constexpr quint32 kBsdFlagHidden = 0x00008000;     // hidden

inline constexpr int kFinderInfoSize = 32;

// kFinderInfoSize zero bytes, shared.
const QByteArray& noFinderInfo();

struct ItemMetadata {
    quint32 bsdFlags = 0;
    bool extensionHidden = false;
    // The 32 bytes of Finder information: type code (bytes 0-3) and creator code (4-7), both
    // big-endian, then the Finder flags (8-9, big-endian).
    QByteArray finderInfo = noFinderInfo();
    // The extended access list; an item without one has none here.
    QList<AclEntry> acl;
    // The creation date set through the file manager (Linux cannot set a birth time), seconds
    // since 1970; -1 when none was set.
    qint64 creationDate = -1;
    // The package attribute of a folder (shown as one item, like a bundle).
    bool isPackage = false;

    bool isDefault() const;
    friend bool operator==(const ItemMetadata&, const ItemMetadata&) = default;
};

class MetadataStore {
public:
    virtual ~MetadataStore();

    // The store in use: the one under rootFolder() unless a replacement is installed.
    static MetadataStore& current();
    // Installs a replacement (not owned); nullptr restores the default store.
    static void setCurrent(MetadataStore* replacement);

    // "/private/var/db/bvcld-metadata" under the platform root.
    static const QString& rootFolder();
    // The key of an item: its absolute, cleaned path (relative paths against the current folder).
    static QString keyForPath(const QString& path);

    // The metadata of the item at path, not following a symbolic link there: ENOENT (or the
    // error of lstat) when there is no such item. An item without an entry reads as default.
    int read(const QString& path, ItemMetadata& metadata) const;

    // The BSD flags of the item at path as read() gives them, looking at the item itself only
    // when an entry is stored for its key: cheap for the many items that have none.
    quint32 bsdFlagsOf(const QString& path) const;
    // Whether any item may have BSD flags: when not, bsdFlagsOf() is 0 for every path. Asked of
    // the database once per batch.
    bool holdsAnyFlags() const;

    // What a status read takes from the store: the BSD flags and creation date as read() gives
    // them, and the size of the resource fork (-1 without one).
    struct StatusExtras {
        quint32 bsdFlags = 0;
        qint64 creationDate = -1;
        qint64 forkSize = -1;
    };
    // For an item whose status the caller has just read at nativePath (the path as the system
    // takes it, QFile::encodeName; its device and inode as lstat gives them), with one look-up
    // of the entry and one of the fork.
    StatusExtras readStatusExtras(const QByteArray& nativePath, quint64 device, quint64 inode) const;

    // Reads the item's metadata, lets change edit it and stores the result in one step. When
    // the result equals what was stored nothing is written. ENOENT when there is no item.
    int update(const QString& path, const std::function<void(ItemMetadata&)>& change);
    // The same for the item the caller has just read the status of (lstat, or fstatat of it
    // without following a link), with its device and inode: no status is read again.
    int update(const QString& path, quint64 device, quint64 inode, const std::function<void(ItemMetadata&)>& change);

    // Everything stored for from and below it becomes that of to, and what was stored for to
    // and below it is dropped; the entry of to is stamped with the item now at to. Called after
    // the item itself has been moved.
    int move(const QString& from, const QString& to);

    // Drops everything stored for path and below it.
    int remove(const QString& path);

    // The database file that holds the entries.
    static QString databasePath();
    // Whether an entry is stored for the item at path (for whatever item was there when it was
    // written).
    static bool hasEntry(const QString& path);
    // Where the resource fork of the item at path lives. Pure: nothing is created.
    static QString resourceForkPath(const QString& path);
    // The same, after making the folder that holds the forks and noting the fork in the item's
    // row, when the item's folder exists, so that the fork can be opened for writing like the
    // fork of a Mac file.
    static QString preparedResourceForkPath(const QString& path);

    // Writes of every store in the process, from its construction until commit() or its end,
    // go into one transaction; batches nest, and the outermost one commits. The commit makes
    // the entries durable; commit() gives 0 or the error (the entries written in the batch
    // are then lost, as after a crash). No other connection writes while a batch is open, so
    // what the batch has read (entries, and the absence of any between two keys) is answered
    // again from memory.
    class Batch {
    public:
        Batch();
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        int commit();

    private:
        bool open_ = true;
    };

    // While one lives, the entries of the items at and below the paths are read in one go, then
    // answered from memory; the first write of any store in the process ends that (reads go to
    // the database again). For a walk that reads the metadata of many items, as verification
    // does. expectedItems, when known, sizes the table for that many entries at once.
    class Preload {
    public:
        explicit Preload(const QStringList& paths, qsizetype expectedItems = 0);
        ~Preload();
        Preload(const Preload&) = delete;
        Preload& operator=(const Preload&) = delete;
    };

protected:
    // Stores one item's entry (stamped with the item's device and inode); on failure what was
    // stored stays as it was. 0 or errno.
    virtual int writeEntry(const QString& key, quint64 device, quint64 inode, const ItemMetadata& metadata);

private:
    // update() of the item with that key, device and inode.
    int updateEntry(const QString& key, quint64 device, quint64 inode, const std::function<void(ItemMetadata&)>& change);
};

} // namespace BV::Platform
