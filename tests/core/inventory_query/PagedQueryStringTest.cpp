// Result pages: the query text of the page asked for, with every name and value encoded, and
// the page the service answers with.

#include "core/inventory_query/InventoryQueryMetaTypes.h"
#include "core/inventory_query/PagedQueryString.h"
#include "tests/core/inventory_schema/SchemaFixtures.h"

#include <QMetaType>

#include <gtest/gtest.h>

#include <functional>

namespace {

PagedQueryString page(const std::function<void(PagedQueryString&)>& fill)
{
    PagedQueryString made;
    fill(made);
    return made;
}

TEST(PagedQueryString, HttpQueryString)
{
    const struct {
        const char* name;
        PagedQueryString page;
        QString expected;
    } cases[] = {
        { "default", PagedQueryString(), QString() },
        { "offset and limit", page([](auto& p) { p.offset = 20, p.limit = 10; }), "?offset=20&limit=10" },
        { "offset 0", page([](auto& p) { p.limit = 10; }), "?limit=10" },
        { "no limit", page([](auto& p) { p.offset = 20; }), "?offset=20" },
        { "descending", page([](auto& p) { p.sortColumn = "Client.name"; }), "?sort=-Client.name" },
        { "ascending", page([](auto& p) { p.sortColumn = "Client.name", p.sortAscending = true; }),
          "?sort=Client.name" },
        { "search without columns", page([](auto& p) { p.searchString = "mac"; }), QString() },
        { "columns without search", page([](auto& p) { p.searchColumns = { "Client.name" }; }), QString() },
        { "search",
          page([](auto& p) { p.searchString = "mac book", p.searchColumns = { "Client.name", "Client.serial" }; }),
          "?search=mac%20book&search_column=Client.name&search_column=Client.serial" },
        { "attributes in name order, a list as one parameter per element",
          page([](auto& p) {
              p.setAdditionalAttribute("ids", QVariantList { 1, 2 });
              p.setAdditionalAttribute("add_client_id", 1);
          }),
          "?add_client_id=1&ids=1&ids=2" },
        { "everything in order",
          page([](auto& p) {
              p.offset = 50, p.limit = 25, p.sortColumn = "Client.name", p.sortAscending = true;
              p.searchString = "x", p.searchColumns = { "Client.name" };
              p.setAdditionalAttribute("add_client_id", 1);
          }),
          "?offset=50&limit=25&sort=Client.name&search=x&search_column=Client.name&add_client_id=1" },
        // Names and columns are encoded as the values are: none can add or change a parameter.
        { "a search column with a space and delimiters",
          page([](auto& p) { p.searchString = "x", p.searchColumns = { "a b&c=d" }; }),
          "?search=x&search_column=a%20b%26c%3Dd" },
        { "an attribute name with delimiters", page([](auto& p) { p.setAdditionalAttribute("a&b=c#", "1"); }),
          "?a%26b%3Dc%23=1" },
        { "a sort column with delimiters", page([](auto& p) { p.sortColumn = "Client.name&limit=5"; }),
          "?sort=-Client.name%26limit%3D5" },
        { "values", page([](auto& p) { p.setAdditionalAttribute("v", QString::fromUtf8("x&y é~")); }),
          "?v=x%26y%20%C3%A9~" },
    };
    for (const auto& c : cases) {
        const QString text = c.page.toHttpQueryString();
        EXPECT_EQ(text, c.expected) << c.name;
        EXPECT_EQ(text.isNull(), c.expected.isNull()) << c.name;
    }
}

TEST(PagedQueryString, EqualByRowsAndSort)
{
    const PagedQueryString base = page([](auto& p) { p.offset = 50, p.limit = 25, p.sortColumn = "Client.name"; });
    PagedQueryString other = base;
    other.searchString = "mac";
    other.searchColumns = { "Client.name" };
    other.setAdditionalAttribute("add_client_id", 1);
    EXPECT_TRUE(base == other);

    for (const auto& change : std::initializer_list<std::function<void(PagedQueryString&)>> {
             [](auto& p) { p.offset = 0; }, [](auto& p) { p.limit = -1; },
             [](auto& p) { p.sortColumn = "client.name"; }, [](auto& p) { p.sortAscending = true; } }) {
        PagedQueryString changed = base;
        change(changed);
        EXPECT_FALSE(base == changed);
    }
}

TEST(PagedQueryString, NullAttributeValueRemovesTheAttribute)
{
    for (const QVariant& null :
         { QVariant(), QVariant(QString()), QVariant(QStringLiteral("")), QVariant(QByteArray()) }) {
        PagedQueryString p;
        p.setAdditionalAttribute("add_client_id", 1);
        p.setAdditionalAttribute("add_client_id", null);
        EXPECT_TRUE(p.additionalAttributes.isEmpty()) << null.typeName();
    }
    PagedQueryString p;
    p.setAdditionalAttribute("a", 1);
    p.setAdditionalAttribute("a", 2);
    EXPECT_EQ(p.toHttpQueryString(), "?a=2");
    p.removeAdditionalAttribute("a");
    p.removeAdditionalAttribute("a");
    EXPECT_TRUE(p.toHttpQueryString().isNull());
}

TEST(PagedQueryResult, ReadAndWritten)
{
    const PagedQueryResult empty = PagedQueryResult::fromVariant({});
    EXPECT_EQ(empty.version, 0) << "a page without version reads as version 0";
    EXPECT_EQ(empty.toVariant().keys(),
              QStringList({ "filter_results", "generic_data", "offset", "total_results", "values", "version" }));
    EXPECT_EQ(PagedQueryResult().version, -1);

    const QVariantMap stored = schematest::jsonObject(R"({"total_results": 5000, "filter_results": 120,
        "offset": 50, "version": 4, "values": [{"name": "a"}, {"name": "b"}], "generic_data": {"sum": 3}})");
    const PagedQueryResult result = PagedQueryResult::fromVariant(stored);
    EXPECT_EQ(result.totalResults, 5000);
    EXPECT_EQ(result.filterResults, 120);
    EXPECT_EQ(result.offset, 50);
    EXPECT_EQ(result.version, 4);
    EXPECT_EQ(result.values.size(), 2);
    EXPECT_EQ(result.genericData.value("sum").toInt(), 3);
    EXPECT_EQ(PagedQueryResult::fromVariant(result.toVariant()).toVariant(), result.toVariant());
}

TEST(PagedQueryResult, RegisteredByName)
{
    registerInventoryQueryMetaTypes();
    registerInventoryQueryMetaTypes();
    const QMetaType type = QMetaType::fromName("PagedQueryResult");
    ASSERT_TRUE(type.isValid());
    EXPECT_EQ(type, QMetaType::fromType<PagedQueryResult>());

    PagedQueryResult result;
    result.version = 7;
    EXPECT_EQ(QVariant::fromValue(result).value<PagedQueryResult>().version, 7);
}

TEST(PagedQueryString, NullIfEmptyString)
{
    EXPECT_FALSE(nullIfEmptyString(QString()).isValid());
    EXPECT_FALSE(nullIfEmptyString(QStringLiteral("")).isValid());
    EXPECT_EQ(nullIfEmptyString(QStringLiteral("a")), QVariant(QStringLiteral("a")));
}

} // namespace
