// The licence-compliance, automated-enrollment and volume-purchase records over objects as the
// inventory service sends them: read, changed and written back, the keys no field names and
// the order of every list survive; the shared keys of assets and licences, the date forms and
// the credentials kept out of the log.

#include "core/foundation/DLog.h"
#include "records/BVIAxMDevice.h"
#include "records/BVIBetaEnrollmentToken.h"
#include "records/BVIClient.h"
#include "records/BVIDEPAccount.h"
#include "records/BVIDEPDevice.h"
#include "records/BVIDEPProfile.h"
#include "records/BVILicenseDefinition.h"
#include "records/BVILicensePurchaseOrder.h"
#include "records/BVIOrganization.h"
#include "records/BVIOrganizationAsset.h"
#include "records/BVIOrganizationLicense.h"
#include "records/BVIOrganizationUser.h"
#include "records/BVIUser.h"
#include "records/JsonObjectList.h"
#include "records/RecordLogText.h"
#include "tests/records/RecordTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

namespace {

using recordtest::jsonObject;
using recordtest::serialised;

TEST(LicenseDefinitionJson, ExtraKeysAndOrderSurviveAChangeAndAWriteBack)
{
    const QVariantMap sent = jsonObject(R"({
        "id": 9, "name": "Office", "watermark": 5, "artwork_url": null,
        "query": {"component": "Application", "rules": [{"field": "name", "value": "Office"}]},
        "po_count": 30, "query_count": 27,
        "filesets": [{"fileset_id": 3, "count": 10}, {"fileset_id": 4, "count": 2}],
        "license_purchase_orders": [
            {"number": "PO-1", "count": 20, "purchase_date": "2024-01-15", "expiration_date": "2025-12-31",
             "owner_name": "Ann", "owner_email": null, "comments": "", "vendor": "Reseller A"},
            7,
            {"number": "PO-2", "count": 10, "purchase_date": null}],
        "organization_license": {"licenseId": 11, "adamId": 361309726, "status": "Available",
                                 "asset": {"itunes_id": 361309726, "platform": "iOS"}},
        "organization_asset": {"itunes_id": 361309726, "app_name": "Office", "platform": "OSX"}})");

    BVILicenseDefinition definition = BVILicenseDefinition::fromVariant(sent);
    EXPECT_EQ(definition.getName(), QStringLiteral("Office"));
    EXPECT_EQ(definition.getWatermark(), 5);
    EXPECT_FALSE(definition.hasArtwork_url());
    EXPECT_EQ(definition.getQuery().value(QStringLiteral("component")), QVariant(QStringLiteral("Application")));
    EXPECT_EQ(definition.getOrganization_license().getStatus(), BVIOrganizationLicense::EStatus::Available);
    EXPECT_EQ(definition.getOrganization_license().getAsset().getPlatform(), BVIOrganizationAsset::EPlatform::iOS);
    EXPECT_EQ(definition.getOrganization_asset().getPlatform(), BVIOrganizationAsset::EPlatform::OSX);

