// Report definitions: the typed schedule, and the display attributes read from a definition
// and written back into it.

#include "core/inventory_query/ReportDefinition.h"
#include "tests/core/inventory_schema/SchemaFixtures.h"

#include <gtest/gtest.h>

namespace {

TEST(ReportDefinition, Schedule)
{
    ReportDefinition report;
    const ScheduleData unset = report.getSchedule();
    for (const QString& part :
         { unset.minute(), unset.hour(), unset.day(), unset.dayOfWeek(), unset.month(), unset.year() })
        EXPECT_EQ(part, "*");

    const ScheduleData daily(QStringLiteral("30"), QStringLiteral("6"));
    report.setSchedule(daily);
    EXPECT_EQ(report.getSchedule(), daily);
    EXPECT_EQ(report.value(QStringLiteral("schedule")).toMap(), daily.fieldMap());

    const ReportDefinition stored = ReportDefinition::fromVariant(
        schematest::jsonObject(R"({"type": 1, "schedule": {"hour": "6", "day_of_week": "1"}})"));
    EXPECT_EQ(stored.getType(), BVIReportDefinition::EType::Query_report);
    EXPECT_EQ(stored.getSchedule().hour(), "6");
    EXPECT_EQ(stored.getSchedule().dayOfWeek(), "1");
    EXPECT_EQ(stored.getSchedule().minute(), "*");
}

TEST(ReportAttributes, FreshAttributesSortAscendingWithoutColumn)
{
    const ReportAttributes attributes;
    EXPECT_TRUE(attributes.sortOrderAsc());
    EXPECT_TRUE(attributes.sortColumn().isEmpty());
    EXPECT_TRUE(attributes.translations().isEmpty());
    EXPECT_TRUE(attributes.toVariant().isEmpty());
}

TEST(ReportAttributes, SortColumnAndOrder)
{
    ReportAttributes attributes;
    attributes.setSortColum(QStringLiteral("Client.name"));
    EXPECT_EQ(attributes.sortColumn(), "Client.name");
    attributes.setSortColum(QString());
    EXPECT_FALSE(attributes.toVariant().contains(QStringLiteral("sort_column")));

    attributes.setSortOrderAsc(false);
    EXPECT_EQ(attributes.toVariant().value(QStringLiteral("sort_order")), "desc");
    EXPECT_FALSE(attributes.sortOrderAsc());
    attributes.setSortOrderAsc(true);
    EXPECT_EQ(attributes.toVariant().value(QStringLiteral("sort_order")), "asc");
    EXPECT_TRUE(attributes.sortOrderAsc());

    // The order is compared exactly.
    EXPECT_FALSE(ReportAttributes({ { QStringLiteral("sort_order"), QStringLiteral("ASC") } }).sortOrderAsc());
}

TEST(ReportAttributes, ReadFromAndWrittenBackIntoADefinition)
{
    ReportDefinition report = ReportDefinition::fromVariant(schematest::jsonObject(R"({"attributes":
        {"translations": {"de": "Rechner", "fr": "Ordinateurs"}, "sort_column": "Client.serial",
         "sort_order": "desc", "columns": 3}})"));

    ReportAttributes attributes(report.getAttributes());
    EXPECT_EQ(attributes.translations(), (QMap<QString, QString> { { "de", "Rechner" }, { "fr", "Ordinateurs" } }));
    EXPECT_EQ(attributes.sortColumn(), "Client.serial");
    EXPECT_FALSE(attributes.sortOrderAsc());

    const QMap<QString, QString> translations { { "en", "Computers" } };
    attributes.setTranslations(translations);
    attributes.setSortOrderAsc(true);
    report.setAttributes(attributes.toVariant());

    const ReportAttributes reread(report.getAttributes());
    EXPECT_EQ(reread.translations(), translations);
    EXPECT_TRUE(reread.sortOrderAsc());
    EXPECT_EQ(reread.sortColumn(), "Client.serial");
    EXPECT_EQ(report.getAttributes().value(QStringLiteral("columns")).toInt(), 3) << "other attributes stay";
}

} // namespace
