#include "core/foundation/BrevaneVersion.h"
#include "core/foundation/Qstr.h"
#include "core/foundation/Ucgid.h"
#include "core/foundation/VariantHelpers.h"

#include <QBuffer>
#include <QDateTime>
#include <QDataStream>
#include <QJsonValue>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(Ucgid, HalvesStreamsJsonAndVariants)
{
    const ucgid_t id = ucgid_t::from_2_uint32(1, 2);
    EXPECT_EQ(id.value(), 8589934593ull);
    quint32 low = 0, high = 0;
    id.to_2_uint32(low, high);
    EXPECT_EQ(low, 1u);
    EXPECT_EQ(high, 2u);
    EXPECT_EQ(qstr("id %1", id), QStringLiteral("id 8589934593"));

    EXPECT_EQ(id.toJsonValue(), QJsonValue(8589934593.0));
    EXPECT_EQ(ucgid_t::fromJsonValue(QJsonValue(42.0)), ucgid_t(42));
    EXPECT_EQ(ucgid_t::fromJsonValue(QJsonValue(4.5)), ucgid_t(0));
    EXPECT_EQ(ucgid_t::fromJsonValue(QJsonValue(QStringLiteral("42"))), ucgid_t(0));

    EXPECT_FALSE(ucgid_t(0).toVariant().isValid());
    const QVariant variant = ucgid_t(7);
    EXPECT_EQ(variant.typeId(), QMetaType::ULongLong);
    EXPECT_EQ(variant.toULongLong(), 7u);

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << ucgid_t(0x0102030405060708ull);
    }
    EXPECT_EQ(bytes, QByteArray::fromHex("0102030405060708"));
    QDataStream in(bytes);
    ucgid_t read;
    in >> read;
    EXPECT_EQ(read, ucgid_t(0x0102030405060708ull));
}

TEST(IdLists, ConversionsSqlAndIntersection)
{
    const QList<QVariant> fromSet = convertIdSetToVariantList({ ucgid_t(7), ucgid_t(0) });
    ASSERT_EQ(fromSet.size(), 2);
    EXPECT_FALSE(fromSet[0].isValid());
    EXPECT_EQ(fromSet[1].toULongLong(), 7u);

    EXPECT_EQ(convertIdVectorToVariantList({ ucgid_t(9), ucgid_t(3) }),
              (QList<QVariant> { QVariant(9ull), QVariant(3ull) }));
    EXPECT_EQ(convertVariantListToIdVector({ QVariant(5), QVariant(QStringLiteral("x")), QVariant(QStringLiteral("6")) }),
              (std::vector<ucgid_t> { 5, 0, 6 }));
    EXPECT_EQ(adminIDsFromVariantList({ QVariant(1), QVariant(1), QVariant(QStringLiteral("bad")) }),
              (QSet<quint32> { 1, 0 }));

    EXPECT_EQ(inSQLString(QStringLiteral("id"), { 3 }), QStringLiteral("id IN (3)"));
    EXPECT_EQ(inSQLString(QStringLiteral("id"), {}), QString());
    const QString two = inSQLString(QStringLiteral("id"), { 3, 4 });
    EXPECT_TRUE(two == QStringLiteral("id IN (3,4)") || two == QStringLiteral("id IN (4,3)"));

    EXPECT_TRUE(intersects({ 1, 2 }, { 2, 3 }));
    EXPECT_FALSE(intersects({ 1 }, { 2 }));
    EXPECT_FALSE(intersects({}, { 2 }));
}

