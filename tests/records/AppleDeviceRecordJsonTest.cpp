// The Apple-device and MDM records over objects as the inventory service sends them: read
// through the accessors, written back through the setters and serialised again, each value
// keeps what its field's type says, and the keys no field names stay.

#include "records/BVIActivationLockByPassCode.h"
#include "records/BVIAppleProfile.h"
#include "records/BVIBackgroundTask.h"
#include "records/BVIClient.h"
#include "records/BVICommands.h"
#include "records/BVIFileVault2Configuration.h"
#include "records/BVIIOSAccessibilitySettings.h"
#include "records/BVIIOSCarrier.h"
#include "records/BVIIOSClient.h"
#include "records/BVIIOSPasscode.h"
#include "records/BVIIOSProfilePasscode.h"
#include "records/BVIIOSProfileRestrictions.h"
#include "records/BVIIOSRestrictions.h"
#include "records/BVIIOSServiceSubscription.h"
#include "records/BVIIOSSoftwareUpdateSettings.h"
#include "records/BVIIOSUser.h"
#include "records/BVIMDMClient.h"
#include "records/BVIMDMUser.h"
#include "records/BVIMacOSClient.h"
#include "records/JsonObjectList.h"
#include "tests/records/RecordTestSupport.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using recordtest::expectedHash;
using recordtest::jsonObject;
using recordtest::serialised;

// A field read through its getter and written back through its setter. COPY_SET does it only
// for a field that holds a value, as a caller that keeps a JSON null does: the boolean,
// integer, map and record setters have no null form.
#define COPY(record, Key) (record).set##Key((record).get##Key())
#define COPY_SET(record, Key)                                                                      \
    do {                                                                                           \
        if ((record).has##Key())                                                                   \
            COPY(record, Key);                                                                     \
    } while (false)

TEST(AppleDeviceRecordJson, FileVaultConfiguration)
{
    BVIFileVault2Configuration configuration = BVIFileVault2Configuration::fromVariant(jsonObject(R"({
        "id": 4, "resource_uri": "/inv/api/v1/filevault2configuration/4/",
        "display_name": 2024, "description": null, "type": 2,
        "recovery_key_certificate": "MIIBkTCB+wIJAL", "institutional_bundle": ""})"));

    EXPECT_EQ(configuration.getDisplay_name(), QStringLiteral("2024"));
    EXPECT_FALSE(configuration.hasDescription());
    EXPECT_TRUE(configuration.getDescription().isNull());
    EXPECT_EQ(configuration.getType(), BVIFileVault2Configuration::EType::Personal_and_Institutional);
    EXPECT_TRUE(configuration.hasInstitutional_bundle());

    COPY(configuration, Display_name);
    COPY(configuration, Description);
    COPY(configuration, Type);
    COPY(configuration, Recovery_key_certificate);
    COPY(configuration, Institutional_bundle);
    EXPECT_EQ(serialised(configuration), jsonObject(R"({
        "id": 4, "resource_uri": "/inv/api/v1/filevault2configuration/4/",
        "display_name": "2024", "description": null, "type": 2,
        "recovery_key_certificate": "MIIBkTCB+wIJAL", "institutional_bundle": ""})"));
}

// A device as the service lists it: base and own fields, the five nested settings records
// (one of them not an object), an inherited record list with a non-object element, and keys
// that no field names.
const QByteArray kIOSClient = R"({
    "id": 31, "resource_uri": "/inv/api/v1/iosclient/31/", "enrollment_profile": {"name": "Staff"},
    "device_id": "0F3A-77", "device_name": "Anna's iPad", "state": 0, "cpu_count": null,
    "apple_profiles": [{"payload_identifier": "com.example.wifi", "payload_display_name": "Wi-Fi"}, "lost",
                       {"payload_identifier": "com.example.vpn", "payload_display_name": "VPN"}],
    "product": "iPad13,1", "model": null, "product_name": 42, "is_supervised": true, "is_multi_user": null,
    "last_cloud_backup_date": "2024-05-01T08:15:30Z", "last_wallpaper_change_date": "yesterday",
    "wallpaper_checksums": ["a1f0", 7, null], "managed_apple_id_default_domains": "example.org",
    "quota_size": "1024", "temporary_session_timeout": 90.0,
    "restrictions": {"allow_camera": false, "allow_itunes": 1, "allow_news": null, "rating_apps": 1000,
                     "safari_accept_cookies": 2, "mdm_only": true},
    "passcode": {"min_length": 6, "allow_simple": null, "max_inactivity": 5.0},
    "carrier": {"imei": 356938035643809, "current_mcc": "262", "is_roaming": false, "phone_number": null,
                "cellular_technology": 2},
    "accessibility_settings": "unavailable",
    "software_update_settings": {"recommendation_cadence": 1}
})";

