#include "core/inventory_schema/ComponentClass.h"
#include "core/inventory_schema/ComponentField.h"
#include "core/inventory_schema/InventorySchemaMetaTypes.h"
#include "core/inventory_schema/ValueTypes.h"

#include "tests/core/inventory_schema/SchemaFixtures.h"

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using schematest::jsonObject;

ComponentField readField(const QByteArray& json)
{
    ComponentClass owner;
    owner.name = QStringLiteral("Client");
    return ComponentField::fromVariant(owner, jsonObject(json));
}

TEST(ComponentFieldTypes, NamesAndTypesConvertBothWays)
{
    const QStringList names = { "string",   "int",       "float",    "date",     "datetime", "bool",
                                "ip",       "bytesize",  "frequency", "timespan", "jsondict", "jsonlist" };
    for (int i = 0; i < names.size(); ++i) {
        const auto type = static_cast<ComponentField::Type>(i);
        EXPECT_EQ(ComponentField::typeFromString(names.at(i)), type) << names.at(i).toStdString();
        EXPECT_EQ(ComponentField::stringFromType(type), names.at(i));
    }
    for (const char* relation : { "String", "", "Client", " int" })
        EXPECT_EQ(ComponentField::typeFromString(QString::fromUtf8(relation)), ComponentField::Relation) << relation;
    EXPECT_EQ(ComponentField::typeFromString(QString()), ComponentField::Relation);

    // Relation, None and values beyond the table have no name.
    for (int outside : { 12, 13, 14, 15 })
        EXPECT_TRUE(ComponentField::stringFromType(static_cast<ComponentField::Type>(outside)).isEmpty()) << outside;
}

TEST(ComponentFieldReading, RelationFields)
{
    const ComponentField backward = readField(
        R"({"column": "client", "type": "Client", "multiple": true, "direction": "backward",
            "choices": [["1", "One"]]})");
    EXPECT_EQ(backward.type, ComponentField::Relation);
    EXPECT_EQ(backward.joinComponent, QStringLiteral("Client"));
    EXPECT_EQ(backward.multiple, ComponentField::MultipleYes);
    EXPECT_EQ(backward.joinDirection, ComponentField::DirectionBackward);
    EXPECT_TRUE(backward.choices.isEmpty());

    const ComponentField forward = readField(R"({"column": "os", "type": "OperatingSystem"})");
    EXPECT_EQ(forward.joinComponent, QStringLiteral("OperatingSystem"));
    EXPECT_EQ(forward.multiple, ComponentField::MultipleNo);
    EXPECT_EQ(forward.joinDirection, ComponentField::DirectionForward);
    EXPECT_EQ(readField(R"({"type": "OperatingSystem", "direction": "Backward"})").joinDirection,
              ComponentField::DirectionForward);

    const ComponentField plain = readField(R"({"column": "name", "type": "string", "multiple": true})");
    EXPECT_EQ(plain.multiple, ComponentField::MultipleUnset);
    EXPECT_EQ(plain.joinDirection, ComponentField::DirectionUnset);
    EXPECT_TRUE(plain.joinComponent.isEmpty());
}

TEST(ComponentFieldReading, TextsFlagsUnitsAndSearchMetadata)
{
    const ComponentField field = readField(
        R"({"column": "disk_size", "type": "bytesize", "display_name": "Disk size", "description": "Total",
            "default_in_query": true, "nullable": true, "units": ["MB", "GB"], "default_unit": "GB",
            "search_metadata": {"view_name": "disks", "key": "size", "display_name": "Size"}})");
    EXPECT_EQ(field.component, QStringLiteral("Client"));
    EXPECT_EQ(field.column, QStringLiteral("disk_size"));
    EXPECT_EQ(field.displayName, QStringLiteral("Disk size"));
    EXPECT_EQ(field.description, QStringLiteral("Total"));
    EXPECT_EQ(field.type, ComponentField::ByteSize);
    EXPECT_TRUE(field.defaultInQuery);
    EXPECT_TRUE(field.nullable);
    EXPECT_EQ(field.units, (QStringList { "MB", "GB" }));
    EXPECT_EQ(field.defaultUnit, QStringLiteral("GB"));
    EXPECT_EQ(field.searchViewName, QStringLiteral("disks"));
    EXPECT_EQ(field.searchKey, QStringLiteral("size"));
    EXPECT_EQ(field.searchDisplayName, QStringLiteral("Size"));

    const ComponentField bare = readField("{}");
    EXPECT_EQ(bare.type, ComponentField::Relation); // no type text names a component
    EXPECT_FALSE(bare.defaultInQuery);
    EXPECT_TRUE(bare.searchKey.isEmpty());
}

