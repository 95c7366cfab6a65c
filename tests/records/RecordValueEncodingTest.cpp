// What the generated setters store and the getters read back, per type word.

#include "records/BVIApplication.h"
#include "records/BVIClient.h"
#include "records/BVICustomFieldDefinition.h"
#include "records/BVIFileset.h"
#include "records/BVIGeoLocation.h"
#include "records/BVINetworkAddress.h"
#include "records/BVINetworkInterface.h"
#include "records/BVIOperatingSystem.h"
#include "records/BVIUpdate.h"
#include "records/BVIWindowsUpdate.h"
#include "records/JsonObjectList.h"
#include "tests/records/RecordTestSupport.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using recordtest::jsonObject;

TEST(RecordValueEncoding, DefaultRecordReadsTheEmptyValueOfEveryType)
{
    const BVIClient client;
    EXPECT_TRUE(client.isEmpty());
    EXPECT_TRUE(client.getDevice_id().isNull());
    EXPECT_FALSE(client.getUnenrolled());
    EXPECT_EQ(client.getCpu_count(), 0);
    EXPECT_EQ(client.getBattery_level(), 0.0);
    EXPECT_TRUE(client.getLast_check_in().isNull());
    EXPECT_TRUE(client.getOperating_system().isEmpty());
    EXPECT_TRUE(client.getApplications().empty());
    EXPECT_FALSE(client.hasDevice_id());
    EXPECT_FALSE(client.hasOperating_system());
    EXPECT_FALSE(BVIApplication().getInstall_date().isValid());
    EXPECT_TRUE(BVICustomFieldDefinition().getMetadata().isEmpty());
    EXPECT_TRUE(BVICustomFieldDefinition().getChoices().isEmpty());
    EXPECT_EQ(BVIClient(), BVIClient::fromVariant({}));
}

TEST(RecordValueEncoding, NullAndEmptyTextOnNullableAndPlainFields)
{
    BVIClient client;
    client.setDevice_name(QString());
    EXPECT_TRUE(client.contains(QStringLiteral("device_name")));
    EXPECT_FALSE(client.hasDevice_name());
    EXPECT_FALSE(client.value(QStringLiteral("device_name")).isValid());
    EXPECT_TRUE(client.getDevice_name().isNull());

    client.setDevice_name(QStringLiteral(""));
    EXPECT_TRUE(client.hasDevice_name());
    EXPECT_TRUE(client.getDevice_name().isEmpty());
    EXPECT_FALSE(client.getDevice_name().isNull());

    // Not nullable: the null text is kept as a text value.
    client.setServer_address(QString());
    const QVariant stored = client.value(QStringLiteral("server_address"));
    EXPECT_EQ(stored.typeId(), QMetaType::QString);
    EXPECT_FALSE(stored.isNull());
    EXPECT_TRUE(client.getServer_address().isEmpty());

    BVIOperatingSystem os;
    os.setName(QString());
    EXPECT_EQ(os.value(QStringLiteral("name")).typeId(), QMetaType::QString);
    os.setSupplemental_build_version(QString());
    EXPECT_TRUE(os.contains(QStringLiteral("supplemental_build_version")));
    EXPECT_FALSE(os.hasSupplemental_build_version());
}

TEST(RecordValueEncoding, DateTimeIsStoredInUtcWithoutMilliseconds)
{
    BVIClient client;
    const QDateTime local(QDate(2024, 3, 1), QTime(10, 0, 0, 750), QTimeZone(3600));
    client.setLast_check_in(local);
    EXPECT_EQ(client.value(QStringLiteral("last_check_in")), QVariant(QStringLiteral("2024-03-01T09:00:00Z")));

    const QDateTime read = client.getLast_check_in();
    EXPECT_EQ(read, QDateTime(QDate(2024, 3, 1), QTime(9, 0, 0), QTimeZone::utc()));
    EXPECT_EQ(read.timeSpec(), Qt::UTC);
    EXPECT_EQ(read.time().msec(), 0);
    EXPECT_TRUE(client.hasLast_check_in());

    // Nullable: the null variant. Not nullable: an empty text, read back as invalid.
    client.setLast_check_in(QDateTime());
    EXPECT_TRUE(client.contains(QStringLiteral("last_check_in")));
    EXPECT_FALSE(client.hasLast_check_in());
    EXPECT_TRUE(client.getLast_check_in().isNull());

    BVIGeoLocation location;
    location.setLocation_date(QDateTime());
    EXPECT_EQ(location.value(QStringLiteral("location_date")), QVariant(QStringLiteral("")));
    EXPECT_FALSE(location.getLocation_date().isValid());
}

