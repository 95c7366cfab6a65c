// User notifications: the stream through a real nats-server, the per-user queries and expiry,
// and the store file as it is read and written.

#include "core/bus/UserNotificationManager.h"
#include "core/bus/UserNotificationStore.h"
#include "tests/core/bus/BusTestSupport.h"
#include "tests/support/FakeTime.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <csignal>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace bustest;
using notifications::UserNotificationManager;
using notifications::UserNotificationStore;

namespace {

const QDateTime kStart(QDate(2025, 1, 1), QTime(12, 0));

QByteArray notification(const char* uuid, const QJsonArray& deviceIds, const QString& expiresAt = "2025-06-01T00:00:00Z",
                        const char* title = "Hello")
{
    QJsonObject object { { "expires_at", expiresAt }, { "device_ids", deviceIds }, { "title", title } };
    if (uuid)
        object.insert("uuid", uuid);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject fileObject(const QString& path)
{
    return QJsonDocument::fromJson(bvtest::readFile(path)).object();
}

class UserNotificationStreamTest : public BusTest {
protected:
    void SetUp() override
    {
        server = &startServer();
        controller = makeController();
        controller->configureClientConnection(configurationFor({ server }));
        ASSERT_TRUE(controller->isUp());
        peer = std::make_unique<Peer>(*server, clientCertificate);
        ASSERT_EQ(peer->status, NATS_OK);
        ASSERT_EQ(peer->addStream("user-notifications-stream", "user-notifications.>"), NATS_OK);
        storePath = dir.path() + "/data/user_notifications.json";
    }

    bool consumerExists(const char* name)
    {
        jsConsumerInfo* info = nullptr;
        jsErrCode errorCode {};
        const bool found = js_GetConsumerInfo(&info, peer->jetStream, "user-notifications-stream", name, nullptr,
                                              &errorCode) == NATS_OK;
        jsConsumerInfo_Destroy(info);
        return found;
    }

    bvtest::NatsServer* server = nullptr;
    std::unique_ptr<MessagingController> controller;
    std::unique_ptr<Peer> peer;
    QString storePath;
};

TEST_F(UserNotificationStreamTest, NotificationsForThisClientAreStoredOncePerUuid)
{
    UserNotificationManager manager(controller.get(), storePath, 42);
    QSignalSpy received(&manager, &UserNotificationManager::messageReceived);
    syncWithServer(*controller);
    ASSERT_TRUE(consumerExists("client_42"));

    ASSERT_EQ(peer->publishToStream("user-notifications.a", notification("other", { 7, 8 })), NATS_OK);
    ASSERT_EQ(peer->publishToStream("user-notifications.a", notification("u1", { 7, 42 })), NATS_OK);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return received.count() == 1; }));
    // The first message of a new store gets id 1; the file names the next.
    QJsonObject file = fileObject(storePath);
    EXPECT_EQ(file.value("next_message_id").toInt(), 2);
    ASSERT_EQ(file.value("messages").toArray().size(), 1);
    const QJsonObject first = file.value("messages").toArray()[0].toObject();
    EXPECT_EQ(first.value("message_id").toInt(), 1);
    EXPECT_EQ(first.value("message_uuid").toString(), "u1");
    EXPECT_FALSE(first.value("message").toObject().contains("device_ids"));
    EXPECT_EQ(first.value("message").toObject().value("title").toString(), "Hello");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(storePath).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    ASSERT_EQ(peer->publishToStream("user-notifications.a", notification("u1", { 42 })), NATS_OK);
    ASSERT_EQ(peer->publishToStream("user-notifications.b", notification(nullptr, { 42 })), NATS_OK);
    ASSERT_EQ(peer->publishToStream("user-notifications.b", notification(nullptr, { 42 })), NATS_OK);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return received.count() == 3; }));
    EXPECT_TRUE(waitForLog("DEBUG", "[UserNotificationManager] Store already contains message with UUID=u1"));
    EXPECT_EQ(fileObject(storePath).value("messages").toArray().size(), 3);
    EXPECT_EQ(received.count(), 3);
    EXPECT_TRUE(log.has("DEBUG", "[UserNotificationManager] Client is not in the list of recipients, ignoring message"));
}

