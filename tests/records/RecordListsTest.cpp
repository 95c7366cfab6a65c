// Record lists, report schedules and the report metadata table.

#include "records/BVIBoosterSource.h"
#include "records/BVIClient.h"
#include "records/BVIReportDefinition.h"
#include "records/BVIUserLogin.h"
#include "records/InventoryReportMetadata.h"
#include "records/JsonObjectList.h"
#include "records/ScheduleData.h"
#include "tests/records/RecordTestSupport.h"

#include <QMetaType>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using recordtest::jsonObject;

TEST(JsonObjectList, ElementsThatAreNoMapBecomeEmptyRecords)
{
    const QVariantList list { QVariantMap { { QStringLiteral("username"), QStringLiteral("alice") } }, 5,
                              QVariant(), QStringLiteral("text"),
                              QVariantMap { { QStringLiteral("username"), QStringLiteral("bob") } } };
    const JsonObjectList<BVIUserLogin> logins = JsonObjectList<BVIUserLogin>::fromVariant(list);
    ASSERT_EQ(logins.size(), 5u);
    EXPECT_EQ(logins[0].getUsername(), QStringLiteral("alice"));
    EXPECT_TRUE(logins[1].isEmpty());
    EXPECT_TRUE(logins[2].isEmpty());
    EXPECT_TRUE(logins[3].isEmpty());
    EXPECT_EQ(logins[4].getUsername(), QStringLiteral("bob"));

    const QVariantList back = logins.toVariant();
    ASSERT_EQ(back.size(), 5);
    EXPECT_EQ(back[1], QVariant(QVariantMap()));
    EXPECT_EQ(back[4].toMap(), list[4].toMap());
    EXPECT_TRUE(back[0].toMap().isSharedWith(logins[0].fieldMap()));

    EXPECT_TRUE(JsonObjectList<BVIUserLogin>::fromVariant({}).empty());
    EXPECT_TRUE(JsonObjectList<BVIUserLogin>().toVariant().isEmpty());
}

TEST(JsonObjectList, BehavesAsAVectorAndGoesIntoTheClient)
{
    JsonObjectList<BVIBoosterSource> boosters;
    for (long long order : { 3, 1 }) {
        BVIBoosterSource booster;
        booster.setAddress(QStringLiteral("booster%1.example").arg(order));
        booster.setPort(4002);
        booster.setOrder_number(order);
        boosters.append(booster);
    }
    std::sort(boosters.begin(), boosters.end(), [](const BVIBoosterSource& a, const BVIBoosterSource& b) {
        return a.getOrder_number() < b.getOrder_number();
    });
    EXPECT_EQ(boosters.front().getOrder_number(), 1);
    EXPECT_FALSE(boosters.front().hasFiles_size());
    EXPECT_EQ(boosters.front().getFiles_count(), 0);

    BVIClient client;
    client.setBooster_source(boosters);
    EXPECT_EQ(client.value(QStringLiteral("booster_source")).toList(), boosters.toVariant());
    EXPECT_EQ(client.getBooster_source(), boosters);

    const JsonObjectList<BVIClient> clients { client, BVIClient() };
    EXPECT_EQ(clients.toVariant().at(0).toMap(), client.fieldMap());
}

TEST(ScheduleData, EmptyFieldsReadAsAny)
{
    const ScheduleData defaults;
    for (const QString& value : { defaults.minute(), defaults.hour(), defaults.day(), defaults.dayOfWeek(),
                                  defaults.month(), defaults.year() })
        EXPECT_EQ(value, QStringLiteral("*"));
    EXPECT_EQ(defaults.fieldMap().size(), 6);
    EXPECT_NE(QMetaType::fromName("ScheduleData").id(), 0);

    ScheduleData schedule(QStringLiteral("30"), QStringLiteral("2"));
    EXPECT_EQ(schedule.minute(), QStringLiteral("30"));
    EXPECT_EQ(schedule.hour(), QStringLiteral("2"));
    schedule.setMinute(QStringLiteral(""));
    EXPECT_EQ(schedule.minute(), QStringLiteral("*"));
    schedule.setDayOfWeek(QStringLiteral("1-5"));
    EXPECT_EQ(schedule.fieldMap().value(QStringLiteral("day_of_week")), QVariant(QStringLiteral("1-5")));
}

TEST(ScheduleData, FromVariantKeepsEveryEntryOverTheDefaults)
{
    const ScheduleData schedule
        = ScheduleData::fromVariant(jsonObject(R"({"minute": "", "month": 5, "extra": true})"));
    EXPECT_EQ(schedule.minute(), QStringLiteral(""));
    EXPECT_EQ(schedule.month(), QStringLiteral("5"));
    EXPECT_EQ(schedule.year(), QStringLiteral("*"));
    EXPECT_EQ(schedule.fieldMap().value(QStringLiteral("extra")), QVariant(true));
    EXPECT_EQ(ScheduleData::fromVariant({}), ScheduleData());

    // Through the report definition's schedule field and back.
    BVIReportDefinition definition;
    EXPECT_EQ(ScheduleData::fromVariant(definition.getSchedule()), ScheduleData());
    definition.setSchedule(schedule.fieldMap());
    EXPECT_EQ(definition.getSchedule(), schedule.fieldMap());
}

TEST(InventoryReportMetadata, TableIsRefilledFromEachReply)
{
    using T = BVIReportDefinition::EType;
    EXPECT_TRUE(InventoryReportMetadata::nameForType(T::License_report).isNull());

    const auto table = InventoryReportMetadata::buildListFromVariant(QVariant(jsonObject(R"({"list": [
        {"type": 1, "name": "Query", "description": "First"},
        {"type": 0, "name": "Licences", "description": "Counts"},
        {"type": 1, "name": "Query report", "description": "Second"},
        "not an object"
    ]})").value(QStringLiteral("list"))));
    EXPECT_EQ(table.size(), 2);
    EXPECT_EQ(InventoryReportMetadata::nameForType(T::Query_report), QStringLiteral("Query report"));
    EXPECT_EQ(InventoryReportMetadata::descriptionForType(T::Query_report), QStringLiteral("Second"));
    // The element that is no object gave an entry of type 0 with empty texts, replacing "Licences".
    EXPECT_TRUE(InventoryReportMetadata::nameForType(T::License_report).isEmpty());

    InventoryReportMetadata::buildListFromVariant(QVariant(QVariantList {}));
    EXPECT_TRUE(InventoryReportMetadata::ms_reports.isEmpty());
    EXPECT_TRUE(InventoryReportMetadata::nameForType(T::Query_report).isNull());

    const InventoryReportMetadata entry;
    EXPECT_EQ(entry.type, T::License_report);
    EXPECT_TRUE(entry.name.isEmpty());
}

} // namespace
