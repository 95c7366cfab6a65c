// The enums of the licence, automated-enrollment, business-manager and volume-purchase
// records: text enums match exactly, integer enums follow their tables, and neither keeps an
// unknown server value through a read and a write.

#include "records/BVIAxMDevice.h"
#include "records/BVIDEPAccount.h"
#include "records/BVIDEPDevice.h"
#include "records/BVIOrganizationAsset.h"
#include "records/BVIOrganizationLicense.h"
#include "records/BVIOrganizationUser.h"
#include "tests/records/RecordTestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

using recordtest::checkEnumField;
using recordtest::checkStoredEnum;
using recordtest::EnumField;
using recordtest::StoredEnumCase;

// One text enum field: its converters, its record accessors and its server texts in
// enumerator order.
template <class R, class E>
struct TextEnumField {
    const char* key;
    QString (*to)(E);
    const char* (*textOf)(E);
    void (R::*set)(E);
    E (R::*get)() const;
    std::vector<const char*> servers;
};

template <class R, class E>
void checkTextEnumField(const TextEnumField<R, E>& field, std::initializer_list<StoredEnumCase> stored)
{
    const QString key = QString::fromLatin1(field.key);
    checkStoredEnum<R, E>(key, field.get, field.textOf, stored);
    SCOPED_TRACE(field.key);
    const int count = static_cast<int>(field.servers.size());

    // Every enumerator stores its server text and reads back as itself.
    for (int position = 0; position < count; ++position) {
        R record;
        (record.*field.set)(static_cast<E>(position));
        EXPECT_EQ(record.value(key), QVariant(QString::fromLatin1(field.servers[position]))) << position;
        EXPECT_EQ(static_cast<int>((record.*field.get)()), position);
    }

    // The count and beyond: no server text, no display text; the setter keeps the key with a
    // null text held as a text, which reads back as the count.
    for (int outside : { count, count + 1, 255 }) {
        SCOPED_TRACE(outside);
        const E value = static_cast<E>(outside);
        EXPECT_TRUE(field.to(value).isNull());
        EXPECT_EQ(field.textOf(value), nullptr);
        R record;
        (record.*field.set)(value);
        ASSERT_TRUE(record.contains(key));
        EXPECT_EQ(record.value(key).typeId(), QMetaType::QString);
        EXPECT_TRUE(record.value(key).toString().isNull());
        EXPECT_EQ(static_cast<int>((record.*field.get)()), count);
    }

    // An unknown server text read and written back is lost: a null text takes its place.
    R unknown = R::fromVariant({ { key, QStringLiteral("Unlisted") } });
    (unknown.*field.set)((unknown.*field.get)());
    EXPECT_TRUE(unknown.value(key).toString().isNull());
}