    JsonObjectList<BVILicensePurchaseOrder> orders = definition.getLicense_purchase_orders();
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[0].getNumber(), QStringLiteral("PO-1"));
    EXPECT_EQ(orders[0].getExpiration_date(), QDate(2025, 12, 31));
    EXPECT_EQ(orders[0].getPurchase_date(), QDate(2024, 1, 15));
    EXPECT_FALSE(orders[0].hasOwner_email());
    EXPECT_TRUE(orders[0].hasComments());
    // The element that is no object is an empty order in its place: count 0, no dates.
    EXPECT_TRUE(orders[1].isEmpty());
    EXPECT_EQ(orders[1].getCount(), 0);
    EXPECT_FALSE(orders[1].getExpiration_date().isValid());
    EXPECT_FALSE(orders[2].hasPurchase_date());
    EXPECT_FALSE(orders[2].getPurchase_date().isValid());

    // A copy keeps the service's own keys and does not see the original's later writes.
    const BVILicenseDefinition copy = definition;
    orders[2].setCount(12);
    orders[2].setExpiration_date(QDate(2026, 6, 30));
    definition.setLicense_purchase_orders(orders);
    definition.setWatermark(0);
    EXPECT_TRUE(definition.hasWatermark());
    EXPECT_EQ(copy.getWatermark(), 5);
    EXPECT_EQ(copy.getLicense_purchase_orders()[2].getCount(), 10);
    for (const char* key : { "po_count", "query_count", "filesets", "id" }) {
        EXPECT_EQ(copy.value(QString::fromLatin1(key)), sent.value(QString::fromLatin1(key))) << key;
        EXPECT_EQ(definition.value(QString::fromLatin1(key)), sent.value(QString::fromLatin1(key))) << key;
    }

    const BVILicenseDefinition back = BVILicenseDefinition::fromVariant(serialised(definition));
    EXPECT_EQ(back, definition);
    EXPECT_EQ(back.value(QStringLiteral("po_count")).toLongLong(), 30);
    EXPECT_EQ(back.value(QStringLiteral("filesets")), sent.value(QStringLiteral("filesets")));
    const JsonObjectList<BVILicensePurchaseOrder> backOrders = back.getLicense_purchase_orders();
    ASSERT_EQ(backOrders.size(), 3u);
    EXPECT_EQ(backOrders[0].value(QStringLiteral("vendor")), QVariant(QStringLiteral("Reseller A")));
    EXPECT_TRUE(backOrders[1].isEmpty());
    EXPECT_EQ(backOrders[2].getNumber(), QStringLiteral("PO-2"));
    EXPECT_EQ(backOrders[2].getCount(), 12);
    EXPECT_EQ(backOrders[2].value(QStringLiteral("expiration_date")), QVariant(QStringLiteral("2026-06-30")));
    EXPECT_EQ(back.value(QStringLiteral("watermark")).toLongLong(), 0);

    // Two definitions that differ only in the service's licence count are unequal.
    QVariantMap otherCount = sent;
    otherCount.insert(QStringLiteral("po_count"), 31);
    EXPECT_NE(BVILicenseDefinition::fromVariant(otherCount), BVILicenseDefinition::fromVariant(sent));
    EXPECT_EQ(BVILicenseDefinition::fromVariant(sent), copy);

    // Absent nested records and lists read empty.
    const BVILicenseDefinition bare;
    EXPECT_FALSE(bare.hasOrganization_license());
    EXPECT_FALSE(bare.hasOrganization_asset());
    EXPECT_TRUE(bare.getOrganization_license().isEmpty());
    EXPECT_TRUE(bare.getLicense_purchase_orders().empty());
    EXPECT_TRUE(bare.getQuery().isEmpty());
    BVILicenseDefinition emptyOrders;
    emptyOrders.setLicense_purchase_orders({});
    EXPECT_EQ(emptyOrders.value(QStringLiteral("license_purchase_orders")), QVariant(QVariantList()));
}

