// The query executor against a fake inventory service whose pages come from a real SQLite table:
// the signals of a stored query, the queue's merges and trims, a long scroll with a sort midway,
// and failures.

#include "core/http/InventoryClient.h"
#include "core/inventory_query/QueryExecutor.h"
#include "tests/core/http/RestTestFixture.h"
#include "tests/core/inventory_schema/SchemaFixtures.h"
#include "tests/support/FakeQueryService.h"
#include "tests/support/LogCapture.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

namespace {

using bvtest::RecordedRequest;

const QByteArray kExecutorQuery = R"({"name": "Named", "id": 12, "version": 3, "main_component": "Client",
    "fields": [{"component": "Client", "column": "name"}],
    "criteria": {"component": "Client", "column": "name", "operator": "contains", "qualifier": "client"}})";

Query inMemoryQuery()
{
    Query query = Query::fromVariant(schematest::jsonObject(
        R"({"name": "All clients", "main_component": "Client",
            "fields": [{"component": "Client", "column": "name"}, {"component": "Client", "column": "serial"}]})"));
    return query;
}

// Every signal of an executor as a short text, in order.
struct Recorder {
    explicit Recorder(QueryExecutor& executor)
    {
        QObject::connect(&executor, &QueryExecutor::queryChanged, [this] { events.append("changed"); });
        QObject::connect(&executor, &QueryExecutor::dataReceived,
                         [this](const PagedQueryResult& page, const JsonObjectList<QueryReturnField>& fields) {
                             events.append(QStringLiteral("data %1+%2").arg(page.offset).arg(page.values.size()));
                             pages.append(page);
                             lastFields = fields;
                         });
        QObject::connect(&executor, &QueryExecutor::error, [this](const QString& message) {
            events.append("error");
            errors.append(message);
        });
        QObject::connect(&executor, &QueryExecutor::queryReceived, [this](const Query& query) {
            events.append("query " + query.name);
        });
        QObject::connect(&executor, &QueryExecutor::runningStatusChanged,
                         [this](bool running) { events.append(running ? "running" : "idle"); });
        QObject::connect(&executor, &QueryExecutor::finishedLoading, [this] {
            events.append("finished");
            ++finished;
        });
    }
    QStringList events;
    QStringList errors;
    QList<PagedQueryResult> pages;
    JsonObjectList<QueryReturnField> lastFields;
    int finished = 0;
};

class QueryExecutorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        schematest::loadQuerySchema();
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(service.createClients(kRows));
        bvtest::trustInDefaultConfiguration(service.caCertificates());
        InventoryClient* client = InventoryClient::instance();
        client->setHost(QStringLiteral("127.0.0.1"));
        client->setPort(service.port());
        client->setSharedSecret(QStringLiteral("s3cret"));
    }

    // "METHOD path[?query]" of every request the service received.
    QStringList sent() const
    {
        QStringList texts;
        for (const RecordedRequest& request : service.server().requests())
            texts.append(QString::fromUtf8(request.method + ' ' + request.path
                                           + (request.query.isEmpty() ? QByteArray() : '?' + request.query)));
        return texts;
    }

    static constexpr int kRows = 5000;
    bvtest::LogCapture log;
    bvtest::TestCertificates certificates { bvtest::testPath(QStringLiteral("certs")) };
    bvtest::FakeQueryService service { certificates, bvtest::testPath(QStringLiteral("service")) };
};

