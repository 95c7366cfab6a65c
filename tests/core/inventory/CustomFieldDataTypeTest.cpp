#include "core/inventory/CustomField.h"
#include "core/inventory/CustomFieldDataType.h"

#include "tests/support/FakeTime.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QMetaType>
#include <QVariant>

namespace {

using T = ComponentField::Type;

TEST(CustomFieldDataType, ConvertsByTypeNeverByContent)
{
    struct Case {
        T type;
        QVariant input;
        QVariant expected; // invalid: no conversion
    };
    const QVariantList listValue { 1, 2 };
    const Case cases[] = {
        { T::Int, QStringLiteral("12"), 12 },
        { T::Int, QStringLiteral("abc"), 0 },
        { T::Int, listValue, QVariant() },
        { T::Bool, QStringLiteral("0"), false },
        { T::Bool, 7, true },
        { T::String, 42, QStringLiteral("42") },
        { T::Float, QStringLiteral("1.5"), QVariant() },
        { T::Timespan, 5, QVariant() },
        { T::Relation, QStringLiteral("x"), QVariant() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " input " << c.input.toString().toStdString());
        const QVariant result = CustomFieldDataType(c.type).converted(c.input);
        EXPECT_EQ(result.isValid(), c.expected.isValid());
        if (c.expected.isValid()) {
            EXPECT_EQ(result.metaType(), c.expected.metaType());
            EXPECT_EQ(result, c.expected);
        }
    }

    // An unreadable date is still a date-time value, only an invalid one.
    const QVariant date = CustomFieldDataType(T::DateTime).converted(QStringLiteral("not a date"));
    EXPECT_EQ(date.typeId(), QMetaType::QDateTime);
    EXPECT_FALSE(date.toDateTime().isValid());
    EXPECT_EQ(CustomFieldDataType(T::DateTime).converted(QStringLiteral("2024-03-01T10:00:00Z")).toDateTime(),
              QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC));
}

TEST(CustomFieldDataType, FindsDuplicatesAsValuesOfTheType)
{
    struct Case {
        T type;
        QVariantList values;
        bool duplicate;
    };
    const Case cases[] = {
        { T::String, { QStringLiteral("a"), QStringLiteral("A") }, false },
        { T::String, { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a") }, true },
        { T::Int, { QStringLiteral("1"), 1 }, true },
        { T::Int, { QStringLiteral("x"), QStringLiteral("y") }, true }, // both read as 0
        { T::Int, { 1, 2, 3 }, false },
        { T::Bool, { true, true }, false },
        { T::DateTime,
          { QStringLiteral("2024-03-01T10:00:00Z"), QStringLiteral("2024-03-01T12:00:00+02:00") },
          true },
        { T::DateTime, { QStringLiteral("2024-03-01T10:00:00Z"), QStringLiteral("2024-03-02T10:00:00Z") }, false },
        { T::DateTime, { QStringLiteral("someday"), QStringLiteral("never") }, true }, // both null
        { T::Float, { 1.5, 1.5 }, false },
        { T::String, {}, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.values.size() << " values");
        EXPECT_EQ(CustomFieldDataType(c.type).hasDuplicates(c.values), c.duplicate);
    }
}

TEST(CustomFieldDataType, ValidityEnumerabilityAndSamples)
{
    for (int value = 0; value <= T::Relation; ++value) {
        const CustomFieldDataType type(static_cast<T>(value));
        const bool valid = value == T::String || value == T::Int || value == T::DateTime || value == T::Bool;
        EXPECT_EQ(type.isValid(), valid) << value;
        EXPECT_EQ(type.isEnumerable(), value != T::Bool) << value;
        EXPECT_EQ(type.sampleValue().isValid(), valid) << value;
    }
    EXPECT_FALSE(CustomFieldDataType(ComponentField::typeFromString(QStringLiteral("float"))).isValid());
    EXPECT_FALSE(CustomFieldDataType(ComponentField::typeFromString(QStringLiteral("String"))).isValid());

    EXPECT_EQ(CustomFieldDataType(T::String).sampleValue(), QVariant(QStringLiteral("Foo")));
    EXPECT_EQ(CustomFieldDataType(T::Int).sampleValue(), QVariant(123));
    EXPECT_EQ(CustomFieldDataType(T::Bool).sampleValue(), QVariant(true));

    // The datetime sample reads the clock on every call, in UTC.
    bvtest::FakeClock clock(QDateTime(QDate(2025, 6, 1), QTime(8, 0), Qt::UTC));
    const QDateTime first = CustomFieldDataType(T::DateTime).sampleValue().toDateTime();
    clock.advance(std::chrono::seconds(5));
    const QDateTime second = CustomFieldDataType(T::DateTime).sampleValue().toDateTime();
    EXPECT_EQ(first, QDateTime(QDate(2025, 6, 1), QTime(8, 0), Qt::UTC));
    EXPECT_EQ(first.timeSpec(), Qt::UTC);
    EXPECT_EQ(first.secsTo(second), 5);
}

TEST(CustomFieldDataType, IsARegisteredMetatypeComparedByType)
{
    registerCustomFieldMetaTypes();
    const QMetaType type = QMetaType::fromName("CustomFieldDataType");
    ASSERT_TRUE(type.isValid());
    EXPECT_EQ(type, QMetaType::fromType<CustomFieldDataType>());
    EXPECT_EQ(QVariant::fromValue(CustomFieldDataType(T::Int)), QVariant::fromValue(CustomFieldDataType(T::Int)));
    EXPECT_NE(QVariant::fromValue(CustomFieldDataType(T::Int)), QVariant::fromValue(CustomFieldDataType(T::Bool)));
    EXPECT_TRUE(QMetaType::fromName("ScriptEnvironment").isValid());
}

} // namespace
