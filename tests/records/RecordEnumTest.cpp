// The enum rule: enumerators in table order, server values in any order, the count for what
// the table lacks.

#include "records/BVIApplication.h"
#include "records/BVIClient.h"
#include "records/BVIContentCachingInfo.h"
#include "records/BVICustomFieldDefinition.h"
#include "records/BVIFileset.h"
#include "records/BVIIOSSecurity.h"
#include "records/BVINetworkAddress.h"
#include "records/BVIOperatingSystem.h"
#include "records/BVIPolicy.h"
#include "records/BVIReportDefinition.h"
#include "records/BVIUpdate.h"
#include "records/BVIUserLogin.h"
#include "records/BVIWindowsUpdate.h"
#include "tests/records/RecordTestSupport.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

using recordtest::checkIntegerEnum;
using recordtest::IntegerCase;
using recordtest::jsonObject;

// Every enum type is one byte wide and scoped.
static_assert(sizeof(BVIClient::EState) == 1);
static_assert(std::is_same_v<std::underlying_type_t<BVIFileset::EType>, quint8>);
static_assert(!std::is_convertible_v<BVIClient::EState, int>);

TEST(RecordEnum, IntegerEnumsFollowTheirTables)
{
    checkIntegerEnum<BVIApplication::EBinary_kind>(
        "binary_kind",
        { { 0, 0, "Unknown" }, { 12, 1, "Windows ARM64" }, { 11, 2, "Windows x64" }, { 10, 3, "Windows x86" },
          { 4, 4, "iOS/iPadOS" }, { 2, 5, "macOS Apple Silicon" }, { 1, 6, "macOS Intel" },
          { 3, 7, "macOS Universal" }, { 5, 8, nullptr }, { 9, 8, nullptr }, { 13, 8, nullptr },
          { -1, 8, nullptr } },
        &BVIApplication::convertFromValueBinary_kind, &BVIApplication::convertToValueBinary_kind,
        &BVIApplication::textFromEnumBinary_kind, 8);
    checkIntegerEnum<BVIClient::EState>(
        "state",
        { { 1, 0, "Archived" }, { 4, 1, "Disabled" }, { 2, 2, "Missing" }, { 0, 3, "Tracked" },
          { 3, 4, "Untracked" }, { 5, 5, nullptr }, { -1, 5, nullptr } },
        &BVIClient::convertFromValueState, &BVIClient::convertToValueState, &BVIClient::textFromEnumState, 5);
    checkIntegerEnum<BVIClient::EDevice_enrollment_strategy>(
        "device_enrollment_strategy",
        { { 0, 2, "Enrollment via APK" }, { 10, 3, "Enrollment via AZURE AD" }, { 6, 1, "Enrolled" },
          { 11, 11, nullptr } },
        &BVIClient::convertFromValueDevice_enrollment_strategy, &BVIClient::convertToValueDevice_enrollment_strategy,
        &BVIClient::textFromEnumDevice_enrollment_strategy, 11);
    checkIntegerEnum<BVIFileset::EType>(
        "fileset type",
        { { 36, 5, "Brevane Policy Fileset" }, { 17, 6, "Default Fileset" }, { 48, 17, "Windows Software Update Fileset" },
          { 30, 21, "macOS Image Fileset" }, { 16, 22, nullptr }, { 18, 22, nullptr }, { 43, 22, nullptr },
          { 49, 22, nullptr }, { 0, 22, nullptr } },
        &BVIFileset::convertFromValueType, &BVIFileset::convertToValueType, &BVIFileset::textFromEnumType, 22);
    checkIntegerEnum<BVIContentCachingInfo::ETetherator_status>(
        "tetherator_status", { { 0, 0, "Disabled" }, { 1, 1, "Enabled" }, { -1, 2, "Unknown" }, { 2, 3, nullptr } },
        &BVIContentCachingInfo::convertFromValueTetherator_status,
        &BVIContentCachingInfo::convertToValueTetherator_status,
        &BVIContentCachingInfo::textFromEnumTetherator_status, 3);
    checkIntegerEnum<BVIUpdate::EImport_status>(
        "import_status", { { 4, 0, "Error" }, { 1, 3, "Not Imported" }, { 0, 4, nullptr } },
        &BVIUpdate::convertFromValueImport_status, &BVIUpdate::convertToValueImport_status,
        &BVIUpdate::textFromEnumImport_status, 4);
    checkIntegerEnum<BVICustomFieldDefinition::EProvider>(
        "provider", { { 1, 2, "Client Script" }, { 2, 1, "Client Command Line" }, { 7, 5, nullptr } },
        &BVICustomFieldDefinition::convertFromValueProvider, &BVICustomFieldDefinition::convertToValueProvider,
        &BVICustomFieldDefinition::textFromEnumProvider, 5);
    checkIntegerEnum<BVIReportDefinition::EType>(
        "report type", { { 0, 0, "License report" }, { 1, 1, "Query report" }, { 7, 2, nullptr } },
        &BVIReportDefinition::convertFromValueType, &BVIReportDefinition::convertToValueType,
        &BVIReportDefinition::textFromEnumType, 2);
}

