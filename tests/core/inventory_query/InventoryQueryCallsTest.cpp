// The inventory client's query calls, as the HTTPS test server sees them, and a stored query's
// definition read from the reply.

#include "core/inventory_query/InventoryQueryCalls.h"
#include "tests/core/http/RestTestFixture.h"
#include "tests/core/inventory_schema/SchemaFixtures.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using bvtest::ReplySlot;
using bvtest::ScriptedReply;

class InventoryQueryCalls : public bvtest::RestTest {
protected:
    InventoryClient* client()
    {
        InventoryClient* client = InventoryClient::instance();
        client->setPort(server.port());
        client->setSharedSecret(QStringLiteral("s3cret"));
        return client;
    }
};

const QByteArray kStored = R"({"name": "Macs", "id": 12, "version": 3, "main_component": "Client",
    "fields": [{"component": "Client", "column": "name"}],
    "criteria": {"component": "Client", "column": "name", "operator": "contains", "qualifier": "mac"}})";

TEST_F(InventoryQueryCalls, EachCallSendsItsRequest)
{
    InventoryClient* client = this->client();
    const Query query = Query::fromVariant(schematest::jsonObject(kStored));
    PagedQueryString page;
    page.offset = 50;
    page.limit = 25;
    PagedQueryString search;
    search.searchString = QStringLiteral("x");
    search.searchColumns = { QStringLiteral("a b&c=d") };
    search.setAdditionalAttribute(QStringLiteral("add_client_id"), 1);

    const auto await = [](const std::function<void(QObject*, ReplySlot)>& start) { bvtest::awaitReply(start); };
    const QList<bvtest::EndpointCase> cases = {
        { "definition", [&] { await([&](QObject* r, ReplySlot slot) { client->getQuery(12, r, slot); }); }, "GET",
          "/inv/api/v1/query/12", {}, {}, "" },
        { "page of a stored query",
          [&] { await([&](QObject* r, ReplySlot slot) { client->execDBQuery(12, r, slot, page); }); }, "GET",
          "/inv/api/v1/query_result/12", "offset=50&limit=25", {}, "" },
        { "first page of a stored query",
          [&] { await([&](QObject* r, ReplySlot slot) { client->execDBQuery(4294967294u, r, slot, {}); }); }, "GET",
          "/inv/api/v1/query_result/4294967294", {}, {}, "" },
        { "in-memory query without limit",
          [&] { await([&](QObject* r, ReplySlot slot) { client->execInMemQuery(query, r, slot, {}); }); }, "POST",
          "/inv/api/v1/query_result/", {}, "application/json",
          QJsonDocument::fromVariant(query.toVariant()).toJson(QJsonDocument::Compact) },
        { "in-memory query with an encoded search column",
          [&] { await([&](QObject* r, ReplySlot slot) { client->execInMemQuery(query, r, slot, search); }); }, "POST",
          "/inv/api/v1/query_result/", "search=x&search_column=a%20b%26c%3Dd&add_client_id=1", "application/json",
          QJsonDocument::fromVariant(query.toVariant()).toJson(QJsonDocument::Compact) },
    };
    bvtest::expectEndpoints(server, cases, ScriptedReply::json(200, "{}"), "s3cret");
}

TEST_F(InventoryQueryCalls, DefinitionAndPageReachTheReceiver)
{
    InventoryClient* client = this->client();
    server.route("GET", "/inv/api/v1/query/12", ScriptedReply::json(200, kStored));
    server.route("GET", "/inv/api/v1/query_result/12",
                 ScriptedReply::json(200, R"({"total_results": 2, "offset": 0, "version": 3, "values": [{"a": 1}]})"));

    const NetworkReply definition
        = bvtest::awaitReply([&](QObject* receiver, ReplySlot slot) { client->getQuery(12, receiver, slot); });
    ASSERT_TRUE(definition.errorString.isEmpty()) << definition.errorMessage().toStdString();
    const Query query = Query::fromVariant(definition.json.toMap());
    EXPECT_EQ(query.id, 12u);
    EXPECT_EQ(query.version, 3);
    EXPECT_EQ(query.criteria.kind, ExpressionOrExpressionList::KindExpression);

    const NetworkReply page = bvtest::awaitReply(
        [&](QObject* receiver, ReplySlot slot) { client->execDBQuery(query.id, receiver, slot, PagedQueryString()); });
    ASSERT_TRUE(page.errorString.isEmpty()) << page.errorMessage().toStdString();
    const PagedQueryResult result = PagedQueryResult::fromVariant(page.json.toMap());
    EXPECT_EQ(result.totalResults, 2);
    EXPECT_EQ(result.version, query.version);
    EXPECT_EQ(result.values.size(), 1);
}

} // namespace