TEST_F(QueryExecutorTest, AStoredQueryLoadsItsDefinitionThenItsFirstPage)
{
    service.storeQuery(12, schematest::jsonObject(kExecutorQuery));
    QueryExecutor executor(true);
    Recorder recorder(executor);
    executor.setAndRunDBQuery(12, 50);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return recorder.finished == 1; }));

    // Loading the definition, then loading the page: each change of status is reported.
    EXPECT_EQ(recorder.events, QStringList({ "running", "query Named", "running", "idle", "data 0+50", "finished" }))
        << recorder.events.join(", ").toStdString();
    EXPECT_EQ(sent(), QStringList({ "GET /inv/api/v1/query/12", "GET /inv/api/v1/query_result/12?limit=50&add_client_id=1" }));
    ASSERT_EQ(recorder.pages.size(), 1);
    EXPECT_EQ(recorder.pages[0].values[0].toMap().value("Client.name"), "client-0000");
    EXPECT_EQ(recorder.lastFields, executor.query().returnFieldsExtended());
    EXPECT_EQ(executor.runningStatus(), QueryExecutor::NotRunning);

    // Sorting the stored query fetches the page again; a later page keeps the client id too.
    executor.sort(QStringLiteral("Client.name"), false);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return recorder.finished == 2; }));
    executor.getData(50, 50);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return recorder.finished == 3; }));
    EXPECT_EQ(sent().mid(2), QStringList({ "GET /inv/api/v1/query_result/12?limit=50&sort=-Client.name&add_client_id=1",
                                           "GET /inv/api/v1/query_result/12?offset=50&limit=50&sort=-Client.name&add_client_id=1" }));
    EXPECT_EQ(recorder.pages[2].values[0].toMap().value("Client.name"), "client-4949");
}

TEST_F(QueryExecutorTest, APageOfAnotherVersionOfTheStoredQueryIsDropped)
{
    const std::vector<std::pair<const char*, std::optional<int>>> cases { { "version 4", 4 }, { "no version", std::nullopt } };
    for (const auto& [name, version] : cases) {
        SCOPED_TRACE(name);
        service.storeQuery(12, schematest::jsonObject(kExecutorQuery));
        service.setPageVersion(12, version);
        QueryExecutor executor(false);
        Recorder recorder(executor);
        executor.setAndRunDBQuery(12, 50);
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return recorder.finished == 1; }));
        EXPECT_EQ(recorder.events, QStringList({ "running", "query Named", "running", "idle", "changed", "finished" }));
        EXPECT_TRUE(recorder.pages.isEmpty());
    }
}

TEST_F(QueryExecutorTest, FailuresAreReportedAndTheQueueGoesOn)
{
    QueryExecutor executor(false);
    Recorder recorder(executor);

    // An invalid in-memory query sends nothing.
    Query empty;
    empty.name = QStringLiteral("Empty");
    executor.setAndRunInMemQuery(empty, 50);
    EXPECT_EQ(recorder.errors, QStringList { "Error while executing report: invalid report Empty" });
    EXPECT_EQ(executor.runningStatus(), QueryExecutor::NotRunning);
    EXPECT_EQ(service.server().requestCount(), 0);

    // The definition fails; the stored query asked for meanwhile loads next.
    service.storeQuery(13, schematest::jsonObject(QByteArray(kExecutorQuery).replace("\"id\": 12", "\"id\": 13")));
    service.failNext("query", 500, R"("definition store down")");
    executor.setAndRunDBQuery(12, 50);
    executor.setAndRunDBQuery(13, 50);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return recorder.finished == 1; }));
    ASSERT_EQ(recorder.errors.size(), 2);
    EXPECT_TRUE(recorder.errors[1].startsWith("Error while getting report : ")) << recorder.errors[1].toStdString();
    EXPECT_TRUE(recorder.errors[1].endsWith("\ndefinition store down")) << recorder.errors[1].toStdString();
    EXPECT_TRUE(log.newMessagesOf("FATAL").contains(recorder.errors[1]));
    EXPECT_EQ(sent(), QStringList({ "GET /inv/api/v1/query/12", "GET /inv/api/v1/query/13", "GET /inv/api/v1/query_result/13?limit=50" }));
    EXPECT_EQ(executor.query().id, 13u);

    // A page fails.
    service.failNext("query_result", 500, R"("no page")");
    executor.setAndRunInMemQuery(inMemoryQuery(), 50);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return recorder.finished == 2; }));
    ASSERT_EQ(recorder.errors.size(), 3);
    EXPECT_TRUE(recorder.errors[2].startsWith("Error while executing query: ")) << recorder.errors[2].toStdString();
    EXPECT_TRUE(recorder.errors[2].endsWith("\nno page"));
    EXPECT_TRUE(log.newMessagesOf("FATAL").contains(recorder.errors[2]));
}