TEST(ComponentFieldReading, Choices)
{
    const ComponentField flag = readField(R"({"type": "bool", "choices": [["1", "Yes"], ["0", "No"]]})");
    ASSERT_EQ(flag.choices.size(), 2);
    EXPECT_EQ(flag.choices.at(0), ComponentField::Choice(QVariant(true), QStringLiteral("true")));
    EXPECT_EQ(flag.choices.at(1), ComponentField::Choice(QVariant(false), QStringLiteral("false")));

    // A lone text is value and label; an empty element is skipped; numbers read as texts.
    const ComponentField level = readField(
        R"({"type": "int", "choices": [["1", "One"], [2, "Two"], ["7"], [], ["8", "Eight", "extra"]]})");
    ASSERT_EQ(level.choices.size(), 4);
    EXPECT_EQ(level.choices.at(0), ComponentField::Choice(QVariant(qlonglong(1)), QStringLiteral("One")));
    EXPECT_EQ(level.choices.at(1).first.typeId(), QMetaType::LongLong);
    EXPECT_EQ(level.choices.at(1), ComponentField::Choice(QVariant(qlonglong(2)), QStringLiteral("Two")));
    EXPECT_EQ(level.choices.at(2), ComponentField::Choice(QVariant(qlonglong(7)), QStringLiteral("7")));
    EXPECT_EQ(level.choices.at(3), ComponentField::Choice(QVariant(qlonglong(8)), QStringLiteral("Eight")));

    ASSERT_TRUE(schematest::isUnitedStatesEnglishInUtc());
    // Date-time labels are ISO texts shown in the default locale's short form, in local time (UTC here).
    const ComponentField since = readField(
        R"({"type": "datetime", "choices": [["2024-03-05T14:07:00Z", "2024-03-05T14:07:00Z"], ["x", "no date"]]})");
    ASSERT_EQ(since.choices.size(), 2);
    EXPECT_EQ(since.choices.at(0).first.toDateTime(), QDateTime(QDate(2024, 3, 5), QTime(14, 7), QTimeZone::utc()));
    EXPECT_EQ(since.choices.at(0).second, QStringLiteral("3/5/24 2:07 PM"));
    EXPECT_FALSE(since.choices.at(1).first.toDateTime().isValid());
    EXPECT_TRUE(since.choices.at(1).second.isEmpty());
}

TEST(ComponentFieldValues, ChoiceTextsConvertByType)
{
    using F = ComponentField;
    EXPECT_EQ(F::typeStringValue(F::Int, "42"), QVariant(qlonglong(42)));
    EXPECT_EQ(F::typeStringValue(F::Int, "42").typeId(), QMetaType::LongLong);
    EXPECT_EQ(F::typeStringValue(F::ByteSize, "4294967296"), QVariant(qlonglong(4294967296LL)));
    EXPECT_EQ(F::typeStringValue(F::Timespan, "soon"), QVariant(qlonglong(0)));
    EXPECT_EQ(F::typeStringValue(F::Float, "2.5"), QVariant(2.5));
    EXPECT_EQ(F::typeStringValue(F::Float, "x"), QVariant(0.0));
    EXPECT_EQ(F::typeStringValue(F::Date, "Tue Mar 5 2024"), QVariant(QDate(2024, 3, 5)));
    EXPECT_FALSE(F::typeStringValue(F::Date, "2024-13-40").toDate().isValid());
    EXPECT_EQ(F::typeStringValue(F::DateTime, " 2024-03-05T14:07:00Z ").toDateTime(),
              QDateTime(QDate(2024, 3, 5), QTime(14, 7), QTimeZone::utc()));
    EXPECT_EQ(F::typeStringValue(F::Bool, "1"), QVariant(1));
    EXPECT_EQ(F::typeStringValue(F::Bool, "4294967296"), QVariant(0));
    EXPECT_EQ(F::typeStringValue(F::String, "text"), QVariant(QStringLiteral("text")));
    EXPECT_EQ(F::typeStringValue(F::Relation, "Client"), QVariant(QStringLiteral("Client")));
}

TEST(ComponentFieldValues, NormaliseByType)
{
    registerInventorySchemaMetaTypes();
    using F = ComponentField;
    auto normalised = [](QVariant value, F::Type type) {
        F::normalizeValue(value, type);
        return value;
    };
    EXPECT_EQ(normalised(QStringLiteral("12"), F::Int), QVariant(qlonglong(12)));
    EXPECT_EQ(normalised(QStringLiteral("12"), F::Int).typeId(), QMetaType::LongLong);
    EXPECT_EQ(normalised(2.5, F::Float), QVariant(QStringLiteral("2.5000")));
    EXPECT_EQ(normalised(QStringLiteral("1234.56789"), F::Float), QVariant(QStringLiteral("1234.5679")));
    EXPECT_EQ(normalised(QStringLiteral("2024-03-05"), F::Date), QVariant(QDate(2024, 3, 5)));
    const QVariant when = normalised(QStringLiteral("2024-03-05T14:07:00Z"), F::DateTime);
    EXPECT_EQ(when.toDateTime().timeSpec(), Qt::LocalTime);
    EXPECT_EQ(when.toDateTime().toUTC(), QDateTime(QDate(2024, 3, 5), QTime(14, 7), QTimeZone::utc()));
    EXPECT_EQ(normalised(1536, F::ByteSize), QVariant::fromValue(VuByteSize(1536)));
    EXPECT_EQ(normalised(1536, F::ByteSize).toString(), QStringLiteral("1.5 kB"));
    EXPECT_EQ(normalised(QStringLiteral("2400000000"), F::Frequency), QVariant::fromValue(VuHertz(2400000000ULL)));
    EXPECT_EQ(normalised(3661, F::Timespan), QVariant::fromValue(TimespanField(3661)));
    EXPECT_EQ(normalised(QVariantMap { { "b", 1 }, { "a", "x" } }, F::JsonDict),
              QVariant(QByteArray("{\n    \"a\": \"x\",\n    \"b\": 1\n}\n")));
    EXPECT_EQ(normalised(QStringList { "a", "b", "c" }, F::JsonList), QVariant(QStringLiteral("a,b,c")));
    for (F::Type unchanged : { F::String, F::Bool, F::IP, F::Relation, F::None })
        EXPECT_EQ(normalised(QStringLiteral("7"), unchanged), QVariant(QStringLiteral("7"))) << unchanged;
}

