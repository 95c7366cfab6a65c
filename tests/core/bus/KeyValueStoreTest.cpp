#include "tests/core/bus/BusTestSupport.h"

#include <QDateTime>

#include <atomic>
#include <mutex>
#include <thread>

using namespace bustest;

namespace {

const QByteArray kKey = msg::kServerRequestReplyPublicKey;
const QByteArray kOtherKey = msg::kServerAutopkgDataKey;

// What a watch callback saw, read on the test's thread.
class WatchRecord {
public:
    msg::KeyValueReaderBase::WatchCallback callback()
    {
        return [this](const QByteArray& key, const QByteArray& value) {
            const std::lock_guard lock(m_mutex);
            m_values.emplace_back(key, value);
        };
    }
    std::vector<std::pair<QByteArray, QByteArray>> values() const
    {
        const std::lock_guard lock(m_mutex);
        return m_values;
    }
    std::size_t count() const { return values().size(); }
    bool waitForCount(std::size_t count) const
    {
        return bvtest::runEventLoopUntil([&] { return this->count() >= count; });
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<QByteArray, QByteArray>> m_values;
};

class KeyValueStore : public BusTest {
protected:
    void SetUp() override
    {
        server = &startServer();
        fake = std::make_unique<bvtest::FakeBusServer>(*server, clientCertificate, clientCertificate.certPem());
        ASSERT_TRUE(fake->isReady());
        controller = makeController();
    }

    void connectController()
    {
        controller->configureClientConnection(configurationFor({ server }));
        ASSERT_TRUE(controller->isUp());
    }

    bvtest::NatsServer* server = nullptr;
    std::unique_ptr<bvtest::FakeBusServer> fake;
    std::unique_ptr<MessagingController> controller;
};

TEST_F(KeyValueStore, MissingKeyIsOutOfRangeAndAnUnboundReaderFails)
{
    auto unbound = controller->createKeyValueReader(msg::kServerBucketName);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("[NATS] KV Reader created for bucket 'BrevaneServer'")));
    try {
        unbound->readKey(kKey);
        FAIL() << "an unbound reader read a value";
    } catch (const std::out_of_range&) {
        FAIL() << "an unbound read is no missing key";
    } catch (const std::logic_error& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith("Error getting value for key request_reply.public_key: "))
            << error.what();
    }

    connectController();
    auto reader = controller->createKeyValueReader(msg::kServerBucketName);
    try {
        reader->readKey(kKey);
        FAIL() << "a missing key was read";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "value request_reply.public_key does not exist");
    }
    // The unbound reader was bound by the new stream context.
    ASSERT_TRUE(fake->putValue(kKey, "bound"));
    EXPECT_EQ(unbound->readKey(kKey).value, QByteArray("bound"));
}

TEST_F(KeyValueStore, StoredValueComesWithItsUtcCreationTime)
{
    connectController();
    auto reader = controller->createKeyValueReader(msg::kServerBucketName);
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
    ASSERT_TRUE(fake->putValue(kKey, "the key"));
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(2);

    const msg::KeyValueResult result = reader->readKey(kKey);
    EXPECT_EQ(result.value, QByteArray("the key"));
    EXPECT_EQ(result.created.timeSpec(), Qt::UTC);
    EXPECT_LE(before, result.created);
    EXPECT_LE(result.created, after);
}

TEST_F(KeyValueStore, DeletedKeyReachesTheWatchEmptyAndCannotBeRead)
{
    connectController();
    ASSERT_TRUE(fake->putValue(kKey, "first"));
    auto reader = controller->createKeyValueReader(msg::kServerBucketName);
    WatchRecord record;
    reader->watchKey(kKey, record.callback());
    ASSERT_TRUE(record.waitForCount(1));
    EXPECT_EQ(record.values().front().second, QByteArray("first"));

    ASSERT_TRUE(fake->deletePublicKey());
    ASSERT_TRUE(record.waitForCount(2));
    EXPECT_EQ(record.values().back().first, kKey);
    EXPECT_TRUE(record.values().back().second.isNull());
    EXPECT_THROW(reader->readKey(kKey), std::out_of_range);
}

TEST_F(KeyValueStore, WatchBeforeTheBusIsUpStartsWithTheStreamContext)
{
    ASSERT_TRUE(fake->putValue(kKey, "current"));
    auto reader = controller->createKeyValueReader(msg::kServerBucketName);
    WatchRecord record;
    reader->watchKey(kKey, record.callback());
    // Nothing failed: the watch waits for the bus.
    EXPECT_EQ(log.messagesOf(QStringLiteral("FATAL")), QStringList());
    EXPECT_TRUE(log.has("DEBUG", "[NATS] KeyValueReader: the watch of request_reply.public_key starts with the bus"));
    EXPECT_EQ(record.count(), 0u);

    connectController();
    ASSERT_TRUE(record.waitForCount(1));
    EXPECT_EQ(record.values().front(), std::make_pair(kKey, QByteArray("current")));
}