TEST(RecordEnum, AbsentIntegerFieldReadsServerValueZeroOrTheCount)
{
    const BVIClient client;
    EXPECT_EQ(client.getState(), BVIClient::EState::Tracked);
    EXPECT_EQ(client.getManagement_mode(), BVIClient::EManagement_mode::Managed);
    EXPECT_EQ(client.getEnrollment_state(), BVIClient::EEnrollment_state::Pre_enrolled);
    EXPECT_EQ(client.getDevice_enrollment_strategy(), BVIClient::EDevice_enrollment_strategy::Enrollment_via_APK);
    EXPECT_EQ(client.getBattery_health(), BVIClient::EBattery_health::non_genuine);
    EXPECT_EQ(BVIIOSSecurity().getFde_brevane_recovery_key(), BVIIOSSecurity::EFde_brevane_recovery_key::None);
    // No enumerator has 0: the count.
    EXPECT_EQ(static_cast<int>(BVINetworkAddress().getIp_version()), 2);
    EXPECT_EQ(static_cast<int>(BVIUpdate().getImport_error()), 1);
    EXPECT_EQ(static_cast<int>(BVIUpdate().getImport_status()), 4);
}

TEST(RecordEnum, SettingTheCountStoresZeroAndAnEnumeratorItsServerValue)
{
    BVIApplication application;
    application.setBinary_kind(static_cast<BVIApplication::EBinary_kind>(8));
    EXPECT_EQ(application.value(QStringLiteral("binary_kind")), QVariant(qlonglong(0)));
    EXPECT_EQ(application.getBinary_kind(), BVIApplication::EBinary_kind::Unknown);
    application.setBinary_kind(BVIApplication::EBinary_kind::macOS_Apple_Silicon);
    EXPECT_EQ(application.value(QStringLiteral("binary_kind")), QVariant(qlonglong(2)));

    BVIClient client;
    client.setBattery_health(BVIClient::EBattery_health::unsupported);
    EXPECT_EQ(client.value(QStringLiteral("battery_health")), QVariant(qlonglong(4)));
    EXPECT_TRUE(client.hasBattery_health());

    // A server value read from JSON (a number of any width) converts.
    const BVIClient fromServer = BVIClient::fromVariant(jsonObject(R"({"state": 4, "management_mode": 1.0})"));
    EXPECT_EQ(fromServer.getState(), BVIClient::EState::Disabled);
    EXPECT_EQ(fromServer.getManagement_mode(), BVIClient::EManagement_mode::Inventory_only);

    BVIContentCachingInfo caching;
    caching.setTetherator_status(BVIContentCachingInfo::ETetherator_status::Unknown);
    EXPECT_EQ(caching.value(QStringLiteral("tetherator_status")), QVariant(qlonglong(-1)));
    caching.setRegistration_status(static_cast<BVIContentCachingInfo::ERegistration_status>(3));
    EXPECT_EQ(caching.getRegistration_status(), BVIContentCachingInfo::ERegistration_status::Pending);
}

