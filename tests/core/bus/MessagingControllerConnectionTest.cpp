#include "tests/core/bus/BusTestSupport.h"

#include "core/bus/RevocationListSource.h"

#include <QDir>
#include <QElapsedTimer>

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

using namespace bustest;

namespace {

const QString kNotYetConnected = QStringLiteral("[openConnection] Not yet connected to NATS. Will retry in 2s");

class MessagingControllerConnection : public BusTest {};

TEST_F(MessagingControllerConnection, FirstConfigurationConnectsOnceAndCaAloneChangesNothing)
{
    const bvtest::NatsServer& server = startServer();
    auto controller = makeController();
    EXPECT_FALSE(controller->isUp());
    EXPECT_EQ(controller->localIP(), "");
    EXPECT_EQ(controller->currentMessagingUpstream(), "");

    gpb_server::NatsConfiguration configuration = configurationFor({ &server });
    controller->configureClientConnection(configuration);
    EXPECT_TRUE(log.has("INFO", connectedLine(server)));
    EXPECT_EQ(connectedCount, 1);
    EXPECT_TRUE(controller->isUp());
    EXPECT_EQ(controller->localIP(), "127.0.0.1");
    EXPECT_EQ(controller->currentMessagingUpstream(), server.url().toStdString());
    EXPECT_EQ(controller->configuration().servers(0), server.url().toStdString());

    configuration.set_ca(configuration.ca() + "\n");
    controller->configureClientConnection(configuration);
    bvtest::runEventLoop(300);
    EXPECT_EQ(connectedCount, 1);
    EXPECT_EQ(countLog("INFO", QStringLiteral("[configureClientConnection] Configuration changed")), 1);
    EXPECT_TRUE(controller->isUp());
}

TEST_F(MessagingControllerConnection, ReorderedServersReopenAndTheNewConnectionStays)
{
    const bvtest::NatsServer& first = startServer();
    const bvtest::NatsServer& second = startServer();
    auto controller = makeController();
    controller->configureClientConnection(configurationFor({ &first, &second }));
    ASSERT_EQ(controller->currentMessagingUpstream(), first.url().toStdString());

    controller->configureClientConnection(configurationFor({ &second, &first }));
    EXPECT_EQ(connectedCount, 2);
    EXPECT_EQ(controller->currentMessagingUpstream(), second.url().toStdString());
    // The drained first connection reports its end; that must not drop the new one.
    bvtest::runEventLoop(3000);
    EXPECT_EQ(connectedCount, 2);
    EXPECT_TRUE(controller->isUp());
    EXPECT_EQ(countLog("INFO", kNotYetConnected), 0);
}

TEST_F(MessagingControllerConnection, BoosterCheckRunsOnlyWithMoreThanOneServer)
{
    qputenv("BVCLD_NATS_CONN_CHECK_INTERVAL_MS", "250000");
    const bvtest::NatsServer& first = startServer();
    const bvtest::NatsServer& second = startServer();
    auto controller = makeController();
    controller->configureClientConnection(configurationFor({ &first }));
    EXPECT_FALSE(controller->isBoosterCheckActive());
    controller->configureClientConnection(configurationFor({ &first, &second }));
    EXPECT_TRUE(controller->isBoosterCheckActive());
    EXPECT_EQ(controller->boosterCheckInterval(), 250000);
    controller->configureClientConnection(configurationFor({ &second }));
    EXPECT_FALSE(controller->isBoosterCheckActive());
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("[setBoosterCheckTimer] Stop timer for booster connection check")));
}

struct EnvironmentCase {
    const char* value; // nullptr: unset
    int checkInterval;
    int retryInterval;
    int64_t ackWait;
    bool logged;
    int reconnectSpread;
};

