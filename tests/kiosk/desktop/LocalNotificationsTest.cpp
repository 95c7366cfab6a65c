#include "kiosk/desktop/LocalNotifications.h"
#include "tests/kiosk/KioskTestSupport.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

using namespace kiosk;

namespace {

// A notification server of the test's own: numbers the notifications it is sent and keeps them.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Received {
        QString summary;
        QString body;
        QStringList actions;
    };
    QHash<uint, Received> shown;
    QList<uint> closed;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int)
    {
        shown.insert(++m_next, Received { summary, body, actions });
        return m_next;
    }
    void CloseNotification(uint id)
    {
        closed.append(id);
        emit NotificationClosed(id, 3);
    }
    QStringList GetCapabilities() { return { QStringLiteral("actions"), QStringLiteral("body") }; }

signals:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);
    void SomethingElse(uint id);

private:
    uint m_next = 40;
};

// A private session bus: dbus-daemon with a configuration of its own, listening in the test folder.
class PrivateBus {
public:
    bool start(QString& error)
    {
        const QString folder = bvtest::testPath(QStringLiteral("dbus"));
        QDir().mkpath(folder);
        const QString config = folder + QStringLiteral("/session.conf");
        const QByteArray text = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + QFile::encodeName(folder) + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        if (!bvtest::writeFile(config, text)) {
            error = QStringLiteral("cannot write the configuration");
            return false;
        }
        m_process.start(QStringLiteral("dbus-daemon"),
                        { QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
        if (!m_process.waitForStarted(10000)) {
            error = m_process.errorString();
            return false;
        }
        if (!bvtest::runEventLoopUntil([this]() { return m_process.canReadLine(); })) {
            error = QString::fromLocal8Bit(m_process.readAllStandardError());
            return false;
        }
        address = QString::fromLocal8Bit(m_process.readLine()).trimmed();
        return !address.isEmpty();
    }
    ~PrivateBus()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QString address;

private:
    QProcess m_process;
};

class LocalNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(bus.start(error)) << error.toStdString();
        serverConnection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus.address, QStringLiteral("notification-server")));
        ASSERT_TRUE(serverConnection->isConnected());
        ASSERT_TRUE(serverConnection->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        kioskConnection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus.address, QStringLiteral("kiosk")));
        ASSERT_TRUE(kioskConnection->isConnected());
    }
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("kiosk"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
    }

    void registerService() { ASSERT_TRUE(serverConnection->registerService(QStringLiteral("org.freedesktop.Notifications"))); }

    QList<qint64> active(LocalNotificationsService& service)
    {
        QFuture<QList<qint64>> ids = service.getActiveNotifications();
        EXPECT_TRUE(kiosktest::waitFor(ids));
        return ids.result();
    }

    PrivateBus bus;
    FakeNotificationServer server;
    std::unique_ptr<QDBusConnection> serverConnection;
    std::unique_ptr<QDBusConnection> kioskConnection;
};

TEST_F(LocalNotificationsTest, AClickComesBackWithTheMessageIdAndAClosedOneLeavesTheActiveList)
{
    registerService();
    ASSERT_TRUE(DbusLocalNotificationsService::isAvailable(*kioskConnection));
    DbusLocalNotificationsService service(*kioskConnection);
    QList<qint64> clicks;
    service.init([&clicks](const NotificationResponseModel& response) { clicks.append(response.messageId); });

    ASSERT_TRUE(kiosktest::waitFor(service.showNotification(7, QStringLiteral("Maintenance"), QStringLiteral("Tonight"))));
    ASSERT_TRUE(kiosktest::waitFor(service.showNotification(9, QStringLiteral("Update"), QStringLiteral("Ready"))));
    ASSERT_EQ(server.shown.size(), 2);
    EXPECT_EQ(server.shown.value(41).summary, QStringLiteral("Maintenance"));
    EXPECT_EQ(server.shown.value(41).actions, (QStringList { "default", "" }));
    EXPECT_EQ(active(service), (QList<qint64> { 7, 9 }));

    emit server.ActionInvoked(42, QStringLiteral("other"));
    emit server.ActionInvoked(99, QStringLiteral("default"));
    emit server.SomethingElse(41);
    emit server.ActionInvoked(41, QStringLiteral("default"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&]() { return !clicks.isEmpty(); }));
    bvtest::runEventLoop(100);
    EXPECT_EQ(clicks, QList<qint64> { 7 });

    emit server.NotificationClosed(41, 2);
    emit server.NotificationClosed(1234, 2);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&]() { return active(service) == QList<qint64> { 9 }; }));

    ASSERT_TRUE(kiosktest::waitFor(service.cancelNotification(9)));
    EXPECT_TRUE(active(service).isEmpty());
    ASSERT_TRUE(bvtest::runEventLoopUntil([&]() { return server.closed == QList<uint> { 42 }; }));
}

TEST_F(LocalNotificationsTest, TheActiveListIsBounded)
{
    registerService();
    DbusLocalNotificationsService service(*kioskConnection);
    service.init({});
    const int count = int(DbusLocalNotificationsService::kMaxActive) + 3;
    for (int id = 1; id <= count; ++id) {
        QFuture<void> sent = service.showNotification(id, QStringLiteral("n"), QString());
        ASSERT_TRUE(kiosktest::waitFor(sent));
        ASSERT_TRUE(kiosktest::failureOf(sent).isEmpty()) << kiosktest::failureOf(sent).toStdString();
    }
    const QList<qint64> ids = active(service);
    EXPECT_EQ(ids.size(), DbusLocalNotificationsService::kMaxActive);
    EXPECT_EQ(ids.first(), 4);
    EXPECT_EQ(ids.last(), count);
}

TEST_F(LocalNotificationsTest, WithoutANotificationServiceTheRecorderStandsIn)
{
    EXPECT_FALSE(DbusLocalNotificationsService::isAvailable(*kioskConnection));
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toLocal8Bit());
    std::shared_ptr<LocalNotificationsService> recorder = createRealLocalNotificationsService();
    EXPECT_NE(dynamic_cast<RecordingLocalNotificationsService*>(recorder.get()), nullptr);

    registerService();
    std::shared_ptr<LocalNotificationsService> real = createRealLocalNotificationsService();
    EXPECT_NE(dynamic_cast<DbusLocalNotificationsService*>(real.get()), nullptr);

    auto* recording = static_cast<RecordingLocalNotificationsService*>(recorder.get());
    QList<qint64> clicks;
    recording->init([&clicks](const NotificationResponseModel& response) { clicks.append(response.messageId); });
    recording->showNotification(3, QStringLiteral("t"), QStringLiteral("b"));
    recording->click(3);
    EXPECT_EQ(clicks, QList<qint64> { 3 });
    EXPECT_EQ(active(*recording), QList<qint64> { 3 });
    recording->cancelNotification(3);
    EXPECT_TRUE(active(*recording).isEmpty());
}

} // namespace

#include "LocalNotificationsTest.moc"