TEST(VariantLess, Ordering)
{
    struct Case {
        const char* name;
        QVariant a;
        QVariant b;
        bool less;
    };
    const QDate date(2023, 12, 31);
    const Case cases[] = {
        { "invalid before number", QVariant(), QVariant(5), false },
        { "number before invalid", QVariant(5), QVariant(), true },
        { "two invalids", QVariant(), QVariant(), false },
        { "number against trimmed text", QVariant(10), QVariant(QStringLiteral(" 9.5 ")), false },
        { "trimmed text against number", QVariant(QStringLiteral(" 9.5 ")), QVariant(10), true },
        { "date texts compare as text", QVariant(QStringLiteral("2024-01-02")), QVariant(QStringLiteral("2023-12-31")), false },
        { "date texts compare as text, reversed", QVariant(QStringLiteral("2023-12-31")), QVariant(QStringLiteral("2024-01-02")), true },
        { "text date after date", QVariant(QStringLiteral("2024-01-02")), QVariant(date), false },
        { "date before text date", QVariant(date), QVariant(QStringLiteral("2024-01-02")), true },
        { "date at midnight before date-time", QVariant(date), QVariant(QDateTime(date, QTime(0, 0, 1))), true },
        { "date-time after date", QVariant(QDateTime(date, QTime(0, 0, 1))), QVariant(date), false },
        { "bool before text", QVariant(true), QVariant(QStringLiteral("abc")), true },
        { "text after bool", QVariant(QStringLiteral("abc")), QVariant(true), false },
        { "time before bool", QVariant(QTime(1, 0)), QVariant(false), true },
        { "int and double", QVariant(2), QVariant(2.5), true },
        { "same type ints", QVariant(-3), QVariant(2), true },
        { "same type bools", QVariant(false), QVariant(true), true },
        { "same type texts, case sensitive", QVariant(QStringLiteral("B")), QVariant(QStringLiteral("a")), true },
        { "number before other type", QVariant(1), QVariant(QByteArray("zz")), true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(variantLess(c.a, c.b), c.less) << c.name;

    EXPECT_FALSE(variantLess(QVariant(QStringLiteral("B")), QVariant(QStringLiteral("a")), Qt::CaseInsensitive));
}

// Texts that read as numbers or dates sort with the numbers and dates in every comparison, so
// the order stays a strict weak order that std::sort can rely on.
TEST(VariantLess, StrictWeakOrderOverMixedValues)
{
    const QDate date(2024, 1, 1);
    const QList<QVariant> values {
        QVariant(QStringLiteral("10")), QVariant(QStringLiteral("9")), QVariant(9.5), QVariant(10),
        QVariant(QStringLiteral(" 9.5 ")), QVariant(QStringLiteral("abc")), QVariant(QStringLiteral("ABD")),
        QVariant(QStringLiteral("#1")), QVariant(QStringLiteral("")), QVariant(true), QVariant(false),
        QVariant(QStringLiteral("2024-01-02")), QVariant(QStringLiteral("2023-12-31")), QVariant(date),
        QVariant(QDateTime(date, QTime(0, 0, 1))), QVariant(QTime(1, 0)), QVariant(QDate()),
        QVariant(QByteArray("zz")), QVariant(qint64(-3)), QVariant(quint32(7)), QVariant(),
    };
    EXPECT_TRUE(variantLess(values[1], values[0])) << "\"9\" before \"10\"";
    for (const bool localeAware : { false, true }) {
        const auto less = [localeAware](const QVariant& x, const QVariant& y) {
            return variantLess(x, y, Qt::CaseInsensitive, localeAware);
        };
        const auto equivalent = [&less](const QVariant& x, const QVariant& y) { return !less(x, y) && !less(y, x); };
        for (const QVariant& a : values) {
            EXPECT_FALSE(less(a, a)) << a.toString().toStdString();
            for (const QVariant& b : values) {
                for (const QVariant& c : values) {
                    const std::string names = a.toString().toStdString() + " / " + b.toString().toStdString()
                        + " / " + c.toString().toStdString();
                    if (less(a, b) && less(b, c)) {
                        EXPECT_TRUE(less(a, c)) << names;
                    }
                    if (equivalent(a, b) && equivalent(b, c)) {
                        EXPECT_TRUE(equivalent(a, c)) << names;
                    }
                }
            }
        }
        QList<QVariant> sorted = values;
        std::sort(sorted.begin(), sorted.end(), less);
        EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), less));
        EXPECT_FALSE(sorted.last().isValid());
    }
}

TEST(VariantNull, Emptiness)
{
    EXPECT_TRUE(isVariantNull(QVariant()));
    EXPECT_TRUE(isVariantNull(QVariant(QString())));
    EXPECT_TRUE(isVariantNull(QVariant(QStringLiteral(""))));
    EXPECT_FALSE(isVariantNull(QVariant(0)));
    EXPECT_TRUE(isVariantNull(QVariant(QDate())));
    EXPECT_TRUE(isVariantNull(QVariant(QByteArray())));
    EXPECT_FALSE(isVariantNull(QVariant(QDate(2024, 1, 1))));
    EXPECT_TRUE(isVariantNull(QVariant(QDateTime())));
}

