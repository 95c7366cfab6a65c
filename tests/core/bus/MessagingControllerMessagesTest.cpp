#include "tests/core/bus/BusTestSupport.h"

#include "tests/support/FakeTime.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>

#include <chrono>
#include <future>
#include <thread>

using namespace bustest;
using namespace std::chrono_literals;

namespace {

using Decryption = PassThroughSecurityHandler::Decryption;

class MessagingControllerMessages : public BusTest {
protected:
    // A controller connected to a fresh server, with a peer on that server.
    void connect(std::shared_ptr<std::atomic<Decryption>> mode = {})
    {
        server = &startServer();
        controller = makeController(std::move(mode));
        controller->configureClientConnection(configurationFor({ server }));
        ASSERT_TRUE(controller->isUp());
        peer = std::make_unique<Peer>(*server, clientCertificate);
        ASSERT_EQ(peer->status, NATS_OK);
    }

    // The peer's request, sent on a thread of its own while the event loop runs here.
    natsStatus peerRequest(const char* subject, natsMsg** reply, int64_t timeoutMs = 5000)
    {
        auto answer = std::async(std::launch::async, [&] {
            return natsConnection_RequestString(reply, peer->connection, subject, "question", timeoutMs);
        });
        bvtest::runEventLoopUntil([&] { return answer.wait_for(0s) == std::future_status::ready; });
        return answer.get();
    }

    bvtest::NatsServer* server = nullptr;
    std::unique_ptr<MessagingController> controller;
    std::unique_ptr<Peer> peer;
};

TEST_F(MessagingControllerMessages, RequestWithoutHandlerFailsBeforeTouchingTheConnection)
{
    MessagingController controller;
    try {
        controller.request(msg::Message("a.b", "x"), 100ms, {});
        FAIL() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "No message security handler set");
    }
    controller.setClientMessageSecurityHandler(std::make_unique<PassThroughSecurityHandler>());
    try {
        controller.request(msg::Message("a.b", "x"), 100ms, {});
        FAIL() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Nats is not connected.");
    }
}

TEST_F(MessagingControllerMessages, ResponderIgnoringTheFirstRequestGivesTheSecondAttemptsAnswer)
{
    connect();
    natsSubscription* requests = peer->subscribeSync("service.echo");
    ASSERT_NE(requests, nullptr);
    std::thread responder([&] {
        natsMsg* first = nullptr;
        natsMsg* second = nullptr;
        if (natsSubscription_NextMsg(&first, requests, 10000) == NATS_OK
            && natsSubscription_NextMsg(&second, requests, 10000) == NATS_OK) {
            const std::string answer = "answer to " + headerOf(second, "X-Extra");
            natsConnection_PublishString(peer->connection, natsMsg_GetReply(second), answer.c_str());
            natsConnection_Flush(peer->connection);
        }
        natsMsg_Destroy(first);
        natsMsg_Destroy(second);
    });
    const msg::Message answer = controller->request(msg::Message("service.echo", "question"), 500ms,
                                                    { { "X-Extra", "second" } });
    responder.join();
    EXPECT_EQ(answer.data, QByteArray("answer to second"));
    EXPECT_TRUE(controller->isUp());
}

TEST_F(MessagingControllerMessages, NoResponderFailsAtOnce)
{
    connect();
    QElapsedTimer timer;
    timer.start();
    try {
        controller->request(msg::Message("nobody.listens", "x"), 5000ms, {});
        FAIL() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "No responders available for request");
    }
    EXPECT_LT(timer.elapsed(), 2000);
}

class MessagingControllerStaleRequest : public MessagingControllerMessages,
                                        public ::testing::WithParamInterface<bool> {};

TEST_P(MessagingControllerStaleRequest, TimeOutOnAPausedServerDropsAndReconnectsAfterResume)
{
    const bool onOwnThread = GetParam();
    connect();
    server->pause();
    const auto send = [&] {
        try {
            controller->request(msg::Message("service.slow", "question"), 300ms, {});
            return std::string("no exception");
        } catch (const std::logic_error& error) {
            return std::string(error.what());
        }
    };
    std::string failure;
    if (onOwnThread) {
        std::thread requester([&] { failure = send(); });
        requester.join();
    } else {
        failure = send();
    }
    EXPECT_EQ(failure, "Timeout");
    EXPECT_TRUE(log.has("WARN", QStringLiteral("[checkStaleConnection] NATS detected a stale connection (with error "
                                               "count 0)...")));
    server->resume();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return connectedCount == 2; }));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("[NATS] destroying the connection.")));
    EXPECT_TRUE(controller->isUp());
}

