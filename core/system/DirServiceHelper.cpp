#include "core/system/DirServiceHelper.h"

#include "core/foundation/Utilities.h"
#include "platform/DirectoryRecords.h"

#include <grp.h>
#include <pwd.h>

#include <optional>

using BV::Platform::DirectoryRecord;
using namespace DirService;

namespace {

void insertText(DirectoryRecord& record, const QString& attribute, const char* text)
{
    const QString value = QString::fromUtf8(text ? text : "");
    if (!value.isEmpty())
        record.insert(attribute, { value });
}

std::optional<DirectoryRecord> passwdRecord(const QString& name)
{
    const QByteArray key = name.toUtf8();
    std::optional<DirectoryRecord> found;
    BV::Utilities::callWithGrowingBuffer([&](char* buffer, size_t size) {
        passwd entry {};
        passwd* result = nullptr;
        const int answer = getpwnam_r(key.constData(), &entry, buffer, size, &result);
        if (answer == 0 && result) {
            DirectoryRecord record;
            insertText(record, kRecordName, result->pw_name);
            record.insert(kUniqueId, { QString::number(result->pw_uid) });
            record.insert(kPrimaryGroupId, { QString::number(result->pw_gid) });
            // The full name is the first field of the comment.
            QByteArray gecos(result->pw_gecos ? result->pw_gecos : "");
            if (const qsizetype comma = gecos.indexOf(','); comma >= 0)
                gecos.truncate(comma);
            insertText(record, kRealName, gecos.constData());
            insertText(record, kHomeDirectory, result->pw_dir);
            insertText(record, kUserShell, result->pw_shell);
            found = record;
        }
        return answer;
    });
    return found;
}

std::optional<DirectoryRecord> groupRecord(const QString& name)
{
    const QByteArray key = name.toUtf8();
    std::optional<DirectoryRecord> found;
    BV::Utilities::callWithGrowingBuffer([&](char* buffer, size_t size) {
        group entry {};
        group* result = nullptr;
        const int answer = getgrnam_r(key.constData(), &entry, buffer, size, &result);
        if (answer == 0 && result) {
            DirectoryRecord record;
            insertText(record, kRecordName, result->gr_name);
            record.insert(kPrimaryGroupId, { QString::number(result->gr_gid) });
            QStringList members;
            for (char** member = result->gr_mem; member && *member; ++member)
                members.append(QString::fromUtf8(*member));
            if (!members.isEmpty())
                record.insert(kGroupMembership, members);
            found = record;
        }
        return answer;
    });
    return found;
}

} // namespace

// The search node: the local databases, then the fixture.
class DirServiceHelper::Private {
public:
    QList<DirectoryRecord> records(const QString& recordType, const QString& recordName) const
    {
        std::optional<DirectoryRecord> local;
        if (!recordName.isEmpty()) {
            if (recordType == kUsers)
                local = passwdRecord(recordName);
            else if (recordType == kGroups)
                local = groupRecord(recordName);
        }
        QList<DirectoryRecord> databaseRecords;
        if (local)
            databaseRecords.append(*local);
        return BV::Platform::overlayDirectoryRecords(databaseRecords, recordType, recordName);
    }
};

DirServiceHelper::DirServiceHelper()
    : d(std::make_unique<Private>())
{
}

DirServiceHelper::~DirServiceHelper() = default;

DirAttributeMap DirServiceHelper::attributeDataForNodeOfType(const QString& recordType, const QString& recordName,
                                                             const QStringList& attributes) const
{
    DirAttributeMap map;
    if (!d)
        return map;
    for (const DirectoryRecord& record : d->records(recordType, recordName)) {
        for (const QString& attribute : attributes) {
            const auto values = record.constFind(attribute);
            if (values != record.constEnd() && !values->isEmpty())
                map[attribute].append(*values);
        }
    }
    return map;
}
