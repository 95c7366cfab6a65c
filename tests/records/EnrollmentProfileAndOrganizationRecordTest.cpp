// The automated-enrollment profile and the volume-purchase organisation records: their whole
// field tables, their enums, the null forms and the service token kept out of the log.

#include "core/foundation/DLog.h"
#include "records/BVIDEPProfile.h"
#include "records/BVIOrganization.h"
#include "records/BVIUser.h"
#include "records/JsonObjectList.h"
#include "records/RecordLogText.h"
#include "tests/records/RecordTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

using recordtest::checkStoredEnum;
using recordtest::jsonObject;

QSet<QString> keysOf(const BVIBaseClass& record)
{
    const QStringList keys = record.fieldMap().keys();
    return QSet<QString>(keys.cbegin(), keys.cend());
}

QSet<QString> keySet(std::initializer_list<const char*> keys)
{
    QSet<QString> set;
    for (const char* key : keys)
        set.insert(QString::fromLatin1(key));
    return set;
}

TEST(DEPProfileRecord, EveryFieldHasItsKey)
{
    using P = BVIDEPProfile;
    P profile;
    profile.setProfile_name(QStringLiteral("Staff"));
    profile.setUrl(QStringLiteral("https://mdm.example.com/enroll"));
    profile.setAllow_pairing(true);
    profile.setIs_supervised(true);
    profile.setIs_mandatory(false);
    profile.setIs_mdm_removable(false);
    profile.setSupport_phone_number(QStringLiteral("+1 555 0100"));
    profile.setSupport_email_address(QStringLiteral("it@example.com"));
    profile.setOrg_magic(QStringLiteral("magic"));
    profile.setAnchor_certs(QStringLiteral("MIIB"));
    profile.setSupervising_host_certs(QStringLiteral("MIIC"));
    profile.setSkip_setup_items(QStringLiteral("Siri"));
    profile.setDepartment(QStringLiteral("IT"));
    profile.setAwait_device_configured(true);
    profile.setAccount_setup_info({ { QStringLiteral("primary_account_user_name"), QStringLiteral("x") } });
    profile.setIs_multi_user(false);
    profile.setAuto_advance_setup(true);
    profile.setActivation_lock(P::EActivation_lock::ADE);
    profile.setAllow_activation_lock_if_bypass_code_is_available(true);
    profile.setActivation_lock_lost_message(QStringLiteral("Lost"));
    profile.setNaming_prefix(QStringLiteral("MAC-"));
    profile.setNaming_use_serial(true);
    profile.setNaming_use_auth(false);
    profile.setNaming_template(QStringLiteral("{serial}"));
    profile.setNaming_policy_new_devices(P::ENaming_policy_new_devices::use_template);
    profile.setNaming_policy_existing_devices_same_auth_username(
        P::ENaming_policy_existing_devices_same_auth_username::use_client_name);
    profile.setNaming_policy_existing_devices_new_auth_username(
        P::ENaming_policy_existing_devices_new_auth_username::use_template);
    profile.setMaximum_resident_users(4);
    profile.setLanguage(QStringLiteral("en"));
    profile.setRegion(QStringLiteral("US"));
    profile.setAuto_assign(true);
    profile.setCustom_enrollment(false);
    profile.setMinimum_macos_version(QStringLiteral("14.0"));
    profile.setMinimum_ios_version(QStringLiteral("17.0"));
    profile.setMinimum_visionos_version(QStringLiteral("1.0"));
    profile.setRequired_macos_beta_program(QStringLiteral("b1"));
    profile.setRequired_ios_beta_program(QStringLiteral("b2"));
    profile.setRequired_visionos_beta_program(QStringLiteral("b3"));
    profile.setSetup_requires_approval(true);
    profile.setRequired_macos_build(QStringLiteral("23A344"));
    profile.setRequired_ios_build(QStringLiteral("21A329"));
    profile.setRequired_visionos_build(QStringLiteral("21N305"));
    profile.setDo_not_use_profile_from_backup(true);
    profile.setProfile_uuid(QStringLiteral("uuid-1"));

    EXPECT_EQ(profile.size(), 44);
    EXPECT_EQ(keysOf(profile),
              keySet({ "profile_name", "url", "allow_pairing", "is_supervised", "is_mandatory", "is_mdm_removable",
                       "support_phone_number", "support_email_address", "org_magic", "anchor_certs",
                       "supervising_host_certs", "skip_setup_items", "department", "await_device_configured",
                       "account_setup_info", "is_multi_user", "auto_advance_setup", "activation_lock",
                       "allow_activation_lock_if_bypass_code_is_available", "activation_lock_lost_message",
                       "naming_prefix", "naming_use_serial", "naming_use_auth", "naming_template",
                       "naming_policy_new_devices", "naming_policy_existing_devices_same_auth_username",
                       "naming_policy_existing_devices_new_auth_username", "maximum_resident_users", "language",
                       "region", "auto_assign", "custom_enrollment", "minimum_macos_version", "minimum_ios_version",
                       "minimum_visionos_version", "required_macos_beta_program", "required_ios_beta_program",
                       "required_visionos_beta_program", "setup_requires_approval", "required_macos_build",
                       "required_ios_build", "required_visionos_build", "do_not_use_profile_from_backup",
                       "profile_uuid" }));
    EXPECT_EQ(profile.value(QStringLiteral("activation_lock")), QVariant(qlonglong(2)));
    EXPECT_EQ(profile.value(QStringLiteral("naming_policy_new_devices")), QVariant(qlonglong(1)));
    EXPECT_EQ(profile.value(QStringLiteral("naming_policy_existing_devices_same_auth_username")), QVariant(qlonglong(1)));
    EXPECT_EQ(profile.value(QStringLiteral("naming_policy_existing_devices_new_auth_username")), QVariant(qlonglong(2)));
    EXPECT_EQ(BVIDEPProfile::componentName(), QStringLiteral("DEPProfile"));

    // The has-accessors exist exactly for the nullable fields; a written profile reads back.
    const BVIDEPProfile back = BVIDEPProfile::fromVariant(
        jsonObject(QJsonDocument::fromVariant(QVariant(profile.fieldMap())).toJson()));
    EXPECT_EQ(back, profile);
    EXPECT_TRUE(back.hasAccount_setup_info());
    EXPECT_TRUE(back.hasRequired_visionos_build());
    EXPECT_EQ(back.getMaximum_resident_users(), 4);
    EXPECT_EQ(back.getActivation_lock(), P::EActivation_lock::ADE);
    EXPECT_EQ(back.getSkip_setup_items(), QStringLiteral("Siri"));

    // Profiles whose 44 fields agree but whose id differs are unequal.
    QVariantMap withId = profile.fieldMap();
    withId.insert(QStringLiteral("id"), 1);
    EXPECT_NE(BVIDEPProfile::fromVariant(withId), profile);
}