TEST_F(UserNotificationStreamTest, AChangedClientIdMovesTheConsumer)
{
    UserNotificationManager manager(controller.get(), storePath, 0);
    EXPECT_EQ(manager.subscription(), nullptr);
    EXPECT_TRUE(log.has("DEBUG", "[UserNotificationManager] Client is not part of a model, not subscribing to a stream"));

    manager.updateClientId(42);
    ASSERT_NE(manager.subscription(), nullptr);
    EXPECT_EQ(manager.subscription()->consumerName(), "client_42");
    manager.updateClientId(43);
    EXPECT_EQ(manager.subscription()->consumerName(), "client_43");
    syncWithServer(*controller);
    EXPECT_TRUE(consumerExists("client_43"));

    // Only the new id's notifications count now.
    QSignalSpy received(&manager, &UserNotificationManager::messageReceived);
    ASSERT_EQ(peer->publishToStream("user-notifications.a", notification("for42", { 42 })), NATS_OK);
    ASSERT_EQ(peer->publishToStream("user-notifications.a", notification("for43", { 43 })), NATS_OK);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return received.count() == 1; }));
    const QJsonArray messages = fileObject(storePath).value("messages").toArray();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].toObject().value("message_uuid").toString(), "for43");

    manager.updateClientId(0);
    EXPECT_EQ(manager.subscription(), nullptr);
}

class UserNotificationStoreTest : public ::testing::Test {
protected:
    bool store(UserNotificationManager& manager, const QByteArray& data)
    {
        return manager.tryStoreMessage(msg::Message("user-notifications.a", data));
    }

    QString path = bvtest::testPath("data/user_notifications.json");
    bvtest::FakeClock clock { kStart };
    bvtest::LogCapture log;
};

