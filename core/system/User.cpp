#include "core/system/User.h"

#include "core/foundation/DLog.h"
#include "core/foundation/TextHelpers.h"
#include "core/system/DirServiceHelper.h"

using namespace DirService;

namespace {

// Decimal text to a signed 32-bit id; 0 for anything else, or a number out of range.
qint32 idFromText(const QString& text)
{
    bool ok = false;
    const int id = text.toInt(&ok);
    return ok ? id : 0;
}

} // namespace

User& User::initWithUsername(const QString& username)
{
    *this = User();
    const DirServiceHelper directory;
    DLOG(TRACE, "creating a user");

    const DirAttributeMap user = directory.attributeDataForNodeOfType(
        kUsers, username, { kRecordName, kUniqueId, kPrimaryGroupId, kRealName, kPicture, kSAMAccountName });
    const DirAttributeMap admins
        = directory.attributeDataForNodeOfType(kGroups, QStringLiteral("admin"), { kRecordName, kGroupMembership });

    name = firstOf(user.value(kRecordName));
    displayName = firstOf(user.value(kRealName));
    userId = idFromText(firstOf(user.value(kUniqueId)));
    groupId = idFromText(firstOf(user.value(kPrimaryGroupId)));
    picture = firstOf(user.value(kPicture));
    sAMAccountName = firstOf(user.value(kSAMAccountName));
    // By record name only: a real name may equal another account's short name.
    admin = !name.isEmpty() && admins.value(kGroupMembership).contains(name);

    if (dlog_level_enabled(TRACE))
        dlog_impl(TRACE, qstr("finished creating user, %1", description()));
    return *this;
}

QString User::description() const
{
    return qstr("Name:%1\nDisplayName:%2\nsAMAccountName:%3\nUID, GID: %4, %5\nAdmin=%6", name, displayName,
                sAMAccountName, userId, groupId, admin);
}
