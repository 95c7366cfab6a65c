// The client record and its desktop and macOS extensions: the converters other subsystems
// rely on, and three classes over one field map with their own component descriptors.

#include "core/inventory_schema/ComponentClass.h"
#include "core/inventory_schema/ComponentField.h"
#include "records/BVIClient.h"
#include "records/BVIClientAvailablePublicPackage.h"
#include "records/BVICustomFields.h"
#include "records/BVIDesktopClient.h"
#include "records/BVIIOSSecurity.h"
#include "records/BVIMacOSAutoSetupAdminAccount.h"
#include "records/BVIMacOSClient.h"
#include "records/BVIOperatingSystem.h"
#include "tests/records/RecordTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using recordtest::jsonObject;

TEST(ClientRecord, StateConvertsBetweenServerCodesAndEnumerators)
{
    using S = BVIClient::EState;
    EXPECT_EQ(BVIClient::convertFromValueState(0), S::Tracked);
    EXPECT_EQ(BVIClient::convertFromValueState(1), S::Archived);
    EXPECT_EQ(BVIClient::convertFromValueState(2), S::Missing);
    EXPECT_EQ(BVIClient::convertFromValueState(3), S::Untracked);
    EXPECT_EQ(BVIClient::convertFromValueState(4), S::Disabled);
    EXPECT_EQ(static_cast<int>(BVIClient::convertFromValueState(5)), 5);
    EXPECT_EQ(static_cast<int>(BVIClient::convertFromValueState(-1)), 5);
    EXPECT_EQ(BVIClient::convertToValueState(S::Disabled), 4);
    EXPECT_EQ(BVIClient::convertToValueState(static_cast<S>(5)), 0);
    EXPECT_STREQ(BVIClient::textFromEnumState(S::Disabled), "Disabled");
    EXPECT_EQ(BVIClient::textFromEnumState(static_cast<S>(5)), nullptr);

    // A state kept as its server code survives a read and a write unchanged.
    for (long long code = 0; code <= 4; ++code)
        EXPECT_EQ(BVIClient::convertToValueState(BVIClient::convertFromValueState(code)), code);

    BVIClient client;
    client.setState(static_cast<S>(5));
    EXPECT_EQ(client.value(QStringLiteral("state")), QVariant(qlonglong(0)));
}

TEST(ClientRecord, ManagementModeWireValuesDifferFromTheEnumOrder)
{
    using M = BVIClient::EManagement_mode;
    EXPECT_EQ(static_cast<int>(M::Inventory_only), 0);
    EXPECT_EQ(static_cast<int>(M::Managed), 1);
    EXPECT_EQ(static_cast<int>(M::Tethered_Network_only), 2);
    EXPECT_EQ(BVIClient::convertFromValueManagement_mode(0), M::Managed);
    EXPECT_EQ(BVIClient::convertFromValueManagement_mode(1), M::Inventory_only);
    EXPECT_EQ(BVIClient::convertFromValueManagement_mode(2), M::Tethered_Network_only);
    EXPECT_EQ(static_cast<int>(BVIClient::convertFromValueManagement_mode(3)), 3);
    EXPECT_STREQ(BVIClient::textFromEnumManagement_mode(BVIClient::convertFromValueManagement_mode(0)), "Managed");
    EXPECT_STREQ(BVIClient::textFromEnumManagement_mode(BVIClient::convertFromValueManagement_mode(1)),
                 "Inventory only");
    EXPECT_EQ(BVIClient::convertToValueManagement_mode(M::Managed), 0);
    EXPECT_EQ(BVIClient::convertToValueManagement_mode(M::Inventory_only), 1);
}

TEST(ClientRecord, ThreeLevelsShareOneMap)
{
    BVIMacOSClient mac;
    mac.setDevice_id(QStringLiteral("fingerprint"));
    mac.setDevice_manufacturer(QStringLiteral("Apple Inc."));
    mac.setRemote_access_policy(BVIDesktopClient::ERemote_access_policy::Unattended_access);
    mac.setIs_mdm_enrolled_from_device_perspective(true);
    static_cast<BVIDesktopClient&>(mac).setSu_via_mdm(false);
    mac.setSu_via_mdm(true);
    EXPECT_EQ(mac.size(), 5);
    EXPECT_TRUE(static_cast<const BVIDesktopClient&>(mac).getSu_via_mdm());
    EXPECT_EQ(mac.value(QStringLiteral("remote_access_policy")), QVariant(qlonglong(2)));

    const BVIClient& asClient = mac;
    EXPECT_EQ(asClient.getDevice_id(), QStringLiteral("fingerprint"));

    // The upload sends the whole map as the client record.
    const BVIClient plain = BVIClient::fromVariant(mac.fieldMap());
    EXPECT_EQ(plain.fieldMap(), mac.fieldMap());
    EXPECT_TRUE(plain.fieldMap().isSharedWith(mac.fieldMap()));

    EXPECT_EQ(BVIClient::componentName(), QStringLiteral("Client"));
    EXPECT_EQ(BVIDesktopClient::componentName(), QStringLiteral("DesktopClient"));
    EXPECT_EQ(BVIMacOSClient::componentName(), QStringLiteral("MacOSClient"));
    EXPECT_EQ(BVICustomFields::componentName(), QStringLiteral("CustomFields"));
}