TEST_F(QueryExecutorTest, AReplyAfterTheExecutorWentIsDropped)
{
    service.setDelay(300);
    int received = 0;
    {
        auto executor = std::make_unique<QueryExecutor>(false);
        QObject::connect(executor.get(), &QueryExecutor::dataReceived, [&] { ++received; });
        executor->setAndRunInMemQuery(inMemoryQuery(), 50);
        ASSERT_TRUE(service.server().waitForRequestCount(1));
    }
    bvtest::runEventLoop(800);
    EXPECT_EQ(received, 0);
    EXPECT_EQ(service.server().requestCount(), 1);
}

// The first page (rows 0 to 49) of the in-memory query is in flight while each case asks for
// more; the requests the service then sees, in order.
TEST_F(QueryExecutorTest, TheQueueMergesTrimsAndKeepsRequests)
{
    service.storeQuery(12, schematest::jsonObject(kExecutorQuery));
    const QString first = QStringLiteral("POST /inv/api/v1/query_result/?limit=50");
    struct Case {
        const char* name;
        std::function<void(QueryExecutor&)> ask;
        QStringList then;
    };
    const QList<Case> cases {
        { "covered by the page in flight", [](QueryExecutor& e) { e.getData(0, 50); }, {} },
        { "a touching page is queued once",
          [](QueryExecutor& e) {
              e.getData(50, 50);
              e.getData(50, 50);
          },
          { "POST /inv/api/v1/query_result/?offset=50&limit=50" } },
        { "an overlapping page is cut to what the page in flight lacks",
          [](QueryExecutor& e) {
              e.getData(25, 50);
              e.getData(10, 20);
          },
          { "POST /inv/api/v1/query_result/?offset=50&limit=25" } },
        { "queued ranges grow; a distant one is queued apart",
          [](QueryExecutor& e) {
              e.getData(100, 50);
              e.getData(80, 40);
              e.getData(80, 120);
              e.getData(60, 160);
              e.getData(300, 50);
          },
          { "POST /inv/api/v1/query_result/?offset=60&limit=160", "POST /inv/api/v1/query_result/?offset=300&limit=50" } },
        { "a sort with nothing queued survives",
          [](QueryExecutor& e) { e.sort(QStringLiteral("Client.name"), false); },
          { "POST /inv/api/v1/query_result/?sort=-Client.name" } },
        { "a sort merges into the last queued page",
          [](QueryExecutor& e) {
              e.getData(100, 50);
              e.sort(QStringLiteral("Client.serial"), true);
          },
          { "POST /inv/api/v1/query_result/?sort=Client.serial" } },
        { "a sort on a column the query does not return is not sent",
          [](QueryExecutor& e) { e.sort(QStringLiteral("Application.name"), true); }, { "POST /inv/api/v1/query_result/" } },
        { "a switch to a stored query is never merged",
          [](QueryExecutor& e) {
              e.setAndRunInMemQuery(inMemoryQuery(), 100);
              e.setAndRunDBQuery(12, 50);
          },
          { "POST /inv/api/v1/query_result/?offset=50&limit=50", "GET /inv/api/v1/query/12",
            "GET /inv/api/v1/query_result/12?limit=50" } },
        { "a refresh while busy sends the request again",
          [](QueryExecutor& e) { e.refresh(); }, { "POST /inv/api/v1/query_result/?limit=50" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.server().clearRequests();
        QueryExecutor executor(false);
        Recorder recorder(executor);
        executor.setAndRunInMemQuery(inMemoryQuery(), 50);
        c.ask(executor);
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return recorder.finished == 1; }));
        EXPECT_EQ(sent(), QStringList { first } + c.then);
        EXPECT_TRUE(recorder.errors.isEmpty());
    }
}