TEST(AppleDeviceRecordJson, MobileDeviceClientWithItsSettings)
{
    BVIIOSClient client = BVIIOSClient::fromVariant(jsonObject(kIOSClient));

    EXPECT_EQ(client.getDevice_id(), QStringLiteral("0F3A-77"));
    EXPECT_EQ(client.getProduct_name(), QStringLiteral("42"));
    EXPECT_FALSE(client.hasModel());
    EXPECT_FALSE(client.hasIs_multi_user());
    EXPECT_EQ(client.getQuota_size(), 1024);
    EXPECT_EQ(client.getTemporary_session_timeout(), 90);
    EXPECT_EQ(client.getLast_cloud_backup_date(), QDateTime(QDate(2024, 5, 1), QTime(8, 15, 30), QTimeZone::utc()));
    // Not ISO 8601: present, but no date-time.
    EXPECT_TRUE(client.hasLast_wallpaper_change_date());
    EXPECT_TRUE(client.getLast_wallpaper_change_date().isNull());
    EXPECT_EQ(client.getWallpaper_checksums().size(), 3);
    EXPECT_TRUE(client.getManaged_apple_id_default_domains().isEmpty());
    const JsonObjectList<BVIAppleProfile> profiles = client.getApple_profiles();
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_TRUE(profiles[1].isEmpty());
    EXPECT_EQ(profiles[2].getPayload_display_name(), QStringLiteral("VPN"));
    EXPECT_FALSE(client.getRestrictions().getAllow_camera());
    EXPECT_TRUE(client.getRestrictions().hasAllow_camera());
    EXPECT_TRUE(client.getRestrictions().getAllow_itunes());
    EXPECT_EQ(client.getPasscode().getMax_inactivity(), 5);
    EXPECT_EQ(client.getCarrier().getImei(), QStringLiteral("356938035643809"));
    EXPECT_TRUE(client.getAccessibility_settings().isEmpty());
    EXPECT_EQ(client.getSoftware_update_settings().getRecommendation_cadence(),
              BVIIOSSoftwareUpdateSettings::ERecommendation_cadence::Minor);

    COPY(client, Device_id);
    COPY(client, Device_name);
    COPY(client, State);
    COPY_SET(client, Cpu_count);
    COPY(client, Apple_profiles);
    COPY(client, Product);
    COPY(client, Model);
    COPY(client, Product_name);
    COPY_SET(client, Is_supervised);
    COPY_SET(client, Is_multi_user);
    COPY(client, Last_cloud_backup_date);
    COPY(client, Last_wallpaper_change_date);
    COPY(client, Wallpaper_checksums);
    COPY(client, Managed_apple_id_default_domains);
    COPY_SET(client, Quota_size);
    COPY_SET(client, Temporary_session_timeout);

    BVIIOSRestrictions restrictions = client.getRestrictions();
    COPY_SET(restrictions, Allow_camera);
    COPY_SET(restrictions, Allow_itunes);
    COPY_SET(restrictions, Allow_news);
    COPY_SET(restrictions, Rating_apps);
    COPY_SET(restrictions, Safari_accept_cookies);
    client.setRestrictions(restrictions);
    BVIIOSPasscode passcode = client.getPasscode();
    COPY_SET(passcode, Min_length);
    COPY_SET(passcode, Allow_simple);
    COPY_SET(passcode, Max_inactivity);
    client.setPasscode(passcode);
    BVIIOSCarrier carrier = client.getCarrier();
    COPY(carrier, Imei);
    COPY(carrier, Current_mcc);
    COPY_SET(carrier, Is_roaming);
    COPY(carrier, Phone_number);
    COPY_SET(carrier, Cellular_technology);
    client.setCarrier(carrier);
    BVIIOSAccessibilitySettings accessibility = client.getAccessibility_settings();
    COPY_SET(accessibility, Zoom_enabled);
    client.setAccessibility_settings(accessibility);
    BVIIOSSoftwareUpdateSettings updates = client.getSoftware_update_settings();
    COPY(updates, Recommendation_cadence);
    client.setSoftware_update_settings(updates);

    EXPECT_EQ(serialised(client), jsonObject(R"({
        "id": 31, "resource_uri": "/inv/api/v1/iosclient/31/", "enrollment_profile": {"name": "Staff"},
        "device_id": "0F3A-77", "device_name": "Anna's iPad", "state": 0, "cpu_count": null,
        "apple_profiles": [{"payload_identifier": "com.example.wifi", "payload_display_name": "Wi-Fi"}, {},
                           {"payload_identifier": "com.example.vpn", "payload_display_name": "VPN"}],
        "product": "iPad13,1", "model": null, "product_name": "42", "is_supervised": true, "is_multi_user": null,
        "last_cloud_backup_date": "2024-05-01T08:15:30Z", "last_wallpaper_change_date": null,
        "wallpaper_checksums": ["a1f0", 7, null], "managed_apple_id_default_domains": [],
        "quota_size": 1024, "temporary_session_timeout": 90,
        "restrictions": {"allow_camera": false, "allow_itunes": true, "allow_news": null, "rating_apps": 1000,
                         "safari_accept_cookies": 2, "mdm_only": true},
        "passcode": {"min_length": 6, "allow_simple": null, "max_inactivity": 5},
        "carrier": {"imei": "356938035643809", "current_mcc": "262", "is_roaming": false, "phone_number": null,
                    "cellular_technology": 2},
        "accessibility_settings": {},
        "software_update_settings": {"recommendation_cadence": 1}
    })"));
}

