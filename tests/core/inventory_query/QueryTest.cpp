// The query model: its JSON as the service stores it, read and written back; criteria kept
// whole while the schema is missing; validity of criteria; the expanded return fields.

#include "core/inventory_query/Query.h"
#include "tests/core/inventory_schema/SchemaFixtures.h"
#include "tests/support/LogCapture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using schematest::jsonObject;
using schematest::loadQuerySchema;

QByteArray compactJson(const QVariantMap& map)
{
    return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
}

// The JSON text as the writer would produce it: keys sorted, compact.
QByteArray normalized(const QByteArray& json)
{
    return compactJson(jsonObject(json));
}

const QByteArray kFields = R"([{"component": "Client", "column": "name", "display_name": "Name"}])";

TEST(QueryJson, StoredDocumentsReadAndWrittenBack)
{
    loadQuerySchema();
    const struct {
        const char* name;
        QByteArray stored;
        QByteArray written;
    } cases[] = {
        { "every member",
          R"({"name": "Macs", "group": 3, "favorite": true, "main_component": "Client",
              "dashboard_group_by_field": "Client.name", "dashboard_count_field": "Client.serial",
              "options": {"include_archived_clients": true},
              "fields": [{"component": "Client", "column": "name", "display_name": "Name"},
                         {"component": "Client", "column": "*"}],
              "criteria": {"logic": "and", "expressions": [
                  {"component": "Client", "column": "name", "operator": "contains", "qualifier": "mac"},
                  {"component": "Client", "column": "ip_address", "operator": "in_subnet",
                   "qualifier": "10.0.0.0/8", "unit": "", "not": true}]}})",
          {} },
        { "\"not\" only when true",
          R"({"criteria": {"component": "Client", "column": "name", "operator": "eq", "qualifier": "a",
              "not": false}})",
          R"({"criteria": {"component": "Client", "column": "name", "operator": "eq", "qualifier": "a"}})" },
        { "no qualifier is written as null",
          R"({"criteria": {"component": "Client", "column": "name", "operator": "isnull"}})",
          R"({"criteria": {"component": "Client", "column": "name", "operator": "isnull", "qualifier": null}})" },
        { "favorite false kept", R"({"favorite": false, "group": 0})", {} },
        { "group and favorite absent stay absent", R"({"name": "Plain"})", {} },
        { "id and version are not written", R"({"name": "Stored", "id": 12, "version": 3})", R"({"name": "Stored"})" },
        { "empty texts and options are left out",
          R"({"name": "", "main_component": "", "dashboard_group_by_field": "", "options": {}})", "{}" },
        { "a return field's empty display name is left out",
          R"({"fields": [{"component": "Client", "column": "serial", "display_name": ""}]})",
          R"({"fields": [{"component": "Client", "column": "serial"}]})" },
        { "a list without expressions is left out", R"({"criteria": {"logic": "and", "expressions": []}})", "{}" },
        { "an empty criteria object is left out", R"({"criteria": {}})", "{}" },
        { "an element that is no object reads as no node",
          R"({"criteria": {"logic": "or", "expressions": [5,
              {"component": "Client", "column": "name", "operator": "eq", "qualifier": "a"}]}})",
          R"({"criteria": {"logic": "or", "expressions": [{"logic": "", "expressions": []},
              {"component": "Client", "column": "name", "operator": "eq", "qualifier": "a"}]}})" },
    };
    for (const auto& c : cases) {
        const QByteArray expected = normalized(c.written.isNull() ? c.stored : c.written);
        EXPECT_EQ(compactJson(Query::fromVariant(jsonObject(c.stored)).toVariant()), expected) << c.name;
    }
}

TEST(QueryJson, MembersAsRead)
{
    const Query query = Query::fromVariant(jsonObject(R"({"name": "Macs", "id": 12, "version": 3, "group": 4,
        "favorite": false, "fields": [{"component": "Client", "column": "name"}]})"));
    EXPECT_EQ(query.name, "Macs");
    EXPECT_EQ(query.id, 12u);
    EXPECT_EQ(query.version, 3);
    EXPECT_EQ(query.group, std::optional<quint32>(4));
    EXPECT_EQ(query.favorite, std::optional<bool>(false));
    ASSERT_EQ(query.fields.size(), 1u);
    EXPECT_TRUE(query.fields[0].displayName.isNull());

    const Query empty = Query::fromVariant({});
    EXPECT_EQ(empty.id, 4294967295u);
    EXPECT_EQ(empty.version, -1);
    EXPECT_FALSE(empty.group.has_value());
    EXPECT_FALSE(empty.favorite.has_value());
    EXPECT_EQ(empty.criteria.kind, ExpressionOrExpressionList::KindNone);
}

