#include "records/UserPermissions.h"

#include <QStringList>

#include <initializer_list>
#include <span>

namespace {

using P = BVIUserPermissions;
using Group = std::span<const QString* const>;

// Each group's constants in their order.
constexpr const QString* kActivationLock[] = {
    &P::ACTIVATION_LOCK::MANAGE_ACTIVATION_LOCK_BYPASS_CODES,
    &P::ACTIVATION_LOCK::CONFIGURE_GLOBAL_ACTIVATION_LOCK,
};
constexpr const QString* kAssociations[] = {
    &P::ASSOCIATIONS::MODIFY,
    &P::ASSOCIATIONS::MODIFY_IMAGING,
    &P::ASSOCIATIONS::EXPOSE_ON_DASHBOARD,
};
constexpr const QString* kBoosters[] = { &P::BOOSTERS::ENROLL_AND_REMOVE };
constexpr const QString* kChrome[] = {
    &P::CHROME::DEPROVISION_CHROMEBOOK,
    &P::CHROME::MODIFY_CHROMEBOOK,
    &P::CHROME::MODIFY_OU,
};
constexpr const QString* kClassroom[] = { &P::CLASSROOM::ACCESS };
constexpr const QString* kClients[] = {
    &P::CLIENTS::MODIFY,
    &P::CLIENTS::CLEAR_FILESET_STATUS,
    &P::CLIENTS::SET_PERMISSIONS,
    &P::CLIENTS::CHANGE_AUTH_USERNAME,
    &P::CLIENTS::VIEW_LOCATION_INFORMATION,
    &P::CLIENTS::TURN_TRACKING_ON_OFF,
    &P::CLIENTS::REMOTE_WIPE,
    &P::CLIENTS::MANAGE_AUTOMATIC_ENROLLMENT,
    &P::CLIENTS::SEND_USER_NOTIFICATIONS,
};
constexpr const QString* kCustomFields[] = { &P::CUSTOM_FIELDS::MODIFY, &P::CUSTOM_FIELDS::REMOVE };
constexpr const QString* kDashboard[] = { &P::DASHBOARD::ACCESS, &P::DASHBOARD::CONFIGURE };
constexpr const QString* kDep[] = { &P::DEP::EDIT_PROFILES, &P::DEP::ASSIGN_PROFILES };
constexpr const QString* kFilesets[] = {
    &P::FILESETS::MODIFY,
    &P::FILESETS::SHOW_FILESET_REPORT,
    &P::FILESETS::EXPORT_FILESET,
    &P::FILESETS::EXPORT_TEMPLATE,
    &P::FILESETS::MANAGE_VPP_CODES,
    &P::FILESETS::SET_PERMISSIONS,
};
constexpr const QString* kFirmwarePasswordRecoveryLock[] = {
    &P::FIRMWARE_PASSWORD_RECOVERY_LOCK::MANAGE_FIRMWARE_PASSWORD_RECOVERY_LOCK,
};
constexpr const QString* kFullDiskEncryption[] = {
    &P::FULL_DISK_ENCRYPTION::CONFIGURE,
    &P::FULL_DISK_ENCRYPTION::READ_KEYS,
};
constexpr const QString* kGeneral[] = { &P::GENERAL::CHANGE_PREFERENCES };
constexpr const QString* kPreferences[] = {
    &P::PREFERENCES::CONFIGURE_CHROMEBOOKS_TOKEN,
    &P::PREFERENCES::CONFIGURE_CLASSROOM_CERTIFICATES,
    &P::PREFERENCES::CONFIGURE_DEP_ACCOUNTS,
    &P::PREFERENCES::CONFIGURE_EMM_DEFAULT_POLICY,
    &P::PREFERENCES::CONFIGURE_EMM_ENTERPRISE,
    &P::PREFERENCES::CONFIGURE_GOOGLE_FCM,
    &P::PREFERENCES::CONFIGURE_SERVER_SETTINGS,
    &P::PREFERENCES::CONFIGURE_SIS_SETTINGS,
    &P::PREFERENCES::CONFIGURE_USER_ENROLLMENT,
    &P::PREFERENCES::CONFIGURE_VPP_TOKENS,
    &P::PREFERENCES::DOWNLOAD_DEP_CERTIFICATE,
    &P::PREFERENCES::UPLOAD_MDM_CLIENT_PACKAGES,
    &P::PREFERENCES::UPLOAD_SERVER_CERTIFICATE,
};
constexpr const QString* kServer[] = { &P::SERVER::UPDATE_MODEL, &P::SERVER::REVERT_MODEL, &P::SERVER::AUDITING };
constexpr const QString* kSoftwareUpdate[] = { &P::SOFTWARE_UPDATE::MANAGE, &P::SOFTWARE_UPDATE::CONFIGURE_AUTOMATION };
constexpr const QString* kTeamviewer[] = { &P::TEAMVIEWER::ACCESS_TEAMVIEWER };
constexpr const QString* kUsers[] = { &P::USERS::ADMINISTER };

// The set of the constants of these groups, through a list of the texts in order; the texts
// are shared, not copied.
QSet<QString> setOf(std::initializer_list<Group> groups)
{
    QStringList names;
    for (const Group& group : groups) {
        for (const QString* name : group)
            names.append(*name);
    }
    return QSet<QString>(names.cbegin(), names.cend());
}

// One function-local set per group: built by the first call, which other first callers wait
// for, and built again by the next call if building it threw.
template <const auto& group>
const QSet<QString>& groupSet()
{
    static const QSet<QString> set = setOf({ group });
    return set;
}

} // namespace