TEST(AppleDeviceRecordJson, ProfilePasscodeAndRestrictions)
{
    const QByteArray profile = R"({"payload_identifier": "com.example.passcode", "payload_display_name": "Passcode",
                                   "unique_hash": "2-0123456789abcdef0123456789abcdef"})";
    BVIIOSProfilePasscode passcode = BVIIOSProfilePasscode::fromVariant(jsonObject(R"({
        "id": 12, "allow_simple": true, "max_failed_attempts": null, "min_length": "8", "require_alphanumeric": 0,
        "iosclient": {"device_id": "0F3A-77", "product": "iPad13,1"}, "profile": )" + profile + "}"));

    EXPECT_EQ(passcode.getMin_length(), 8);
    EXPECT_FALSE(passcode.getRequire_alphanumeric());
    EXPECT_EQ(passcode.getIosclient().getProduct(), QStringLiteral("iPad13,1"));
    EXPECT_EQ(passcode.getIosclient().getDevice_id(), QStringLiteral("0F3A-77"));
    EXPECT_EQ(passcode.getProfile().getPayload_display_name(), QStringLiteral("Passcode"));

    COPY_SET(passcode, Allow_simple);
    COPY_SET(passcode, Max_failed_attempts);
    COPY_SET(passcode, Min_length);
    COPY_SET(passcode, Require_alphanumeric);
    COPY(passcode, Iosclient);
    // The profile's hash is the service's, kept as it came.
    COPY(passcode, Profile);
    EXPECT_EQ(serialised(passcode), jsonObject(R"({
        "id": 12, "allow_simple": true, "max_failed_attempts": null, "min_length": 8, "require_alphanumeric": false,
        "iosclient": {"device_id": "0F3A-77", "product": "iPad13,1"}, "profile": )" + profile + "}"));

    BVIIOSProfileRestrictions restrictions = BVIIOSProfileRestrictions::fromVariant(jsonObject(R"({
        "allow_camera": null, "rating_movies": 300, "safari_allow_popups": "true", "iosclient": [1, 2],
        "profile": null, "scope": "user"})"));
    EXPECT_TRUE(restrictions.getSafari_allow_popups());
    EXPECT_TRUE(restrictions.getIosclient().isEmpty());
    EXPECT_TRUE(restrictions.getProfile().isEmpty());
    COPY_SET(restrictions, Allow_camera);
    COPY_SET(restrictions, Rating_movies);
    COPY_SET(restrictions, Safari_allow_popups);
    COPY(restrictions, Iosclient);
    EXPECT_EQ(serialised(restrictions), jsonObject(R"({
        "allow_camera": null, "rating_movies": 300, "safari_allow_popups": true, "iosclient": {},
        "profile": null, "scope": "user"})"));
}