TEST(QueryJson, QAFormAddsIdAndVersion)
{
    EXPECT_EQ(compactJson(Query::fromVariant({}).toVariantQA()), normalized(R"({"id": 4294967295, "version": -1})"));
    EXPECT_EQ(compactJson(Query::fromVariant(jsonObject(R"({"name": "S", "id": 12, "version": 3})")).toVariantQA()),
              normalized(R"({"name": "S", "id": 12, "version": 3})"));
}

TEST(QueryJson, GroupWritesItsNameOnly)
{
    const QueryGroup group = QueryGroup::fromVariant(jsonObject(R"({"id": 7, "name": "Servers"})"));
    EXPECT_EQ(group.id, 7u);
    EXPECT_EQ(compactJson(group.toVariant()), normalized(R"({"name": "Servers"})"));
    EXPECT_TRUE(QueryGroup::fromVariant(jsonObject(R"({"id": 7})")).toVariant().isEmpty());
    EXPECT_EQ(QueryGroup::fromVariant({}).id, 0u);
}

TEST(QueryJson, ExpressionOfAnEmptyMapWritesOnlyItsQualifier)
{
    const QVariantMap written = Expression::fromVariant({}).toVariant();
    EXPECT_EQ(written.keys(), QStringList({ "qualifier" }));
    EXPECT_FALSE(written.value(QStringLiteral("qualifier")).isValid());
}

TEST(QueryJson, ArchivedClientsOption)
{
    Query query;
    query.setIncludeArchivedClientOption(true);
    EXPECT_EQ(compactJson(query.toVariant()), normalized(R"({"options": {"include_archived_clients": true}})"));
    query.setIncludeArchivedClientOption(false);
    EXPECT_TRUE(query.options.isEmpty());
    EXPECT_TRUE(query.toVariant().isEmpty());
}

// A stored query whose criteria are read before the schema has loaded.
const QByteArray kStoredQuery = R"({"name": "Office", "fields": [{"component": "Client", "column": "name"}],
    "criteria": {"logic": "and", "expressions": [
        {"component": "Client", "column": "name", "operator": "contains", "qualifier": "mac"},
        {"logic": "or", "expressions": [
            {"component": "Client", "column": "ip_address", "operator": "in_subnet", "qualifier": "10.0.0.0/8"},
            {"component": "Client", "column": "ip_address", "operator": "eq", "qualifier": "192.168.1.7"}]}]}})";

TEST(QueryCriteria, ReadBeforeTheSchemaLoadsTheyAreKeptButNotValid)
{
    const QVariantMap stored = jsonObject(kStoredQuery);
    const Query early = Query::fromVariant(stored);
    EXPECT_FALSE(early.isValid()) << "no criterion can be checked yet";
    EXPECT_EQ(compactJson(early.toVariant()), compactJson(stored));

    loadQuerySchema();
    EXPECT_TRUE(early.isValid()) << "the same criteria, checked against the loaded schema";
    const Query late = Query::fromVariant(stored);
    EXPECT_TRUE(late.isValid());
    EXPECT_EQ(compactJson(late.toVariant()), compactJson(early.toVariant()));
    EXPECT_EQ(late.criteria.expressions().size(), 3);
}

TEST(QueryCriteria, SingleCriterionReadEarlyIsKept)
{
    const QVariantMap stored = jsonObject(R"({"fields": [{"component": "Client", "column": "name"}],
        "criteria": {"component": "Client", "column": "name", "operator": "eq", "qualifier": "a"}})");
    const Query early = Query::fromVariant(stored);
    EXPECT_EQ(early.criteria.kind, ExpressionOrExpressionList::KindExpression);
    EXPECT_FALSE(early.isValid());
    EXPECT_EQ(compactJson(early.toVariant()), compactJson(stored));
}

TEST(QueryCriteria, NestedListWithOneBadCriterionIsInvalidAndWrittenWhole)
{
    loadQuerySchema();
    QByteArray json = kStoredQuery;
    json.replace(R"("qualifier": "192.168.1.7")", R"("qualifier": "no-address")");
    const QVariantMap stored = jsonObject(json);

    const Query query = Query::fromVariant(stored);
    EXPECT_FALSE(query.isValid());
    EXPECT_FALSE(query.criteria.isValid());
    EXPECT_EQ(compactJson(query.toVariant()), compactJson(stored));
}