class MessagingControllerEnvironment : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(MessagingControllerEnvironment, VariablesOrTheirDefaults)
{
    const EnvironmentCase& c = GetParam();
    for (const char* name : { "BVCLD_NATS_CONN_CHECK_INTERVAL_MS", "BVCLD_NATS_RETRY_SUBSCRIPTIONS_INTERVAL_MS",
                              "BVCLD_NATS_CONSUMER_ACK_WAIT_MS", "BVCLD_NATS_RECONNECT_SPREAD_MS" }) {
        if (c.value)
            qputenv(name, c.value);
        else
            qunsetenv(name);
    }
    bvtest::LogCapture log;
    MessagingController controller;
    EXPECT_EQ(controller.boosterCheckInterval(), c.checkInterval);
    EXPECT_EQ(controller.subscriptionRetryInterval(), c.retryInterval);
    EXPECT_EQ(controller.consumerAckWait(), c.ackWait);
    EXPECT_EQ(controller.reconnectSpread(), c.reconnectSpread);
    EXPECT_EQ(log.has("INFO", QStringLiteral("[NATS] Failed subscription attempts will be retried at every %1 ms")
                                  .arg(c.retryInterval)),
              c.logged);
    EXPECT_EQ(log.has("INFO", QStringLiteral("[NATS] Messages will be re-delivered after %1 ms if no ack is received")
                                  .arg(c.ackWait / 1000000)),
              c.logged);
}

INSTANTIATE_TEST_SUITE_P(Cases, MessagingControllerEnvironment,
                         ::testing::Values(EnvironmentCase { nullptr, 3600000, 60000, 60000000000LL, false, 8000 },
                                           EnvironmentCase { "1234", 1234, 1234, 1234000000LL, true, 1234 },
                                           EnvironmentCase { "abc", 3600000, 60000, 60000000000LL, false, 8000 },
                                           EnvironmentCase { "", 3600000, 60000, 60000000000LL, false, 8000 }));

TEST_F(MessagingControllerConnection, FirstListedServerFirstThenTheSecondWhereTheBoosterCheckSpeaks)
{
    qputenv("BVCLD_NATS_CONN_CHECK_INTERVAL_MS", "200");
    bvtest::NatsServer& booster = startServer();
    const bvtest::NatsServer& server = startServer();
    auto controller = makeController();
    controller->configureClientConnection(configurationFor({ &booster, &server }));
    EXPECT_EQ(controller->currentMessagingUpstream(), booster.url().toStdString());
    bvtest::runEventLoop(500);
    EXPECT_FALSE(log.text().contains("NATS connection established to the server but there are boosters configured"));

    booster.kill();
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [&] { return controller->currentMessagingUpstream() == server.url().toStdString(); }));
    EXPECT_TRUE(waitForLog("INFO", QStringLiteral("[ensureConnectionToBoosterIfAvailable] NATS connection "
                                                  "established to the server but there are boosters configured")));
    EXPECT_TRUE(controller->isUp());
}

TEST_F(MessagingControllerConnection, KillAndRestartRenewsSubscriptions)
{
    qputenv("BVCLD_NATS_RETRY_SUBSCRIPTIONS_INTERVAL_MS", "200");
    bvtest::NatsServer& server = startServer();
    auto controller = makeController();
    QObject receiver;
    QList<QByteArray> plain;
    QList<QByteArray> stream;
    QList<QByteArray> late;
    QList<QByteArray> early;
    // Made before any connection exists: pending until the first open.
    controller->subscribe(QByteArray("early.subject"), &receiver,
                          [&](const msg::Message& message) { early.append(message.data); });
    controller->configureClientConnection(configurationFor({ &server }));
    ASSERT_TRUE(controller->isUp());
    {
        Peer peer(server, clientCertificate);
        ASSERT_EQ(peer.status, NATS_OK);
        ASSERT_EQ(peer.addStream("EVENTS", "events.>"), NATS_OK);
    }
    controller->subscribe(QByteArray("plain.subject"), &receiver,
                          [&](const msg::Message& message) { plain.append(message.data); });
    controller->subscribeToStream(
        "EVENTS", &receiver, [&](const msg::Message& message) { stream.append(message.data); }, "client_42");

    server.kill();
    ASSERT_TRUE(waitForLog("INFO", kNotYetConnected));
    EXPECT_FALSE(controller->isUp());
    // Made while the bus is down.
    controller->subscribe(QByteArray("late.subject"), &receiver,
                          [&](const msg::Message& message) { late.append(message.data); });
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return connectedCount == 2; }));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("[NATS] Trying to connect again")));

    Peer peer(server, clientCertificate);
    ASSERT_EQ(peer.status, NATS_OK);
    EXPECT_EQ(peer.publish("plain.subject", "p1"), NATS_OK);
    EXPECT_EQ(peer.publish("late.subject", "l1"), NATS_OK);
    EXPECT_EQ(peer.publish("early.subject", "e1"), NATS_OK);
    EXPECT_EQ(peer.publishToStream("events.a", "s1"), NATS_OK);
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [&] { return !plain.isEmpty() && !late.isEmpty() && !early.isEmpty() && !stream.isEmpty(); }));
    EXPECT_EQ(plain, QList<QByteArray> { "p1" });
    EXPECT_EQ(late, QList<QByteArray> { "l1" });
    EXPECT_EQ(early, QList<QByteArray> { "e1" });
    EXPECT_EQ(stream, QList<QByteArray> { "s1" });
}