TEST(AppleDeviceRecordJson, ServiceSubscriptionAndDeviceUser)
{
    BVIIOSServiceSubscription subscription = BVIIOSServiceSubscription::fromVariant(jsonObject(R"({
        "iosclient": {"device_id": "0F3A-77"}, "slot": 1, "label": null, "labelid": "CTSubscriptionSlotOne",
        "is_data_preferred": true, "is_roaming": null, "phone_number": "+49 30 1234567", "esim": true})"));
    EXPECT_EQ(subscription.getSlot(), QStringLiteral("1"));
    EXPECT_EQ(subscription.getIosclient().getDevice_id(), QStringLiteral("0F3A-77"));
    COPY(subscription, Iosclient);
    COPY(subscription, Slot);
    COPY(subscription, Label);
    COPY(subscription, Labelid);
    COPY_SET(subscription, Is_data_preferred);
    COPY_SET(subscription, Is_roaming);
    COPY(subscription, Phone_number);
    EXPECT_EQ(serialised(subscription), jsonObject(R"({
        "iosclient": {"device_id": "0F3A-77"}, "slot": "1", "label": null, "labelid": "CTSubscriptionSlotOne",
        "is_data_preferred": true, "is_roaming": null, "phone_number": "+49 30 1234567", "esim": true})"));

    // The service's hash of the user: "|", the device map's (empty) text, "|", the name.
    const QByteArray hash = expectedHash("||anna");
    BVIIOSUser user = BVIIOSUser::fromVariant(jsonObject(R"({
        "iosclient": {"device_id": "0F3A-77"}, "user_name": "anna", "is_logged_in": null,
        "has_data_to_sync": 1, "data_quota": 1073741824, "data_used": "52", "unique_hash": ")" + hash + R"("})"));
    EXPECT_TRUE(user.getHas_data_to_sync());
    EXPECT_EQ(user.getData_used(), 52);
    COPY(user, Iosclient);
    COPY(user, User_name);
    COPY_SET(user, Is_logged_in);
    COPY_SET(user, Has_data_to_sync);
    COPY_SET(user, Data_quota);
    COPY_SET(user, Data_used);
    EXPECT_EQ(serialised(user), jsonObject(R"({
        "iosclient": {"device_id": "0F3A-77"}, "user_name": "anna", "is_logged_in": null,
        "has_data_to_sync": true, "data_quota": 1073741824, "data_used": 52, "unique_hash": ")" + hash + R"("})"));
}

// A command as the MDM service lists it, with its user, the user's MDM client and that
// client's device nested in it.
const QByteArray kCommand = R"({
    "id": 901, "command_uuid": "5E1D-42", "request_type": "DeviceInformation", "status": 3,
    "creation_date": "2024-05-01T10:00:00Z", "response_date": null, "error_msg": null,
    "app_link_id": null, "media_id": 0, "vpp_organization_id": "77",
    "settings_items": {"items": [1, 2]}, "post_response_data": "none", "queued_by": "admin",
    "user": {
        "push_magic": "pm-secret-1", "token": "dG9rZW4=", "unlock_token": null, "userID": 501,
        "long_name": "Anna", "last_network_login": "2024-04-30T07:00:00Z", "ddm_declaration_items": null,
        "mdm_client": {
            "udid": "00008030-001A", "manifest": null, "bootstrap_token": "bt-secret-2",
            "awaiting_initial_command": 0, "needs_renaming_from_dep": "1",
            "shared_device_configuration": {"quota": 5}, "is_apps_self_heal_postponed": false,
            "last_inventory_scheduled": "2024-05-01T10:00:00Z", "topic": "com.apple.mgmt",
            "client": {"device_id": "C02X", "device_name": "Studio"}
        }
    }
})";