INSTANTIATE_TEST_SUITE_P(Threads, MessagingControllerStaleRequest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OwnThread" : "ControllerThread"; });

TEST_F(MessagingControllerMessages, ReplyErrorCarriesCodeAndTextBesideEarlierHeaders)
{
    connect();
    QObject receiver;
    controller->subscribe(QByteArray("client.7.command"), &receiver, [&](const msg::Message& request) {
        controller->replyError(request, 404, "missing", "body",
                               { { "X-Before", "kept" }, { "Nats-Service-Error", "earlier text" } });
    });
    syncWithServer(*controller);
    natsMsg* reply = nullptr;
    ASSERT_EQ(peerRequest("client.7.command", &reply), NATS_OK);
    EXPECT_EQ(headerOf(reply, "Nats-Service-Error-Code"), "404");
    EXPECT_EQ(headerOf(reply, "Nats-Service-Error"), "earlier text");
    EXPECT_EQ(headerOf(reply, "X-Before"), "kept");
    EXPECT_EQ(QByteArray(natsMsg_GetData(reply), natsMsg_GetDataLength(reply)), QByteArray("body"));
    natsMsg_Destroy(reply);

    controller->subscribe(QByteArray("client.7.plain"), &receiver, [&](const msg::Message& request) {
        controller->replyError(request, 404, "missing", {}, {});
    });
    syncWithServer(*controller);
    ASSERT_EQ(peerRequest("client.7.plain", &reply), NATS_OK);
    EXPECT_EQ(headerOf(reply, "Nats-Service-Error-Code"), "404");
    EXPECT_EQ(headerOf(reply, "Nats-Service-Error"), "missing");
    natsMsg_Destroy(reply);
}

TEST_F(MessagingControllerMessages, ReplyWithoutReplySubjectThrowsAndPublishesNothing)
{
    connect();
    QObject receiver;
    std::string failure;
    controller->subscribe(QByteArray("note.plain"), &receiver, [&](const msg::Message& message) {
        try {
            controller->reply(message, "answer", {});
        } catch (const std::logic_error& error) {
            failure = error.what();
        }
    });
    syncWithServer(*controller);
    natsSubscription* everything = peer->subscribeSync(">");
    ASSERT_EQ(peer->publish("note.plain", "no reply wanted"), NATS_OK);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !failure.empty(); }));
    EXPECT_EQ(failure, "Nats::Message::reply: No reply subject found");
    natsMsg* seen = nullptr;
    ASSERT_EQ(natsSubscription_NextMsg(&seen, everything, 1000), NATS_OK);
    EXPECT_STREQ(natsMsg_GetSubject(seen), "note.plain");
    natsMsg_Destroy(seen);
    EXPECT_EQ(natsSubscription_NextMsg(&seen, everything, 300), NATS_TIMEOUT);
}

TEST_F(MessagingControllerMessages, EncryptedSubjectsAreDecryptedOrAnsweredAtOnce)
{
    auto mode = std::make_shared<std::atomic<Decryption>>(Decryption::PassThrough);
    connect(mode);
    controller->addEncryptedSubject(msg::kTopicServerClientRequest);
    QObject receiver;
    QList<QByteArray> delivered;
    controller->subscribe(QByteArray("client.server.client_request"), &receiver,
                          [&](const msg::Message& request) {
                              delivered.append(request.data);
                              controller->reply(request, "ok", {});
                          });
    syncWithServer(*controller);
    natsMsg* reply = nullptr;
    ASSERT_EQ(peerRequest("client.server.client_request", &reply), NATS_OK);
    natsMsg_Destroy(reply);
    EXPECT_EQ(delivered, QList<QByteArray> { "decrypted:question" });

    // A failed decryption: the requester is told at once that nobody answers.
    mode->store(Decryption::Fail);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(peerRequest("client.server.client_request", &reply, 5000), NATS_NO_RESPONDERS);
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("[NATS] MessagingController::onMessage <decryption failed>")));

    // A revoked sender certificate.
    mode->store(Decryption::Revoked);
    ASSERT_EQ(peerRequest("client.server.client_request", &reply), NATS_OK);
    EXPECT_EQ(headerOf(reply, msg::nats::ERROR_STATUS), "1");
    EXPECT_EQ(natsMsg_GetDataLength(reply), 0);
    natsMsg_Destroy(reply);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("certificate with serial <4711> was revoked")));
    EXPECT_EQ(delivered.size(), 1);
}

TEST_F(MessagingControllerMessages, PatternsMatchAnywhereAndTheirDotsAnyCharacter)
{
    MessagingController controller;
    controller.addEncryptedSubject(msg::kTopicServerClientRequest);
    controller.addEncryptedSubject(msg::kTopicHttpsFilesetMetadataRequest);
    const msg::Message plain("client.server.other", "x");
    EXPECT_EQ(controller.decryptMessage(plain).data, QByteArray("x"));
    try {
        controller.decryptMessage(msg::Message("a.client.server.client_request.b", "x"));
        FAIL() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Message a.client.server.client_request.b should be decrypted but no security "
                                   "handler is set");
    }
    controller.setClientMessageSecurityHandler(std::make_unique<PassThroughSecurityHandler>());
    for (const char* subject : { "client.server.client_request", "xclientXserverXclient_requestY",
                                 "pre.client-server-https_filesets+metadata" })
        EXPECT_EQ(controller.decryptMessage(msg::Message(subject, "x")).data, QByteArray("decrypted:x")) << subject;
    EXPECT_EQ(controller.decryptMessage(msg::Message("client.server.client_reques", "x")).data, QByteArray("x"));
}