TEST_F(UserNotificationStoreTest, InvalidNotificationsAreDropped)
{
    UserNotificationManager manager(nullptr, path, 42);
    struct Case {
        const char* name;
        QByteArray data;
        const char* fatal;
    };
    QJsonObject noExpiry { { "uuid", "x" }, { "device_ids", QJsonArray { 42 } } };
    QJsonArray manyIds;
    for (int i = 0; i < UserNotificationManager::kMaxDeviceIds; ++i)
        manyIds.append(1);
    manyIds.append(42);
    const QList<Case> cases = {
        { "no expiry", QJsonDocument(noExpiry).toJson(), "[UserNotificationManager] Ignoring invalid message: Field 'expires_at' is missing" },
        { "bad expiry", notification("x", { 42 }, "tomorrow"), "[UserNotificationManager] Ignoring invalid message: Field 'expires_at' is invalid" },
        { "not JSON", "garbage", "[UserNotificationManager] Ignoring invalid message: Field 'expires_at' is missing" },
        { "over 1 MiB", notification("x", { 42 }, "2025-06-01T00:00:00Z", QByteArray(1024 * 1024, 'a').constData()), nullptr },
        { "recipient beyond the walked ids", notification("x", manyIds), nullptr },
    };
    for (const Case& c : cases) {
        const int fatalBefore = log.newMessagesOf("FATAL").size();
        EXPECT_FALSE(store(manager, c.data)) << c.name;
        if (c.fatal) {
            EXPECT_TRUE(log.has("FATAL", c.fatal)) << c.name;
        }
        if (QByteArray(c.name) == "over 1 MiB") {
            EXPECT_EQ(log.newMessagesOf("FATAL").size(), fatalBefore + 1) << c.name;
        }
    }
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(UserNotificationStoreTest, EachUserGetsWhatTheyHaveNotReadUntilItExpires)
{
    UserNotificationManager manager(nullptr, path, 42);
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(store(manager, notification(nullptr, { 42 }, i == 4 ? "2025-01-01T13:00:00" : "2025-06-01T00:00:00Z")));
    auto idsOf = [&](const QString& user) {
        QList<int> ids;
        for (const notifications::Message& message : manager.getMessagesForUser(user))
            ids.append(message.id);
        return ids;
    };
    EXPECT_EQ(idsOf("amy"), (QList<int> { 1, 2, 3, 4 }));

    manager.ackMessage(3, "amy");
    manager.ackMessage(3, "amy");
    manager.ackMessage(99, "amy");
    EXPECT_EQ(idsOf("amy"), (QList<int> { 1, 2, 4 }));
    EXPECT_EQ(idsOf("bob"), (QList<int> { 1, 2, 3, 4 }));
    EXPECT_EQ(fileObject(path).value("messages").toArray()[2].toObject().value("acked_users").toArray(),
              (QJsonArray { "amy" }));

    // Expiring exactly now it stays; past its expiry it is not returned, even before cleanup.
    QSignalSpy deleted(&manager, &UserNotificationManager::notificationsDeleted);
    clock.setNow(QDateTime(QDate(2025, 1, 1), QTime(13, 0)));
    manager.deleteExpiredNotifications();
    EXPECT_EQ(deleted.count(), 0);
    EXPECT_EQ(idsOf("bob"), (QList<int> { 1, 2, 3, 4 }));
    clock.setNow(QDateTime(QDate(2025, 1, 1), QTime(13, 0, 1)));
    EXPECT_EQ(idsOf("bob"), (QList<int> { 1, 2, 3 }));
    EXPECT_EQ(fileObject(path).value("messages").toArray().size(), 4);
    manager.deleteExpiredNotifications();
    EXPECT_EQ(deleted.count(), 1);
    EXPECT_EQ(fileObject(path).value("messages").toArray().size(), 3);
    EXPECT_TRUE(log.has("DEBUG", "[UserNotificationManager] Removed 1 expired message(s) from the store"));
}

TEST_F(UserNotificationStoreTest, StoreFilesAsTheyAreRead)
{
    const QByteArray valid = R"({"message_id":%1,"message_uuid":"u%1","message":{"title":"t%1"},"expires_at":"2025-06-01T00:00:00Z","acked_users":[]})";
    auto messageOf = [&](int id) { return QByteArray(valid).replace("%1", QByteArray::number(id)); };
    struct Case {
        const char* name;
        QByteArray content;
        int mode;
        QList<int> ids;
        int nextId;
        // The next id once nextId is given out.
        std::optional<int> nextAfterAdd = {};
    };
    const QList<Case> cases = {
        { "bad expiry skipped", "{\"messages\":[" + messageOf(1) + R"(,{"message_id":2,"expires_at":"soon"},)" + messageOf(3)
              + "],\"next_message_id\":4}", 0600, { 1, 3 }, 4 },
        { "not JSON", "{\"messages\":[", 0600, {}, 1 },
        { "no next id", "{\"messages\":[" + messageOf(1) + "," + messageOf(2) + "," + messageOf(3) + "," + messageOf(4) + "]}",
          0600, { 1, 2, 3, 4 }, 5 },
        { "next id below a stored id", "{\"messages\":[" + messageOf(7) + "],\"next_message_id\":2}", 0600, { 7 }, 8 },
        { "world-writable", "{\"messages\":[" + messageOf(1) + "],\"next_message_id\":2}", 0666, {}, 1 },
        { "group-writable", "{\"messages\":[" + messageOf(1) + "],\"next_message_id\":2}", 0620, {}, 1 },
        { "an id at the top of the range skipped",
          "{\"messages\":[" + messageOf(5) + "," + messageOf(2147483647) + "],\"next_message_id\":6}", 0600, { 5 }, 6, 7 },
        { "at the top of the range the lowest free id",
          "{\"messages\":[" + messageOf(1) + "," + messageOf(3) + "],\"next_message_id\":2147483647}", 0600, { 1, 3 },
          2, 3 },
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(bvtest::writeFile(path, c.content)) << c.name;
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0) << c.name;
        QList<int> ids;
        int nextId = 0;
        {
            UserNotificationStore store(path);
            for (const auto& stored : store.messages())
                ids.append(stored.id);
            EXPECT_EQ(store.addMessage({}, {}, kStart.addDays(1)), c.nextId) << c.name;
            nextId = store.nextMessageId();
        }
        if (c.nextAfterAdd) {
            EXPECT_EQ(nextId, *c.nextAfterAdd) << c.name;
        }
        EXPECT_EQ(ids, c.ids) << c.name;
        // The write keeps what was read, leaves out what was skipped, and is 0600.
        const QJsonObject written = fileObject(path);
        EXPECT_EQ(written.value("messages").toArray().size(), c.ids.size() + 1) << c.name;
        EXPECT_EQ(written.value("next_message_id").toInt(), nextId) << c.name;
        EXPECT_FALSE(bvtest::readFile(path).contains("soon")) << c.name;
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << c.name;
    }
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("[UserNotificationStore] %1 is not the daemon's own or may be written by "
                                                "others, not read").arg(path)));
}

