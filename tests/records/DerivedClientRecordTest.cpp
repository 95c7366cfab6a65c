// The four server records that extend the client record: one field map for the client's keys
// and their own, and field descriptors from the component that declares each key.

#include "core/inventory_schema/ComponentClass.h"
#include "core/inventory_schema/ComponentField.h"
#include "records/BVIAndroidClient.h"
#include "records/BVIBooster.h"
#include "records/BVIChromebookClient.h"
#include "records/BVIClient.h"
#include "records/BVIUnmanagedDevice.h"
#include "tests/records/RecordTestSupport.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

using recordtest::jsonObject;

// The record's component and one text key of its own, with its accessors.
template <class R>
struct OwnKey {
    const char* component;
    const char* key;
    void (R::*set)(const QString&);
    QString (R::*get)() const;
    ComponentField (*field)();
};

template <class R>
constexpr OwnKey<R> kOwn {};
template <>
constexpr OwnKey<BVIBooster> kOwn<BVIBooster> {
    "Booster", "version", &BVIBooster::setVersion, &BVIBooster::getVersion, &BVIBooster::versionField };
template <>
constexpr OwnKey<BVIUnmanagedDevice> kOwn<BVIUnmanagedDevice> { "UnmanagedDevice", "asset_tag",
    &BVIUnmanagedDevice::setAsset_tag, &BVIUnmanagedDevice::getAsset_tag, &BVIUnmanagedDevice::asset_tagField };
template <>
constexpr OwnKey<BVIAndroidClient> kOwn<BVIAndroidClient> {
    "AndroidClient", "imei", &BVIAndroidClient::setImei, &BVIAndroidClient::getImei, &BVIAndroidClient::imeiField };
template <>
constexpr OwnKey<BVIChromebookClient> kOwn<BVIChromebookClient> { "ChromebookClient", "orgUnitPath",
    &BVIChromebookClient::setOrgUnitPath, &BVIChromebookClient::getOrgUnitPath, &BVIChromebookClient::orgUnitPathField };

template <class R>
class DerivedClientRecord : public testing::Test {
protected:
    static constexpr OwnKey<R> own = kOwn<R>;

    static QString ownKey() { return QString::fromLatin1(own.key); }
    static QString componentName() { return QString::fromLatin1(own.component); }

    // A service object with client keys, the record's own key and a key neither knows.
    static QVariantMap fixture()
    {
        QVariantMap map = jsonObject(R"({"device_id": "DEV-1", "device_name": "Lab 4", "cpu_count": 8,
                                          "state": 2, "extra": [1, 2]})");
        map.insert(ownKey(), QStringLiteral("own-1"));
        return map;
    }
};

using DerivedRecords = testing::Types<BVIBooster, BVIUnmanagedDevice, BVIAndroidClient, BVIChromebookClient>;
TYPED_TEST_SUITE(DerivedClientRecord, DerivedRecords);

TYPED_TEST(DerivedClientRecord, ClientAndOwnAccessorsShareOneMap)
{
    using R = TypeParam;
    constexpr OwnKey<R> own = TestFixture::own;
    static_assert(std::is_base_of_v<BVIClient, R>);
    // No data member of its own: the client's map is the whole state.
    static_assert(sizeof(R) == sizeof(BVIClient));

    const QVariantMap map = TestFixture::fixture();
    R record = R::fromVariant(map);
    EXPECT_TRUE(record.fieldMap().isSharedWith(map));
    EXPECT_EQ(record.getDevice_id(), QStringLiteral("DEV-1"));
    EXPECT_EQ(record.getCpu_count(), 8);
    EXPECT_EQ(record.getState(), BVIClient::EState::Missing);
    EXPECT_EQ((record.*own.get)(), QStringLiteral("own-1"));

    // Writes through either family land in the record's one map; the caller's map stays.
    record.setDevice_id(QStringLiteral("DEV-2"));
    (record.*own.set)(QStringLiteral("own-2"));
    EXPECT_EQ(record.value(QStringLiteral("device_id")), QVariant(QStringLiteral("DEV-2")));
    EXPECT_EQ(record.value(TestFixture::ownKey()), QVariant(QStringLiteral("own-2")));
    EXPECT_EQ(record.value(QStringLiteral("extra")), map.value(QStringLiteral("extra")));
    EXPECT_EQ(record.size(), map.size());
    EXPECT_EQ(map.value(QStringLiteral("device_id")), QVariant(QStringLiteral("DEV-1")));

    // Seen as a plain client, the own key stays in the map.
    const BVIClient& client = record;
    EXPECT_EQ(client.getDevice_id(), QStringLiteral("DEV-2"));
    EXPECT_EQ(client.value(TestFixture::ownKey()), QVariant(QStringLiteral("own-2")));

    // Equality compares the whole map, client keys included.
    R same = R::fromVariant(map);
    R other = R::fromVariant(map);
    EXPECT_EQ(same, other);
    other.setDevice_name(QStringLiteral("Lab 5"));
    EXPECT_NE(same, other);
    EXPECT_TRUE(same != other);
    EXPECT_EQ(R(), R::fromVariant({}));
}

// Each derived component declares a device_id of its own, which the inherited accessor must
// not find.
TYPED_TEST(DerivedClientRecord, DescriptorsComeFromTheDeclaringComponent)
{
    using R = TypeParam;
    constexpr OwnKey<R> own = TestFixture::own;
    EXPECT_EQ(R::componentName(), TestFixture::componentName());
    EXPECT_EQ(BVIClient::componentName(), QStringLiteral("Client"));
    EXPECT_EQ(own.field(), ComponentField());

    const QString components = QStringLiteral(R"({
        "Client": {"fields": [{"column": "device_id", "type": "string", "display_name": "Client device id"}]},
        "%1": {"base_component": "Client", "fields": [
            {"column": "%2", "type": "string", "display_name": "Own field"},
            {"column": "device_id", "type": "string", "display_name": "Shadowing device id"}]}
    })").arg(TestFixture::componentName(), TestFixture::ownKey());
    ComponentClass::setAllFromVariant(jsonObject(components.toUtf8()));

    EXPECT_EQ(R::component().name, TestFixture::componentName());
    EXPECT_EQ(BVIClient::component().name, QStringLiteral("Client"));
    EXPECT_EQ(own.field().component, TestFixture::componentName());
    EXPECT_EQ(own.field().displayName, QStringLiteral("Own field"));
    EXPECT_EQ(R::device_idField().component, QStringLiteral("Client"));
    EXPECT_EQ(R::device_idField().displayName, QStringLiteral("Client device id"));
    // A client key the schema lacks gives the empty descriptor.
    EXPECT_EQ(R::serial_numberField(), ComponentField());
}

} // namespace