TEST(AppleDeviceRecordJson, CommandWithItsUserAndClient)
{
    BVICommands command = BVICommands::fromVariant(jsonObject(kCommand));
    BVIMDMUser user = command.getUser();
    BVIMDMClient mdmClient = user.getMdm_client();

    EXPECT_EQ(command.getStatus(), BVICommands::EStatus::CommandFormatError);
    EXPECT_EQ(command.getCreation_date(), QDateTime(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc()));
    EXPECT_TRUE(command.hasMedia_id());
    EXPECT_EQ(command.getVpp_organization_id(), 77);
    EXPECT_TRUE(command.getPost_response_data().isEmpty());
    EXPECT_EQ(user.getUserID(), QStringLiteral("501"));
    EXPECT_EQ(mdmClient.getNeeds_renaming_from_dep(), BVIMDMClient::ENeeds_renaming_from_dep::new_device);
    EXPECT_FALSE(mdmClient.getAwaiting_initial_command());
    EXPECT_EQ(mdmClient.getClient().getDevice_name(), QStringLiteral("Studio"));
    EXPECT_EQ(command.getUser().getMdm_client().fieldMap(),
              jsonObject(kCommand).value(QStringLiteral("user")).toMap().value(QStringLiteral("mdm_client")).toMap());

    BVIClient device = mdmClient.getClient();
    COPY(device, Device_id);
    COPY(device, Device_name);
    mdmClient.setClient(device);
    COPY(mdmClient, Udid);
    COPY(mdmClient, Manifest);
    COPY(mdmClient, Bootstrap_token);
    COPY_SET(mdmClient, Awaiting_initial_command);
    COPY(mdmClient, Needs_renaming_from_dep);
    COPY_SET(mdmClient, Shared_device_configuration);
    COPY(mdmClient, Is_apps_self_heal_postponed);
    COPY(mdmClient, Last_inventory_scheduled);
    user.setMdm_client(mdmClient);
    COPY(user, Push_magic);
    COPY(user, Token);
    COPY(user, Unlock_token);
    COPY(user, UserID);
    COPY(user, Long_name);
    COPY(user, Last_network_login);
    COPY_SET(user, Ddm_declaration_items);
    command.setUser(user);
    COPY(command, Command_uuid);
    COPY(command, Request_type);
    COPY(command, Status);
    COPY(command, Creation_date);
    COPY(command, Response_date);
    COPY(command, Error_msg);
    COPY_SET(command, App_link_id);
    COPY_SET(command, Media_id);
    COPY_SET(command, Vpp_organization_id);
    COPY_SET(command, Settings_items);
    COPY_SET(command, Post_response_data);

    EXPECT_EQ(serialised(command), jsonObject(R"({
        "id": 901, "command_uuid": "5E1D-42", "request_type": "DeviceInformation", "status": 3,
        "creation_date": "2024-05-01T10:00:00Z", "response_date": null, "error_msg": null,
        "app_link_id": null, "media_id": 0, "vpp_organization_id": 77,
        "settings_items": {"items": [1, 2]}, "post_response_data": {}, "queued_by": "admin",
        "user": {
            "push_magic": "pm-secret-1", "token": "dG9rZW4=", "unlock_token": null, "userID": "501",
            "long_name": "Anna", "last_network_login": "2024-04-30T07:00:00Z", "ddm_declaration_items": null,
            "mdm_client": {
                "udid": "00008030-001A", "manifest": null, "bootstrap_token": "bt-secret-2",
                "awaiting_initial_command": false, "needs_renaming_from_dep": 1,
                "shared_device_configuration": {"quota": 5}, "is_apps_self_heal_postponed": false,
                "last_inventory_scheduled": "2024-05-01T10:00:00Z", "topic": "com.apple.mgmt",
                "client": {"device_id": "C02X", "device_name": "Studio"}
            }
        }
    })"));
}