TEST(OrganizationLicenseJson, AssetOrganisationAndUserNestedInALicence)
{
    const QVariantMap sent = jsonObject(R"({
        "id": 11, "licenseId": 11, "adamId": 361309726, "adamIdStr": "361309726", "status": "Associated",
        "serialNumber": "C02XK0AAJG5H", "dateUsed": "2024-05-02", "assignment_time": "2024-05-02T08:30:00Z",
        "platform": "iOS", "required_capabilities": 2, "price": 9.99, "assignedCount": 3,
        "organization": {"name": "Example Ltd", "_token": "tok", "brevane_admins": []},
        "organization_user": {"clientUserIdStr": "u-1", "status": "Registered",
                              "client_set": [{"device_id": "D1"}]},
        "asset": {"itunes_id": 361309726, "app_name": "Pages", "platform": "Universal",
                  "required_capabilities": 1, "store_only": true}})");

    BVIOrganizationLicense licence = BVIOrganizationLicense::fromVariant(sent);
    EXPECT_EQ(licence.getStatus(), BVIOrganizationLicense::EStatus::Associated);
    EXPECT_EQ(licence.getPlatform(), BVIOrganizationLicense::EPlatform::iOS);
    EXPECT_EQ(licence.getRequired_capabilities(), BVIOrganizationLicense::ERequired_capabilities::Only_64_bit);
    EXPECT_EQ(licence.getDateUsed(), QDate(2024, 5, 2));
    EXPECT_EQ(licence.getAssignment_time(), QDateTime(QDate(2024, 5, 2), QTime(8, 30), Qt::UTC));
    EXPECT_DOUBLE_EQ(licence.getPrice(), 9.99);
    EXPECT_EQ(licence.getOrganization().getName(), QStringLiteral("Example Ltd"));
    EXPECT_EQ(licence.getOrganization_user().getStatus(), BVIOrganizationUser::EStatus::Registered);
    ASSERT_EQ(licence.getOrganization_user().getClient_set().size(), 1u);
    const BVIOrganizationAsset asset = licence.getAsset();
    EXPECT_EQ(asset.getApp_name(), QStringLiteral("Pages"));
    EXPECT_EQ(asset.getPlatform(), BVIOrganizationAsset::EPlatform::Universal);
    EXPECT_EQ(asset.getRequired_capabilities(), BVIOrganizationAsset::ERequired_capabilities::Only_32_bit);

    BVIOrganizationAsset changedAsset = asset;
    changedAsset.setVersion(QStringLiteral("14.1"));
    licence.setAsset(changedAsset);
    licence.setStatus(BVIOrganizationLicense::EStatus::Shortage);
    licence.setSerialNumber(QString());

    const QVariantMap back = serialised(licence);
    EXPECT_EQ(back.value(QStringLiteral("id")).toLongLong(), 11);
    EXPECT_EQ(back.value(QStringLiteral("status")), QVariant(QStringLiteral("Shortage")));
    EXPECT_TRUE(back.contains(QStringLiteral("serialNumber")));
    EXPECT_FALSE(BVIOrganizationLicense::fromVariant(back).hasSerialNumber());
    const QVariantMap backAsset = back.value(QStringLiteral("asset")).toMap();
    EXPECT_EQ(backAsset.value(QStringLiteral("store_only")), QVariant(true));
    EXPECT_EQ(backAsset.value(QStringLiteral("version")), QVariant(QStringLiteral("14.1")));
    EXPECT_EQ(back.value(QStringLiteral("organization")), sent.value(QStringLiteral("organization")));
    EXPECT_EQ(back.value(QStringLiteral("organization_user")), sent.value(QStringLiteral("organization_user")));

    // A licence without an asset: an empty asset whose enums read their no-value forms.
    BVIOrganizationLicense bare;
    EXPECT_FALSE(bare.hasAsset());
    EXPECT_EQ(static_cast<int>(bare.getAsset().getPlatform()), 4);
    EXPECT_EQ(bare.getAsset().getRequired_capabilities(), BVIOrganizationAsset::ERequired_capabilities::Unknown);
    EXPECT_EQ(bare.getAsset().getTotalCount(), 0);
    bare.setAsset(BVIOrganizationAsset());
    EXPECT_TRUE(bare.hasAsset());
    EXPECT_EQ(bare.value(QStringLiteral("asset")), QVariant(QVariantMap()));
}

