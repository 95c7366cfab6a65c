#pragma once

// Queries of the directory's authentication search node. Here the node is the passwd and group
// databases with the directory fixture laid over them (platform/DirectoryRecords.h).

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

// Attribute name to its values, gathered from every record found.
using DirAttributeMap = QHash<QString, QStringList>;

// The record types and attributes that the queries name.
namespace DirService {
inline const QString kUsers = QStringLiteral("dsRecTypeStandard:Users");
inline const QString kGroups = QStringLiteral("dsRecTypeStandard:Groups");
inline const QString kRecordName = QStringLiteral("dsAttrTypeStandard:RecordName");
inline const QString kUniqueId = QStringLiteral("dsAttrTypeStandard:UniqueID");
inline const QString kPrimaryGroupId = QStringLiteral("dsAttrTypeStandard:PrimaryGroupID");
inline const QString kRealName = QStringLiteral("dsAttrTypeStandard:RealName");
inline const QString kPicture = QStringLiteral("dsAttrTypeStandard:Picture");
inline const QString kHomeDirectory = QStringLiteral("dsAttrTypeStandard:NFSHomeDirectory");
inline const QString kUserShell = QStringLiteral("dsAttrTypeStandard:UserShell");
inline const QString kGroupMembership = QStringLiteral("dsAttrTypeStandard:GroupMembership");
inline const QString kSAMAccountName = QStringLiteral("dsAttrTypeNative:sAMAccountName");
} // namespace DirService

class DirServiceHelper {
public:
    // Opens the session and the search node, which stay open for the object's lifetime.
    DirServiceHelper();
    ~DirServiceHelper();
    DirServiceHelper(const DirServiceHelper&) = delete;
    DirServiceHelper& operator=(const DirServiceHelper&) = delete;

    // The requested attributes of every record of the type whose record name equals
    // recordName exactly; values of several records accumulate in one list, in result order.
    // Attributes without values are absent. Empty when the node is not open.
    DirAttributeMap attributeDataForNodeOfType(const QString& recordType, const QString& recordName,
                                               const QStringList& attributes) const;

private:
    class Private;
    std::unique_ptr<Private> d;
};