TEST_F(KeyValueStore, AWatchWhoseBucketCouldNotBeBoundOnANewConnectionStartsWhenItCanBe)
{
    // As a cluster that elects the bucket's leader anew answers for a while: the bucket is not
    // there when the connection comes, and comes later on the same connection.
    const QString bucket = QStringLiteral("LaterBucket");
    auto reader = controller->createKeyValueReader(bucket);
    WatchRecord record;
    reader->watchKey(kKey, record.callback());
    connectController();
    ASSERT_TRUE(log.text().contains("MessagingController error on jetStreamContextCreated: KeyValueReader could not "
                                    "connect to the key/value store LaterBucket"));
    auto writer = controller->createKeyValueWriter(bucket);
    writer->store(kKey, "the value");

    // As in a daemon after a failover: its requests go out with the old key and time out, one
    // after the other, on the controller's thread; the bind is tried again all the same.
    fake->setAnswer(bvtest::FakeBusServer::Answer::Silent);
    int requests = 0;
    for (; requests < 40 && record.count() == 0; ++requests) {
        EXPECT_THROW(controller->request(msg::Message(msg::kTopicServerClientRequest, "tickle"),
                                         std::chrono::milliseconds(250), {}),
                     std::logic_error);
    }
    ASSERT_EQ(record.count(), 1u) << "nothing delivered during " << requests << " requests";
    EXPECT_EQ(record.values().back(), std::make_pair(kKey, QByteArray("the value")));
    EXPECT_EQ(reader->readKey(kKey).value, "the value");
    EXPECT_TRUE(log.has("INFO", "[NATS] KeyValueReader: binding to the bucket 'LaterBucket' again"));
}

TEST_F(KeyValueStore, EveryWatchDeliversTheCurrentValueAgainAfterAServerRestart)
{
    connectController();
    ASSERT_TRUE(fake->putValue(kKey, "one"));
    ASSERT_TRUE(fake->putValue(kOtherKey, "two"));
    auto reader = controller->createKeyValueReader(msg::kServerBucketName);
    WatchRecord first;
    WatchRecord second;
    reader->watchKey(kKey, first.callback());
    reader->watchKey(kOtherKey, second.callback());
    ASSERT_TRUE(first.waitForCount(1));
    ASSERT_TRUE(second.waitForCount(1));

    ASSERT_TRUE(server->restart());
    ASSERT_TRUE(first.waitForCount(2));
    ASSERT_TRUE(second.waitForCount(2));
    EXPECT_EQ(first.values().back().second, QByteArray("one"));
    EXPECT_EQ(second.values().back().second, QByteArray("two"));
    EXPECT_EQ(reader->readKey(kOtherKey).value, QByteArray("two"));
}

TEST_F(KeyValueStore, WriterNeedsTheBusAndRemovingAMissingKeySucceeds)
{
    try {
        controller->createKeyValueWriter(msg::kServerBucketName);
        FAIL() << "a writer was made without a stream context";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "KeyValueWriter cannot be initialized without a Jetstream context.");
    }

    connectController();
    auto writer = controller->createKeyValueWriter(QStringLiteral("ClientBucket"));
    auto reader = controller->createKeyValueReader(QStringLiteral("ClientBucket"));
    writer->store("setting", "value");
    EXPECT_EQ(reader->readKey("setting").value, QByteArray("value"));
    writer->remove("setting");
    EXPECT_THROW(reader->readKey("setting"), std::out_of_range);
    EXPECT_NO_THROW(writer->remove("never.stored"));
}

// The watch callback reads through its own reader and asks for the bus state, as the message
// security handler does, while the connection is replaced under it.
TEST_F(KeyValueStore, CallbacksReadingTheReaderNeverBlockAReplacedConnection)
{
    connectController();
    ASSERT_TRUE(fake->putValue(kKey, "0"));
    auto reader = controller->createKeyValueReader(msg::kServerBucketName);
    std::atomic<int> calls { 0 };
    reader->watchKey(kKey, [&](const QByteArray&, const QByteArray&) {
        try {
            reader->readKey(kKey);
        } catch (const std::logic_error&) {
            // The connection may be going; only blocking would be wrong.
        }
        (void)controller->isUp();
        ++calls;
    });
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return calls.load() >= 1; }));

    // Changes keep arriving while the connection is replaced.
    std::atomic<bool> writing { true };
    std::thread writer([&] {
        bvtest::FakeBusServer writerPeer(*server, clientCertificate, clientCertificate.certPem());
        for (int value = 1; writing.load(); ++value) {
            if (!writerPeer.putValue(kKey, QByteArray::number(value)))
                writerPeer.reconnect();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (int round = 0; round < 50; ++round) {
        const int before = calls.load();
        if (round % 10 == 9) {
            ASSERT_TRUE(server->restart());
        } else {
            gpb_server::NatsConfiguration changed = configurationFor({ server });
            changed.set_connection_name("Brevane Client round " + std::to_string(round));
            controller->configureClientConnection(changed);
        }
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return controller->isUp() && calls.load() > before; }))
            << "round " << round;
    }
    writing = false;
    writer.join();
}

} // namespace