TEST(RecordValueEncoding, DatesAreIsoTextAndAnInvalidDateIsTheNullVariant)
{
    BVIApplication application;
    application.setInstall_date(QDate(2023, 12, 31));
    EXPECT_EQ(application.value(QStringLiteral("install_date")), QVariant(QStringLiteral("2023-12-31")));
    EXPECT_EQ(application.getInstall_date(), QDate(2023, 12, 31));

    application.setInstall_date(QDate());
    EXPECT_TRUE(application.contains(QStringLiteral("install_date")));
    EXPECT_FALSE(application.value(QStringLiteral("install_date")).isValid());
    EXPECT_FALSE(application.hasInstall_date());
    EXPECT_FALSE(application.getInstall_date().isValid());
}

TEST(RecordValueEncoding, JsonNullReadsAsAbsentButTheKeyIsPresent)
{
    const BVIClient client = BVIClient::fromVariant(
        jsonObject(R"({"device_name": null, "cpu_count": null, "operating_system": null, "battery_level": null})"));
    EXPECT_TRUE(client.contains(QStringLiteral("device_name")));
    EXPECT_FALSE(client.hasDevice_name());
    EXPECT_TRUE(client.getDevice_name().isNull());
    EXPECT_FALSE(client.hasCpu_count());
    EXPECT_EQ(client.getCpu_count(), 0);
    EXPECT_FALSE(client.hasOperating_system());
    EXPECT_TRUE(client.getOperating_system().isEmpty());
    EXPECT_FALSE(client.hasBattery_level());
}

TEST(RecordValueEncoding, SettersWithoutANullFormMakeHasTrue)
{
    BVIClient client;
    client.setCpu_count(0);
    client.setBrevane_client_locked(false);
    client.setBattery_level(0.0);
    client.setOperating_system(BVIOperatingSystem());
    EXPECT_TRUE(client.hasCpu_count());
    EXPECT_TRUE(client.hasBrevane_client_locked());
    EXPECT_TRUE(client.hasBattery_level());
    EXPECT_TRUE(client.hasOperating_system());
    EXPECT_EQ(client.value(QStringLiteral("operating_system")), QVariant(QVariantMap()));
    EXPECT_EQ(client.value(QStringLiteral("cpu_count")).typeId(), QMetaType::LongLong);

    BVIUpdate update;
    update.setMetadata(QVariantMap());
    EXPECT_TRUE(update.hasMetadata());
}

TEST(RecordValueEncoding, WindowsUpdateTextsAndSeverityAreNullable)
{
    // The base update keeps a null text as a text; the Windows update stores the null form.
    BVIUpdate update;
    update.setSupport_url(QString());
    EXPECT_EQ(update.value(QStringLiteral("support_url")).typeId(), QMetaType::QString);

    BVIWindowsUpdate windows;
    windows.setSupport_url(QString());
    windows.setKb_article(QString());
    for (const QString& key : { QStringLiteral("support_url"), QStringLiteral("kb_article") }) {
        EXPECT_TRUE(windows.contains(key)) << key.toStdString();
        EXPECT_FALSE(windows.value(key).isValid()) << key.toStdString();
    }
    EXPECT_FALSE(windows.hasSupport_url());
    EXPECT_FALSE(windows.hasKb_article());
    windows.setKb_article(QStringLiteral("KB5034441"));
    EXPECT_TRUE(windows.hasKb_article());

    // What the server sends as null reads as absent, the key present.
    const BVIWindowsUpdate fromServer = BVIWindowsUpdate::fromVariant(
        jsonObject(R"({"support_url": null, "kb_article": null, "msrc_severity": null})"));
    EXPECT_FALSE(fromServer.hasSupport_url());
    EXPECT_FALSE(fromServer.hasKb_article());
    EXPECT_FALSE(fromServer.hasMsrc_severity());
    EXPECT_TRUE(fromServer.getSupport_url().isNull());
    EXPECT_TRUE(fromServer.getKb_article().isNull());
    EXPECT_TRUE(fromServer.contains(QStringLiteral("msrc_severity")));

    const BVIWindowsUpdate rated = BVIWindowsUpdate::fromVariant(jsonObject(R"({"msrc_severity": "3"})"));
    EXPECT_TRUE(rated.hasMsrc_severity());
    EXPECT_EQ(rated.getMsrc_severity(), BVIWindowsUpdate::EMsrc_severity::Important);
}

