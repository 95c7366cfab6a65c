#pragma once

// The names of the administrator permissions, reached as BVIUser::Permissions: one scope per
// group of the server, one constant per permission ("bvauth.<group>.<member>", lower case), and
// the set of each group's names and of all names. A set is built at its first use, once, also
// when several threads ask for it first at the same time; afterwards it is only read.
//     if (BVIUser::Permissions::ALL_PERMISSIONS().contains(name)) ...

#include <QSet>
#include <QString>

struct BVIUserPermissions {
    // All names of every group.
    static const QSet<QString>& ALL_PERMISSIONS();

    struct ACTIVATION_LOCK {
        inline static const QString MANAGE_ACTIVATION_LOCK_BYPASS_CODES
            = QStringLiteral("bvauth.activation_lock.manage_activation_lock_bypass_codes");
        inline static const QString CONFIGURE_GLOBAL_ACTIVATION_LOCK
            = QStringLiteral("bvauth.activation_lock.configure_global_activation_lock");
        static const QSet<QString>& ALL_PERMISSIONS();
    };

    struct ASSOCIATIONS {
        inline static const QString MODIFY = QStringLiteral("bvauth.associations.modify");
        inline static const QString MODIFY_IMAGING = QStringLiteral("bvauth.associations.modify_imaging");
        inline static const QString EXPOSE_ON_DASHBOARD = QStringLiteral("bvauth.associations.expose_on_dashboard");
        static const QSet<QString>& ALL_PERMISSIONS();
    };

    struct BOOSTERS {
        inline static const QString ENROLL_AND_REMOVE = QStringLiteral("bvauth.boosters.enroll_and_remove");
        static const QSet<QString>& ALL_PERMISSIONS();
    };

    struct CHROME {
        inline static const QString DEPROVISION_CHROMEBOOK = QStringLiteral("bvauth.chrome.deprovision_chromebook");
        inline static const QString MODIFY_CHROMEBOOK = QStringLiteral("bvauth.chrome.modify_chromebook");
        inline static const QString MODIFY_OU = QStringLiteral("bvauth.chrome.modify_ou");
        static const QSet<QString>& ALL_PERMISSIONS();
    };

    struct CLASSROOM {
        inline static const QString ACCESS = QStringLiteral("bvauth.classroom.access");
        static const QSet<QString>& ALL_PERMISSIONS();
    };

    struct CLIENTS {
        inline static const QString MODIFY = QStringLiteral("bvauth.clients.modify");
        inline static const QString CLEAR_FILESET_STATUS = QStringLiteral("bvauth.clients.clear_fileset_status");
        inline static const QString SET_PERMISSIONS = QStringLiteral("bvauth.clients.set_permissions");
        inline static const QString CHANGE_AUTH_USERNAME = QStringLiteral("bvauth.clients.change_auth_username");
        inline static const QString VIEW_LOCATION_INFORMATION
            = QStringLiteral("bvauth.clients.view_location_information");
        inline static const QString TURN_TRACKING_ON_OFF = QStringLiteral("bvauth.clients.turn_tracking_on_off");
        inline static const QString REMOTE_WIPE = QStringLiteral("bvauth.clients.remote_wipe");
        inline static const QString MANAGE_AUTOMATIC_ENROLLMENT
            = QStringLiteral("bvauth.clients.manage_automatic_enrollment");
        inline static const QString SEND_USER_NOTIFICATIONS = QStringLiteral("bvauth.clients.send_user_notifications");
        static const QSet<QString>& ALL_PERMISSIONS();
    };

    struct CUSTOM_FIELDS {
        inline static const QString MODIFY = QStringLiteral("bvauth.custom_fields.modify");
        inline static const QString REMOVE = QStringLiteral("bvauth.custom_fields.remove");
        static const QSet<QString>& ALL_PERMISSIONS();
    };

    struct DASHBOARD {
        inline static const QString ACCESS = QStringLiteral("bvauth.dashboard.access");
        inline static const QString CONFIGURE = QStringLiteral("bvauth.dashboard.configure");
        static const QSet<QString>& ALL_PERMISSIONS();
    };

    struct DEP {
        inline static const QString EDIT_PROFILES = QStringLiteral("bvauth.dep.edit_profiles");
        inline static const QString ASSIGN_PROFILES = QStringLiteral("bvauth.dep.assign_profiles");
        static const QSet<QString>& ALL_PERMISSIONS();
    };

