// Object locks: the reference-counted start and stop against the HTTPS test server, the running
// locks learnt from a real nats-server and from the bulk load, and the error texts.

#include "core/foundation/BVSingleton.h"
#include "core/http/DjangoService.h"
#include "core/http/JsonHelpers.h"
#include "core/http/RestrictionManager.h"
#include "tests/core/bus/BusTestSupport.h"
#include "tests/core/http/RestTestFixture.h"
#include "tests/support/LogCapture.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <future>

#include <gtest/gtest.h>

namespace {

using bvtest::ScriptedReply;

const ObjectKey kFileset(ObjectKey::kFileset, 5);
const ObjectKey kDevice(ObjectKey::kDevice, 9);
const ObjectKey kReport(ObjectKey::kReport, 3);

QJsonObject operationObject(const ObjectKey& key, const QJsonValue& ownerId, const QString& hash = {},
                            const QJsonArray& watchers = {})
{
    QJsonObject object { { "resource", key.toRestrictionResource() } };
    if (!ownerId.isUndefined())
        object.insert("owner", QJsonObject { { "user_id", ownerId }, { "session_key_hash", hash } });
    if (!watchers.isEmpty())
        object.insert("watchers", watchers);
    return object;
}

class RestrictionManagerTest : public bvtest::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        BV::DjangoService* service = BV::BVSingleton<BV::DjangoService>::instance();
        service->setHost(QStringLiteral("127.0.0.1"));
        service->setPort(server.port());
        server.route("POST", "/restrictions/operations/", ScriptedReply::json(201, R"({"id":77})"));
        server.route("DELETE", "/restrictions/operations/*", ScriptedReply::json(204, ""));
    }

    QList<bvtest::RecordedRequest> requestsOf(const QByteArray& method) const
    {
        QList<bvtest::RecordedRequest> found;
        for (const bvtest::RecordedRequest& request : server.requests())
            if (request.method == method)
                found.append(request);
        return found;
    }

    bvtest::LogCapture log;
};

TEST_F(RestrictionManagerTest, SharesOfOneLockMakeOnePostAndTheLastStopDeletesIt)
{
    RestrictionManager manager(false, nullptr);
    EXPECT_TRUE(manager.startOperation(kFileset));
    EXPECT_TRUE(manager.startOperation(kFileset));
    EXPECT_TRUE(manager.stopOperation(kFileset));
    ASSERT_EQ(server.requestCount(), 1);
    const bvtest::RecordedRequest post = server.requests()[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(jsonParse(post.body).toMap(),
              (QVariantMap { { "resource", kFileset.toRestrictionResource() }, { "action", "edit" } }));
    EXPECT_FALSE(post.hasHeader("BVAdminId"));
    EXPECT_EQ(manager.startedOperations().at(kFileset), std::make_pair(quint64(77), 1));

    EXPECT_TRUE(manager.stopOperation(kFileset));
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests()[1].method, "DELETE");
    EXPECT_EQ(server.requests()[1].path, "/restrictions/operations/77/");
    EXPECT_TRUE(manager.startedOperations().empty());

    // Fully stopped, and a key never started: refused without a request.
    EXPECT_FALSE(manager.stopOperation(kFileset));
    EXPECT_FALSE(manager.stopOperation(kDevice));
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_TRUE(log.has("FATAL", "stopOperation failed on key " + kDevice.objectTypeToString()
                                     + " 9, because it had not been locked before"));
}

TEST_F(RestrictionManagerTest, FailedCallsLeaveTheCountAsItWas)
{
    server.route("POST", "/restrictions/operations/", ScriptedReply::json(500, R"({"details":"busy"})"));
    server.route("DELETE", "/restrictions/operations/*", ScriptedReply::json(500, R"({"detail":"gone away"})"));
    RestrictionManager manager(false, nullptr);
    EXPECT_FALSE(manager.startOperation(kFileset));
    EXPECT_TRUE(manager.startedOperations().empty());
    EXPECT_EQ(log.newMessagesOf("FATAL").filter("Error starting operation ").size(), 1);

    // A failed start is no share: the next start asks again.
    server.route("POST", "/restrictions/operations/", ScriptedReply::json(201, R"({"id":8})"));
    EXPECT_TRUE(manager.startOperation(kFileset));
    EXPECT_EQ(requestsOf("POST").size(), 2);

    // A failed DELETE is only logged; the lock is given back all the same.
    EXPECT_TRUE(manager.stopOperation(kFileset));
    EXPECT_EQ(requestsOf("DELETE").size(), 1);
    EXPECT_TRUE(log.has("FATAL", "Error stopping operation gone away"));
    EXPECT_TRUE(manager.startedOperations().empty());
    EXPECT_FALSE(manager.stopOperation(kFileset));
}