TEST_F(UserNotificationStoreTest, TheStoreIsReadOnceEachChangeWrittenThroughAndAnotherFileReadAgain)
{
    const QByteArray valid = R"({"message_id":%1,"message_uuid":"u%1","message":{"title":"t%1"},"expires_at":"2025-06-01T00:00:00Z","acked_users":[]})";
    auto messageOf = [&](int id) { return QByteArray(valid).replace("%1", QByteArray::number(id)); };
    // Each read of it logs the message it skips.
    ASSERT_TRUE(bvtest::writeFile(path, "{\"messages\":[" + messageOf(1) + "," + messageOf(2)
                                            + R"(,{"message_id":3,"expires_at":"soon"}],"next_message_id":4})"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    const QString skipped = QStringLiteral("[UserNotificationStore] Invalid 'expiresAt' value, skipping message (ID=3)");
    UserNotificationManager manager(nullptr, path, 42);
    auto idsOf = [&](const QString& user) {
        QList<int> ids;
        for (const notifications::Message& message : manager.getMessagesForUser(user))
            ids.append(message.id);
        return ids;
    };
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(idsOf("amy"), (QList<int> { 1, 2 }));
    EXPECT_EQ(log.newMessagesOf("FATAL"), QStringList { skipped }) << "read once";

    // A change is in the file at once.
    manager.ackMessage(1, "amy");
    QJsonArray messages = fileObject(path).value("messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value("acked_users").toArray(), (QJsonArray { "amy" }));
    EXPECT_EQ(idsOf("amy"), (QList<int> { 2 }));
    ASSERT_TRUE(store(manager, notification("u4", { 42 })));
    EXPECT_EQ(fileObject(path).value("messages").toArray().size(), 3);
    EXPECT_EQ(fileObject(path).value("next_message_id").toInt(), 5);

    // Another file in its place is read again, once.
    {
        UserNotificationStore other(path);
        other.ackMessage(2, "amy");
        other.addMessage(QJsonObject { { "title", "from elsewhere" } }, "u5", kStart.addDays(1));
    }
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(idsOf("amy"), (QList<int> { 4, 5 }));
    ASSERT_TRUE(bvtest::writeFile(path, "{\"messages\":[" + messageOf(1)
                                            + R"(,{"message_id":3,"expires_at":"soon"}],"next_message_id":4})"));
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(idsOf("amy"), (QList<int> { 1 }));
    EXPECT_EQ(log.newMessagesOf("FATAL"), (QStringList { skipped, skipped })) << "read once more";
    QFile::remove(path);
    EXPECT_TRUE(idsOf("amy").isEmpty()) << "no file, no messages";
}

TEST_F(UserNotificationStoreTest, AWriteKilledMidwayLeavesTheOldFileWhole)
{
    {
        UserNotificationStore store(path);
        store.addMessage(QJsonObject { { "title", "kept" } }, "old", kStart.addDays(1));
    }
    const QByteArray old = bvtest::readFile(path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ever larger stores, written for as long as the child lives.
        UserNotificationStore store(path);
        const QJsonObject big { { "body", QString(256 * 1024, QLatin1Char('b')) } };
        for (;;) {
            store.addMessage(big, {}, kStart.addDays(1));
            store.save(path);
        }
    }
    ::usleep(300 * 1000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Whatever the file holds now is a whole store: the old one or a complete later write.
    const QJsonObject now = fileObject(path);
    ASSERT_FALSE(now.isEmpty());
    const QJsonArray messages = now.value("messages").toArray();
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages[0].toObject().value("message_uuid").toString(), "old");
    EXPECT_EQ(now.value("next_message_id").toInt(), messages.size() + 1);
    if (messages.size() == 1) {
        EXPECT_EQ(bvtest::readFile(path), old);
    }
}

TEST_F(UserNotificationStoreTest, WhatIsWrittenFitsInWhatIsRead)
{
    // Each under the stream's cap; sixteen of them fill the store.
    const QByteArray body(1000 * 1000, 'a');
    UserNotificationManager manager(nullptr, path, 42);
    for (int i = 1; i <= 18; ++i) {
        const QByteArray uuid = "u" + QByteArray::number(i);
        ASSERT_TRUE(store(manager, notification(uuid.constData(), { 42 },
                                                i == 2 ? "2025-01-01T11:00:00" : "2025-06-01T00:00:00Z",
                                                body.constData())))
            << i;
        if (i == 5)
            manager.ackMessage(5, "amy");
    }
    EXPECT_LE(QFileInfo(path).size(), UserNotificationStore::kMaxFileSize);
    // The expired one went first, then the oldest; what is left reads back with its acknowledgements.
    QList<int> ids;
    {
        const UserNotificationStore stored(path);
        for (const auto& message : stored.messages())
            ids.append(message.id);
        EXPECT_EQ(stored.nextMessageId(), 19);
    }
    QList<int> expected;
    for (int i = 3; i <= 18; ++i)
        expected.append(i);
    EXPECT_EQ(ids, expected);
    expected.removeOne(5);
    QList<int> unread;
    for (const notifications::Message& message : manager.getMessagesForUser("amy"))
        unread.append(message.id);
    EXPECT_EQ(unread, expected);
    EXPECT_EQ(log.newMessagesOf("WARN").size(), 2);
}

TEST_F(UserNotificationStoreTest, AStoreThatCannotBeReadIsNeverReplaced)
{
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const QList<Case> cases = {
        { "larger than the cap",
          [&] {
              QByteArray content = "{\"messages\":[],\"next_message_id\":1}";
              content.append(UserNotificationStore::kMaxFileSize, ' ');
              ASSERT_TRUE(bvtest::writeFile(path, content));
              ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
          } },
        { "a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); } },
    };
    for (const Case& c : cases) {
        QFile::remove(path);
        QDir().mkpath(QFileInfo(path).absolutePath());
        c.make();
        const QByteArray before = QFileInfo(path).isFile() ? bvtest::readFile(path) : QByteArray();
        UserNotificationManager manager(nullptr, path, 42);
        QSignalSpy deleted(&manager, &UserNotificationManager::notificationsDeleted);
        EXPECT_FALSE(store(manager, notification("x", { 42 }))) << c.name;
        manager.ackMessage(1, "amy");
        manager.deleteExpiredNotifications();
        EXPECT_EQ(deleted.count(), 0) << c.name;
        if (before.isEmpty()) {
            EXPECT_FALSE(QFileInfo(path).isFile()) << c.name;
        } else {
            EXPECT_EQ(bvtest::readFile(path), before) << c.name;
        }
        EXPECT_TRUE(log.has("FATAL", QStringLiteral("[UserNotificationStore] %1 could not be read, it is not replaced").arg(path)))
            << c.name;
    }
}

} // namespace
