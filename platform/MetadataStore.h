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
// Layout under rootFolder(): every item has a folder of its own, inside that of its parent
// folder, named "+" and the item's name ("#" and the SHA-256 of the name when that is too long
// for a file name); in it "meta" holds the item's entry and "rsrc" its resource fork. No item
// name can be one of those two, so no item reaches the entry or fork of another, and moving or
// removing an item moves or removes everything of it and below it in one step.
//
// Results are 0 or an errno value; nothing here logs.

#include <QByteArray>
#include <QList>
#include <QString>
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

struct ItemMetadata {
    quint32 bsdFlags = 0;
    bool extensionHidden = false;
    // The 32 bytes of Finder information: type code (bytes 0-3) and creator code (4-7), both
    // big-endian, then the Finder flags (8-9, big-endian).
    QByteArray finderInfo = QByteArray(kFinderInfoSize, '\0');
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

    // For an item whose status the caller has just read (its device and inode as lstat gives
    // them): its metadata as read() gives it and the size of its resource fork (-1 without one),
    // with one look-up of the entry and one of the fork.
    void readWithForkSize(const QString& path, quint64 device, quint64 inode, ItemMetadata& metadata,
                          qint64& forkSize) const;

    // Reads the item's metadata, lets change edit it and stores the result in one step. When
    // the result equals what was stored nothing is written. ENOENT when there is no item.
    int update(const QString& path, const std::function<void(ItemMetadata&)>& change);

    // Everything stored for from and below it becomes that of to, and what was stored for to
    // and below it is dropped; the entry of to is stamped with the item now at to. Called after
    // the item itself has been moved.
    int move(const QString& from, const QString& to);

    // Drops everything stored for path and below it.
    int remove(const QString& path);

    // Where the entry of the item at path lives. Pure: nothing is created.
    static QString entryPath(const QString& path);
    // Where the resource fork of the item at path lives. Pure: nothing is created.
    static QString resourceForkPath(const QString& path);
    // The same, after making the folder that holds the fork when the item's own folder exists,
    // so that the fork can be opened for writing like the fork of a Mac file.
    static QString preparedResourceForkPath(const QString& path);

protected:
    // Writes one entry file in one step (a temporary file beside it, flushed, renamed), mode
    // 0644; on failure the old file stays as it was. 0 or errno.
    virtual int writeEntryFile(const QString& file, const QByteArray& content);
};

} // namespace BV::Platform