TEST(DEPProfileRecord, EnumsFollowTheirTables)
{
    using P = BVIDEPProfile;
    const QVariant absent;
    checkStoredEnum<P, P::EActivation_lock>(
        QStringLiteral("activation_lock"), &P::getActivation_lock, &P::textFromEnumActivation_lock,
        { { 2, 0, "ADE" }, { 0, 1, "Disabled" }, { 1, 2, "iCloud" }, { 3, 3, nullptr }, { -1, 3, nullptr },
          { 5, 3, nullptr }, { QStringLiteral("2"), 0, "ADE" }, { QStringLiteral("on"), 1, "Disabled" },
          { absent, 1, "Disabled" } });
    checkStoredEnum<P, P::ENaming_policy_new_devices>(
        QStringLiteral("naming_policy_new_devices"), &P::getNaming_policy_new_devices,
        &P::textFromEnumNaming_policy_new_devices,
        { { 0, 0, "not rename" }, { 1, 1, "use template" }, { 2, 2, nullptr }, { -1, 2, nullptr },
          { absent, 0, "not rename" } });
    checkStoredEnum<P, P::ENaming_policy_existing_devices_same_auth_username>(
        QStringLiteral("naming_policy_existing_devices_same_auth_username"),
        &P::getNaming_policy_existing_devices_same_auth_username,
        &P::textFromEnumNaming_policy_existing_devices_same_auth_username,
        { { 0, 0, "not rename" }, { 1, 1, "use client name" }, { 2, 2, "use template" }, { 3, 3, nullptr },
          { -1, 3, nullptr }, { absent, 0, "not rename" } });
    checkStoredEnum<P, P::ENaming_policy_existing_devices_new_auth_username>(
        QStringLiteral("naming_policy_existing_devices_new_auth_username"),
        &P::getNaming_policy_existing_devices_new_auth_username,
        &P::textFromEnumNaming_policy_existing_devices_new_auth_username,
        { { 0, 0, "not rename" }, { 1, 1, "use client name" }, { 2, 2, "use template" }, { 3, 3, nullptr },
          { -1, 3, nullptr }, { absent, 0, "not rename" } });

    // An unknown server value does not survive a read and a write: 5 reads as the count, which
    // stores 0.
    P profile = P::fromVariant(jsonObject(R"({"activation_lock": 5})"));
    profile.setActivation_lock(profile.getActivation_lock());
    EXPECT_EQ(profile.value(QStringLiteral("activation_lock")), QVariant(qlonglong(0)));
    EXPECT_EQ(profile.getActivation_lock(), P::EActivation_lock::Disabled);
    EXPECT_EQ(P::convertToValueActivation_lock(static_cast<P::EActivation_lock>(3)), 0);
    EXPECT_EQ(P::textFromEnumActivation_lock(static_cast<P::EActivation_lock>(200)), nullptr);
    EXPECT_EQ(P::convertToValueNaming_policy_new_devices(static_cast<P::ENaming_policy_new_devices>(2)), 0);
    EXPECT_EQ(P::convertToValueNaming_policy_existing_devices_same_auth_username(
                  P::ENaming_policy_existing_devices_same_auth_username::use_template),
              2);
}