TEST_F(MessagingControllerConnection, StreamCreatedLaterIsSubscribedByTheRetryTimer)
{
    qputenv("BVCLD_NATS_RETRY_SUBSCRIPTIONS_INTERVAL_MS", "200");
    const bvtest::NatsServer& server = startServer();
    auto controller = makeController();
    controller->configureClientConnection(configurationFor({ &server }));
    QObject receiver;
    QList<QByteArray> received;
    controller->subscribeToStream(
        "LATER", &receiver, [&](const msg::Message& message) { received.append(message.data); }, "client_7");
    EXPECT_TRUE(log.text().contains("[natsSubscribe] Error creating consumer in stream"));
    ASSERT_TRUE(waitForLog("INFO",
                           QStringLiteral("[NATS] Trying to subscribe again to subject '', stream: LATER, consumer: client_7")));

    Peer peer(server, clientCertificate);
    ASSERT_EQ(peer.addStream("LATER", "later.>"), NATS_OK);
    ASSERT_TRUE(waitForLog("DEBUG", QStringLiteral("[natsSubscribe] Consumer client_7 created in stream LATER")));
    EXPECT_EQ(peer.publishToStream("later.x", "hello"), NATS_OK);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QList<QByteArray> { "hello" });
}

struct ErrorCase {
    int errors;
    bool dropped;
};

