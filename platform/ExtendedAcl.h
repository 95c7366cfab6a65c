#pragma once

// The extended access-list calls of macOS, over the metadata store: lists of allow and deny
// entries whose qualifier is a user's or group's UUID. Each call answers true or false and
// sets errno on failure, like the calls it stands for; tests replace single calls to make
// them fail.

#include "platform/MetadataStore.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace BV::Platform {

// The list type of the extended access list, the only type there is.
inline constexpr int kAclTypeExtended = 256;

inline constexpr quint32 kAclExtendedAllow = 1;
inline constexpr quint32 kAclExtendedDeny = 2;

// Index for createEntry: append after the last entry.
inline constexpr int kAclLastEntry = -2;

// At most this many entries in one list.
inline constexpr int kAclMaxEntries = 128;

// Every permission bit (2 read data ... 8192 change owner) and every entry flag
// (16 inherited, 32 file inherit, 64 directory inherit, 128 limit inherit, 256 only inherit).
inline constexpr quint32 kAclAllPermissions = 0x3ffe;
inline constexpr quint32 kAclAllFlags = 0x1f0;

struct Acl {
    QList<AclEntry> entries;
    int capacity = 0;
};

class ExtendedAcl {
public:
    virtual ~ExtendedAcl();

    // The calls in use: the ones over MetadataStore::current() unless a replacement is set.
    static ExtendedAcl& current();
    // Installs a replacement (not owned); nullptr restores the default.
    static void setCurrent(ExtendedAcl* replacement);

    // acl_get_file, without following a symbolic link at path: false with ENOENT when there
    // is no item or the item has no list.
    virtual bool getFile(const QString& path, int type, Acl& acl) const;
    // acl_set_file: replaces the item's list in one step; an empty list removes it. On
    // failure the item keeps its old list.
    virtual bool setFile(const QString& path, int type, const Acl& acl) const;

    // acl_init: an empty list with room for count entries.
    virtual bool init(int count, Acl& acl) const;
    // acl_create_entry_np: a blank entry at index (kAclLastEntry appends); its position.
    virtual bool createEntry(Acl& acl, int index, qsizetype& position) const;

    virtual bool getTagType(const AclEntry& entry, quint32& tag) const;
    virtual bool setTagType(AclEntry& entry, quint32 tag) const;
    virtual bool getQualifier(const AclEntry& entry, QUuid& qualifier) const;
    virtual bool setQualifier(AclEntry& entry, const QUuid& qualifier) const;
    virtual bool getPermset(const AclEntry& entry, quint32& permset) const;
    virtual bool setPermset(AclEntry& entry, quint32 permset) const;
    virtual bool getFlagset(const AclEntry& entry, quint32& flagset) const;
    virtual bool setFlagset(AclEntry& entry, quint32 flagset) const;

    // acl_add_perm and acl_get_perm_np on a permission set (get: 1 set, 0 clear, -1 error).
    virtual bool addPerm(quint32& permset, quint32 perm) const;
    virtual int getPerm(quint32 permset, quint32 perm) const;
    // acl_add_flag_np and acl_get_flag_np on a flag set.
    virtual bool addFlag(quint32& flagset, quint32 flag) const;
    virtual int getFlag(quint32 flagset, quint32 flag) const;
};

} // namespace BV::Platform