TEST(RecordEnum, TextEnumsMatchExactly)
{
    using E = BVIIOSSecurity::ESecure_boot_level;
    struct Case {
        const char* server;
        int position;
    };
    const Case cases[] = { { "full", 0 },   { "medium", 1 },  { "not supported", 2 }, { "off", 3 },
                           { "Medium", 4 }, { "medium ", 4 }, { "", 4 },              { " full", 4 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        EXPECT_EQ(static_cast<int>(BVIIOSSecurity::convertFromValueSecure_boot_level(QString::fromUtf8(c.server))),
                  c.position);
    }
    EXPECT_EQ(static_cast<int>(BVIIOSSecurity::convertFromValueSecure_boot_level(QString())), 4);
    EXPECT_EQ(BVIIOSSecurity::convertToValueSecure_boot_level(E::off), QStringLiteral("off"));
    EXPECT_TRUE(BVIIOSSecurity::convertToValueSecure_boot_level(static_cast<E>(4)).isNull());
    EXPECT_EQ(BVIIOSSecurity::textFromEnumSecure_boot_level(static_cast<E>(4)), nullptr);

    EXPECT_EQ(BVIOperatingSystem::convertFromValueType(QStringLiteral("OSX")), BVIOperatingSystem::EType::macOS);
    for (const char* other : { "osx", "MAC", "macOS" })
        EXPECT_EQ(static_cast<int>(BVIOperatingSystem::convertFromValueType(QString::fromUtf8(other))), 8) << other;
    EXPECT_EQ(BVIOperatingSystem::convertToValueType(BVIOperatingSystem::EType::iOS), QStringLiteral("IOS"));

    // Display and server texts are separate tables.
    EXPECT_STREQ(BVIPolicy::textFromEnumPayload(BVIPolicy::EPayload::Software_Update_Policy), "Software Update Policy");
    EXPECT_EQ(BVIPolicy::convertToValuePayload(BVIPolicy::EPayload::Software_Update_Policy),
              QStringLiteral("Software Update policy"));
    EXPECT_EQ(static_cast<int>(BVIPolicy::convertFromValuePayload(QStringLiteral("Software Update Policy"))), 3);

    EXPECT_EQ(BVIUserLogin::convertFromValueUser_type(QStringLiteral("USER_TYPE_NORMAL")),
              BVIUserLogin::EUser_type::Normal_User);
    EXPECT_EQ(static_cast<int>(BVIUserLogin::convertFromValueUser_type(QStringLiteral("user_type_normal"))), 3);
    EXPECT_EQ(BVIUpdate::convertFromValueMsrc_severity(QStringLiteral("3")), BVIUpdate::EMsrc_severity::Important);
    EXPECT_EQ(static_cast<int>(BVIUpdate::convertFromValueMsrc_severity(QStringLiteral("33"))), 4);
}

TEST(RecordEnum, TextEnumOutOfRangeStoresANullTextHeldAsText)
{
    BVIIOSSecurity security;
    EXPECT_EQ(static_cast<int>(security.getExternal_boot_level()), 3);
    security.setExternal_boot_level(static_cast<BVIIOSSecurity::EExternal_boot_level>(3));
    const QVariant stored = security.value(QStringLiteral("external_boot_level"));
    EXPECT_EQ(stored.typeId(), QMetaType::QString);
    EXPECT_TRUE(stored.toString().isNull());
    EXPECT_FALSE(stored.isNull());
    EXPECT_TRUE(security.hasExternal_boot_level());
    EXPECT_EQ(static_cast<int>(security.getExternal_boot_level()), 3);

    security.setSecure_boot_level(BVIIOSSecurity::ESecure_boot_level::off);
    EXPECT_EQ(security.value(QStringLiteral("secure_boot_level")), QVariant(QStringLiteral("off")));

    BVIWindowsUpdate update;
    update.setMsrc_severity(static_cast<BVIWindowsUpdate::EMsrc_severity>(4));
    EXPECT_TRUE(update.hasMsrc_severity());
    EXPECT_EQ(static_cast<int>(update.getMsrc_severity()), 4);
    update.setMsrc_severity(BVIWindowsUpdate::EMsrc_severity::Moderate);
    EXPECT_EQ(update.value(QStringLiteral("msrc_severity")), QVariant(QStringLiteral("2")));
}

TEST(RecordEnum, EnumsOfOneRecordKeepTheirOwnTables)
{
    // "Enrolled" is position 0 of one enum and 1 of the other; "Unknown" occurs in several records.
    EXPECT_EQ(static_cast<int>(BVIClient::EEnrollment_state::Enrolled), 0);
    EXPECT_EQ(static_cast<int>(BVIClient::EDevice_enrollment_strategy::Enrolled), 1);
    EXPECT_EQ(BVIClient::convertToValueEnrollment_state(BVIClient::EEnrollment_state::Enrolled), 2);
    EXPECT_EQ(BVIClient::convertToValueDevice_enrollment_strategy(BVIClient::EDevice_enrollment_strategy::Enrolled), 6);
    EXPECT_EQ(BVIIOSSecurity::convertFromValueBootstrap_token_allowed_for_authentication(QStringLiteral("disallowed")),
              BVIIOSSecurity::EBootstrap_token_allowed_for_authentication::disallowed);
}

} // namespace