TEST(ComponentFieldValues, MemberNormaliseReplacesChoiceValuesByLabels)
{
    const ComponentField level = readField(R"({"type": "int", "choices": [["1", "One"], ["2", "Two"]]})");
    QVariant two = 2;
    level.normalizeValue(two);
    EXPECT_EQ(two, QVariant(QStringLiteral("Two")));
    QVariant three = 3;
    level.normalizeValue(three);
    EXPECT_EQ(three, QVariant(qlonglong(3)));
    QVariant none;
    level.normalizeValue(none);
    EXPECT_FALSE(none.isValid());

    // Dates never become labels, even where a choice holds the same value.
    const ComponentField day = readField(R"({"type": "date", "choices": [["Tue Mar 5 2024", "Release day"]]})");
    ASSERT_EQ(day.choices.size(), 1);
    QVariant release = QDate(2024, 3, 5);
    day.normalizeValue(release);
    EXPECT_EQ(release, QVariant(QDate(2024, 3, 5)));
}

TEST(ComponentFieldValues, BlankTests)
{
    const ComponentField text = readField(R"({"type": "string"})");
    const ComponentField address = readField(R"({"type": "ip"})");
    const ComponentField number = readField(R"({"type": "int"})");
    const QString in = QStringLiteral("in");
    const QString eq = QStringLiteral("eq");

    EXPECT_TRUE(text.isValueBlank(QVariantList {}, in));
    EXPECT_TRUE(text.isValueBlank(QStringList { "a", "", "b" }, in));
    EXPECT_FALSE(text.isValueBlank(QStringList { "a", "b" }, in));
    EXPECT_TRUE(text.isValueBlank(QString(), eq));
    EXPECT_TRUE(text.isValueBlank(QVariant(), eq));
    EXPECT_FALSE(text.isValueBlank(QStringLiteral("a"), eq));
    EXPECT_TRUE(address.isValueBlank(QStringLiteral(""), eq));

    // Other types go by null values: 0 is a value, an invalid date is none.
    EXPECT_FALSE(number.isValueBlank(0, eq));
    EXPECT_TRUE(number.isValueBlank(QVariant(), eq));
    EXPECT_TRUE(number.isValueBlank(QDate(), eq));
    EXPECT_FALSE(number.isValueBlank(QVariantList { 1, 2 }, in));
    EXPECT_TRUE(number.isValueBlank(QVariantList { 1, QVariant() }, in));
    EXPECT_FALSE(isValueConsideredBlank(QVariantList {}, false));
    EXPECT_TRUE(isValueListEmptyOrContainsBlankValue(QVariant(), false));
}

TEST(HeaderLabels, KeysAndCapitalisation)
{
    const ComponentField name = readField(R"({"column": "computer_name", "display_name": "computer  name", "type": "string"})");
    EXPECT_EQ(name.headerLabel(), (HeaderLabel { "computer  name", "Client.computer_name", "" }));
    EXPECT_EQ(name.headerLabel(QStringLiteral("c")).key, QStringLiteral("c.computer_name"));
    EXPECT_EQ(name.headerLabel(QStringLiteral("")).key, QStringLiteral(".computer_name"));
    EXPECT_TRUE(name.headerLabel().extra.isEmpty());

    const std::pair<const char*, const char*> cases[] = {
        { "free  disk space", "Free  Disk Space" },
        { " leading and trailing ", " Leading And Trailing " },
        { "mIxed CASE", "MIxed CASE" },
        { "\xc3\xa9t\xc3\xa9 ok", "\xc3\x89t\xc3\xa9 Ok" },
        { "\xf0\x90\x90\xa8x", "\xf0\x90\x90\x80x" }, // a letter outside the basic plane
        { "", "" },
    };
    for (const auto& [label, expected] : cases) {
        const HeaderLabel header { QString::fromUtf8(label), QStringLiteral("k"), QStringLiteral("e") };
        EXPECT_EQ(header.capitalized(), (HeaderLabel { QString::fromUtf8(expected), "k", "e" })) << label;
    }
}

} // namespace
