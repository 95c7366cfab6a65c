#include "platform/ExtendedAcl.h"

#include <atomic>
#include <cerrno>

namespace BV::Platform {

namespace {

std::atomic<ExtendedAcl*> s_replacement { nullptr };

bool fail(int error)
{
    errno = error;
    return false;
}

bool isSingleBitOf(quint32 value, quint32 mask)
{
    return value != 0 && (value & (value - 1)) == 0 && (value & mask) == value;
}

bool isComplete(const AclEntry& entry)
{
    return (entry.tag == kAclExtendedAllow || entry.tag == kAclExtendedDeny) && !entry.qualifier.isNull();
}

} // namespace

ExtendedAcl::~ExtendedAcl() = default;

ExtendedAcl& ExtendedAcl::current()
{
    if (ExtendedAcl* replacement = s_replacement.load(std::memory_order_acquire))
        return *replacement;
    static ExtendedAcl* const calls = new ExtendedAcl;
    return *calls;
}

void ExtendedAcl::setCurrent(ExtendedAcl* replacement)
{
    s_replacement.store(replacement, std::memory_order_release);
}

bool ExtendedAcl::getFile(const QString& path, int type, Acl& acl) const
{
    if (type != kAclTypeExtended)
        return fail(EINVAL);
    ItemMetadata metadata;
    if (const int error = MetadataStore::current().read(path, metadata))
        return fail(error);
    if (metadata.acl.isEmpty())
        return fail(ENOENT);
    acl.entries = metadata.acl;
    acl.capacity = static_cast<int>(metadata.acl.size());
    return true;
}

bool ExtendedAcl::setFile(const QString& path, int type, const Acl& acl) const
{
    if (type != kAclTypeExtended)
        return fail(EINVAL);
    for (const AclEntry& entry : acl.entries) {
        if (!isComplete(entry))
            return fail(EINVAL);
    }
    const int error
        = MetadataStore::current().update(path, [&acl](ItemMetadata& metadata) { metadata.acl = acl.entries; });
    return error ? fail(error) : true;
}

bool ExtendedAcl::init(int count, Acl& acl) const
{
    if (count < 0 || count > kAclMaxEntries)
        return fail(EINVAL);
    acl = Acl();
    acl.capacity = count;
    return true;
}

bool ExtendedAcl::createEntry(Acl& acl, int index, qsizetype& position) const
{
    if (acl.entries.size() >= kAclMaxEntries)
        return fail(ENOMEM);
    if (index == kAclLastEntry)
        position = acl.entries.size();
    else if (index >= 0 && index <= acl.entries.size())
        position = index;
    else
        return fail(ERANGE);
    acl.entries.insert(position, AclEntry());
    if (acl.capacity < acl.entries.size())
        acl.capacity = static_cast<int>(acl.entries.size());
    return true;
}

bool ExtendedAcl::getTagType(const AclEntry& entry, quint32& tag) const
{
    if (entry.tag == 0)
        return fail(EINVAL);
    tag = entry.tag;
    return true;
}

bool ExtendedAcl::setTagType(AclEntry& entry, quint32 tag) const
{
    if (tag != kAclExtendedAllow && tag != kAclExtendedDeny)
        return fail(EINVAL);
    entry.tag = tag;
    return true;
}

bool ExtendedAcl::getQualifier(const AclEntry& entry, QUuid& qualifier) const
{
    if (entry.qualifier.isNull())
        return fail(EINVAL);
    qualifier = entry.qualifier;
    return true;
}

bool ExtendedAcl::setQualifier(AclEntry& entry, const QUuid& qualifier) const
{
    if (qualifier.isNull())
        return fail(EINVAL);
    entry.qualifier = qualifier;
    return true;
}

bool ExtendedAcl::getPermset(const AclEntry& entry, quint32& permset) const
{
    permset = entry.permset;
    return true;
}

bool ExtendedAcl::setPermset(AclEntry& entry, quint32 permset) const
{
    if (permset & ~kAclAllPermissions)
        return fail(EINVAL);
    entry.permset = permset;
    return true;
}

bool ExtendedAcl::getFlagset(const AclEntry& entry, quint32& flagset) const
{
    flagset = entry.flagset;
    return true;
}

bool ExtendedAcl::setFlagset(AclEntry& entry, quint32 flagset) const
{
    if (flagset & ~kAclAllFlags)
        return fail(EINVAL);
    entry.flagset = flagset;
    return true;
}

bool ExtendedAcl::addPerm(quint32& permset, quint32 perm) const
{
    if (!isSingleBitOf(perm, kAclAllPermissions))
        return fail(EINVAL);
    permset |= perm;
    return true;
}

int ExtendedAcl::getPerm(quint32 permset, quint32 perm) const
{
    if (!isSingleBitOf(perm, kAclAllPermissions)) {
        errno = EINVAL;
        return -1;
    }
    return (permset & perm) ? 1 : 0;
}

bool ExtendedAcl::addFlag(quint32& flagset, quint32 flag) const
{
    if (!isSingleBitOf(flag, kAclAllFlags))
        return fail(EINVAL);
    flagset |= flag;
    return true;
}

int ExtendedAcl::getFlag(quint32 flagset, quint32 flag) const
{
    if (!isSingleBitOf(flag, kAclAllFlags)) {
        errno = EINVAL;
        return -1;
    }
    return (flagset & flag) ? 1 : 0;
}

} // namespace BV::Platform
