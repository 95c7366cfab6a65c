// The Apple-device and MDM records: the mobile device client over the client record, the
// device user's identity hash, the command dates, and the credentials the records carry.

#include "core/foundation/DLog.h"
#include "core/inventory_schema/ComponentClass.h"
#include "core/inventory_schema/ComponentField.h"
#include "records/BVIActivationLockByPassCode.h"
#include "records/BVIClient.h"
#include "records/BVICommands.h"
#include "records/BVIIOSClient.h"
#include "records/BVIIOSPasscode.h"
#include "records/BVIIOSProfilePasscode.h"
#include "records/BVIIOSRestrictions.h"
#include "records/BVIIOSUser.h"
#include "records/BVIMDMClient.h"
#include "records/BVIMDMUser.h"
#include "records/JsonObjectList.h"
#include "records/RecordLogText.h"
#include "records/RecordSupport.h"
#include "tests/records/RecordTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using recordtest::expectedHash;
using recordtest::jsonObject;

// The mobile device client extends the client; the profile passcode repeats the device
// passcode's keys in a component of its own. Each component here names a field the other
// has, so that a lookup in the wrong one shows.
const QByteArray kComponents = R"({
  "Client": {"fields": [
    {"column": "device_id", "type": "string", "display_name": "Client device id"},
    {"column": "product", "type": "string", "display_name": "Client product"}]},
  "IOSClient": {"base_component": "Client", "fields": [
    {"column": "product", "type": "string", "display_name": "iOS product"},
    {"column": "device_id", "type": "string", "display_name": "iOS device id"}]},
  "IOSPasscode": {"fields": [{"column": "min_length", "type": "int", "display_name": "Device minimum"}]},
  "IOSProfilePasscode": {"fields": [{"column": "min_length", "type": "int", "display_name": "Profile minimum"}]}
})";

TEST(AppleDeviceRecord, FieldDescriptorsComeFromTheDeclaringComponent)
{
    EXPECT_EQ(BVIIOSClient::productField(), ComponentField());
    EXPECT_EQ(BVIIOSClient::device_idField(), ComponentField());

    ComponentClass::setAllFromVariant(jsonObject(kComponents));

    EXPECT_EQ(BVIIOSClient::componentName(), QStringLiteral("IOSClient"));
    EXPECT_EQ(BVIIOSClient::component().name, QStringLiteral("IOSClient"));
    EXPECT_EQ(BVIIOSClient::productField().component, QStringLiteral("IOSClient"));
    EXPECT_EQ(BVIIOSClient::productField().displayName, QStringLiteral("iOS product"));
    // Inherited from the client: looked up in "Client".
    EXPECT_EQ(BVIIOSClient::device_idField().component, QStringLiteral("Client"));
    EXPECT_EQ(BVIIOSClient::device_idField().displayName, QStringLiteral("Client device id"));
    // A field the component lacks.
    EXPECT_EQ(BVIIOSClient::meidField(), ComponentField());

    EXPECT_EQ(BVIIOSProfilePasscode::min_lengthField().displayName, QStringLiteral("Profile minimum"));
    EXPECT_EQ(BVIIOSPasscode::min_lengthField().displayName, QStringLiteral("Device minimum"));
}

TEST(AppleDeviceRecord, MobileDeviceClientIsOneMapWithTheClient)
{
    BVIIOSClient first;
    first.setDevice_id(QStringLiteral("0F3A-77"));
    first.setProduct(QStringLiteral("iPad13,1"));
    first.setIs_supervised(false);
    BVIIOSClient second = BVIIOSClient::fromVariant(first.fieldMap());
    EXPECT_TRUE(second.fieldMap().isSharedWith(first.fieldMap()));
    EXPECT_EQ(second, first);
    EXPECT_TRUE(second.hasIs_supervised());

    // A base field alone makes them differ.
    second.setDevice_name(QStringLiteral("Anna's iPad"));
    EXPECT_NE(second, first);
    EXPECT_FALSE(first.contains(QStringLiteral("device_name")));
    const BVIClient& asClient = second;
    EXPECT_EQ(asClient.getDevice_name(), QStringLiteral("Anna's iPad"));

    // A nested record is empty when absent and is stored as a copy.
    EXPECT_TRUE(first.getRestrictions().isEmpty());
    EXPECT_FALSE(first.getRestrictions().hasAllow_camera());
    EXPECT_FALSE(first.contains(QStringLiteral("restrictions")));
    BVIIOSRestrictions restrictions;
    restrictions.setAllow_camera(false);
    first.setRestrictions(restrictions);
    restrictions.setAllow_camera(true);
    restrictions.setRating_apps(1000);
    EXPECT_FALSE(first.getRestrictions().getAllow_camera());
    EXPECT_FALSE(first.getRestrictions().hasRating_apps());
    EXPECT_EQ(first.value(QStringLiteral("restrictions")).toMap(), jsonObject(R"({"allow_camera": false})"));

    // Reading a nested record and changing it leaves the client as it was until it is set.
    BVIIOSRestrictions read = first.getRestrictions();
    read.setAllow_news(true);
    EXPECT_FALSE(first.getRestrictions().hasAllow_news());
}