TEST(DEPDeviceJson, AccountProfileAndClientNested)
{
    const QVariantMap sent = jsonObject(R"({
        "id": 21, "serial_number": "C02XK0AAJG5H", "model": "MacBook Pro", "description": "MBP 14",
        "color": "space gray", "asset_tag": null, "profile_status": "pushed",
        "profile_push_time": "2024-02-01T10:00:00Z", "excluded_from_auto_assignment": false,
        "account": {"server_name": "Brevane", "org_name": "Example Ltd", "asm_server_type": 2,
                    "_token": {"consumer_key": "ck"}, "auth_token": "at", "managed": true,
                    "accounts": [{"profile_name": "Staff"}, "not a profile", {"profile_name": "Lab"}]},
        "profile": {"profile_name": "Staff", "is_supervised": true, "activation_lock": 2, "profile_uuid": "p-1"},
        "client": {"device_id": "D1", "device_name": "Mac-1", "brevane_client_name": "mac-1",
                   "booster_port": 6000}})");

    BVIDEPDevice device = BVIDEPDevice::fromVariant(sent);
    EXPECT_EQ(device.getProfile_status(), BVIDEPDevice::EProfile_status::Pushed);
    EXPECT_FALSE(device.hasAsset_tag());
    EXPECT_EQ(device.getProfile().getActivation_lock(), BVIDEPProfile::EActivation_lock::ADE);
    EXPECT_EQ(device.getClient().getDevice_id(), QStringLiteral("D1"));
    BVIDEPAccount account = device.getAccount();
    EXPECT_EQ(account.getAsm_server_type(), BVIDEPAccount::EAsm_server_type::APPLE_MDM);
    EXPECT_TRUE(account.getManaged());
    const JsonObjectList<BVIDEPProfile> profiles = account.getAccounts();
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_EQ(profiles[0].getProfile_name(), QStringLiteral("Staff"));
    EXPECT_TRUE(profiles[1].isEmpty());
    EXPECT_EQ(profiles[2].getProfile_name(), QStringLiteral("Lab"));

    account.setOrg_phone(QStringLiteral("+1 555 0100"));
    account.setAccounts(profiles);
    device.setAccount(account);
    device.setProfile_status(BVIDEPDevice::EProfile_status::Assigned);
    device.setProfile_assign_time(QDateTime(QDate(2024, 2, 2), QTime(12, 0), Qt::UTC));

    const QVariantMap back = serialised(device);
    EXPECT_EQ(back.value(QStringLiteral("id")).toLongLong(), 21);
    EXPECT_EQ(back.value(QStringLiteral("profile_status")), QVariant(QStringLiteral("assigned")));
    EXPECT_EQ(back.value(QStringLiteral("profile_assign_time")), QVariant(QStringLiteral("2024-02-02T12:00:00Z")));
    EXPECT_EQ(back.value(QStringLiteral("client")), sent.value(QStringLiteral("client")));
    EXPECT_EQ(back.value(QStringLiteral("profile")), sent.value(QStringLiteral("profile")));
    const BVIDEPAccount backAccount = BVIDEPDevice::fromVariant(back).getAccount();
    EXPECT_EQ(backAccount.getOrg_phone(), QStringLiteral("+1 555 0100"));
    EXPECT_EQ(backAccount.get_token(), QVariantMap({ { QStringLiteral("consumer_key"), QStringLiteral("ck") } }));
    // The non-object element became an empty profile, kept in its place.
    const QVariantList backProfiles = backAccount.value(QStringLiteral("accounts")).toList();
    ASSERT_EQ(backProfiles.size(), 3);
    EXPECT_EQ(backProfiles[1], QVariant(QVariantMap()));
    EXPECT_EQ(backProfiles[2].toMap().value(QStringLiteral("profile_name")), QVariant(QStringLiteral("Lab")));

    // A business-manager device and a beta token rebuild the nested records from their maps.
    BVIAxMDevice axm;
    EXPECT_TRUE(axm.getDep_device().isEmpty());
    axm.setDep_device(device);
    EXPECT_EQ(axm.getDep_device(), device);
    BVIBetaEnrollmentToken beta;
    EXPECT_FALSE(beta.hasAccount());
    beta.setAccount(BVIDEPAccount());
    EXPECT_TRUE(beta.hasAccount());

    const BVIDEPDevice bare;
    EXPECT_FALSE(bare.hasAccount());
    EXPECT_FALSE(bare.hasProfile());
    EXPECT_FALSE(bare.hasClient());
    EXPECT_TRUE(bare.getAccount().getAccounts().empty());
    EXPECT_TRUE(bare.getAccount().get_token().isEmpty());
}

