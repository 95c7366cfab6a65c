// The daemon's user notifications end to end: the stream on a real nats-server, the manager the
// main controller sets up, and a kiosk client asking and acknowledging through the real kiosk
// server.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/servers/KioskServer.h"
#include "QtClient/servers/KioskServerThread.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/daemon/MainController.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/settings/PrefManager.h"
#include "core/bus/UserNotificationManager.h"
#include "core/foundation/BVSingleton.h"
#include "tests/QtClient/catalog/ProcessCatalog.h"
#include "tests/core/bus/BusTestSupport.h"
#include "tests/support/FakeKioskClient.h"
#include "tests/support/FakeTime.h"
#include "tests/support/LoginRecords.h"
#include "tests/support/LoopbackPort.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace bustest;

namespace {

namespace frames = bvtest::kioskframes;

QByteArray notification(const char* uuid, const char* title)
{
    return QJsonDocument(QJsonObject { { "uuid", uuid }, { "title", title }, { "expires_at", "2999-01-01T00:00:00Z" },
                                       { "device_ids", QJsonArray { 42 } } })
        .toJson(QJsonDocument::Compact);
}

class UserNotificationWiring : public BusTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bvtest::useLoginRecords({}));
        catalog = &bvtest::processCatalog();
        port = bvtest::freeLoopbackPort();
        ASSERT_NE(port, 0);
        {
            std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
            BV::BVSingleton<BV::PrefManager>::instance()->kioskPort = port;
        }
        catalog->kioskServer().startServer();
        ASSERT_TRUE(bvtest::runEventLoopUntil(
            [&] { return catalog->kioskServer().serverThread()->listeningPort() == port; }));

        server = &startServer();
        bus = makeController();
        bus->configureClientConnection(configurationFor({ server }));
        ASSERT_TRUE(bus->isUp());
        peer = std::make_unique<Peer>(*server, clientCertificate);
        ASSERT_EQ(peer->addStream("user-notifications-stream", "user-notifications.>"), NATS_OK);

        qputenv("BVCLD_USER_NOTIFICATION_CLEANUP_PERIOD_MS", "5");
        mainController = std::make_unique<BV::MainController>();
        mainController->setup(bus.get());
    }
    void TearDown() override
    {
        mainController.reset();
        bus.reset();
    }

    notifications::UserNotificationManager* manager() const { return mainController->userNotificationManager(); }

    // The answer to a request of the client for the user's notifications.
    gpb_kiosk::GetUserNotificationsResp askFor(bvtest::FakeKioskClient& client, const char* user, int requestId)
    {
        const int before = client.receivedOfType(gpb_kiosk::getUserNotificationsResp).size();
        client.send(frames::envelopeFrame("getUserNotificationsReq", "getUserNotificationsReq",
                                          QByteArray(R"({"requestId": )") + QByteArray::number(requestId)
                                              + R"(, "username": ")" + user + "\"}"));
        if (!client.waitForReceivedOfType(gpb_kiosk::getUserNotificationsResp, before + 1))
            return {};
        return client.receivedOfType(gpb_kiosk::getUserNotificationsResp).last().getusernotificationsresp();
    }

    bvtest::FakeClock clock { QDateTime(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC) };
    BV::Catalog* catalog = nullptr;
    quint16 port = 0;
    bvtest::NatsServer* server = nullptr;
    std::unique_ptr<MessagingController> bus;
    std::unique_ptr<Peer> peer;
    std::unique_ptr<BV::MainController> mainController;
};

