#include "core/inventory_schema/InventorySchemaMetaTypes.h"
#include "core/inventory_schema/ValueTypes.h"

#include "tests/core/inventory_schema/SchemaFixtures.h"

#include <QDebug>
#include <QLocale>
#include <QMetaType>
#include <QVariant>

#include <gtest/gtest.h>

namespace {

class ValueTypes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(schematest::isUnitedStatesEnglishInUtc());
        registerInventorySchemaMetaTypes();
    }
};

constexpr unsigned long long kTiB = 1024ULL * 1024 * 1024 * 1024;

TEST_F(ValueTypes, ByteSizeTextsDirectlyAndThroughVariants)
{
    const std::pair<unsigned long long, const char*> cases[] = {
        { 0, "0 B" },
        { 512, "512 B" },
        { 1023, "1,023 B" },
        { 1024, "1 kB" },
        { 1536, "1.5 kB" },
        { 1048575, "1,024 kB" }, // the unit is chosen before rounding
        { 1048576, "1 MB" },
        { 1073741824ULL * 3 / 2, "1.5 GB" },
        { kTiB, "1 TB" },
        { 5000 * kTiB, "5,000 TB" },
        { 10000000 * kTiB, "10,000,000 TB" },
    };
    for (const auto& [size, text] : cases) {
        EXPECT_EQ(VuByteSize(size).toString(), QString::fromUtf8(text)) << size;
        EXPECT_EQ(QVariant::fromValue(VuByteSize(size)).toString(), QString::fromUtf8(text)) << size;
    }
}

TEST_F(ValueTypes, FrequencyTextsDirectlyAndThroughVariants)
{
    const std::pair<unsigned long long, const char*> cases[] = {
        { 0, "0 Hz" },       { 999, "999 Hz" },          { 1000, "1 kHz" },
        { 1024, "1 kHz" },   { 1050, "1.1 kHz" },        { 2400000000ULL, "2.4 GHz" },
        { 999999, "1,000 kHz" }, { 3000000000000000ULL, "3,000 THz" },
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(VuHertz(value).toString(), QString::fromUtf8(text)) << value;
        EXPECT_EQ(QVariant::fromValue(VuHertz(value)).toString(), QString::fromUtf8(text)) << value;
    }
}

TEST_F(ValueTypes, TimespanTextsDirectlyAndThroughVariants)
{
    const std::pair<unsigned long long, const char*> cases[] = {
        { 0, "0 seconds" },
        { 59, "59 seconds" },
        { 60, "1 minutes" },
        { 119, "1 minutes" }, // seconds after the minutes are not shown
        { 3600, "1 hours" },
        { 3661, "1 hours 1 minutes" },
        { 86400, "1 days" },
        { 90061, "1 days 1 hours 1 minutes" },
        { 86400 * 3 + 120, "3 days 2 minutes" },
        { 86400ULL * 40000, "40000 days" },
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(TimespanField(seconds).toString(), QString::fromUtf8(text)) << seconds;
        EXPECT_EQ(QVariant::fromValue(TimespanField(seconds)).toString(), QString::fromUtf8(text)) << seconds;
    }
}

TEST_F(ValueTypes, RegisteredUnderTheirClassNamesAndRegistrationRepeats)
{
    registerInventorySchemaMetaTypes();
    for (const char* name : { "VuByteSize", "VuHertz", "TimespanField" }) {
        const QMetaType type = QMetaType::fromName(name);
        ASSERT_TRUE(type.isValid()) << name;
        EXPECT_TRUE(QMetaType::canConvert(type, QMetaType::fromType<QString>())) << name;
    }
    EXPECT_EQ(QMetaType::fromName("VuByteSize"), QMetaType::fromType<VuByteSize>());
}

TEST_F(ValueTypes, CompareByTheirNumbers)
{
    EXPECT_TRUE(VuByteSize(5) == VuByteSize(5));
    EXPECT_FALSE(VuByteSize(5) == VuByteSize(6));
    EXPECT_TRUE(VuByteSize(5) < VuByteSize(6));
    EXPECT_FALSE(VuHertz(6) < VuHertz(6));
    EXPECT_TRUE(TimespanField(60) == TimespanField(60));
    EXPECT_TRUE(TimespanField(59) < TimespanField(60));

    EXPECT_EQ(QVariant::fromValue(VuByteSize(7)), QVariant::fromValue(VuByteSize(7)));
    EXPECT_NE(QVariant::fromValue(VuByteSize(7)), QVariant::fromValue(VuByteSize(8)));
    EXPECT_EQ(QVariant::fromValue(TimespanField(9)), QVariant::fromValue(TimespanField(9)));

    const unsigned long long back = VuHertz(2400);
    EXPECT_EQ(back, 2400ULL);
    EXPECT_EQ(VuByteSize().size(), 0ULL);
}

TEST_F(ValueTypes, DebugOutputNamesTheTypeAndTheNumber)
{
    QString text;
    QDebug(&text) << VuByteSize(1536);
    EXPECT_EQ(text.trimmed(), QStringLiteral("VuByteSize( 1536 )"));
    text.clear();
    QDebug(&text) << VuHertz(50);
    EXPECT_EQ(text.trimmed(), QStringLiteral("VuHertz( 50 )"));
}

} // namespace
