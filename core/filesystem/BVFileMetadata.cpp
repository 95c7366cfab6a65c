#include "core/filesystem/BVFileMetadata.h"

#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "platform/ExtendedAcl.h"
#include "platform/Membership.h"
#include "platform/MetadataStore.h"

#include <QFile>
#include <QUuid>
#include <QtEndian>

#include <bit>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using BV::Platform::Acl;
using BV::Platform::AclEntry;
using BV::Platform::ExtendedAcl;
using BV::Platform::IdType;
using BV::Platform::ItemMetadata;
using BV::Platform::kAclLastEntry;
using BV::Platform::kAclTypeExtended;
using BV::Platform::Membership;
using BV::Platform::MetadataStore;
using BV::Platform::NtSid;

enum class Applies {
    File,
    Folder,
    Both,
};

struct PermissionRow {
    const char* name;
    quint32 bit;
    Applies applies;
};

// The access rights, in the order they are read and applied.
constexpr PermissionRow acl_perms[] = {
    { "read", 2, Applies::File },
    { "list", 2, Applies::Folder },
    { "write", 4, Applies::File },
    { "add_file", 4, Applies::Folder },
    { "execute", 8, Applies::File },
    { "search", 8, Applies::Folder },
    { "delete", 16, Applies::Both },
    { "append", 32, Applies::File },
    { "add_subdirectory", 32, Applies::Folder },
    { "delete_child", 64, Applies::Folder },
    { "readattr", 128, Applies::Both },
    { "writeattr", 256, Applies::Both },
    { "readextattr", 512, Applies::Both },
    { "writeextattr", 1024, Applies::Both },
    { "readsecurity", 2048, Applies::Both },
    { "writesecurity", 4096, Applies::Both },
    { "chown", 8192, Applies::Both },
};

struct InheritanceRow {
    const char* name;
    quint32 flag;
    int word;
};

// The inheritance flags, in the order they are read and applied, with their words.
constexpr InheritanceRow acl_flags[] = {
    { "file_inherit", 32, BVACE::FileInherit },
    { "directory_inherit", 64, BVACE::DirectoryInherit },
    { "limit_inherit", 128, BVACE::LimitInherit },
    { "only_inherit", 256, BVACE::OnlyInherit },
};

// Words 8 to 20 hold the permission bits 2 to 8192.
int wordOfPermission(quint32 bit)
{
    return BVACE::ReadData + std::countr_zero(bit) - 1;
}

bool appliesTo(const PermissionRow& row, bool folder)
{
    return row.applies == Applies::Both || (row.applies == Applies::Folder) == folder;
}

// Finder information: type code at byte 0, creator code at byte 4, Finder flags at byte 8.
constexpr quint16 kFinderInvisible = 0x4000;
constexpr quint16 kFinderAlias = 0x8000;
constexpr quint16 kFinderHasBundle = 0x2000;
constexpr quint16 kFinderCustomIcon = 0x0400;

quint32 finderWord(const QByteArray& info, int offset)
{
    return qFromBigEndian<quint32>(info.constData() + offset);
}

void setFinderWord(QByteArray& info, int offset, quint32 value)
{
    qToBigEndian(value, info.data() + offset);
}

quint16 finderFlags(const QByteArray& info)
{
    return qFromBigEndian<quint16>(info.constData() + 8);
}

void setFinderFlags(QByteArray& info, quint16 value)
{
    qToBigEndian(value, info.data() + 8);
}

// "S-<revision>-<authority>-<sub>..."; empty for 17 or more sub-authorities.
QString sidText(const NtSid& sid)
{
    if (sid.subAuthorities.size() >= 17)
        return {};
    QString text = qstr("S-%1-%2", sid.revision, sid.authority);
    for (quint32 subAuthority : sid.subAuthorities)
        text += QLatin1Char('-') + QString::number(subAuthority);
    return text;
}