TEST(DEPProfileRecord, NullFormsAndAbsentValues)
{
    BVIDEPProfile profile;
    EXPECT_FALSE(profile.hasAccount_setup_info());
    EXPECT_TRUE(profile.getAccount_setup_info().isEmpty());
    EXPECT_FALSE(profile.hasAnchor_certs());
    EXPECT_TRUE(profile.getProfile_name().isNull());

    profile.setNaming_prefix(QString());
    EXPECT_TRUE(profile.contains(QStringLiteral("naming_prefix")));
    EXPECT_FALSE(profile.hasNaming_prefix());
    profile.setNaming_prefix(QStringLiteral(""));
    EXPECT_TRUE(profile.hasNaming_prefix());

    // Null "no": a null text is stored as a text.
    profile.setProfile_name(QString());
    EXPECT_EQ(profile.value(QStringLiteral("profile_name")).typeId(), QMetaType::QString);

    const BVIDEPProfile read = BVIDEPProfile::fromVariant(
        jsonObject(R"({"account_setup_info": {"a": 1}, "naming_template": null})"));
    EXPECT_EQ(read.getAccount_setup_info(), QVariantMap({ { QStringLiteral("a"), 1 } }));
    EXPECT_TRUE(read.contains(QStringLiteral("naming_template")));
    EXPECT_FALSE(read.hasNaming_template());
}

TEST(OrganizationRecord, EveryFieldHasItsKey)
{
    BVIUser admin;
    admin.setUsername(QStringLiteral("alice"));
    const QDateTime synced(QDate(2024, 3, 1), QTime(9, 0, 0), Qt::UTC);

    BVIOrganization organization;
    organization.set_token(QStringLiteral("service-token"));
    organization.setName(QStringLiteral("Example Ltd"));
    organization.setExpiration_date(synced.addYears(1));
    organization.setSince_modified_token_for_users(QStringLiteral("u1"));
    organization.setSince_version_id_for_users(QStringLiteral("v1"));
    organization.setLast_sync_date_for_users(synced);
    organization.setSince_modified_token_for_licenses(QStringLiteral("l1"));
    organization.setLast_sync_date_for_licenses(synced);
    organization.setLast_sync_date_for_assets(synced);
    organization.setToken_name(QStringLiteral("Main"));
    organization.setDepartment(QStringLiteral("IT"));
    organization.setOwner_name(QStringLiteral("Owner"));
    organization.setOwner_email(QStringLiteral("owner@example.com"));
    organization.setAuto_create_fileset_group(12);
    organization.setLocale(QStringLiteral("en_US"));
    organization.setOrganization_id_hash(QStringLiteral("hash"));
    organization.setUnique_identifier(QStringLiteral("uid"));
    organization.setLocation_name(QStringLiteral("HQ"));
    organization.setBrevane_admins({ admin });

    EXPECT_EQ(organization.size(), 19);
    EXPECT_EQ(keysOf(organization),
              keySet({ "_token", "name", "expiration_date", "since_modified_token_for_users",
                       "since_version_id_for_users", "last_sync_date_for_users", "since_modified_token_for_licenses",
                       "last_sync_date_for_licenses", "last_sync_date_for_assets", "token_name", "department",
                       "owner_name", "owner_email", "auto_create_fileset_group", "locale", "organization_id_hash",
                       "unique_identifier", "location_name", "brevane_admins" }));
    EXPECT_EQ(organization.value(QStringLiteral("last_sync_date_for_users")), QVariant(QStringLiteral("2024-03-01T09:00:00Z")));
    EXPECT_EQ(BVIOrganization::componentName(), QStringLiteral("Organization"));
    EXPECT_EQ(organization.get_token(), QStringLiteral("service-token"));
    EXPECT_EQ(organization.getLast_sync_date_for_assets(), synced);
}