TEST_F(UserNotificationWiring, KioskClientsGetTheirUnreadNotificationsAndHearOfNewOnes)
{
    ASSERT_NE(manager(), nullptr);
    // The client id comes from the server connection.
    emit catalog->serverConnection()->userIdChanged(ucgid_t(42));
    ASSERT_NE(manager()->subscription(), nullptr);
    EXPECT_EQ(manager()->subscription()->consumerName(), "client_42");
    syncWithServer(*bus);

    bvtest::FakeKioskClient kiosk;
    ASSERT_TRUE(kiosk.connectTo(port));
    ASSERT_TRUE(kiosk.waitForReceivedOfType(gpb_kiosk::controllerState, 1));
    EXPECT_EQ(askFor(kiosk, "root", 1).notifications_size(), 0);

    // Each stored notification is announced to the kiosk clients.
    ASSERT_EQ(peer->publishToStream("user-notifications.a", notification("n1", "First")), NATS_OK);
    ASSERT_TRUE(kiosk.waitForReceivedOfType(gpb_kiosk::newUserNotifications, 1));
    ASSERT_EQ(peer->publishToStream("user-notifications.a", notification("n2", "Second")), NATS_OK);
    ASSERT_TRUE(kiosk.waitForReceivedOfType(gpb_kiosk::newUserNotifications, 2));

    gpb_kiosk::GetUserNotificationsResp answer = askFor(kiosk, "root", 2);
    EXPECT_EQ(answer.requestid(), 2);
    ASSERT_EQ(answer.notifications_size(), 2);
    EXPECT_EQ(answer.notifications(0).messageid(), 1);
    EXPECT_EQ(answer.notifications(1).messageid(), 2);

    // An acknowledgement reaches the store; another user still gets the message.
    kiosk.send(frames::envelopeFrame("ackUserNotificationReq", "ackUserNotificationReq",
                                     R"({"messageId": 1, "username": "root"})"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return manager()->getMessagesForUser("root").size() == 1; }));
    answer = askFor(kiosk, "root", 3);
    ASSERT_EQ(answer.notifications_size(), 1);
    EXPECT_EQ(answer.notifications(0).messageid(), 2);
    EXPECT_EQ(askFor(kiosk, "daemon", 4).notifications_size(), 2);
    EXPECT_TRUE(QFile::exists(BV::PathTool::storedNotificationsFilePath()));

    // A cleanup that removes something is announced too.
    ASSERT_EQ(peer->publishToStream("user-notifications.a",
                                    QJsonDocument(QJsonObject { { "uuid", "n3" }, { "expires_at", "2025-01-01T13:00:00Z" },
                                                                { "device_ids", QJsonArray { 42 } } })
                                        .toJson(QJsonDocument::Compact)),
              NATS_OK);
    ASSERT_TRUE(kiosk.waitForReceivedOfType(gpb_kiosk::newUserNotifications, 3));
    clock.setNow(QDateTime(QDate(2025, 1, 2), QTime(0, 0), Qt::UTC));
    manager()->deleteExpiredNotifications();
    ASSERT_TRUE(kiosk.waitForReceivedOfType(gpb_kiosk::newUserNotifications, 4));
    EXPECT_EQ(askFor(kiosk, "daemon", 5).notifications_size(), 2);
}

TEST(UserNotificationSetup, NoManagerInImagingMode)
{
    ASSERT_TRUE(bvtest::useLoginRecords({}));
    bvtest::processCatalog();
    BV::MainController::m_IsImagingMode = true;
    BV::MainController imaging;
    imaging.setup(nullptr);
    EXPECT_EQ(imaging.userNotificationManager(), nullptr);
    BV::MainController::m_IsImagingMode = false;
}

TEST(UserNotificationCleanupPeriod, FromTheEnvironmentWithAFloor)
{
    const QList<std::pair<const char*, int>> cases = {
        { nullptr, 3600000 }, { "", 3600000 }, { "soon", 3600000 }, { "5", 10000 }, { "10000", 10000 },
        { "25000", 25000 },
    };
    for (const auto& [value, expected] : cases) {
        if (value)
            qputenv("BVCLD_USER_NOTIFICATION_CLEANUP_PERIOD_MS", value);
        else
            qunsetenv("BVCLD_USER_NOTIFICATION_CLEANUP_PERIOD_MS");
        EXPECT_EQ(BV::MainController::userNotificationCleanupPeriodMs(), expected) << (value ? value : "unset");
    }
}

} // namespace