void convertUuidToByteArray(const QUuid& uuid, QByteArray& bytes, quint32& kind)
{
    NtSid sid;
    if (!Membership::current().uuidToSid(uuid, sid)) {
        kind = BV::SecurityDescriptor::UuidBytes;
        bytes.append(uuid.toRfc4122());
        return;
    }
    kind = BV::SecurityDescriptor::SidText;
    bytes.append(sidText(sid).toUtf8());
}

bool idToUuid(quint32 id, bool isUser, QUuid& uuid)
{
    return isUser ? Membership::current().uidToUuid(id, uuid) : Membership::current().gidToUuid(id, uuid);
}

bool convertIDToByteArray(quint32 id, QByteArray& bytes, quint32& kind, bool isUser)
{
    QUuid uuid;
    if (!idToUuid(id, isUser, uuid))
        return false;
    convertUuidToByteArray(uuid, bytes, kind);
    return true;
}

} // namespace

bool convertUserIDToByteArray(quint32 uid, QByteArray& bytes, quint32& kind)
{
    return convertIDToByteArray(uid, bytes, kind, true);
}

BVFileMetadata::BVFileMetadata(const QString& path)
    : path(path)
{
}

void BVFileMetadata::readBasicData()
{
    if (basicDataRead)
        return;
    basicDataRead = true;

    const QByteArray native = QFile::encodeName(path);
    struct statx info {};
    if (::statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return;

    exists = true;
    symbolicLink = S_ISLNK(info.stx_mode);
    folder = S_ISDIR(info.stx_mode);
    dataSize = folder ? 0 : static_cast<qint64>(info.stx_size);
    modificationDate = static_cast<quint32>(info.stx_mtime.tv_sec);
    // Not every file system keeps a birth time.
    creationDate = (info.stx_mask & STATX_BTIME) ? static_cast<quint32>(info.stx_btime.tv_sec) : 0;
    mode = info.stx_mode;
    owner = info.stx_uid;
    group = info.stx_gid;

    const MetadataStore::StatusExtras extras = MetadataStore::current().readStatusExtras(
        native, makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino);
    hidden = extras.bsdFlags & BV::Platform::kBsdFlagHidden;
    // A creation date set through the file manager wins over the birth time.
    if (extras.creationDate >= 0)
        creationDate = static_cast<quint32>(extras.creationDate);
    if (extras.forkSize >= 0)
        resourceForkSize = extras.forkSize;

    if (symbolicLink) {
        QByteArray target(static_cast<qsizetype>(info.stx_size) + 1, '\0');
        const ssize_t length = ::readlink(native.constData(), target.data(), static_cast<size_t>(target.size()));
        if (length >= 0)
            linkTarget = QFile::decodeName(target.left(length));
    }
}

void BVFileMetadata::readExtendedData()
{
    if (extendedDataRead)
        return;
    extendedDataRead = true;
    if (symbolicLink)
        flags |= kFlagSymbolicLink;

    // The item's attributes and its Finder information.
    ItemMetadata metadata;
    if (MetadataStore::current().read(path, metadata) != 0)
        return;
    if (metadata.extensionHidden)
        flags |= kFlagExtensionHidden;
    if (metadata.bsdFlags & BV::Platform::kBsdFlagImmutable)
        flags |= kFlagLocked;
    typeCode = finderWord(metadata.finderInfo, 0);
    creatorCode = finderWord(metadata.finderInfo, 4);

    const quint16 finder = finderFlags(metadata.finderInfo);
    if (finder & kFinderInvisible)
        flags |= kFlagInvisible;
    if (finder & kFinderAlias)
        flags |= kFlagAlias;
    if (finder & kFinderHasBundle)
        flags |= kFlagHasBundle;
    if (finder & kFinderCustomIcon)
        flags |= kFlagHasCustomIcon;
}

void BVFileMetadata::setFlags(quint32 flags, const QString& path)
{
    MetadataStore& store = MetadataStore::current();
    if (!(flags & kFlagSymbolicLink)) {
        store.update(path, [flags](ItemMetadata& metadata) {
            metadata.extensionHidden = flags & kFlagExtensionHidden;
            if (flags & kFlagLocked)
                metadata.bsdFlags |= BV::Platform::kBsdFlagImmutable;
            else
                metadata.bsdFlags &= ~BV::Platform::kBsdFlagImmutable;
        });
    }

    ItemMetadata metadata;
    if (store.read(path, metadata) != 0) {
        DLOG(FATAL, "Error getting information on file %1", path);
        return;
    }
    const quint16 old = finderFlags(metadata.finderInfo);
    quint16 changed = old & ~(kFinderInvisible | kFinderAlias | kFinderHasBundle | kFinderCustomIcon);
    if (flags & kFlagInvisible)
        changed |= kFinderInvisible;
    if (flags & kFlagAlias)
        changed |= kFinderAlias;
    if (flags & kFlagHasBundle)
        changed |= kFinderHasBundle;
    if (flags & kFlagHasCustomIcon)
        changed |= kFinderCustomIcon;
    if (changed == old)
        return;
    store.update(path, [changed](ItemMetadata& metadata) { setFinderFlags(metadata.finderInfo, changed); });
}

bool BVFileMetadata::setCreatorAndTypeCode(quint32 creator, quint32 type, const QString& path)
{
    return MetadataStore::current().update(path, [creator, type](ItemMetadata& metadata) {
        setFinderWord(metadata.finderInfo, 0, type);
        setFinderWord(metadata.finderInfo, 4, creator);
    }) == 0;
}

const BV::SecurityDescriptor& BVFileMetadata::getSecurityDescriptor()
{
    if (securityDescriptorRead)
        return securityDescriptor;
    securityDescriptorRead = true;

    const ExtendedAcl& acl = ExtendedAcl::current();
    Acl list;
    if (!acl.getFile(path, kAclTypeExtended, list))
        return securityDescriptor;

    readBasicData();
    QByteArray bytes;
    quint32 kind = 0;
    if (convertIDToByteArray(owner, bytes, kind, true)) {
        securityDescriptor.ownerForm = static_cast<qint32>(kind);
        securityDescriptor.owner = bytes;
    }
    bytes.clear();
    if (convertIDToByteArray(group, bytes, kind, false))
        securityDescriptor.group = bytes;

    for (const AclEntry& entry : list.entries) {
        BVACE ace;
        QUuid qualifier;
        if (!acl.getQualifier(entry, qualifier))
            continue;
        ace.setWord(BVACE::RecordSize, BVACE::kRecordSize);
        quint32 identityKind = 0;
        convertUuidToByteArray(qualifier, ace.qualifier, identityKind);
        ace.setWord(BVACE::QualifierForm, static_cast<qint32>(identityKind));

        quint32 id = 0;
        IdType type = IdType::User;
        if (!Membership::current().uuidToId(qualifier, id, type))
            continue;
        if (type == IdType::Group) {
            if (!BV::Utilities::getUserGroup(id).first.isEmpty()) {
                ace.setWord(BVACE::GroupId, static_cast<qint32>(id));
                ace.setWord(BVACE::IsUser, 0);
            }
        } else if (!BV::Utilities::getUser(id).first.isEmpty()) {
            ace.setWord(BVACE::UserId, static_cast<qint32>(id));
            ace.setWord(BVACE::IsUser, 1);
        }
        ace.setWord(BVACE::IsFile, folder ? 0 : 1);

        quint32 tag = 0;
        quint32 flagset = 0;
        quint32 permset = 0;
        if (!acl.getTagType(entry, tag) || !acl.getFlagset(entry, flagset) || !acl.getPermset(entry, permset))
            continue;
        ace.setWord(BVACE::Tag, static_cast<qint32>(tag));
        for (const PermissionRow& row : acl_perms) {
            if (appliesTo(row, folder) && acl.getPerm(permset, row.bit) == 1)
                ace.setWord(wordOfPermission(row.bit), 1);
        }
        if (folder) {
            for (const InheritanceRow& row : acl_flags) {
                if (acl.getFlag(flagset, row.flag) == 1)
                    ace.setWord(row.word, 1);
            }
        }
        securityDescriptor.entries.append(ace);
    }
    return securityDescriptor;
}

bool BVFileMetadata::setSecurityDescriptor(const BV::SecurityDescriptor& descriptor)
{
    securityDescriptor = descriptor;
    securityDescriptorRead = true;

    // The new list is built completely and then replaces the old one in one step, so that a
    // failure on the way leaves the item with the list it had.
    const ExtendedAcl& acl = ExtendedAcl::current();
    Acl list;
    if (!acl.init(static_cast<int>(descriptor.entries.size()), list))
        return false;
    // Whether the item is a folder matters to the entries only.
    if (!descriptor.entries.isEmpty())
        readBasicData();

    for (const BVACE& ace : descriptor.entries) {
        qsizetype position = 0;
        if (!acl.createEntry(list, kAclLastEntry, position))
            continue;
        AclEntry& entry = list.entries[position];
        if (!acl.setTagType(entry, static_cast<quint32>(ace.word(BVACE::Tag))))
            return false;

        bool isUser = ace.word(BVACE::IsUser) == 1;
        quint32 id = static_cast<quint32>(isUser ? ace.word(BVACE::UserId) : ace.word(BVACE::GroupId));
        QByteArray ownIdentity;
        quint32 kind = 0;
        convertIDToByteArray(id, ownIdentity, kind, isUser);
        // Only SID text is looked up: 16 UUID bytes that happen to read as a SID are not one.
        if (kind == BV::SecurityDescriptor::SidText
            && ace.word(BVACE::QualifierForm) == BV::SecurityDescriptor::SidText) {
            const BV::sidPredefinedUnixLookup known = BV::predefinedSids(QString::fromUtf8(ace.qualifier));
            if (!known.name.isEmpty()) {
                id = static_cast<quint32>(known.id);
                isUser = isUser || known.isUser;
            }
        }
        QUuid uuid;
        if (!idToUuid(id, isUser, uuid) || !acl.setQualifier(entry, uuid)) {
            DLOG(FATAL, "Error setting ACE Qualifier on %1", path);
            return false;
        }

        quint32 permset = 0;
        bool anyPermission = false;
        for (const PermissionRow& row : acl_perms) {
            if ((row.bit == 64 && !folder) || !ace.isSet(wordOfPermission(row.bit)))
                continue;
            // A right that cannot be set must not be dropped silently: a deny entry would
            // stop denying it.
            if (!acl.addPerm(permset, row.bit)) {
                DLOG(INFO, "error setting acl permission: %1 on: %2", row.bit, path);
                DLOG(FATAL, "Error setting ACE Permissions on %1", path);
                return false;
            }
            anyPermission = true;
        }
        if (anyPermission && !acl.setPermset(entry, permset)) {
            DLOG(FATAL, "Error setting ACE Permissions on %1", path);
            return false;
        }

        if (folder) {
            quint32 flagset = 0;
            bool anyFlag = false;
            bool failed = false;
            for (const InheritanceRow& row : acl_flags) {
                if (!ace.isSet(row.word))
                    continue;
                if (!acl.addFlag(flagset, row.flag)) {
                    DLOG(INFO, "error setting acl flags: %1 on: %2", row.flag, path);
                    failed = true;
                    break;
                }
                anyFlag = true;
            }
            if (failed || (anyFlag && !acl.setFlagset(entry, flagset))) {
                DLOG(FATAL, "Error setting ACE Flags on %1", path);
                return false;
            }
        }
    }

    if (!acl.setFile(path, kAclTypeExtended, list)) {
        const int error = errno;
        if (error != ENOENT && dlog_level_enabled(FATAL)) {
            const QString text = BV::Utilities::getCurrentErrorString();
            dlog_impl(FATAL, qstr("Error while removing acl on file %1 : %2 - %3", path, error, text));
        }
        return false;
    }
    DLOG(DEBUG, "set acl on: %1", path);
    return true;
}

bool BVFileMetadata::setSecurityDescriptor(const QByteArray& bytes)
{
    return setSecurityDescriptor(BV::SecurityDescriptor(bytes));
}