TEST(OrganizationRecord, AdministratorsNullFormsAndZero)
{
    const BVIOrganization organization = BVIOrganization::fromVariant(jsonObject(R"({
        "name": "Example Ltd", "department": null, "auto_create_fileset_group": 0,
        "brevane_admins": [{"username": "alice", "user_type": 1}, "not an administrator", {"username": "bob"}]})"));
    const JsonObjectList<BVIUser> admins = organization.getBrevane_admins();
    ASSERT_EQ(admins.size(), 3u);
    EXPECT_EQ(admins[0].getUsername(), QStringLiteral("alice"));
    EXPECT_EQ(admins[0].getUser_type(), BVIUser::EUser_type::Brevane_Administrator);
    EXPECT_TRUE(admins[1].isEmpty());
    EXPECT_EQ(admins[2].getUsername(), QStringLiteral("bob"));
    EXPECT_TRUE(organization.contains(QStringLiteral("department")));
    EXPECT_FALSE(organization.hasDepartment());
    EXPECT_TRUE(organization.hasAuto_create_fileset_group());
    EXPECT_EQ(organization.getAuto_create_fileset_group(), 0);

    BVIOrganization empty;
    EXPECT_TRUE(empty.getBrevane_admins().empty());
    EXPECT_TRUE(empty.getName().isNull());
    EXPECT_FALSE(empty.hasLast_sync_date_for_users());
    empty.setName(QString());
    EXPECT_EQ(empty.value(QStringLiteral("name")).typeId(), QMetaType::QString);
    empty.setDepartment(QString());
    EXPECT_FALSE(empty.hasDepartment());
    // Null "no": a null date-time stores an empty text; Null "yes" the null variant.
    empty.setExpiration_date(QDateTime());
    EXPECT_EQ(empty.value(QStringLiteral("expiration_date")), QVariant(QString("")));
    empty.setLast_sync_date_for_users(QDateTime());
    EXPECT_TRUE(empty.contains(QStringLiteral("last_sync_date_for_users")));
    EXPECT_FALSE(empty.hasLast_sync_date_for_users());
    empty.setAuto_create_fileset_group(0);
    EXPECT_TRUE(empty.hasAuto_create_fileset_group());
    empty.setBrevane_admins({});
    EXPECT_EQ(empty.value(QStringLiteral("brevane_admins")), QVariant(QVariantList()));
}

TEST(OrganizationRecord, TokensStayOutOfTheLog)
{
    bvtest::LogCapture log { TRACE };
    BVIUser admin;
    admin.setUsername(QStringLiteral("alice"));
    admin.setPassword(QStringLiteral("s3cret-password"));
    BVIOrganization organization;
    organization.setName(QStringLiteral("Example Ltd"));
    organization.set_token(QStringLiteral("s3cret-service-token"));
    organization.insert(QStringLiteral("token"), QStringLiteral("s3cret-vpp-token"));
    organization.setBrevane_admins({ admin });

    DLOG(TRACE, "Organization %1", organization);

    const QString text = QString::fromUtf8(log.text());
    EXPECT_FALSE(text.contains(QLatin1String("s3cret"))) << text.toStdString();
    for (const char* shownPart : { "[name]: Example Ltd", "[_token]: <redacted>", "[token]: <redacted>",
                                   "[username]: alice" })
        EXPECT_TRUE(text.contains(QLatin1String(shownPart))) << shownPart;
}

} // namespace