TEST_F(QueryExecutorTest, ClearDataRequestWaitsForIdleAndKeepsSortAndSearch)
{
    QueryExecutor executor(false);
    Recorder recorder(executor);
    executor.setSearchString(QStringLiteral("client-00"));
    executor.setSearchColumns({ QStringLiteral("Client.name") });
    executor.setAndRunInMemQuery(inMemoryQuery(), 25, QStringLiteral("Client.serial"), true);
    EXPECT_FALSE(executor.clearDataRequest());
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return recorder.finished == 1; }));
    ASSERT_EQ(recorder.pages.size(), 1);
    EXPECT_EQ(recorder.pages[0].filterResults, 100);
    EXPECT_EQ(recorder.pages[0].values[0].toMap().value("Client.name"), "client-0099") << "serials run backwards";

    ASSERT_TRUE(executor.clearDataRequest());
    const PagedQueryString& page = executor.request().pagedQuery;
    EXPECT_EQ(page.offset, 0);
    EXPECT_EQ(page.limit, -1);
    EXPECT_EQ(page.sortColumn, "Client.serial");
    EXPECT_EQ(page.searchString, "client-00");
    EXPECT_TRUE(page.additionalAttributes.isEmpty());
}

// Scrolling through 5,000 rows in pages of 50: at every reply the view asks for the next rows
// twice over (touching and overlapping) and now and then for distant ones; midway it sorts.
TEST_F(QueryExecutorTest, ScrollingFetchesEveryRowAskedForInTheOrderInForce)
{
    QueryExecutor executor(false);
    std::set<int> asked;
    std::map<QString, std::set<int>> delivered; // sort -> positions
    int frontier = 50;
    int replies = 0;
    int distant = 4000;
    bool sorted = false;
    bool finished = false;
    const auto ask = [&](int offset, int limit) {
        for (int row = offset; row < offset + limit && row < kRows; ++row)
            asked.insert(row);
        executor.getData(offset, limit);
    };
    QObject::connect(&executor, &QueryExecutor::finishedLoading, [&] { finished = true; });
    QObject::connect(&executor, &QueryExecutor::dataReceived, [&](const PagedQueryResult& page) {
        // The request this page answers: one is in flight at a time.
        const RecordedRequest request = service.resultRequests().value(replies++);
        const QString sort = QUrlQuery(QString::fromUtf8(request.query)).queryItemValue("sort");
        const bool ascending = !sort.startsWith('-');
        const QStringList order = service.namesSortedBy(sort.isEmpty() ? "id" : sort.mid(ascending ? 0 : 1), ascending);
        for (int index = 0; index < page.values.size(); ++index) {
            const int position = page.offset + index;
            EXPECT_EQ(page.values[index].toMap().value("Client.name").toString(), order.value(position))
                << "row " << position << " of sort '" << sort.toStdString() << "'";
            EXPECT_TRUE(delivered[sort].insert(position).second) << "row " << position << " twice";
        }
        if (sorted)
            return;
        ask(frontier, 50);
        ask(frontier + 25, 50);
        frontier += 75;
        if (replies % 3 == 0) {
            ask(distant, 50);
            distant += 100;
        }
        if (replies == 10) {
            executor.sort(QStringLiteral("Client.serial"), true);
            sorted = true;
        }
    });
    for (int row = 0; row < 50; ++row)
        asked.insert(row);
    executor.setAndRunInMemQuery(inMemoryQuery(), 50);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return finished; }));

    std::set<int> arrived;
    for (const auto& [sort, positions] : delivered)
        arrived.insert(positions.cbegin(), positions.cend());
    for (const int row : asked)
        EXPECT_TRUE(arrived.count(row)) << "row " << row << " never arrived";
    const QList<RecordedRequest> requests = service.resultRequests();
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_TRUE(requests.last().query.contains("sort=Client.serial")) << requests.last().query.constData();
    EXPECT_EQ(delivered["Client.serial"].size(), size_t(kRows)) << "the sort fetches every row again, in its order";
}

} // namespace
