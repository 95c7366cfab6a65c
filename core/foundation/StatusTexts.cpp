#include "core/foundation/StatusTexts.h"

#include "core/foundation/Qstr.h"

#include "brevane/bv_gpb/BVServerMessages.pb.h"

#include <QCoreApplication>

namespace {

struct StatusEntry {
    FilesetStatusValue status;
    const char* text;
    int severity;
    bool error;
    bool associated;
};

// Status 2 and 4 have further wordings, chosen in convertStatusToString.
constexpr StatusEntry kStatusTable[] = {
    { 1, QT_TRANSLATE_NOOP("QObject", "Idle"), 3, false, false },
    { 2, QT_TRANSLATE_NOOP("QObject", "Downloading"), 5, false, false },
    { 3, QT_TRANSLATE_NOOP("QObject", "Downloaded"), 3, false, false },
    { 4, QT_TRANSLATE_NOOP("QObject", "Active"), 3, false, false },
    { 5, QT_TRANSLATE_NOOP("QObject", "Passive"), 3, false, false },
    { 6, QT_TRANSLATE_NOOP("QObject", "Deleted"), 4, false, false },
    { 7, QT_TRANSLATE_NOOP("QObject", "Installed Successfully"), 3, false, false },
    { 8, QT_TRANSLATE_NOOP("QObject", "Install failed"), 1, true, false },
    { 9, QT_TRANSLATE_NOOP("QObject", "Disk Full!"), 1, true, false },
    { 10, QT_TRANSLATE_NOOP("QObject", "Installer running now"), 5, false, false },
    { 11, QT_TRANSLATE_NOOP("QObject", "Error"), 1, true, false },
    { 12, QT_TRANSLATE_NOOP("QObject", "Files were not found on the server"), 2, true, false },
    { 13, QT_TRANSLATE_NOOP("QObject", "Error while downloading from server"), 2, true, false },
    { 14, QT_TRANSLATE_NOOP("QObject", "Associated"), 4, false, true },
    { 15, QT_TRANSLATE_NOOP("QObject", "Booster/Server Disk Full"), 1, true, false },
    { 16, QT_TRANSLATE_NOOP("QObject", "Installation cancelled by the user"), 1, true, false },
    { 17, QT_TRANSLATE_NOOP("QObject", "Fileset install failed, a more recent version is installed"), 1, true,
      false },
    { 18, QT_TRANSLATE_NOOP("QObject", "Uninstaller running now"), 5, false, false },
    { 19, QT_TRANSLATE_NOOP("QObject", "Uninstall failed"), 2, true, false },
    { 21, QT_TRANSLATE_NOOP("QObject", "Activating..."), 5, false, false },
    { 22, QT_TRANSLATE_NOOP("QObject", "Script execution failure"), 1, true, false },
    { 23, QT_TRANSLATE_NOOP("QObject", "Not installed: client is inventory only."), 4, true, false },
    { 24, QT_TRANSLATE_NOOP("QObject", "In Conflict(s)"), 4, true, true },
    { 25, QT_TRANSLATE_NOOP("QObject", "Available in Kiosk"), 3, false, true },
    { 26, QT_TRANSLATE_NOOP("QObject", "Not available in Kiosk because a non Kiosk revision is installed"), 3,
      true, false },
    { 30, QT_TRANSLATE_NOOP("QObject", "Brevane client is about to close."), 2, true, false },
    { 94, QT_TRANSLATE_NOOP("QObject", "Requirements Not Met: Winget"), 3, true, false },
    { 95, QT_TRANSLATE_NOOP("QObject", "Requirements Not Met: Script"), 3, true, false },
    { 96, QT_TRANSLATE_NOOP("QObject", "Requirements Not Met: Insufficient Memory"), 4, true, false },
    { 97, QT_TRANSLATE_NOOP("QObject", "Requirements Not Met: System Version"), 3, true, false },
    { 98, QT_TRANSLATE_NOOP("QObject", "Requirements Not Met: Architecture"), 3, true, false },
    { 99, QT_TRANSLATE_NOOP("QObject", "Waiting for higher priority Filesets..."), 5, true, false },
    { 101, QT_TRANSLATE_NOOP("QObject", "Mac App Store license fatal error"), 1, true, false },
    { 102, QT_TRANSLATE_NOOP("QObject", "Mac App Store license associated"), 4, false, false },
    { 103, QT_TRANSLATE_NOOP("QObject", "Not Enough App Store VPP license"), 2, true, false },
    { 104,
      QT_TRANSLATE_NOOP("QObject",
                        "User needs to accept the invite to the organization with a valid iTunes account."),
      2, true, false },
    { 105, QT_TRANSLATE_NOOP("QObject", "No VPP license associated to this fileset"), 2, true, false },
    { 106,
      QT_TRANSLATE_NOOP("QObject", "No VPP user for this application's VPP token associated to the device."), 2,
      true, false },
    { 107, QT_TRANSLATE_NOOP("QObject", "VPP user is retired."), 2, true, false },
    { 108, QT_TRANSLATE_NOOP("QObject", "No VPP token associated to this fileset"), 2, true, false },
    { 109, QT_TRANSLATE_NOOP("QObject", "Installed via Mac App Store"), 3, false, false },
    { 110, QT_TRANSLATE_NOOP("QObject", "Installing via Mac App Store (can take some time)"), 5, false, false },
    { 111, QT_TRANSLATE_NOOP("QObject", "VPP License for asset can not be assigned to a device"), 2, true, false },
    { 112, QT_TRANSLATE_NOOP("QObject", "Application is not a VPP application."), 2, true, false },
    { 113, QT_TRANSLATE_NOOP("QObject", "Apple MDM OS Update is not supported"), 1, true, false },
    { 114, QT_TRANSLATE_NOOP("QObject", "Preparing MDM OS Update scheduling"), 3, false, false },
    { 130, QT_TRANSLATE_NOOP("QObject", "Download of dependency fileset failure"), 1, true, false },
    { 131, QT_TRANSLATE_NOOP("QObject", "Activation of dependency fileset failure"), 1, true, false },
    { 132, QT_TRANSLATE_NOOP("QObject", "Failed to make dependencies passive."), 2, true, false },
    { 133, QT_TRANSLATE_NOOP("QObject", "Failed to delete dependencies."), 2, true, false },
    { 134, QT_TRANSLATE_NOOP("QObject", "Update of dependency fileset failure"), 1, true, false },
    { 135, QT_TRANSLATE_NOOP("QObject", "Waiting for user to log out to install dependency..."), 5, true, false },
    { 136, QT_TRANSLATE_NOOP("QObject", "Dependency fileset failed"), 2, true, false },
    { 137, QT_TRANSLATE_NOOP("QObject", "Dependency fileset has conflict(s)"), 2, true, false },
    { 138, QT_TRANSLATE_NOOP("QObject", "Superseded by another DDM Configuration of the same type"), 2, true,
      false },
    { 210, QT_TRANSLATE_NOOP("QObject", "Skipped"), 3, false, false },
    { 220, QT_TRANSLATE_NOOP("QObject", "Requirements Not Met: Will Not Retry"), 3, true, false },
    { 299, QT_TRANSLATE_NOOP("QObject", "Excluded"), 6, false, false },
    { 666, QT_TRANSLATE_NOOP("QObject", "Remote Wipe Executed"), 5, false, false },
    { 1024, QT_TRANSLATE_NOOP("QObject", "Requirements Met"), 5, false, false },
    { 2048, QT_TRANSLATE_NOOP("QObject", "Installed"), 3, false, false },
    { 2049, QT_TRANSLATE_NOOP("QObject", "Handled via MDM"), 3, false, false },
    { 2050, QT_TRANSLATE_NOOP("QObject", "Profile installation failure"), 1, true, false },
    { 2051, QT_TRANSLATE_NOOP("QObject", "Profiles cannot be managed via the profiles command since macOS 11"), 1,
      true, false },
    { 3000, QT_TRANSLATE_NOOP("QObject", "Profile is partially installed."), 2, true, false },
    { 3001, QT_TRANSLATE_NOOP("QObject", "Windows Profile requires an MDM device."), 1, true, false },
    { 3500, QT_TRANSLATE_NOOP("QObject", "Application missing on the client."), 1, false, false },
    { 3501, QT_TRANSLATE_NOOP("QObject", "Installed application is outdated."), 2, true, false },
    { 3600, QT_TRANSLATE_NOOP("QObject", "Software Update missing on the client."), 1, false, false },
    { 3601, QT_TRANSLATE_NOOP("QObject", "Software Update is outdated."), 2, true, false },
    { -5, QT_TRANSLATE_NOOP("QObject", "Waiting for booster..."), 5, false, false },
    { -7, QT_TRANSLATE_NOOP("QObject", "Network error"), 1, true, false },
    { -32, QT_TRANSLATE_NOOP("QObject", "Network error"), 1, true, false },
    { -50, QT_TRANSLATE_NOOP("QObject", "Waiting for user to log in..."), 5, true, false },
    { -51, QT_TRANSLATE_NOOP("QObject", "Waiting for user to log out..."), 5, true, false },
    { -52, QT_TRANSLATE_NOOP("QObject", "Waiting for user to log out..."), 5, false, false },
    { -149, QT_TRANSLATE_NOOP("QObject", "Failed CRC Validation"), 1, true, false },
};

constexpr StatusEntry kUnknownStatus { 0, QT_TRANSLATE_NOOP("QObject", "Fileset Error"), 0, true, false };

const StatusEntry& statusEntry(int status)
{
    for (const StatusEntry& entry : kStatusTable) {
        if (entry.status == status)
            return entry;
    }
    return kUnknownStatus;
}

QString translated(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

struct AdminDescription {
    int type;
    const char* text;
    bool translated;
};

constexpr AdminDescription kAdminDescriptions[] = {
    { 1, "administrator pre logon information fetch", false },
    { 2, "administrator logon", false },
    { 4, "set preferences", false },
    { 6, QT_TRANSLATE_NOOP("QObject", "schedule LDAP extraction"), true },
    { 7, QT_TRANSLATE_NOOP("QObject", "set/remove wipe flag"), true },
    { 14, "request to revert model", false },
    { 15, "revert server model start", false },
    { 16, "server status requested", false },
    { 17, "request the server's logfile", false },
    { 22, "create new users from auto add", false },
    { 23, "create new users from a list", false },
    { 24, "modify a specific user", false },
    { 25, "duplicate specific user(s)", false },
    { 26, "change client state", false },
    { 27, "change management mode", false },
    { 28, "move clients/groups/clones", false },
    { 29, "delete clients/groups/clones", false },
    { 30, "create clone(s) of an existing object(s)", false },
    { 31, "delete associations", false },
    { 32, "create new associations", false },
    { 33, "modify associations", false },
    { 34, "update sub-associations", false },
    { 36, "delete imaging associations", false },
    { 37, "create new imaging associations", false },
    { 38, "set fileset dependencies", false },
    { 39, "Smart Filter Check", false },
    { 40, "execute smart filter rebuild", false },
    { 41, "merge auto updates from LDAP", false },
    { 45, "set kiosk categories", false },
    { 46, "read smart filter data", false },
    { 48, "refresh smart group", false },
    { 49, "refresh all smart groups", false },
    { 50, "modify a clone object", false },
    { 51, "create a new group", false },
    { 52, "modify a group", false },
    { 55, "duplicate fileset", false },
    { 56, "new fileset group", false },
    { 57, "Get All Filesets", false },
    { 58, "batch create new fileset", false },
    { 59, "fileset creation completed", false },
    { 61, "delete fileset", false },
    { 63, "delete fileset group", false },
    { 64, "modify a fileset or fileset group", false },
    { 65, "get fileset group info", false },
    { 68, "fileset change group", false },
    { 71, "batch creation of files and folder for a fileset", false },
    { 72, "Merge Folders", false },
    { 74, "set fileset properties", false },
    { 77, "New Folder", false },
    { 78, "Delete Folder", false },
    { 80, "get folder info", false },
    { 81, "find folder name", false },
    { 82, "change folder", false },
    { 83, "set folder attributes", false },
    { 84, "set attributes for multiple files", false },
    { 85, "set multi-file ownership", false },
    { 86, "set multi-file verification", false },
    { 87, "new file object", false },
    { 89, "get file object data", false },
    { 90, "delete a single file object", false },
    { 96, "modify a single file object", false },
    { 97, "move files to another parent/fileset", false },
    { 98, "set file object attributes", false },
    { 99, "set file object verification", false },
    { 100, "get file info", false },
    { 101, "Get All Associations", false },
    { 102, "Get All Imaging Associations", false },
    { 103, "set filesets/groups permissions", false },
    { 104, "set clients/groups admin permissions", false },
    { 105, "get items admin permissions", false },
    { 106, "get item permissions for current admin connection", false },
    { 107, QT_TRANSLATE_NOOP("QObject", "get iOS fileset report"), true },
    { 108, QT_TRANSLATE_NOOP("QObject", "schedule evaluation of smart groups after an auto enrollment"), true },
    { 109, "convert smart group to standard group", false },
    { 111, "restart MDM apache server", false },
    { 112, "lock/unlock client", false },
    { 115, "clear fileset status", false },
    { 116, QT_TRANSLATE_NOOP("QObject", "get fileset report"), true },
    { 117, "get all client statistics", false },
    { 118, "get 'short' user stats from server", false },
    { 119, "get user stats from server", false },
};

} // namespace

QString convertStatusToString(ErrorAndFilesetStatus status, uint installType, bool withProgress)
{
    if (status == 2 && withProgress)
        return QObject::tr("Downloading: %1%");
    if (status == 4) {
        if (installType == kInstallTypeKiosk)
            return QObject::tr("Installed via Kiosk");
        if (installType == kInstallTypeDependency)
            return QObject::tr("Installed as dependency");
    }
    return translated(statusEntry(status).text);
}

QString convertStatusToString(const gpb_server::FilesetStatusData& data)
{
    if (data.status() == 2 && data.has_percentage())
        return qstr(QObject::tr("Downloading: %1%"),
                    QStringLiteral("%1").arg(data.percentage(), 2, 10, QLatin1Char('0')));
    return convertStatusToString(data.status(), uint(data.install_type()), false);
}

int filesetStatusGetSeverity(FilesetStatusValue status)
{
    return statusEntry(status).severity;
}

bool filesetHasError(int status)
{
    return statusEntry(status).error;
}

bool filesetStatusIsAssociated(int status)
{
    return statusEntry(status).associated;
}

bool scriptHasError(int status)
{
    return status != 0 && status != 210;
}

QString kDefaultStatusMessage()
{
    return QObject::tr("Important system software is now being installed on your computer...");
}

QString kDefaultStatusMessageDetail()
{
    return QObject::tr(
        "Do not shut down your computer.  It will automatically reboot when the installation is complete.");
}

QString enterpriseAppPrefix()
{
    return QObject::tr("iOS Enterprise - ");
}

QString hostedMediaPrefix()
{
    return QObject::tr("iOS Document - ");
}

QString wingetPrefix()
{
    return QObject::tr("Winget - ");
}

QString DEFAULT_INITIAL_REVISION_NAME()
{
    return QObject::tr("Initial Revision");
}

QString toShortString(gpb_server::AdminRequestType type)
{
    const google::protobuf::EnumValueDescriptor* value
        = gpb_server::AdminRequestType_descriptor()->FindValueByNumber(type);
    if (!value)
        return QString();
    return QString::fromStdString(value->name());
}

QString toDescription(gpb_server::AdminRequestType type)
{
    for (const AdminDescription& entry : kAdminDescriptions) {
        if (entry.type == type)
            return entry.translated ? translated(entry.text) : QString::fromLatin1(entry.text);
    }
    return toShortString(type);
}