const QSet<QString>& P::ACTIVATION_LOCK::ALL_PERMISSIONS() { return groupSet<kActivationLock>(); }
const QSet<QString>& P::ASSOCIATIONS::ALL_PERMISSIONS() { return groupSet<kAssociations>(); }
const QSet<QString>& P::BOOSTERS::ALL_PERMISSIONS() { return groupSet<kBoosters>(); }
const QSet<QString>& P::CHROME::ALL_PERMISSIONS() { return groupSet<kChrome>(); }
const QSet<QString>& P::CLASSROOM::ALL_PERMISSIONS() { return groupSet<kClassroom>(); }
const QSet<QString>& P::CLIENTS::ALL_PERMISSIONS() { return groupSet<kClients>(); }
const QSet<QString>& P::CUSTOM_FIELDS::ALL_PERMISSIONS() { return groupSet<kCustomFields>(); }
const QSet<QString>& P::DASHBOARD::ALL_PERMISSIONS() { return groupSet<kDashboard>(); }
const QSet<QString>& P::DEP::ALL_PERMISSIONS() { return groupSet<kDep>(); }
const QSet<QString>& P::FILESETS::ALL_PERMISSIONS() { return groupSet<kFilesets>(); }
const QSet<QString>& P::FIRMWARE_PASSWORD_RECOVERY_LOCK::ALL_PERMISSIONS() { return groupSet<kFirmwarePasswordRecoveryLock>(); }
const QSet<QString>& P::FULL_DISK_ENCRYPTION::ALL_PERMISSIONS() { return groupSet<kFullDiskEncryption>(); }
const QSet<QString>& P::GENERAL::ALL_PERMISSIONS() { return groupSet<kGeneral>(); }
const QSet<QString>& P::PREFERENCES::ALL_PERMISSIONS() { return groupSet<kPreferences>(); }
const QSet<QString>& P::SERVER::ALL_PERMISSIONS() { return groupSet<kServer>(); }
const QSet<QString>& P::SOFTWARE_UPDATE::ALL_PERMISSIONS() { return groupSet<kSoftwareUpdate>(); }
const QSet<QString>& P::TEAMVIEWER::ALL_PERMISSIONS() { return groupSet<kTeamviewer>(); }
const QSet<QString>& P::USERS::ALL_PERMISSIONS() { return groupSet<kUsers>(); }

// From the constants themselves, not from the group sets.
const QSet<QString>& P::ALL_PERMISSIONS()
{
    static const QSet<QString> set = setOf({
        kActivationLock, kAssociations, kBoosters, kChrome, kClassroom, kClients, kCustomFields, kDashboard,
        kDep, kFilesets, kFirmwarePasswordRecoveryLock, kFullDiskEncryption, kGeneral, kPreferences, kServer,
        kSoftwareUpdate, kTeamviewer, kUsers
    });
    return set;
}