TEST(ClientRecord, ScannerResultsCompareAsWholeMaps)
{
    BVIMacOSClient previous;
    previous.setSu_via_mdm(true);
    previous.setCpu_type(QStringLiteral("Apple M2"));
    BVIMacOSClient next;
    next.setCpu_type(QStringLiteral("Apple M2"));
    next.setSu_via_mdm(true);
    EXPECT_FALSE(next != previous);
    next.setCurrent_messaging_upstream(QString());
    EXPECT_TRUE(next != previous);
}

TEST(ClientRecord, PackageFieldsHoldPublicPackageRecords)
{
    BVIClientAvailablePublicPackage package;
    package.setIs_beta(true);
    package.setOs_type(QString());
    package.setBuild_timestamp(1700000000);
    EXPECT_TRUE(package.contains(QStringLiteral("os_type")));

    BVIDesktopClient desktop;
    desktop.setAvailable_custom_package(package);
    desktop.setAvailable_beta_package(package);
    EXPECT_EQ(desktop.getAvailable_custom_package(), package);
    EXPECT_TRUE(desktop.getAvailable_beta_package().getIs_beta());

    BVIMacOSAutoSetupAdminAccount account;
    account.setGuid(QString());
    EXPECT_TRUE(account.contains(QStringLiteral("guid")));
    EXPECT_FALSE(account.hasGuid());

    BVIMacOSClient mac;
    mac.setAuto_setup_admin_accounts({ account });
    ASSERT_EQ(mac.getAuto_setup_admin_accounts().size(), 1u);
    EXPECT_EQ(mac.getAuto_setup_admin_accounts().front(), account);
}

TEST(ClientRecord, NestedRecordsOfTheClient)
{
    BVIIOSSecurity security;
    security.setFde_enabled(true);
    security.setFde_auth_restart_supported(true);
    BVIOperatingSystem os;
    os.setType(BVIOperatingSystem::EType::macOS);

    BVIClient client;
    client.setSecurity(security);
    client.setOperating_system(os);
    EXPECT_EQ(client.getSecurity(), security);
    EXPECT_EQ(client.getOperating_system().getType(), BVIOperatingSystem::EType::macOS);
    EXPECT_EQ(client.value(QStringLiteral("security")).toMap(),
              jsonObject(R"({"fde_enabled": true, "fde_auth_restart_supported": true})"));
}

// Client, DesktopClient extending it and MacOSClient extending that. Each declares its own
// "su_via_mdm"; MacOSClient also has a "device_id" of its own, which the inherited accessor
// must not find.
const QByteArray kClientComponents = R"({
  "Client": {"fields": [
    {"column": "device_id", "type": "string", "display_name": "Client device id"},
    {"column": "state", "type": "int"}]},
  "DesktopClient": {"base_component": "Client", "fields": [
    {"column": "su_via_mdm", "type": "bool", "display_name": "Desktop flag"},
    {"column": "device_manufacturer", "type": "string"}]},
  "MacOSClient": {"base_component": "DesktopClient", "fields": [
    {"column": "su_via_mdm", "type": "bool", "display_name": "Mac flag"},
    {"column": "device_id", "type": "string", "display_name": "Mac device id"}]}
})";

TEST(ClientRecord, FieldDescriptorsComeFromTheDeclaringComponent)
{
    EXPECT_EQ(BVIMacOSClient::su_via_mdmField(), ComponentField());
    EXPECT_TRUE(BVIClient::component().name.isEmpty());

    ComponentClass::setAllFromVariant(jsonObject(kClientComponents));

    EXPECT_EQ(BVIMacOSClient::component().name, QStringLiteral("MacOSClient"));
    EXPECT_EQ(BVIMacOSClient::su_via_mdmField().displayName, QStringLiteral("Mac flag"));
    EXPECT_EQ(BVIDesktopClient::su_via_mdmField().displayName, QStringLiteral("Desktop flag"));
    EXPECT_EQ(BVIMacOSClient::su_via_mdmField().component, QStringLiteral("MacOSClient"));

    // Inherited accessors look in the component of the class that declares them.
    EXPECT_EQ(BVIMacOSClient::device_idField().displayName, QStringLiteral("Client device id"));
    EXPECT_EQ(BVIMacOSClient::device_idField().component, QStringLiteral("Client"));
    EXPECT_EQ(BVIMacOSClient::device_manufacturerField().component, QStringLiteral("DesktopClient"));
    EXPECT_EQ(BVIMacOSClient::stateField().type, ComponentField::Int);

    // A field the component lacks gives the empty descriptor.
    EXPECT_EQ(BVIClient::serial_numberField(), ComponentField());
    EXPECT_EQ(BVIClient::serial_numberField().type, ComponentField::None);
}

} // namespace