TEST(AppleDeviceRecord, DeviceUserHashCoversTheDeviceAndTheName)
{
    BVIIOSUser user;
    user.setUser_name(QStringLiteral("abc"));
    const QVariant hash = user.value(BVIBaseClass::kUniqueHashKey);
    EXPECT_EQ(hash.typeId(), QMetaType::QByteArray);
    EXPECT_EQ(hash.toByteArray(), QByteArray("2-2be5514885768909a94cdaa34b62613f"));

    // Fields outside the key leave it alone.
    user.setIs_logged_in(true);
    user.setData_quota(0);
    user.setData_used(7);
    user.setHas_data_to_sync(false);
    EXPECT_EQ(user.value(BVIBaseClass::kUniqueHashKey), hash);
    BVIIOSUser unnamed;
    unnamed.setData_quota(1);
    EXPECT_FALSE(unnamed.contains(BVIBaseClass::kUniqueHashKey));

    // A null name is a text: the hash input ends in a bare "|".
    BVIIOSUser nullName;
    nullName.setUser_name(QString());
    EXPECT_TRUE(nullName.contains(QStringLiteral("user_name")));
    EXPECT_TRUE(nullName.getUser_name().isNull());
    EXPECT_EQ(nullName.value(BVIBaseClass::kUniqueHashKey).toByteArray(), expectedHash("||"));

    // A record from the service keeps its hash until a key field is set.
    BVIIOSUser fromServer = BVIIOSUser::fromVariant(jsonObject(R"({"user_name": "abc", "unique_hash": "2-x"})"));
    fromServer.setData_used(3);
    EXPECT_EQ(fromServer.value(BVIBaseClass::kUniqueHashKey).toString(), QStringLiteral("2-x"));
    fromServer.setUser_name(QStringLiteral("abc"));
    EXPECT_EQ(fromServer.value(BVIBaseClass::kUniqueHashKey), hash);
}

TEST(AppleDeviceRecord, UsersOfOneNameOnTwoDevicesShareTheirHash)
{
    // A known limit, kept because the service computes the same identity: the device enters
    // the hash as a map, and a map's text is empty.
    BVIIOSClient ipad;
    ipad.setDevice_id(QStringLiteral("0F3A-77"));
    BVIIOSClient iphone;
    iphone.setDevice_id(QStringLiteral("99C1-02"));

    BVIIOSUser onIpad;
    onIpad.setIosclient(ipad);
    onIpad.setUser_name(QStringLiteral("anna"));
    BVIIOSUser onIphone;
    onIphone.setUser_name(QStringLiteral("anna"));
    onIphone.setIosclient(iphone);

    EXPECT_EQ(onIpad.value(BVIBaseClass::kUniqueHashKey), onIphone.value(BVIBaseClass::kUniqueHashKey));
    EXPECT_EQ(onIpad.value(BVIBaseClass::kUniqueHashKey).toByteArray(), expectedHash("||anna"));
    EXPECT_NE(onIpad, onIphone);

    // A device held as a number would enter with its digits.
    BVIIOSUser byNumber;
    byNumber.insert(QStringLiteral("iosclient"), QVariant(31));
    byNumber.setUser_name(QStringLiteral("anna"));
    EXPECT_EQ(byNumber.value(BVIBaseClass::kUniqueHashKey).toByteArray(), expectedHash("|31|anna"));
}