TEST(BusinessRecordEnum, TextEnumsMatchExactly)
{
    const QVariant absent;
    using D = BVIDEPDevice;
    checkTextEnumField(TextEnumField<D, D::EProfile_status> { "profile_status", &D::convertToValueProfile_status,
                                                             &D::textFromEnumProfile_status, &D::setProfile_status,
                                                             &D::getProfile_status, { "assigned", "empty", "pushed" } },
                       { { QStringLiteral("assigned"), 0, "Assigned" }, { QStringLiteral("empty"), 1, "Empty" },
                         { QStringLiteral("pushed"), 2, "Pushed" }, { QStringLiteral("Pushed"), 3, nullptr },
                         { QStringLiteral("PUSHED"), 3, nullptr }, { QStringLiteral(" pushed"), 3, nullptr },
                         { QStringLiteral("pushed "), 3, nullptr }, { QStringLiteral(""), 3, nullptr },
                         { absent, 3, nullptr }, { 1, 3, nullptr } });

    using X = BVIAxMDevice;
    checkTextEnumField(TextEnumField<X, X::EAsm_status> { "asm_status", &X::convertToValueAsm_status,
                                                         &X::textFromEnumAsm_status, &X::setAsm_status,
                                                         &X::getAsm_status, { "0", "1" } },
                       { { QStringLiteral("0"), 0, "Assigned" }, { QStringLiteral("1"), 1, "Unassigned" },
                         { 1, 1, "Unassigned" }, { 0, 0, "Assigned" }, { QStringLiteral("00"), 2, nullptr },
                         { QStringLiteral(" 0"), 2, nullptr }, { QStringLiteral("0 "), 2, nullptr },
                         { QStringLiteral("Assigned"), 2, nullptr }, { QStringLiteral(""), 2, nullptr },
                         { absent, 2, nullptr }, { 2, 2, nullptr } });

    using U = BVIOrganizationUser;
    checkTextEnumField(TextEnumField<U, U::EStatus> { "status", &U::convertToValueStatus, &U::textFromEnumStatus,
                                                     &U::setStatus, &U::getStatus,
                                                     { "Associated", "Deleted", "Registered", "Retired" } },
                       { { QStringLiteral("Associated"), 0, "Associated" }, { QStringLiteral("Deleted"), 1, "Deleted" },
                         { QStringLiteral("Registered"), 2, "Registered" }, { QStringLiteral("Retired"), 3, "Retired" },
                         { QStringLiteral("associated"), 4, nullptr }, { QStringLiteral("Associated "), 4, nullptr },
                         { QStringLiteral(""), 4, nullptr }, { absent, 4, nullptr }, { 1, 4, nullptr },
                         { QStringLiteral("Available"), 4, nullptr }, { QStringLiteral("Shortage"), 4, nullptr } });

    using L = BVIOrganizationLicense;
    checkTextEnumField(TextEnumField<L, L::EStatus> { "status", &L::convertToValueStatus, &L::textFromEnumStatus,
                                                     &L::setStatus, &L::getStatus,
                                                     { "Associated", "Available", "Shortage" } },
                       { { QStringLiteral("Associated"), 0, "Associated" }, { QStringLiteral("Available"), 1, "Available" },
                         { QStringLiteral("Shortage"), 2, "Shortage" }, { QStringLiteral("associated"), 3, nullptr },
                         { QStringLiteral("Shortage "), 3, nullptr }, { QStringLiteral("Registered"), 3, nullptr },
                         { QStringLiteral("Retired"), 3, nullptr }, { QStringLiteral("Deleted"), 3, nullptr },
                         { QStringLiteral(""), 3, nullptr }, { absent, 3, nullptr }, { 0, 3, nullptr } });

    const std::vector<const char*> platforms { "Book", "OSX", "Universal", "iOS" };
    const std::initializer_list<StoredEnumCase> platformCases {
        { QStringLiteral("Book"), 0, "Book" }, { QStringLiteral("OSX"), 1, "OSX" },
        { QStringLiteral("Universal"), 2, "Universal" }, { QStringLiteral("iOS"), 3, "iOS" },
        { QStringLiteral("ios"), 4, nullptr }, { QStringLiteral("IOS"), 4, nullptr },
        { QStringLiteral("iOS "), 4, nullptr }, { QStringLiteral(""), 4, nullptr }, { absent, 4, nullptr },
        { 1, 4, nullptr }
    };
    checkTextEnumField(TextEnumField<L, L::EPlatform> { "platform", &L::convertToValuePlatform, &L::textFromEnumPlatform,
                                                       &L::setPlatform, &L::getPlatform, platforms },
                       platformCases);
    using A = BVIOrganizationAsset;
    checkTextEnumField(TextEnumField<A, A::EPlatform> { "platform", &A::convertToValuePlatform, &A::textFromEnumPlatform,
                                                       &A::setPlatform, &A::getPlatform, platforms },
                       platformCases);

    // The nullable text enum counts a stored null text as a value.
    X device;
    EXPECT_FALSE(device.hasAsm_status());
    device.setAsm_status(static_cast<X::EAsm_status>(2));
    EXPECT_TRUE(device.hasAsm_status());
}

TEST(BusinessRecordEnum, IntegerEnumsFollowTheirTables)
{
    using C = BVIDEPAccount;
    checkEnumField(EnumField<C, C::EAsm_server_type> { "asm_server_type", &C::convertFromValueAsm_server_type,
                                                       &C::convertToValueAsm_server_type,
                                                       &C::textFromEnumAsm_server_type, &C::setAsm_server_type,
                                                       &C::getAsm_server_type, 3 },
                   { { 1, 0, "APPLE_CONFIGURATOR" }, { 2, 1, "APPLE_MDM" }, { 0, 2, "MDM" }, { 3, 3, nullptr },
                     { -1, 3, nullptr } });

    using X = BVIAxMDevice;
    checkEnumField(EnumField<X, X::EPurchase_source_type> {
                       "purchase_source_type", &X::convertFromValuePurchase_source_type,
                       &X::convertToValuePurchase_source_type, &X::textFromEnumPurchase_source_type,
                       &X::setPurchase_source_type, &X::getPurchase_source_type, 3 },
                   { { 0, 0, "Apple" }, { 2, 1, "Manually Added" }, { 1, 2, "Reseller" }, { 3, 3, nullptr },
                     { -1, 3, nullptr } });
    checkEnumField(EnumField<X, X::EApple_care_status> {
                       "apple_care_status", &X::convertFromValueApple_care_status,
                       &X::convertToValueApple_care_status, &X::textFromEnumApple_care_status,
                       &X::setApple_care_status, &X::getApple_care_status, 2 },
                   { { 0, 0, "Active" }, { 1, 1, "Inactive" }, { 2, 2, nullptr }, { -1, 2, nullptr } });
    checkEnumField(EnumField<X, X::EApple_care_payment_type> {
                       "apple_care_payment_type", &X::convertFromValueApple_care_payment_type,
                       &X::convertToValueApple_care_payment_type, &X::textFromEnumApple_care_payment_type,
                       &X::setApple_care_payment_type, &X::getApple_care_payment_type, 4 },
                   { { 0, 0, "ABE Subscription" }, { 3, 1, "None" }, { 1, 2, "Paid Up Front" },
                     { 2, 3, "Subscription" }, { 4, 4, nullptr }, { 7, 4, nullptr }, { -1, 4, nullptr } });

    const std::vector<recordtest::IntegerCase> capabilities {
        { 1, 0, "32-bit only" }, { 2, 1, "64-bit only" }, { 3, 2, "None" }, { 0, 3, "Unknown" },
        { 4, 4, nullptr }, { 99, 4, nullptr }, { -1, 4, nullptr }
    };
    using A = BVIOrganizationAsset;
    checkEnumField(EnumField<A, A::ERequired_capabilities> {
                       "required_capabilities", &A::convertFromValueRequired_capabilities,
                       &A::convertToValueRequired_capabilities, &A::textFromEnumRequired_capabilities,
                       &A::setRequired_capabilities, &A::getRequired_capabilities, 4 },
                   capabilities);
    using L = BVIOrganizationLicense;
    checkEnumField(EnumField<L, L::ERequired_capabilities> {
                       "required_capabilities", &L::convertFromValueRequired_capabilities,
                       &L::convertToValueRequired_capabilities, &L::textFromEnumRequired_capabilities,
                       &L::setRequired_capabilities, &L::getRequired_capabilities, 4 },
                   capabilities);
}

