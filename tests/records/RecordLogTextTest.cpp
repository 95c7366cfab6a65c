// Records reach the log only without the values of their secret fields.

#include "core/foundation/Qstr.h"
#include "records/BVIClient.h"
#include "records/BVIIOSSecurity.h"
#include "records/BVIMacOSClient.h"
#include "records/JsonObjectList.h"
#include "records/RecordLogText.h"
#include "records/RecordSupport.h"
#include "tests/records/RecordTestSupport.h"

#include <gtest/gtest.h>

namespace {

using recordtest::jsonObject;

TEST(RecordLogText, SecretValuesAreLeftOutAtAnyDepth)
{
    BVIMacOSClient mac;
    mac.setDevice_name(QStringLiteral("Studio"));
    mac.setCurrent_firmware_password(QStringLiteral("fw-s3cret"));
    mac.setPending_recovery_lock_password(QStringLiteral("rl-s3cret"));
    mac.setCurrent_recovery_lock_password(QString());
    BVIIOSSecurity security;
    security.setFde_personal_recovery_key_device_key(QStringLiteral("prk-s3cret"));
    mac.setSecurity(security);
    mac.insert(QStringLiteral("nested"),
               QVariantList { jsonObject(R"({"pending_firmware_password": "list-s3cret", "admin_password": "x-s3cret"})") });

    const QString line = qstr("Sending %1", mac);
    EXPECT_FALSE(line.contains(QLatin1String("s3cret"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QLatin1String("[device_name]: Studio"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QLatin1String("[current_firmware_password]: <redacted>"))) << line.toStdString();
    // An unset secret shows as unset.
    EXPECT_TRUE(line.contains(QLatin1String("[current_recovery_lock_password]: ,"))) << line.toStdString();
    EXPECT_EQ(recordLogText(mac.fieldMap()), qstr("%1", mac));

    const JsonObjectList<BVIMacOSClient> list { mac };
    EXPECT_FALSE(qstr("%1", list).contains(QLatin1String("s3cret")));
}

TEST(RecordLogText, SecretKeysComeFromTheDefinitions)
{
    EXPECT_TRUE(BV::Records::isSecretFieldKey(u"current_recovery_lock_password"));
    EXPECT_TRUE(BV::Records::isSecretFieldKey(u"pending_firmware_password"));
    EXPECT_FALSE(BV::Records::isSecretFieldKey(u"device_name"));
    EXPECT_FALSE(BV::Records::isSecretFieldKey(u""));
    EXPECT_FALSE(BV::Records::isSecretFieldKey(u"zzz"));

    BVIClient client;
    client.setDevice_id(QStringLiteral("id"));
    client.setCpu_count(8);
    EXPECT_EQ(qstr("%1", client), QStringLiteral("{[cpu_count]: 8,\n [device_id]: id}"));
}

} // namespace