TEST_F(RestrictionManagerTest, StopWhileTheStartIsOutDeletesTheLockOnceItIsMade)
{
    ScriptedReply slow = ScriptedReply::json(201, R"({"id":31})");
    slow.delayMs = 800;
    server.route("POST", "/restrictions/operations/", slow);
    RestrictionManager manager(false, nullptr);
    auto start = std::async(std::launch::async, [&] { return manager.startOperation(kFileset); });
    ASSERT_TRUE(server.waitForRequestCount(1));
    // The second share returns at once; both stops come before the POST is answered.
    EXPECT_TRUE(manager.startOperation(kFileset));
    EXPECT_TRUE(manager.stopOperation(kFileset));
    EXPECT_TRUE(manager.stopOperation(kFileset));
    EXPECT_TRUE(requestsOf("DELETE").isEmpty());

    EXPECT_TRUE(start.get());
    EXPECT_TRUE(manager.startedOperations().empty());
    const QList<bvtest::RecordedRequest> deletes = requestsOf("DELETE");
    ASSERT_EQ(deletes.size(), 1);
    EXPECT_EQ(deletes[0].path, "/restrictions/operations/31/");
}

TEST_F(RestrictionManagerTest, BulkLoadTakesNewLocksOfKnownObjectsWhenTheServiceComesUp)
{
    const QJsonObject known = operationObject(kDevice, 1, "mine");
    const QJsonArray results {
        operationObject(ObjectKey(ObjectKey::kFileset, 0), 4),
        QJsonObject { { "resource", "nosuchtype:3" }, { "owner", QJsonObject { { "user_id", 4 } } } },
        operationObject(kFileset, 4, "theirs"),
        operationObject(kDevice, 6, "other"),
    };
    server.route("GET", "/restrictions/operations/",
                 ScriptedReply::json(200, QJsonDocument(QJsonObject { { "results", results } }).toJson()));

    RestrictionManager manager(true, nullptr);
    QSignalSpy changed(&manager, &RestrictionManager::operationChanged);
    manager.updateRunningOperation(RestrictionOperation(known));
    BV::DjangoService* service = BV::BVSingleton<BV::DjangoService>::instance();
    emit service->serviceStatusChanged(false, {});
    emit service->serviceStatusChanged(true, {});
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return manager.isObjectKeyLocked(kFileset); }));
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(manager.operation(kFileset).get_owner().get_session_key_hash(), "theirs");
    // Known operations are kept as they were; keys of type or id 0 are skipped.
    EXPECT_EQ(manager.operation(kDevice).get_owner().get_user_id(), 1u);
    EXPECT_FALSE(manager.operation(ObjectKey(ObjectKey::kFileset, 0)).has_owner());
    EXPECT_FALSE(manager.operation(ObjectKey()).has_owner());
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(RestrictionManagerTest, OnlyOtherSessionsLocksOnBlockingObjectsBlockAModelUpdate)
{
    struct Case {
        const char* name;
        QList<QJsonObject> operations;
        bool blocks;
    };
    const QJsonArray watcher { QJsonObject { { "user_id", 3 } } };
    const QList<Case> cases = {
        { "none", {}, false },
        { "own session", { operationObject(kFileset, 2, "mine"), operationObject(kDevice, 2, "mine") }, false },
        { "report and workflow", { operationObject(kReport, 2, "other"),
                                   operationObject(ObjectKey(ObjectKey::kWorkflow, 4), 2, "other") }, false },
        { "watched only", { operationObject(kFileset, QJsonValue(), {}, watcher) }, false },
        { "other session", { operationObject(kReport, 2, "other"), operationObject(kFileset, 2, "other") }, true },
        { "hash in other letter case", { operationObject(kDevice, 2, "MINE") }, true },
    };
    for (const Case& c : cases) {
        RestrictionManager manager(false, nullptr);
        for (const QJsonObject& operation : c.operations)
            manager.updateRunningOperation(RestrictionOperation(operation));
        EXPECT_EQ(manager.hasActiveLocksBlockingModelUpdate("mine"), c.blocks) << c.name;
    }
}