TEST(BusinessRecordEnum, AbsentValuesAndLostUnknownValues)
{
    // The nullable integer enum: absent reads the enumerator of 0 with no presence; any set,
    // also beyond the table, stores an integer.
    BVIDEPAccount account;
    EXPECT_FALSE(account.hasAsm_server_type());
    EXPECT_EQ(account.getAsm_server_type(), BVIDEPAccount::EAsm_server_type::MDM);
    account.setAsm_server_type(static_cast<BVIDEPAccount::EAsm_server_type>(3));
    EXPECT_TRUE(account.hasAsm_server_type());
    EXPECT_EQ(account.value(QStringLiteral("asm_server_type")), QVariant(qlonglong(0)));
    EXPECT_EQ(account.getAsm_server_type(), BVIDEPAccount::EAsm_server_type::MDM);

    BVIAxMDevice device;
    EXPECT_FALSE(device.hasPurchase_source_type());
    EXPECT_EQ(device.getPurchase_source_type(), BVIAxMDevice::EPurchase_source_type::Apple);
    EXPECT_EQ(device.getApple_care_status(), BVIAxMDevice::EApple_care_status::Active);
    EXPECT_EQ(device.getApple_care_payment_type(), BVIAxMDevice::EApple_care_payment_type::ABE_Subscription);
    device.setApple_care_payment_type(BVIAxMDevice::EApple_care_payment_type::None);
    EXPECT_EQ(device.value(QStringLiteral("apple_care_payment_type")), QVariant(qlonglong(3)));

    // A stored 7 reads as the count, and writing that back stores 0.
    BVIAxMDevice unknown = BVIAxMDevice::fromVariant({ { QStringLiteral("apple_care_payment_type"), 7 } });
    EXPECT_EQ(static_cast<int>(unknown.getApple_care_payment_type()), 4);
    unknown.setApple_care_payment_type(unknown.getApple_care_payment_type());
    EXPECT_EQ(unknown.value(QStringLiteral("apple_care_payment_type")), QVariant(qlonglong(0)));
    EXPECT_EQ(unknown.getApple_care_payment_type(), BVIAxMDevice::EApple_care_payment_type::ABE_Subscription);

    BVIOrganizationLicense licence = BVIOrganizationLicense::fromVariant({ { QStringLiteral("required_capabilities"), 7 } });
    licence.setRequired_capabilities(licence.getRequired_capabilities());
    EXPECT_EQ(licence.value(QStringLiteral("required_capabilities")), QVariant(qlonglong(0)));
    EXPECT_EQ(licence.getRequired_capabilities(), BVIOrganizationLicense::ERequired_capabilities::Unknown);
    EXPECT_EQ(BVIOrganizationAsset().getRequired_capabilities(), BVIOrganizationAsset::ERequired_capabilities::Unknown);

    // The two enums of one name are types of their own records, in their own order.
    EXPECT_EQ(static_cast<int>(BVIOrganizationLicense::EStatus::Shortage), 2);
    EXPECT_EQ(static_cast<int>(BVIOrganizationUser::EStatus::Retired), 3);
    EXPECT_EQ(static_cast<int>(BVIOrganizationAsset::ERequired_capabilities::Only_32_bit), 0);
}

} // namespace