TEST(QueryCriteria, Validity)
{
    loadQuerySchema();
    const QVariant none;
    const struct {
        const char* column;
        const char* operatorKey;
        QVariant qualifier;
        bool valid;
    } cases[] = {
        // The address field.
        { "ip_address", "in_subnet", QStringLiteral("10.0.0.0/8"), true },
        { "ip_address", "isnull", none, true },
        { "ip_address", "notnull", QStringLiteral("no-address"), true },
        { "ip_address", "eq", QStringLiteral("10.0.0.0/8"), false },
        { "ip_address", "eq", QStringLiteral("10.1.2.3"), true },
        { "ip_address", "eq", QStringLiteral("no-address"), false },
        { "ip_address", "in_subnet", QStringLiteral("no-address"), false },
        { "ip_address", "eq", QStringLiteral(""), false },
        { "ip_address", "in", QVariantList(), false },
        { "ip_address", "in", none, false },
        // The text field.
        { "name", "contains", QStringLiteral("mac"), true },
        { "name", "contains", QStringLiteral(""), false },
        { "name", "isnull", none, true },
        { "name", "in", QVariantList({ QStringLiteral("a"), QStringLiteral("b") }), true },
        { "name", "in", QVariantList({ QStringLiteral("a"), QStringLiteral("") }), false },
        { "name", "", QStringLiteral("mac"), false },
        // No such field.
        { "nothing", "eq", QStringLiteral("mac"), false },
    };
    for (const auto& c : cases) {
        Expression expression;
        expression.component = QStringLiteral("Client");
        expression.column = QString::fromLatin1(c.column);
        expression.operatorKey = QString::fromLatin1(c.operatorKey);
        expression.qualifier = c.qualifier;
        EXPECT_EQ(expression.isValid(), c.valid)
            << c.column << " " << c.operatorKey << " " << c.qualifier.toString().toStdString();
    }

    Expression unknown;
    unknown.component = QStringLiteral("Nowhere");
    unknown.column = QStringLiteral("name");
    unknown.operatorKey = QStringLiteral("isnull");
    EXPECT_FALSE(unknown.isValid());
    EXPECT_EQ(unknown.componentField().type, ComponentField::None);
}

TEST(QueryCriteria, ListsAndTheirNodes)
{
    loadQuerySchema();
    Expression name;
    name.component = QStringLiteral("Client");
    name.column = QStringLiteral("name");
    name.operatorKey = QStringLiteral("eq");
    name.qualifier = QStringLiteral("a");

    ExpressionList list = ExpressionList::createListFromExpression(name, QStringLiteral("and"));
    EXPECT_EQ(list.size(), 1);
    EXPECT_TRUE(list.isValid());
    list.appendExpression(ExpressionList::createListFromExpression(name, QStringLiteral("or")));
    const ExpressionOrExpressionList node(list);
    EXPECT_TRUE(node.isValid());
    EXPECT_EQ(node.expressions().size(), 2);
    EXPECT_EQ(static_cast<ExpressionList>(node).size(), 2);

    list.logic.clear();
    EXPECT_FALSE(list.isValid()) << "a list needs its logic";
    EXPECT_FALSE(ExpressionOrExpressionList().isValid());
    EXPECT_TRUE(ExpressionOrExpressionList().isEmpty());
    EXPECT_TRUE(ExpressionOrExpressionList(ExpressionList()).isEmpty());
    EXPECT_FALSE(ExpressionOrExpressionList(Expression()).isEmpty());

    Query query;
    query.criteria = node;
    EXPECT_FALSE(query.isValid()) << "no return fields";
    query.fields.append(QueryReturnField(QStringLiteral("Client"), QStringLiteral("name"), QString()));
    EXPECT_TRUE(query.isValid());
}