TEST_F(MessagingControllerMessages, StreamConsumerAsTheServerSeesIt)
{
    qputenv("BVCLD_NATS_CONSUMER_ACK_WAIT_MS", "4321");
    connect();
    ASSERT_EQ(peer->addStream("S", "s.>"), NATS_OK);
    QObject receiver;
    QList<QByteArray> durable;
    QList<QByteArray> ephemeral;
    controller->subscribeToStream(
        "S", &receiver, [&](const msg::Message& message) { durable.append(message.subject); }, "c");
    controller->subscribe(msg::Subscription::Configuration { "S", {}, {} }, &receiver,
                          [&](const msg::Message& message) { ephemeral.append(message.subject); });
    syncWithServer(*controller);

    jsConsumerInfo* info = nullptr;
    jsErrCode errorCode {};
    ASSERT_EQ(js_GetConsumerInfo(&info, peer->jetStream, "S", "c", nullptr, &errorCode), NATS_OK);
    EXPECT_STREQ(info->Config->Durable, "c");
    EXPECT_STREQ(info->Config->DeliverSubject, "S_ds_c");
    EXPECT_EQ(info->Config->AckWait, 4321000000LL);
    EXPECT_EQ(info->Config->InactiveThreshold, 25920000000000000LL);
    jsConsumerInfo_Destroy(info);

    // The subscription without consumer name made no durable consumer of its own.
    jsConsumerInfoList* consumers = nullptr;
    ASSERT_EQ(js_Consumers(&consumers, peer->jetStream, "S", nullptr, &errorCode), NATS_OK);
    int durableCount = 0;
    for (int i = 0; i < consumers->Count; ++i)
        durableCount += consumers->List[i]->Config->Durable != nullptr ? 1 : 0;
    EXPECT_EQ(consumers->Count, 2);
    EXPECT_EQ(durableCount, 1);
    jsConsumerInfoList_Destroy(consumers);

    // An empty filter: every subject of the stream.
    EXPECT_EQ(peer->publishToStream("s.a", "1"), NATS_OK);
    EXPECT_EQ(peer->publishToStream("s.b.c", "2"), NATS_OK);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return durable.size() == 2 && ephemeral.size() == 2; }));
    EXPECT_EQ(durable, (QList<QByteArray> { "s.a", "s.b.c" }));
    EXPECT_EQ(ephemeral, (QList<QByteArray> { "s.a", "s.b.c" }));
}

TEST_F(MessagingControllerMessages, SubscriptionDeletedOnAnotherThreadIsUnsubscribed)
{
    connect();
    QThread worker;
    worker.start();
    QObject receiver;
    receiver.moveToThread(&worker);
    std::atomic<int> received { 0 };
    msg::Subscription* subscription
        = controller->subscribe(QByteArray("worker.subject"), &receiver, [&] { ++received; });
    const auto stopWorker = qScopeGuard([&] {
        worker.quit();
        worker.wait();
    });
    ASSERT_EQ(subscription->thread(), &worker);
    syncWithServer(*controller);
    ASSERT_EQ(peer->publish("worker.subject", "x"), NATS_OK);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return received == 1; }));

    QMetaObject::invokeMethod(subscription, [subscription] { delete subscription; }, Qt::BlockingQueuedConnection);
    natsMsg* reply = nullptr;
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] {
        return natsConnection_RequestString(&reply, peer->connection, "worker.subject", "x", 200) == NATS_NO_RESPONDERS;
    }));
}

TEST_F(MessagingControllerMessages, PublishWithoutConnectionLogsOnceAndGivesUpOnAPausedServer)
{
    bvtest::FakeClock clock;
    bvtest::RecordingSleeper sleeper(&clock);
    {
        MessagingController unconnected;
        unconnected.publish(msg::Message("a.b", "x"));
        EXPECT_EQ(countLog("FATAL", QStringLiteral("MessagingController::publish: NATS is not connected")), 1);
        EXPECT_TRUE(sleeper.waits().empty());
    }

    connect();
    natsSubscription* published = peer->subscribeSync("pub.subject");
    controller->publish(msg::Message("pub.subject", "first"));
    natsMsg* seen = nullptr;
    ASSERT_EQ(natsSubscription_NextMsg(&seen, published, 2000), NATS_OK);
    EXPECT_EQ(QByteArray(natsMsg_GetData(seen)), QByteArray("first"));
    natsMsg_Destroy(seen);

    server->pause();
    controller->publish(msg::Message("pub.subject", "second"));
    server->resume();
    EXPECT_EQ(sleeper.waits(), (std::vector<std::chrono::milliseconds> { 3000ms, 3000ms }));
    const QStringList fatal = log.messagesOf(QStringLiteral("FATAL"));
    EXPECT_TRUE(fatal.filter(QStringLiteral("[publish] Error publishing to NATS subject pub.subject: ")).size() == 1);
    EXPECT_EQ(log.messagesOf(QStringLiteral("INFO")).filter(QStringLiteral("(retries left ")).size(), 2);
}

} // namespace