TEST(OrganizationUserJson, ClientsKeepTheirOrderAndTheirOwnKeys)
{
    const QVariantMap sent = jsonObject(R"({
        "id": 5, "clientUserIdStr": "u-77", "email": "ann@example.com", "status": "Associated",
        "userId": 77, "firstRegistration": "2023-09-01T07:15:00Z", "inviteUrl": null,
        "organization": {"name": "Example Ltd", "department": "IT"},
        "client_set": [{"device_id": "D2", "device_name": "Mac-2", "serial": "X2"},
                       {"device_id": "D1", "booster_port": 6000}]})");

    BVIOrganizationUser user = BVIOrganizationUser::fromVariant(sent);
    EXPECT_EQ(user.getStatus(), BVIOrganizationUser::EStatus::Associated);
    EXPECT_EQ(user.getUserId(), 77);
    EXPECT_FALSE(user.hasInviteUrl());
    EXPECT_EQ(user.getFirstRegistration(), QDateTime(QDate(2023, 9, 1), QTime(7, 15), Qt::UTC));
    EXPECT_EQ(user.getOrganization().getDepartment(), QStringLiteral("IT"));
    JsonObjectList<BVIClient> clients = user.getClient_set();
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0].getDevice_id(), QStringLiteral("D2"));
    EXPECT_EQ(clients[1].getDevice_id(), QStringLiteral("D1"));

    clients[0].setDevice_name(QStringLiteral("Mac-2b"));
    user.setClient_set(clients);
    user.setStatus(BVIOrganizationUser::EStatus::Retired);
    user.setManaged_apple_id(QStringLiteral("ann@appleid.example.com"));

    const QVariantMap back = serialised(user);
    EXPECT_EQ(back.value(QStringLiteral("id")).toLongLong(), 5);
    EXPECT_EQ(back.value(QStringLiteral("status")), QVariant(QStringLiteral("Retired")));
    const QVariantList backClients = back.value(QStringLiteral("client_set")).toList();
    ASSERT_EQ(backClients.size(), 2);
    EXPECT_EQ(backClients[0].toMap().value(QStringLiteral("device_name")), QVariant(QStringLiteral("Mac-2b")));
    EXPECT_EQ(backClients[0].toMap().value(QStringLiteral("serial")), QVariant(QStringLiteral("X2")));
    EXPECT_EQ(backClients[1].toMap().value(QStringLiteral("booster_port")).toLongLong(), 6000);
    EXPECT_EQ(back.value(QStringLiteral("organization")), sent.value(QStringLiteral("organization")));

    const BVIOrganizationUser bare;
    EXPECT_FALSE(bare.hasOrganization());
    EXPECT_TRUE(bare.getOrganization().getName().isNull());
    EXPECT_TRUE(bare.getOrganization().getBrevane_admins().empty());
    EXPECT_TRUE(bare.getClient_set().empty());
    BVIOrganizationUser withEmpty;
    withEmpty.setOrganization(BVIOrganization());
    EXPECT_TRUE(withEmpty.hasOrganization());
    EXPECT_EQ(withEmpty.value(QStringLiteral("organization")), QVariant(QVariantMap()));
}

// A value read through a getter, in a form that compares across the two records: enums as
// their number, records as their map.
template <class T>
QVariant comparable(const T& value)
{
    if constexpr (std::is_enum_v<T>)
        return QVariant(static_cast<int>(value));
    else if constexpr (std::is_base_of_v<BVIBaseClass, T>)
        return QVariant(value.fieldMap());
    else
        return QVariant::fromValue(value);
}

struct SharedKey {
    const char* key;
    std::function<void(BVIOrganizationAsset&)> setAsset;
    std::function<void(BVIOrganizationLicense&)> setLicence;
    std::function<QVariant(const BVIOrganizationAsset&)> readAsset;
    std::function<QVariant(const BVIOrganizationLicense&)> readLicence;
};