class MessagingControllerErrors : public BusTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(MessagingControllerErrors, ExactlyTheThresholdThenTheStaleCheckDrops)
{
    const bvtest::NatsServer& server = startServer();
    auto controller = makeController();
    controller->configureClientConnection(configurationFor({ &server }));
    ASSERT_TRUE(controller->isUp());
    // As the library reports them, on a thread of its own, before the queued stale checks run.
    std::thread library([&] {
        for (int i = 0; i < GetParam().errors; ++i)
            msg::nats::errorHandler(nullptr, nullptr, NATS_SLOW_CONSUMER, controller.get());
    });
    library.join();
    EXPECT_TRUE(log.text().contains(
        qstr("[NATS] Error #%1 on connection {could not get ip/port: ", GetParam().errors).toUtf8()));
    bvtest::drainEvents();
    const QString staleLine = qstr("[checkStaleConnection] NATS detected a stale connection (with error count %1)...",
                                   GetParam().errors);
    EXPECT_EQ(log.has("WARN", staleLine), GetParam().dropped);
    EXPECT_EQ(controller->isUp(), !GetParam().dropped);
    if (GetParam().dropped) {
        EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return connectedCount == 2; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MessagingControllerErrors,
                         ::testing::Values(ErrorCase { 2, false }, ErrorCase { 3, true }, ErrorCase { 4, false }));

TEST_F(MessagingControllerConnection, StatusQueriesDoNotWaitForASlowOpen)
{
    bvtest::NatsServer& first = startServer();
    bvtest::NatsServer& second = startServer();
    auto controller = makeController();
    controller->configureClientConnection(configurationFor({ &first }));
    ASSERT_TRUE(controller->isUp());

    second.pause();
    std::atomic<bool> answered { false };
    std::thread other([&] {
        // Until the controller's thread is inside the open that waits for the paused server.
        while (countLog("INFO", QStringLiteral("[configureClientConnection] Configuration changed")) < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        controller->isUp();
        controller->localIP();
        controller->currentMessagingUpstream();
        controller->configuration();
        answered = true;
        second.resume();
    });
    // The second configuration differs from the first only in its server list.
    gpb_server::NatsConfiguration configuration = configurationFor({ &second });
    controller->configureClientConnection(configuration);
    const bool answeredDuringOpen = answered;
    other.join();
    EXPECT_TRUE(answeredDuringOpen);
    EXPECT_EQ(controller->currentMessagingUpstream(), second.url().toStdString());
}

// The lists the identity would have loaded.
QByteArray g_revocationLists;

QByteArray loadedRevocationLists()
{
    return g_revocationLists;
}

TEST_F(MessagingControllerConnection, CaWithoutFinalNewlineAndARevocationListConnects)
{
    g_revocationLists = bvtest::readFile(certificates.clientCaCrlPath());
    ASSERT_TRUE(g_revocationLists.startsWith("-----BEGIN X509 CRL-----"));
    msg::nats::setRevocationListSource(&loadedRevocationLists);

    const bvtest::NatsServer& server = startServer();
    gpb_server::NatsConfiguration configuration = configurationFor({ &server });
    configuration.set_ca(QByteArray::fromStdString(configuration.ca()).trimmed().toStdString());
    auto controller = makeController();
    controller->configureClientConnection(configuration);
    EXPECT_TRUE(controller->isUp());
    EXPECT_FALSE(log.text().contains("Error setting CA certificates"));
    msg::nats::setRevocationListSource(nullptr);
}

TEST_F(MessagingControllerConnection, ConnectedControllerIsDestroyedWithoutHang)
{
    const bvtest::NatsServer& server = startServer();
    {
        Peer peer(server, clientCertificate);
        ASSERT_EQ(peer.addStream("EVENTS", "events.>"), NATS_OK);
    }
    QObject receiver;
    auto controller = makeController();
    controller->configureClientConnection(configurationFor({ &server }));
    controller->subscribe(QByteArray("plain.subject"), &receiver, [] {});
    controller->subscribeToStream("EVENTS", &receiver, [] {}, "client_1");
    QElapsedTimer timer;
    timer.start();
    controller.reset();
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("[NATS] destroying the connection.")));
}

int threadCount()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// What a daemon holds when it stops: subscriptions, a watched key, a request that went
// unanswered. Once they are gone no thread of the library may be left to race the process's
// exit handlers, and those handlers must not crash afterwards. OpenSSL is set up first, as in
// the daemon, where Qt does it before the bus: its exit handler then runs after the library's.
TEST_F(MessagingControllerConnection, ClosingTheLibraryAfterTheLastControllerEndsItsThreadsAndTheProcessEndsCleanly)
{
    const bvtest::NatsServer& server = startServer();
    const auto stopLikeADaemon = [&] {
        OPENSSL_init_ssl(0, nullptr);
        const int before = threadCount();
        {
            QObject receiver;
            auto controller = makeController();
            controller->configureClientConnection(configurationFor({ &server }));
            if (!controller->isUp())
                std::exit(2);
            controller->subscribe(QByteArray("plain.subject"), &receiver, [] {});
            auto writer = controller->createKeyValueWriter(QStringLiteral("ClientBucket"));
            writer->store("setting", "value");
            auto reader = controller->createKeyValueReader(QStringLiteral("ClientBucket"));
            std::atomic<int> calls { 0 };
            reader->watchKey("setting", [&](const QByteArray&, const QByteArray&) { ++calls; });
            try {
                // A reader that could not bind starts its retries and goes.
                controller->createKeyValueReader(QStringLiteral("NoSuchBucket"));
                std::exit(3);
            } catch (const std::logic_error&) {
            }
            if (!bvtest::runEventLoopUntil([&] { return calls.load() == 1; }))
                std::exit(4);
            try {
                controller->request(msg::Message("bvtest.nobody", "hello"), std::chrono::milliseconds(200), {});
                std::exit(5);
            } catch (const std::logic_error&) {
            }
        }
        if (!MessagingController::closeLibrary(std::chrono::seconds(10)))
            std::exit(6);
        if (!bvtest::runEventLoopUntil([&] { return threadCount() == before; })) {
            std::fprintf(stderr, "%d threads left, %d before\n", threadCount(), before);
            std::exit(7);
        }
        std::exit(0);
    };
    EXPECT_EXIT(stopLikeADaemon(), ::testing::ExitedWithCode(0), "");
}