TEST(ClockValues, TwelveHourAndMinutes)
{
    EXPECT_EQ(convertFrom24Hour(0), (Time12Hour { 12, false }));
    EXPECT_EQ(convertFrom24Hour(11), (Time12Hour { 11, false }));
    EXPECT_EQ(convertFrom24Hour(12), (Time12Hour { 12, true }));
    EXPECT_EQ(convertFrom24Hour(23), (Time12Hour { 11, true }));
    for (int hour = 0; hour < 24; ++hour)
        EXPECT_EQ(convertFrom12Hour(convertFrom24Hour(hour)), hour);

    EXPECT_EQ(minutesToQTime(90), QTime(1, 30, 0));
    EXPECT_FALSE(minutesToQTime(1440).isValid());
    EXPECT_FALSE(minutesToQTime(-1).isValid());
    EXPECT_EQ(QTimeToMinutes(QTime(23, 59, 59)), 1439);
}

TEST(BrevaneVersion, Parsing)
{
    struct Case {
        const char* text;
        int major, minor, patch;
        const char* revision;
    };
    const Case cases[] = {
        { "16.4", 16, 4, 0, "" },
        { "16.4.2 (7fae8e1c)", 16, 4, 2, "7fae8e1c" },
        { "16.4.2(abc)", 16, 4, 2, "abc" },
        { "16.4.2 (ABC)", 16, 4, 2, "" },
        { "v16.4.1", 16, 4, 1, "" },
        { "16", 0, 0, 0, "" },
        { "", 0, 0, 0, "" },
        { "99999999999.1", 0, 1, 0, "" },
    };
    for (const Case& c : cases) {
        const BrevaneVersion version { QString::fromUtf8(c.text) };
        EXPECT_EQ(version.part(BrevaneVersion::Major), c.major) << c.text;
        EXPECT_EQ(version.part(BrevaneVersion::Minor), c.minor) << c.text;
        EXPECT_EQ(version.part(BrevaneVersion::Patch), c.patch) << c.text;
        EXPECT_EQ(version.revision(), QString::fromUtf8(c.revision)) << c.text;
        EXPECT_TRUE(version.build().isEmpty());
    }
    EXPECT_EQ(BrevaneVersion(QStringLiteral("1.2.3")).part(static_cast<BrevaneVersion::Part>(7)), 0);
}

TEST(BrevaneVersion, PrintingPackingAndComparing)
{
    const BrevaneVersion running;
    EXPECT_EQ(running.toString(4), QStringLiteral("16.4.0 (7fae8e1c)"));
    EXPECT_EQ(running.build(), QStringLiteral("1640_tc4"));

    const BrevaneVersion noRevision(16, 4, 0, QString(), QString());
    EXPECT_EQ(noRevision.toString(0), QStringLiteral("16"));
    EXPECT_EQ(noRevision.toString(1), QStringLiteral("16"));
    EXPECT_EQ(noRevision.toString(2), QStringLiteral("16.4"));
    EXPECT_EQ(noRevision.toString(3), QStringLiteral("16.4.0"));
    EXPECT_EQ(noRevision.toString(4), QStringLiteral("16.4.0 ()"));

    EXPECT_EQ(noRevision.toBCD(1), 16u << 24);
    EXPECT_EQ(noRevision.toBCD(2), 268697600u);
    EXPECT_EQ(noRevision.toBCD(2) + 3, 268697603u);
    EXPECT_EQ(BrevaneVersion(1, 2, 3, QString(), QString()).toBCD(3), 0x01020300u);

    const BrevaneVersion abc(16, 4, 0, QStringLiteral("abc"), QStringLiteral("x"));
    const BrevaneVersion def(16, 4, 0, QStringLiteral("def"), QStringLiteral("x"));
    EXPECT_FALSE(abc == def);
    EXPECT_FALSE(abc < def);
    EXPECT_FALSE(abc > def);
    EXPECT_TRUE(abc == BrevaneVersion(16, 4, 0, QStringLiteral("abc"), QStringLiteral("other build")));
    EXPECT_TRUE(BrevaneVersion(16, 4, 0, {}, {}) < BrevaneVersion(16, 10, 0, {}, {}));
    EXPECT_TRUE(BrevaneVersion(17, 0, 0, {}, {}) > BrevaneVersion(16, 99, 99, {}, {}));
}

} // namespace
