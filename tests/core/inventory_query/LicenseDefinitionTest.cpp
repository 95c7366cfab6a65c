// Software-licence definitions: purchased and installed counts, compliance, dates, platform and
// the fileset entries, from records as the inventory service sends them.

#include "core/inventory_query/LicenseDefinition.h"
#include "tests/core/inventory_schema/SchemaFixtures.h"
#include "tests/support/FakeTime.h"

#include <gtest/gtest.h>

namespace {

const QDate kToday(2026, 3, 10);

QVariantMap order(qint64 count, const QDate& expires = {}, const QDate& bought = {})
{
    QVariantMap map { { "count", count } };
    if (expires.isValid())
        map.insert("expiration_date", expires.toString(Qt::ISODate));
    if (bought.isValid())
        map.insert("purchase_date", bought.toString(Qt::ISODate));
    return map;
}

LicenseDefinition definition(const QVariantMap& extra, const QVariantList& orders = {})
{
    QVariantMap map = extra;
    map.insert("license_purchase_orders", orders);
    return LicenseDefinition::fromVariant(map);
}

class LicenseDefinitionTest : public ::testing::Test {
protected:
    bvtest::FakeClock clock { QDateTime(kToday, QTime(9, 30)) };
    const QVariantList fourOrders { order(10, kToday.addDays(1)), order(20, kToday.addDays(-1)), order(7, kToday),
                                    order(3) };
};

TEST_F(LicenseDefinitionTest, PurchasedCountComesFromTheServiceOrFromOrdersStillRunning)
{
    struct Case {
        const char* name;
        QVariantMap extra;
        qint64 purchased;
    };
    const QList<Case> cases {
        { "orders expiring later or never", {}, 13 },
        { "the service's count", { { "po_count", 5 } }, 5 },
        { "a null count is no count", { { "po_count", QVariant::fromValue(nullptr) } }, 13 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(definition(c.extra, fourOrders).purchasedCount(), c.purchased);
    }
}

TEST_F(LicenseDefinitionTest, ComplianceStatusAndIcon)
{
    struct Case {
        const char* name;
        qint64 installed;
        qint64 purchased;
        qint64 watermark;
        bool flagged;
        QVariantList filesets;
        int status;
        QString icon;
    };
    const QVariantList shortage { QVariantMap { { "fileset_id", 4 }, { "shortage_count", 1 } } };
    const QList<Case> cases {
        { "over the limit, flagged or not", 12, 10, 0, true, {}, OverLimit, LicenseDefinition::iconNameError },
        { "at the limit and flagged", 10, 10, 0, true, {}, Flagged, LicenseDefinition::iconNameWarning },
        { "within the watermark", 8, 10, 2, false, {}, NearLimit, LicenseDefinition::iconNameWarning },
        { "above the watermark", 8, 10, 1, false, {}, Compliant, LicenseDefinition::iconNameOk },
        { "a fileset short of licences first", 12, 10, 0, true, shortage, FilesetShortage,
          LicenseDefinition::iconNameWarning },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LicenseDefinition licence = definition({ { "po_count", c.purchased },
                                                       { "query_count", c.installed },
                                                       { "watermark", c.watermark },
                                                       { "filesets", c.filesets } });
        EXPECT_EQ(licence.installedCount(), c.installed);
        EXPECT_EQ(licence.complianceStatus(c.flagged), c.status);
        EXPECT_EQ(licence.complianceIconName(c.flagged), c.icon);
    }
}

TEST_F(LicenseDefinitionTest, DatesAreValidUnlessAnOrderIsBoughtOnOrAfterItsExpiry)
{
    EXPECT_TRUE(definition({}).isDateValid());
    EXPECT_TRUE(definition({}, fourOrders).isDateValid());
    EXPECT_TRUE(definition({}, { order(1, kToday, kToday.addDays(-30)), order(1, {}, kToday) }).isDateValid());
    EXPECT_FALSE(definition({}, { order(1, kToday.addDays(5), kToday.addDays(5)) }).isDateValid());
    EXPECT_FALSE(definition({}, { order(1, kToday, kToday.addDays(-1)), order(1, kToday, kToday.addDays(1)) }).isDateValid());
}

QVariantMap osQuery(const QStringList& systems)
{
    QVariantList inner;
    for (const QString& system : systems)
        inner.append(QVariantMap { { "component", "OperatingSystem" }, { "column", "os_type" },
                                   { "operator", "eq" }, { "qualifier", system } });
    inner.append(QVariantMap { { "component", "Client" }, { "column", "name" }, { "operator", "eq" }, { "qualifier", "x" } });
    const QVariantMap first { { "component", "Application" }, { "column", "name" }, { "operator", "eq" },
                              { "qualifier", "Editor" } };
    return { { "fields", QVariantList { QVariantMap { { "component", "Client" }, { "column", "name" } } } },
             { "criteria", QVariantMap { { "logic", "and" },
                                         { "expressions", QVariantList { first, QVariantMap { { "logic", "or" },
                                                                                              { "expressions", inner } } } } } } };
}

TEST_F(LicenseDefinitionTest, PlatformFromTheVolumePurchaseTextOrTheQuerysSystems)
{
    // Before the operator table loads, only the volume-purchase texts tell.
    EXPECT_EQ(definition({ { "query", osQuery({ "OSX" }) } }).platform(), PlatformMultiOS);
    EXPECT_EQ(definition({ { "platform", "Book" } }).platform(), PlatformBookVpp);

    schematest::loadQuerySchema();
    struct Case {
        const char* name;
        QVariantMap extra;
        int platform;
        QString text;
        QString icon;
    };
    const QList<Case> cases {
        { "universal", { { "platform", "Universal" } }, PlatformUniversalVpp, "Universal Apple (VPP)",
          ":/IDI_ICON_CLIENT_GENERIC.svg" },
        { "book", { { "platform", "Book" } }, PlatformBookVpp, "Book (VPP)", ":/IDI_ICON_FILESET_VIEW_IBOOK" },
        { "macOS VPP", { { "platform", "OSX" } }, PlatformMacOSVpp, "macOS (VPP)", ":/IDI_ICON_FILESET_VIEW_MAC" },
        { "iOS VPP", { { "platform", "iOS" } }, PlatformIOSVpp, "iOS (VPP)", ":/IDI_ICON_FILESET_VIEW_MOBILE" },
        { "macOS", { { "query", osQuery({ "OSX" }) } }, PlatformMacOS, "macOS", ":/IDI_ICON_FILESET_VIEW_MAC" },
        { "Windows", { { "query", osQuery({ "WIN" }) } }, PlatformWindows, "Windows", ":/IDI_ICON_FILESET_VIEW_WIN" },
        { "two systems", { { "query", osQuery({ "OSX", "WIN" }) } }, PlatformMultiOS, "Multi OS",
          ":/IDI_ICON_FILESET_VIEW_EMPTY" },
        { "Android", { { "query", osQuery({ "AND" }) } }, PlatformAndroid, "Android", ":/IDI_ICON_CLIENT_VIEW_ANDROID.svg" },
        { "ChromeOS", { { "query", osQuery({ "CHR" }) } }, PlatformChromeOS, "ChromeOS",
          ":/IDI_ICON_CLIENT_VIEW_CHROMEBOOK.svg" },
        { "no systems", { { "query", osQuery({}) } }, PlatformMultiOS, "Multi OS", ":/IDI_ICON_FILESET_VIEW_EMPTY" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LicenseDefinition licence = definition(c.extra);
        EXPECT_EQ(licence.platform(), c.platform);
        EXPECT_EQ(licence.platformName(), c.text);
        EXPECT_EQ(licence.platformIconName(), c.icon);
    }

    // The OS list is read only from a two-element list whose second element is a list.
    QStringList systems { "earlier" };
    ExpressionOrExpressionList rest;
    const Query two = Query::fromVariant(osQuery({ "OSX", "WIN" }));
    LicenseDefinition::getOSListFromExpression(two.criteria, systems, rest);
    EXPECT_EQ(systems, QStringList({ "earlier", "OSX", "WIN" }));
    EXPECT_EQ(rest.kind, ExpressionOrExpressionList::KindExpression);
    EXPECT_EQ(rest.expression.component, "Application");

    QVariantMap three = osQuery({ "OSX" });
    QVariantMap criteria = three.value("criteria").toMap();
    QVariantList elements = criteria.value("expressions").toList();
    elements.append(elements.first());
    criteria.insert("expressions", elements);
    three.insert("criteria", criteria);
    QStringList none;
    ExpressionOrExpressionList untouched;
    LicenseDefinition::getOSListFromExpression(Query::fromVariant(three).criteria, none, untouched);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(untouched.kind, ExpressionOrExpressionList::KindNone);
    EXPECT_EQ(definition({ { "query", three } }).platform(), PlatformMultiOS);
}

TEST_F(LicenseDefinitionTest, QueryComponentsStoreFieldsAndFilesets)
{
    const LicenseDefinition licence = definition(
        { { "query", osQuery({ "OSX" }) },
          { "adam_id", "361309726" },
          { "token_name", "Main token" },
          { "organization_id", 7 },
          { "filesets", QVariantList { QVariantMap { { "fileset_name", "Editor" }, { "fileset_id", 12 },
                                                     { "reserved_count", QVariant::fromValue(nullptr) },
                                                     { "used_count", 3 } },
                                       QVariantMap { { "fileset_id", 13 }, { "reserved_count", 4 } } } } });
    const std::unordered_set<QString> components = licence.components();
    EXPECT_EQ(components, (std::unordered_set<QString> { "Application", "OperatingSystem", "Client" }));
    EXPECT_FALSE(licence.isFilesetDefinition());
    const QVariantMap onFileset { { "component", "Fileset" }, { "column", "name" }, { "operator", "eq" },
                                  { "qualifier", "Editor" } };
    const LicenseDefinition filesetLicence = definition({ { "query", QVariantMap { { "criteria", onFileset } } } });
    EXPECT_TRUE(filesetLicence.isFilesetDefinition());
    EXPECT_EQ(licence.iTunesId(), "361309726");
    EXPECT_EQ(licence.tokenName(), "Main token");
    EXPECT_EQ(licence.vppTokenId(), 7);
    EXPECT_EQ(licence.pricingParam(), "0");
    EXPECT_EQ(definition({}).vppTokenId(), 0);

    const JsonObjectList<LicenseFilesetInfo> filesets = licence.getFilesets();
    ASSERT_EQ(filesets.size(), 2u);
    EXPECT_EQ(filesets[0].getFilesetName(), "Editor");
    EXPECT_EQ(filesets[0].getFilesetId(), 12u);
    EXPECT_FALSE(filesets[0].getReservedCount().has_value());
    EXPECT_EQ(filesets[0].getUsedCount(), 3);
    EXPECT_EQ(filesets[1].getReservedCount(), std::optional<qint64>(4));
    EXPECT_EQ(filesets[1].getUsedCount(), 0);
    EXPECT_EQ(filesets[1].getShortageCount(), 0);
}

} // namespace