#define SHARED(Key, value)                                                                         \
    SharedKey { #Key, [&](BVIOrganizationAsset& r) { r.set##Key(value); },                          \
                [&](BVIOrganizationLicense& r) { r.set##Key(value); },                              \
                [](const BVIOrganizationAsset& r) { return comparable(r.get##Key()); },            \
                [](const BVIOrganizationLicense& r) { return comparable(r.get##Key()); } }
#define SHARED_ENUM(Key, Enumerator)                                                               \
    SharedKey { #Key, [](BVIOrganizationAsset& r) { r.set##Key(BVIOrganizationAsset::E##Key::Enumerator); }, \
                [](BVIOrganizationLicense& r) { r.set##Key(BVIOrganizationLicense::E##Key::Enumerator); }, \
                [](const BVIOrganizationAsset& r) { return comparable(r.get##Key()); },            \
                [](const BVIOrganizationLicense& r) { return comparable(r.get##Key()); } }

TEST(OrganizationAssetAndLicence, SharedKeysReadAlikeThroughEitherRecord)
{
    const QDateTime released(QDate(2024, 4, 1), QTime(6, 0, 5), Qt::UTC);
    BVIOrganization organization;
    organization.setName(QStringLiteral("Example Ltd"));

    const std::vector<SharedKey> shared = {
        SHARED(AdamIdStr, QStringLiteral("361309726")), SHARED(PricingParam, QStringLiteral("STDQ")),
        SHARED(AssignedCount, 3), SHARED(AvailableCount, 7), SHARED(DeviceAssignable, true),
        SHARED(IsIrrevocable, true), SHARED(ProductTypeId, 8), SHARED(ProductTypeName, QStringLiteral("Software")),
        SHARED(TotalCount, 10), SHARED(RetiredCount, 1), SHARED(Organization, organization),
        SHARED(Since_modified_token_for_license, QStringLiteral("m1")),
        SHARED(Since_version_id_for_license, QStringLiteral("v1")), SHARED(Itunes_id, 361309726),
        SHARED(App_name, QStringLiteral("Pages")), SHARED(Version, QStringLiteral("14.0")),
        SHARED(Developer, QStringLiteral("Dev")), SHARED(Itunes_url, QStringLiteral("https://store.example/p")),
        SHARED(Artwork_url, QStringLiteral("https://store.example/a.png")), SHARED(Category, QStringLiteral("Work")),
        SHARED(Release_update_date, released), SHARED(Bundle_identifier, QStringLiteral("com.example.pages")),
        SHARED(Bundle_size, 123456789), SHARED(Languages, QStringLiteral("EN, DE")),
        SHARED(Ipod_screenshots, QStringLiteral("a.png")), SHARED(Ipad_screenshots, QStringLiteral("b.png")),
        SHARED(Itunes_lookup_locale, QStringLiteral("en_US")), SHARED(Price, 9.99),
        SHARED(Currency, QStringLiteral("USD")), SHARED(Formatted_price, QStringLiteral("$9.99")),
        SHARED_ENUM(Platform, OSX), SHARED(Average_user_rating, 4.5), SHARED(Average_user_rating_for_current_version, 4.0),
        SHARED(Content_advisory_rating, QStringLiteral("4+")), SHARED(Current_version_release_date, released),
        SHARED(Is_game_center_enabled, false), SHARED(Is_vpp_device_based_licensing_enabled, true),
        SHARED(Minimum_os_version, QStringLiteral("13.0")), SHARED(Supported_devices, QStringLiteral("Mac")),
        SHARED(Removed_from_app_store, true), SHARED_ENUM(Required_capabilities, None), SHARED(External_id, 42),
    };
    for (const SharedKey& key : shared) {
        SCOPED_TRACE(key.key);
        BVIOrganizationLicense licence;
        key.setLicence(licence);
        const BVIOrganizationAsset assetView = BVIOrganizationAsset::fromVariant(licence.fieldMap());
        EXPECT_EQ(key.readAsset(assetView), key.readLicence(licence));

        BVIOrganizationAsset asset;
        key.setAsset(asset);
        const BVIOrganizationLicense licenceView = BVIOrganizationLicense::fromVariant(asset.fieldMap());
        EXPECT_EQ(key.readLicence(licenceView), key.readAsset(asset));
        // Both setters store the same form under the one key.
        EXPECT_EQ(asset.fieldMap(), licence.fieldMap());
        EXPECT_EQ(asset.size(), 1);
    }
    EXPECT_EQ(shared.size(), 42u);

    // Values that need a conversion convert alike too.
    const QVariantMap odd = jsonObject(R"({"itunes_id": "42", "platform": 1, "required_capabilities": "2",
                                           "price": "1.5", "release_update_date": "2024-04-01T08:00:05+02:00"})");
    const auto asset = BVIOrganizationAsset::fromVariant(odd);
    const auto licence = BVIOrganizationLicense::fromVariant(odd);
    EXPECT_EQ(asset.getItunes_id(), 42);
    EXPECT_EQ(licence.getItunes_id(), 42);
    EXPECT_EQ(static_cast<int>(asset.getPlatform()), 4);
    EXPECT_EQ(static_cast<int>(licence.getPlatform()), 4);
    EXPECT_EQ(asset.getRequired_capabilities(), BVIOrganizationAsset::ERequired_capabilities::Only_64_bit);
    EXPECT_EQ(licence.getRequired_capabilities(), BVIOrganizationLicense::ERequired_capabilities::Only_64_bit);
    EXPECT_DOUBLE_EQ(asset.getPrice(), licence.getPrice());
    EXPECT_EQ(asset.getRelease_update_date(), licence.getRelease_update_date());
    EXPECT_EQ(asset.getRelease_update_date().toUTC(), released);
}

TEST(BusinessRecordDates, NullFormsIsoTextAndUtc)
{
    BVILicensePurchaseOrder order;
    order.setPurchase_date(QDate(2024, 2, 30));
    order.setExpiration_date(QDate());
    for (const char* key : { "purchase_date", "expiration_date" }) {
        EXPECT_TRUE(order.contains(QString::fromLatin1(key))) << key;
        EXPECT_FALSE(order.value(QString::fromLatin1(key)).isValid()) << key;
    }
    EXPECT_FALSE(order.hasPurchase_date());
    EXPECT_FALSE(order.hasExpiration_date());
    EXPECT_FALSE(order.getPurchase_date().isValid());

    const BVILicensePurchaseOrder sent = BVILicensePurchaseOrder::fromVariant(
        jsonObject(R"({"expiration_date": "2025-12-31", "purchase_date": "2025-13-01", "count": 0})"));
    EXPECT_EQ(sent.getExpiration_date(), QDate(2025, 12, 31));
    EXPECT_TRUE(sent.hasPurchase_date());
    EXPECT_FALSE(sent.getPurchase_date().isValid());
    EXPECT_EQ(sent.getCount(), 0);
    order.setExpiration_date(sent.getExpiration_date());
    EXPECT_EQ(order.value(QStringLiteral("expiration_date")), QVariant(QStringLiteral("2025-12-31")));

    BVIOrganizationLicense licence;
    licence.setDateUsed(QDate());
    EXPECT_TRUE(licence.contains(QStringLiteral("dateUsed")));
    EXPECT_FALSE(licence.hasDateUsed());

    // A date-time at UTC+2 with milliseconds is stored in UTC, whole seconds, with "Z".
    const QDateTime local(QDate(2024, 3, 1), QTime(10, 0, 0, 750), QTimeZone(7200));
    licence.setAssignment_time(local);
    EXPECT_EQ(licence.value(QStringLiteral("assignment_time")), QVariant(QStringLiteral("2024-03-01T08:00:00Z")));
    EXPECT_EQ(licence.getAssignment_time(), QDateTime(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC));
    EXPECT_EQ(licence.getAssignment_time().time().msec(), 0);

    BVIDEPAccount account;
    account.setAccess_token_expiry(local);
    EXPECT_EQ(account.value(QStringLiteral("access_token_expiry")), QVariant(QStringLiteral("2024-03-01T08:00:00Z")));
    account.setAsm_created_date(QDateTime());
    EXPECT_TRUE(account.contains(QStringLiteral("asm_created_date")));
    EXPECT_FALSE(account.hasAsm_created_date());
    // Null "no": a null date-time is an empty text, read back as a null date-time.
    BVIOrganizationUser user;
    user.setFirstRegistration(QDateTime());
    EXPECT_EQ(user.value(QStringLiteral("firstRegistration")), QVariant(QStringLiteral("")));
    EXPECT_TRUE(user.getFirstRegistration().isNull());
}

TEST(BusinessRecordLog, CredentialsNeverReachTheLog)
{
    bvtest::LogCapture log { TRACE };
    BVIDEPAccount account;
    account.setOrg_name(QStringLiteral("Example Ltd"));
    account.set_token({ { QStringLiteral("consumer_key"), QStringLiteral("s3cret-consumer") },
                        { QStringLiteral("access_token"), QStringLiteral("s3cret-access") } });
    account.setAuth_token(QStringLiteral("s3cret-auth"));
    BVIBetaEnrollmentToken beta;
    beta.setTitle(QStringLiteral("macOS beta"));
    beta.setToken(QStringLiteral("s3cret-beta"));
    beta.setAccount(account);
    BVIDEPDevice device;
    device.setSerial_number(QStringLiteral("C02XK0AAJG5H"));
    device.setAccount(account);

    DLOG(TRACE, "Account %1", account);
    DLOG(TRACE, "Token %1", beta);
    DLOG(TRACE, "Devices %1", JsonObjectList<BVIDEPDevice> { device });

    const QString text = QString::fromUtf8(log.text());
    EXPECT_FALSE(text.contains(QLatin1String("s3cret"))) << text.toStdString();
    for (const char* shownPart : { "[org_name]: Example Ltd", "[title]: macOS beta", "[_token]: <redacted>",
                                   "[auth_token]: <redacted>", "[token]: <redacted>", "[serial_number]: C02XK0AAJG5H" })
        EXPECT_TRUE(text.contains(QLatin1String(shownPart))) << shownPart;
}

} // namespace