TEST(AppleDeviceRecord, CommandCreationDateHasNoNullForm)
{
    const QDateTime local(QDate(2024, 5, 1), QTime(12, 0, 0, 250), QTimeZone(2 * 3600));
    const QDateTime utc(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc());

    BVICommands command;
    command.setCreation_date(local);
    EXPECT_EQ(command.value(QStringLiteral("creation_date")), QVariant(QStringLiteral("2024-05-01T10:00:00Z")));
    EXPECT_EQ(command.getCreation_date(), utc);

    // Null and invalid date-times both store an empty text, which reads as a null date-time.
    for (const QDateTime& none : { QDateTime(), QDateTime(QDate(2024, 2, 30), QTime(1, 0)) }) {
        command.setCreation_date(none);
        const QVariant stored = command.value(QStringLiteral("creation_date"));
        EXPECT_EQ(stored.typeId(), QMetaType::QString);
        EXPECT_FALSE(stored.isNull());
        EXPECT_TRUE(stored.toString().isEmpty());
        EXPECT_TRUE(command.getCreation_date().isNull());
    }

    // The response date keeps the nullable form.
    command.setResponse_date(local);
    EXPECT_TRUE(command.hasResponse_date());
    EXPECT_EQ(command.getResponse_date(), utc);
    command.setResponse_date(QDateTime());
    EXPECT_TRUE(command.contains(QStringLiteral("response_date")));
    EXPECT_FALSE(command.value(QStringLiteral("response_date")).isValid());
    EXPECT_FALSE(command.hasResponse_date());
    EXPECT_TRUE(command.getResponse_date().isNull());
}

TEST(AppleDeviceRecord, CredentialsNeverReachTheLog)
{
    const char* const credentials[] = { "bootstrap_token", "push_magic", "token", "unlock_token",
                                        "code",            "mdm_code",   "escrow_key" };
    for (const char* key : credentials)
        EXPECT_TRUE(BV::Records::isSecretFieldKey(QString::fromLatin1(key))) << key;
    EXPECT_FALSE(BV::Records::isSecretFieldKey(u"udid"));
    EXPECT_FALSE(BV::Records::isSecretFieldKey(u"tokens"));

    bvtest::LogCapture log(TRACE);

    // Every credential set, each to a value of its own, at three depths.
    BVIMDMClient mdmClient;
    mdmClient.setUdid(QStringLiteral("00008030-001A"));
    mdmClient.setBootstrap_token(QStringLiteral("cred-bootstrap"));
    BVIMDMUser user;
    user.setMdm_client(mdmClient);
    user.setPush_magic(QStringLiteral("cred-push"));
    user.setToken(QStringLiteral("cred-token"));
    user.setUnlock_token(QStringLiteral("cred-unlock"));
    BVICommands command;
    command.setUser(user);
    command.setRequest_type(QStringLiteral("DeviceLock"));
    BVIActivationLockByPassCode bypass;
    bypass.setUdid(QStringLiteral("00008030-001A"));
    bypass.setCode(QStringLiteral("cred-code"));
    bypass.setMdm_code(QStringLiteral("cred-mdm"));
    bypass.setEscrow_key(QStringLiteral("cred-escrow"));
    // The same keys in a map a record holds, and in a list of them.
    command.setSettings_items(jsonObject(R"({"items": [{"token": "cred-nested", "code": "cred-listed"}]})"));

    DLOG(TRACE, "[%1] command %2", __func__, command);
    DLOG(DEBUG, "[%1] bypass %2", __func__, bypass);
    DLOG(INFO, "[%1] users %2", __func__, JsonObjectList<BVIMDMUser> { user, user });
    DLOG(TRACE, "[%1] map %2", __func__, recordLogText(QVariant(bypass.fieldMap())));

    const QString text = QString::fromUtf8(log.text());
    EXPECT_EQ(log.messages().size(), 4);
    EXPECT_FALSE(text.contains(QLatin1String("cred-"))) << text.toStdString();
    for (const char* key : credentials)
        EXPECT_TRUE(text.contains(QStringLiteral("[%1]: <redacted>").arg(QLatin1String(key)))) << key;
    // What is no credential still shows.
    EXPECT_TRUE(text.contains(QLatin1String("[udid]: 00008030-001A"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("[request_type]: DeviceLock"))) << text.toStdString();
}

} // namespace