TEST_F(MessagingControllerConnection, AFleetThatLostItsNodeSpreadsItsReconnections)
{
    qunsetenv("BVCLD_NATS_RECONNECT_SPREAD_MS");
    bvtest::NatsServer& server = startServer();
    std::vector<std::unique_ptr<MessagingController>> fleet;
    for (int index = 0; index < 12; ++index) {
        fleet.push_back(makeController());
        fleet.back()->configureClientConnection(configurationFor({ &server }));
        ASSERT_TRUE(fleet.back()->isUp());
    }

    server.kill();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] {
        return std::all_of(fleet.begin(), fleet.end(),
                           [](const auto& controller) { return controller->pendingReconnectDelay() > 0; });
    }));
    std::vector<int> delays;
    for (const auto& controller : fleet)
        delays.push_back(controller->pendingReconnectDelay());
    // Two seconds and a share of the 8-second spread each, not all in the same second.
    const auto [shortest, longest] = std::minmax_element(delays.begin(), delays.end());
    EXPECT_GE(*shortest, 2000);
    EXPECT_LT(*longest, 10000);
    EXPECT_GT(*longest - *shortest, 2000) << ::testing::PrintToString(delays);
}

TEST_F(MessagingControllerConnection, AFleetSpreadsOverItsBoostersAndALostOneMovesOnlyItsShare)
{
    bvtest::NatsServer& first = startServer();
    const bvtest::NatsServer& second = startServer();
    const bvtest::NatsServer& server = startServer();
    const gpb_server::NatsConfiguration configuration = configurationFor({ &first, &second, &server });
    std::vector<std::unique_ptr<MessagingController>> fleet;
    const auto upstreams = [&fleet] {
        std::map<std::string, int> count;
        for (const auto& controller : fleet)
            ++count[controller->currentMessagingUpstream()];
        return count;
    };
    for (int index = 0; index < 16; ++index) {
        fleet.push_back(makeController());
        fleet.back()->configureClientConnection(configuration);
        ASSERT_TRUE(fleet.back()->isUp());
    }
    std::map<std::string, int> spread = upstreams();
    EXPECT_EQ(spread.size(), 2u) << ::testing::PrintToString(spread);
    EXPECT_GT(spread[first.url().toStdString()], 0);
    EXPECT_GT(spread[second.url().toStdString()], 0);
    EXPECT_EQ(spread.count(server.url().toStdString()), 0u) << "the server comes after the boosters";

    const int moving = spread[first.url().toStdString()];
    first.kill();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] {
        return upstreams() == std::map<std::string, int> { { second.url().toStdString(), 16 } };
    })) << ::testing::PrintToString(upstreams());
    EXPECT_EQ(connectedCount, 16 + moving) << "only those on the lost booster connected again";
}

TEST_F(MessagingControllerConnection, ChangedConfigurationThatCannotConnectKeepsTheOlderConnection)
{
    const bvtest::NatsServer& server = startServer();
    auto controller = makeController();
    controller->configureClientConnection(configurationFor({ &server }));
    ASSERT_TRUE(controller->isUp());
    gpb_server::NatsConfiguration unreachable = configurationFor({ &server });
    unreachable.set_servers(0, "tls://127.0.0.1:1");
    controller->configureClientConnection(unreachable);
    EXPECT_TRUE(controller->isUp());
    EXPECT_EQ(controller->currentMessagingUpstream(), server.url().toStdString());
    EXPECT_EQ(controller->configuration().servers(0), "tls://127.0.0.1:1");
    EXPECT_EQ(countLog("INFO", kNotYetConnected), 0);
}

} // namespace