// Criteria nested as deep as the reader takes are read whole; one list deeper reads as no node,
// so the tree is not valid; far deeper chains end as quickly.
TEST(QueryCriteria, NestingBeyondTheDepthLimitIsNotRead)
{
    loadQuerySchema();
    const auto chain = [](int depth) {
        QByteArray text = R"({"fields": )" + kFields + R"(, "criteria": )";
        for (int i = 0; i < depth; ++i)
            text += R"({"logic": "or", "expressions": [)";
        text += R"({"component": "Client", "column": "name", "operator": "eq", "qualifier": "a"})";
        for (int i = 0; i < depth; ++i)
            text += "]}";
        return Query::fromVariant(jsonObject(text + "}"));
    };
    bvtest::LogCapture log;
    const Query deepest = chain(ExpressionOrExpressionList::kMaxDepth);
    EXPECT_TRUE(deepest.isValid());
    EXPECT_EQ(deepest.criteria.expressions().size(), 1);
    EXPECT_TRUE(deepest.toVariant().contains(QStringLiteral("criteria")));
    EXPECT_TRUE(log.newMessagesOf("WARN").isEmpty());

    for (const int depth : { ExpressionOrExpressionList::kMaxDepth + 1, 510 }) {
        const Query tooDeep = chain(depth);
        EXPECT_FALSE(tooDeep.isValid()) << depth;
        EXPECT_TRUE(tooDeep.criteria.expressions().isEmpty()) << depth;
        EXPECT_FALSE(tooDeep.criteria.isValid()) << depth;
        EXPECT_TRUE(log.has("WARN", QStringLiteral("[Query] Criteria nested deeper than 32 lists are not read"))) << depth;
    }
}

TEST(QueryReturnFields, Extended)
{
    loadQuerySchema();
    Query query;
    query.fields = {
        { QStringLiteral("Client"), QStringLiteral("*"), QStringLiteral("ignored") },
        { QStringLiteral("Client"), QStringLiteral("name"), QString() },
        { QStringLiteral("Client"), QStringLiteral("serial"), QStringLiteral("Serial number") },
        { QStringLiteral("Client"), QStringLiteral("nothing"), QString() },
        { QStringLiteral("Nowhere"), QStringLiteral("*"), QString() },
        { QStringLiteral("Nowhere"), QStringLiteral("name"), QStringLiteral("Shown") },
        { QString(), QStringLiteral("name"), QStringLiteral("Shown") },
    };
    const struct {
        QString component;
        QString column;
        QString displayName; // null where the result has none
    } expected[] = {
        { QStringLiteral("Client"), QStringLiteral("name"), QString() },
        { QStringLiteral("Client"), QStringLiteral("ip_address"), QString() },
        { QStringLiteral("Client"), QStringLiteral("serial"), QString() },
        { QStringLiteral("Client"), QStringLiteral("name"), QStringLiteral("Name") },
        { QStringLiteral("Client"), QStringLiteral("serial"), QStringLiteral("Serial number") },
        { QStringLiteral("Client"), QStringLiteral("nothing"), QString() },
        { QStringLiteral("Nowhere"), QStringLiteral("name"), QStringLiteral("Shown") },
        { QString(), QStringLiteral("name"), QString() },
    };

    const JsonObjectList<QueryReturnField> extended = query.returnFieldsExtended();
    ASSERT_EQ(extended.size(), std::size(expected));
    for (std::size_t i = 0; i < extended.size(); ++i) {
        EXPECT_EQ(extended[i].component, expected[i].component) << i;
        EXPECT_EQ(extended[i].column, expected[i].column) << i;
        EXPECT_EQ(extended[i].displayName, expected[i].displayName) << i;
        EXPECT_EQ(extended[i].displayName.isNull(), expected[i].displayName.isNull()) << i;
        EXPECT_EQ(extended[i].component.isNull(), expected[i].component.isNull()) << i;
    }
}

TEST(QueryReturnFields, EqualByComponentAndColumn)
{
    const QueryReturnField shown(QStringLiteral("Client"), QStringLiteral("name"), QStringLiteral("Name"));
    EXPECT_EQ(shown, QueryReturnField(QStringLiteral("Client"), QStringLiteral("name"), QStringLiteral("Other")));
    EXPECT_FALSE(shown == QueryReturnField(QStringLiteral("Client"), QStringLiteral("Name"), QStringLiteral("Name")));

    loadQuerySchema();
    const ComponentField serial
        = ComponentClass::componentForName(QStringLiteral("Client")).field(QStringLiteral("serial"));
    const QueryReturnField fromField(serial, QStringLiteral("Serial"));
    EXPECT_EQ(fromField.component, "Client");
    EXPECT_EQ(fromField.column, "serial");
    EXPECT_EQ(fromField.displayName, "Serial");
}

} // namespace