TEST(RecordValueEncoding, GettersConvertWhatTheServerSent)
{
    const BVIClient client = BVIClient::fromVariant(jsonObject(R"({
        "cpu_count": "42", "ram_size": "4x", "cpu_speed": 2.0, "device_name": 17,
        "unenrolled": "true", "battery_level": 1, "last_check_in": "2024-03-01T09:00:00Z",
        "operating_system": [1, 2], "applications": {"name": "x"}, "filesets": "text"
    })"));
    EXPECT_EQ(client.getCpu_count(), 42);
    EXPECT_EQ(client.getRam_size(), 0);
    EXPECT_EQ(client.getCpu_speed(), 2);
    EXPECT_EQ(client.getDevice_name(), QStringLiteral("17"));
    EXPECT_TRUE(client.getUnenrolled());
    EXPECT_EQ(client.getBattery_level(), 1.0);
    EXPECT_EQ(client.getLast_check_in(), QDateTime(QDate(2024, 3, 1), QTime(9, 0), QTimeZone::utc()));
    // A record field holding a list, and record lists holding a map or a text, read as empty.
    EXPECT_TRUE(client.getOperating_system().isEmpty());
    EXPECT_TRUE(client.getApplications().empty());
    EXPECT_TRUE(client.getFilesets().empty());

    const BVICustomFieldDefinition definition
        = BVICustomFieldDefinition::fromVariant(jsonObject(R"({"metadata": "text", "choices": "abc"})"));
    EXPECT_TRUE(definition.getMetadata().isEmpty());
    EXPECT_TRUE(definition.getChoices().isEmpty());
}

TEST(RecordValueEncoding, NestedRecordsAndListsAreStoredAsMapsAndShareThem)
{
    BVIOperatingSystem os;
    os.setVersion(QStringLiteral("14.4.1"));
    BVIClient client;
    client.setOperating_system(os);
    EXPECT_EQ(client.value(QStringLiteral("operating_system")).toMap(), os.fieldMap());
    EXPECT_TRUE(client.getOperating_system().fieldMap().isSharedWith(os.fieldMap()));

    // Independent after a change on either side.
    os.setBuild(QStringLiteral("23E224"));
    EXPECT_FALSE(client.getOperating_system().contains(QStringLiteral("build")));
    BVIOperatingSystem read = client.getOperating_system();
    read.setEdition(QStringLiteral("Desktop"));
    EXPECT_FALSE(client.getOperating_system().contains(QStringLiteral("edition")));

    BVINetworkAddress first;
    first.setIp_address(QStringLiteral("10.0.0.2"));
    first.setIp_version(BVINetworkAddress::EIp_version::IPv4);
    BVINetworkAddress second;
    second.setIp_address(QStringLiteral("fe80::1%en0"));
    second.setIp_version(BVINetworkAddress::EIp_version::IPv6);
    BVINetworkInterface nic;
    nic.setNetwork_addresses({ first, second });

    const QVariantList stored = nic.value(QStringLiteral("network_addresses")).toList();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.at(1).toMap(), second.fieldMap());
    EXPECT_EQ(stored.at(1).toMap().value(QStringLiteral("ip_version")), QVariant(qlonglong(6)));
    const JsonObjectList<BVINetworkAddress> read2 = nic.getNetwork_addresses();
    ASSERT_EQ(read2.size(), 2u);
    EXPECT_EQ(read2.at(0), first);
    EXPECT_EQ(read2.at(1).getIp_version(), BVINetworkAddress::EIp_version::IPv6);
    EXPECT_TRUE(read2.at(0).fieldMap().isSharedWith(first.fieldMap()));

    // The same addresses in another order make another interface.
    BVINetworkInterface reversed;
    reversed.setNetwork_addresses({ second, first });
    EXPECT_NE(nic, reversed);
}

TEST(RecordValueEncoding, CopiesShareTheMapUntilOneChanges)
{
    BVIClient original;
    original.setDevice_id(QStringLiteral("fingerprint"));
    BVIClient copy = original;
    EXPECT_TRUE(copy.fieldMap().isSharedWith(original.fieldMap()));
    copy.setDevice_id(QStringLiteral("other"));
    EXPECT_EQ(original.getDevice_id(), QStringLiteral("fingerprint"));
    EXPECT_EQ(copy.getDevice_id(), QStringLiteral("other"));

    const QVariantMap map { { QStringLiteral("device_id"), QStringLiteral("abc") } };
    EXPECT_TRUE(BVIClient::fromVariant(map).fieldMap().isSharedWith(map));
}

TEST(RecordValueEncoding, UndeclaredKeysStayAndTakePartInEquality)
{
    const QVariantMap map = jsonObject(R"({"device_id": "a", "CustomFields": {"x": 1}, "zzz": [1]})");
    const BVIClient client = BVIClient::fromVariant(map);
    EXPECT_EQ(client.fieldMap(), map);
    EXPECT_EQ(client.size(), 3);
    BVIClient plain;
    plain.setDevice_id(QStringLiteral("a"));
    EXPECT_NE(client, plain);
}

TEST(RecordValueEncoding, RecordsFilledInAnotherOrderCompareEqual)
{
    BVIClient first;
    first.setDevice_id(QStringLiteral("id"));
    first.setCpu_count(8);
    first.setIs_tracking_enabled(true);
    BVIClient second;
    second.setIs_tracking_enabled(true);
    second.setCpu_count(8);
    second.setDevice_id(QStringLiteral("id"));
    EXPECT_TRUE(first == second);
    EXPECT_FALSE(first != second);
    second.setCpu_count(4);
    EXPECT_TRUE(first != second);
}

} // namespace