TEST(AppleDeviceRecordJson, ActivationLockBypassCode)
{
    BVIActivationLockByPassCode code = BVIActivationLockByPassCode::fromVariant(jsonObject(R"({
        "device": null, "udid": 12345, "serial_number": "F9FZ", "imei2": null,
        "code": "ABCD-EFGH", "mdm_code": "m-123", "escrow_key": "ek-456", "status": 5, "activation_lock_setting": 3,
        "last_update": "2024-05-01T10:00:00.500Z", "retrieved_by": "dep"})"));

    EXPECT_FALSE(code.hasDevice());
    EXPECT_TRUE(code.getDevice().isEmpty());
    EXPECT_EQ(code.getUdid(), QStringLiteral("12345"));
    EXPECT_EQ(code.getStatus(), BVIActivationLockByPassCode::EStatus::MDM_Code_and_Empty_iCloud_Code);
    EXPECT_EQ(code.getActivation_lock_setting(), BVIActivationLockByPassCode::EActivation_lock_setting::Allowed_via_iCloud);

    COPY_SET(code, Device);
    COPY(code, Udid);
    COPY(code, Serial_number);
    COPY(code, Imei2);
    COPY(code, Code);
    COPY(code, Mdm_code);
    COPY(code, Escrow_key);
    COPY(code, Status);
    COPY(code, Activation_lock_setting);
    COPY(code, Last_update);
    // The milliseconds go: date-times are kept to the second.
    EXPECT_EQ(serialised(code), jsonObject(R"({
        "device": null, "udid": "12345", "serial_number": "F9FZ", "imei2": null,
        "code": "ABCD-EFGH", "mdm_code": "m-123", "escrow_key": "ek-456", "status": 5, "activation_lock_setting": 3,
        "last_update": "2024-05-01T10:00:00Z", "retrieved_by": "dep"})"));

    code.setDevice(BVIClient());
    EXPECT_TRUE(code.hasDevice());
}

TEST(AppleDeviceRecordJson, BackgroundTaskOfAMac)
{
    BVIBackgroundTask task = BVIBackgroundTask::fromVariant(jsonObject(R"({
        "device": {"device_id": "C02X", "su_via_mdm": true, "mdm_enrollment_state": 3},
        "identifier": "com.example.agent", "path": "/Library/LaunchAgents/com.example.agent.plist",
        "code_signature": null, "uid": 501, "state": 2, "type": 4, "launchd_label": "com.example.agent",
        "launchd_program_arguments": "--run --quiet", "team_id": "ABCDE12345"})"));

    EXPECT_EQ(task.getDevice().getMdm_enrollment_state(), BVIMacOSClient::EMdm_enrollment_state::Fully_enrolled);
    EXPECT_TRUE(task.getDevice().getSu_via_mdm());
    EXPECT_EQ(task.getUid(), QStringLiteral("501"));
    EXPECT_TRUE(task.getCode_signature().isNull());
    EXPECT_EQ(task.getState(), BVIBackgroundTask::EState::requires_approval);
    EXPECT_EQ(task.getType(), BVIBackgroundTask::EType::user_item);

    COPY(task, Device);
    COPY(task, Identifier);
    COPY(task, Path);
    COPY(task, Code_signature);
    COPY(task, Uid);
    COPY(task, State);
    COPY(task, Type);
    COPY(task, Launchd_label);
    COPY(task, Launchd_program_arguments);
    // No text of the task has a null form: a JSON null comes back as an empty text.
    EXPECT_EQ(serialised(task), jsonObject(R"({
        "device": {"device_id": "C02X", "su_via_mdm": true, "mdm_enrollment_state": 3},
        "identifier": "com.example.agent", "path": "/Library/LaunchAgents/com.example.agent.plist",
        "code_signature": "", "uid": "501", "state": 2, "type": 4, "launchd_label": "com.example.agent",
        "launchd_program_arguments": "--run --quiet", "team_id": "ABCDE12345"})"));
}

} // namespace