    struct FILESETS {
        inline static const QString MODIFY = QStringLiteral("bvauth.filesets.modify");
        inline static const QString SHOW_FILESET_REPORT = QStringLiteral("bvauth.filesets.show_fileset_report");
        inline static const QString EXPORT_FILESET = QStringLiteral("bvauth.filesets.export_fileset");
        inline static const QString EXPORT_TEMPLATE = QStringLiteral("bvauth.filesets.export_template");
        inline static const QString MANAGE_VPP_CODES = QStringLiteral("bvauth.filesets.manage_vpp_codes");
        inline static const QString SET_PERMISSIONS = QStringLiteral("bvauth.filesets.set_permissions");
        static const QSet<QString>& ALL_PERMISSIONS();
    };

    struct FIRMWARE_PASSWORD_RECOVERY_LOCK {
        inline static const QString MANAGE_FIRMWARE_PASSWORD_RECOVERY_LOCK
            = QStringLiteral("bvauth.firmware_password_recovery_lock.manage_firmware_password_recovery_lock");
        static const QSet<QString>& ALL_PERMISSIONS();
    };

    struct FULL_DISK_ENCRYPTION {
        inline static const QString CONFIGURE = QStringLiteral("bvauth.full_disk_encryption.configure");
        inline static const QString READ_KEYS = QStringLiteral("bvauth.full_disk_encryption.read_keys");
        static const QSet<QString>& ALL_PERMISSIONS();
    };

    struct GENERAL {
        inline static const QString CHANGE_PREFERENCES = QStringLiteral("bvauth.general.change_preferences");
        static const QSet<QString>& ALL_PERMISSIONS();
    };

    struct PREFERENCES {
        inline static const QString CONFIGURE_CHROMEBOOKS_TOKEN
            = QStringLiteral("bvauth.preferences.configure_chromebooks_token");
        inline static const QString CONFIGURE_CLASSROOM_CERTIFICATES
            = QStringLiteral("bvauth.preferences.configure_classroom_certificates");
        inline static const QString CONFIGURE_DEP_ACCOUNTS
            = QStringLiteral("bvauth.preferences.configure_dep_accounts");
        inline static const QString CONFIGURE_EMM_DEFAULT_POLICY
            = QStringLiteral("bvauth.preferences.configure_emm_default_policy");
        inline static const QString CONFIGURE_EMM_ENTERPRISE
            = QStringLiteral("bvauth.preferences.configure_emm_enterprise");
        inline static const QString CONFIGURE_GOOGLE_FCM = QStringLiteral("bvauth.preferences.configure_google_fcm");
        inline static const QString CONFIGURE_SERVER_SETTINGS
            = QStringLiteral("bvauth.preferences.configure_server_settings");
        inline static const QString CONFIGURE_SIS_SETTINGS
            = QStringLiteral("bvauth.preferences.configure_sis_settings");
        inline static const QString CONFIGURE_USER_ENROLLMENT
            = QStringLiteral("bvauth.preferences.configure_user_enrollment");
        inline static const QString CONFIGURE_VPP_TOKENS = QStringLiteral("bvauth.preferences.configure_vpp_tokens");
        inline static const QString DOWNLOAD_DEP_CERTIFICATE
            = QStringLiteral("bvauth.preferences.download_dep_certificate");
        inline static const QString UPLOAD_MDM_CLIENT_PACKAGES
            = QStringLiteral("bvauth.preferences.upload_mdm_client_packages");
        inline static const QString UPLOAD_SERVER_CERTIFICATE
            = QStringLiteral("bvauth.preferences.upload_server_certificate");
        static const QSet<QString>& ALL_PERMISSIONS();
    };

    struct SERVER {
        inline static const QString UPDATE_MODEL = QStringLiteral("bvauth.server.update_model");
        inline static const QString REVERT_MODEL = QStringLiteral("bvauth.server.revert_model");
        inline static const QString AUDITING = QStringLiteral("bvauth.server.auditing");
        static const QSet<QString>& ALL_PERMISSIONS();
    };

    struct SOFTWARE_UPDATE {
        inline static const QString MANAGE = QStringLiteral("bvauth.software_update.manage");
        inline static const QString CONFIGURE_AUTOMATION
            = QStringLiteral("bvauth.software_update.configure_automation");
        static const QSet<QString>& ALL_PERMISSIONS();
    };

    struct TEAMVIEWER {
        inline static const QString ACCESS_TEAMVIEWER = QStringLiteral("bvauth.teamviewer.access_teamviewer");
        static const QSet<QString>& ALL_PERMISSIONS();
    };

    struct USERS {
        inline static const QString ADMINISTER = QStringLiteral("bvauth.users.administer");
        static const QSet<QString>& ALL_PERMISSIONS();
    };
};