TEST(ServerAnswerErrorStringsTest, KnownCodesHaveTheirTextsAndOthersTheInternalError)
{
    const QList<std::pair<int, QString>> cases = {
        { -1, "Illegal admin request." },
        { -4, "Permission denied." },
        { -118, "The smart group cannot be deleted/modified because is managed by a deployment." },
        { -1000, "One of the parameters is invalid." },
        { -5, "Internal error (-5)." },
        { 0, "Internal error (0)." },
        { 7, "Internal error (7)." },
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(ServerAnswerErrorStrings::errorString(code), text) << code;
}

class RestrictionBusTest : public bustest::BusTest {
protected:
    void SetUp() override
    {
        server = &startServer();
        controller = makeController();
        controller->configureClientConnection(configurationFor({ server }));
        ASSERT_TRUE(controller->isUp());
        peer = std::make_unique<bustest::Peer>(*server, clientCertificate);
        ASSERT_EQ(peer->status, NATS_OK);
        manager = std::make_unique<RestrictionManager>(false, controller.get());
        syncWithServer(*controller);
    }

    // Publishes, then a marker lock on the same subject, and waits until the marker arrived.
    void deliver(const QByteArray& subject, const QByteArray& data)
    {
        static quint64 marker = 1000;
        const ObjectKey markerKey(ObjectKey::kDeployment, ++marker);
        ASSERT_EQ(peer->publish(subject.constData(), data.constData()), NATS_OK);
        const QByteArray markerData
            = QJsonDocument(operationObject(markerKey, 1, {}, QJsonArray { QJsonObject { { "user_id", 1 } } }))
                  .toJson(QJsonDocument::Compact);
        ASSERT_EQ(peer->publish(subject.constData(), markerData.constData()), NATS_OK);
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return manager->operation(markerKey).has_owner(); }));
    }

    bvtest::NatsServer* server = nullptr;
    std::unique_ptr<bustest::MessagingController> controller;
    std::unique_ptr<bustest::Peer> peer;
    std::unique_ptr<RestrictionManager> manager;
};

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

TEST_F(RestrictionBusTest, StartedAndStoppedMessagesLockAndUnlock)
{
    struct Case {
        const char* name;
        QJsonValue ownerId;
        bool locked;
    };
    const QList<Case> cases = {
        { "text 42", "42", true },
        { "number 42", 42, true },
        { "text abc", "abc", false },
        { "number 0", 0, false },
    };
    quint64 id = 1;
    for (const Case& c : cases) {
        const ObjectKey key(ObjectKey::kFileset, ++id);
        QSignalSpy changed(manager.get(), &RestrictionManager::operationChanged);
        deliver(msg::kTopicRestrictionStarted, compact(operationObject(key, c.ownerId, "h")));
        EXPECT_EQ(manager->isObjectKeyLocked(key), c.locked) << c.name;
        // The marker lock signals too.
        ASSERT_EQ(changed.count(), c.locked ? 2 : 1) << c.name;
        if (c.locked) {
            EXPECT_EQ(changed[0][0].value<RestrictionOperation>().resourceKey(), key) << c.name;
        }
    }

    // A stopped message without owner or watchers unlocks and signals.
    const ObjectKey key(ObjectKey::kFileset, 2);
    QSignalSpy changed(manager.get(), &RestrictionManager::operationChanged);
    deliver(msg::kTopicRestrictionStopped, compact(QJsonObject { { "resource", key.toRestrictionResource() } }));
    EXPECT_FALSE(manager->isObjectKeyLocked(key));
    EXPECT_FALSE(manager->operation(key).has_owner());
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[0][0].value<RestrictionOperation>().resourceKey(), key);
}

TEST_F(RestrictionBusTest, WatchersAloneAreStoredSilentlyAndBadMessagesChangeNothing)
{
    QSignalSpy changed(manager.get(), &RestrictionManager::operationChanged);
    deliver(msg::kTopicRestrictionStarted,
            compact(operationObject(kFileset, QJsonValue(), {}, QJsonArray { QJsonObject { { "user_id", 5 } } })));
    EXPECT_FALSE(manager->isObjectKeyLocked(kFileset));
    ASSERT_EQ(manager->operation(kFileset).get_watchers().size(), 1);
    EXPECT_EQ(manager->operation(kFileset).get_watchers()[0].get_user_id(), 5u);
    EXPECT_EQ(changed.count(), 1); // the marker's

    deliver(msg::kTopicRestrictionStarted, compact(operationObject(kDevice, 3)));
    ASSERT_TRUE(manager->isObjectKeyLocked(kDevice));
    const int before = changed.count();
    const int warningsBefore = log.newMessagesOf("WARN").size();
    // Not an object, not JSON, and a resource that names no object: the lock stays.
    deliver(msg::kTopicRestrictionStopped, R"(["not", "an", "object"])");
    deliver(msg::kTopicRestrictionStopped, "{not json");
    deliver(msg::kTopicRestrictionStopped, R"({"resource":"nosuchtype:9"})");
    EXPECT_TRUE(manager->isObjectKeyLocked(kDevice));
    EXPECT_EQ(changed.count(), before + 3); // markers only
    EXPECT_EQ(log.newMessagesOf("WARN").size() - warningsBefore, 3);
}

} // namespace
