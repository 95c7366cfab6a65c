// The kiosk server with its listener thread on 127.0.0.1, driven by the tests' kiosk client and
// by clients that run as other users: the throttled state push, the greeting, faults of one
// client, port changes and failed listens, the relays to and from the main thread, remote
// sessions, and the user-login records with their store.

#include "QtClient/servers/KioskServer.h"

#include "QtClient/catalog/Catalog.h"
#include "QtClient/servers/KioskServerThread.h"
#include "QtClient/servers/KioskSocket.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/Qstr.h"
#include "core/foundation/Utilities.h"
#include "core/http/JsonHelpers.h"
#include "core/transport/KioskFrameLimit.h"
#include "platform/ConsoleUser.h"
#include "tests/support/ChildConnection.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeKioskClient.h"
#include "tests/support/FakeTime.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <fcntl.h>

namespace {

namespace frames = bvtest::kioskframes;
using bvtest::FakeKioskClient;

// Records what reaches the controller from the clients.
class RecordingController : public KioskServerController {
public:
    void submitRequest(gpb_kiosk::Request request) override { requests.append(request); }

    QList<gpb_kiosk::Request> requests;
};

// A location source with the slots the kiosk server connects by name.
class RecordingPositionSource : public QGeoPositionInfoSource {
    Q_OBJECT

public:
    RecordingPositionSource()
        : QGeoPositionInfoSource(nullptr)
    {
    }
    QGeoPositionInfo lastKnownPosition(bool) const override { return last; }
    PositioningMethods supportedPositioningMethods() const override { return AllPositioningMethods; }
    int minimumUpdateInterval() const override { return 5000; }
    Error error() const override { return NoError; }

    QGeoPositionInfo last;
    QList<Error> errors;
    int logins = 0;

public slots:
    void startUpdates() override {}
    void stopUpdates() override {}
    void requestUpdate(int) override {}
    void geoLocationError(QGeoPositionInfoSource::Error error) { errors.append(error); }
    void updateGeoLocation(QGeoPositionInfo position) { last = position; }
    void userLogin() { ++logins; }
    void userLogout() { --logins; }
};

void setKioskPort(quint16 port, bool announce)
{
    BV::PrefManager* settings = BV::BVSingleton<BV::PrefManager>::instance();
    {
        std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        settings->kioskPort = port;
    }
    if (announce)
        emit settings->preferencesChanged(settings);
}

void setRemoteControlManaged(bool managed)
{
    std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
    BV::BVSingleton<BV::PrefManager>::instance()->vncManaged = managed;
}

std::unique_ptr<QSettings> store()
{
    return BV::Utilities::localSettings(QSettings::SystemScope, DEFAULT_ORGANIZATION_NAME, QString());
}

void writeStoredLogins(const QByteArray& bytes)
{
    const std::unique_ptr<QSettings> settings = store();
    settings->setValue(KioskServer::kUserLoginsKey, bytes);
    settings->sync();
}

bool storeHasLogins()
{
    return store()->contains(KioskServer::kUserLoginsKey);
}

QByteArray serverNamingFrame(const QByteArray& user)
{
    return frames::envelopeFrame("filesetReq", "filesetReq", R"({"loggedInUserName": ")" + user + "\"}");
}

gpb_kiosk::ControllerState stateWithText(const std::string& text)
{
    gpb_kiosk::ControllerState state;
    state.set_status_text(text);
    return state;
}

QStringList namesOf(const JsonObjectList<BVIUserLogin>& logins)
{
    QStringList names;
    for (const BVIUserLogin& login : logins)
        names.append(login.getUsername());
    return names;
}

class KioskServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = bvtest::freeLoopbackPort();
        ASSERT_NE(port, 0);
        setKioskPort(port, false);
    }

    // A server with a recording controller and no catalog, its thread listening.
    void start()
    {
        auto made = std::make_unique<RecordingController>();
        controller = made.get();
        server = std::make_unique<KioskServer>(std::move(made));
        server->startServer();
        ASSERT_TRUE(waitForListening(port));
    }

    bool waitForListening(quint16 expected)
    {
        return bvtest::runEventLoopUntil([&] { return server->serverThread()->listeningPort() == expected; });
    }

    // Connects and waits for the greeting.
    bool connectClient(FakeKioskClient& client, quint16 to = 0)
    {
        return client.connectTo(to ? to : port) && client.waitForReceivedOfType(gpb_kiosk::controllerState, 1);
    }

    void pushState(const std::string& text) { controller->setCurrentControllerState(stateWithText(text)); }

    quint16 port = 0;
    RecordingController* controller = nullptr;
    std::unique_ptr<KioskServer> server;
};

TEST_F(KioskServerTest, AClientIsGreetedAtOnceWithTheEmptyStateBeforeAnyChange)
{
    start();
    FakeKioskClient client;
    ASSERT_TRUE(client.connectTo(port));
    // No change was made, so nothing but the greeting sends a state.
    ASSERT_TRUE(client.waitForReceivedOfType(gpb_kiosk::controllerState, 1));
    const gpb_kiosk::ControllerState& greeting = client.received().first().controllerstate();
    EXPECT_EQ(greeting.ByteSizeLong(), 0u);

    // A later client gets the state as it stands.
    pushState("Installing");
    ASSERT_TRUE(client.waitForReceivedOfType(gpb_kiosk::controllerState, 2));
    FakeKioskClient later;
    ASSERT_TRUE(connectClient(later));
    EXPECT_EQ(later.received().first().controllerstate().status_text(), "Installing");
}

TEST_F(KioskServerTest, TwoChangesInsideTheDelayArePushedOnceWithTheSecondState)
{
    start();
    FakeKioskClient client;
    ASSERT_TRUE(connectClient(client));
    QElapsedTimer sinceFirst;
    pushState("first");
    sinceFirst.start();
    bvtest::runEventLoop(100);
    pushState("second");
    ASSERT_TRUE(client.waitForReceivedOfType(gpb_kiosk::controllerState, 2));
    const qint64 pushedAfter = sinceFirst.elapsed();
    EXPECT_GE(pushedAfter, 450);
    EXPECT_EQ(client.received().last().controllerstate().status_text(), "second");
    // Nothing else follows.
    bvtest::runEventLoop(800);
    EXPECT_EQ(client.receivedOfType(gpb_kiosk::controllerState).size(), 2);
}

TEST_F(KioskServerTest, ABurstOfChangesIsPushedWhileItLasts)
{
    start();
    FakeKioskClient client;
    ASSERT_TRUE(connectClient(client));
    // A change every 100 ms for 1.5 s: a quiet period would hold every push back to the end.
    bool pushedDuringTheBurst = false;
    for (int step = 0; step < 15; ++step) {
        pushState("step " + std::to_string(step));
        bvtest::runEventLoop(100);
        pushedDuringTheBurst |= client.receivedOfType(gpb_kiosk::controllerState).size() > 1;
    }
    EXPECT_TRUE(pushedDuringTheBurst);
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [&] { return client.received().last().controllerstate().status_text() == "step 14"; }));
}

TEST_F(KioskServerTest, FaultsOfOneClientLeaveTheOthersServed)
{
    start();
    FakeKioskClient steady;
    ASSERT_TRUE(connectClient(steady));

    FakeKioskClient oversized;
    ASSERT_TRUE(connectClient(oversized));
    oversized.send(frames::header(BV::kKioskMaxFrameSize + 1));
    EXPECT_TRUE(oversized.waitForDisconnected());

    FakeKioskClient cut;
    ASSERT_TRUE(connectClient(cut));
    cut.send(serverNamingFrame("root").chopped(5));
    cut.close();

    // A client of nobody may not name root.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    bvtest::ChildConnection impostor(nobody->pw_uid, nobody->pw_gid, port, serverNamingFrame("root"));
    ASSERT_TRUE(impostor.waitForLocalPort());
    ASSERT_TRUE(impostor.waitForReceived(4));

    QSignalSpy logins(server.get(), &KioskServer::loggedInUserDataChanged);
    pushState("still here");
    ASSERT_TRUE(steady.waitForReceivedOfType(gpb_kiosk::controllerState, 2));
    EXPECT_EQ(steady.received().last().controllerstate().status_text(), "still here");
    EXPECT_TRUE(steady.isConnected());
    EXPECT_TRUE(controller->requests.isEmpty());
    EXPECT_EQ(logins.count(), 0);
    // The impostor is still a client and gets the push too.
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] {
        return FakeKioskClient::envelopesIn(impostor.received()).size() == 2;
    }));
    EXPECT_TRUE(impostor.finish());
}

TEST_F(KioskServerTest, AClientOfAnotherAccountGetsNoSecretAndCausesNoAction)
{
    QFile::remove(BV::Platform::consoleUserFile());
    start();
    gpb_kiosk::ControllerState state = stateWithText("with secrets");
    state.mutable_inventory_settings()->set_shared_secret("inventory-secret");
    state.mutable_mdm_settings()->set_shared_secret("mdm-secret");
    gpb_kiosk::KioskFileset* item = state.add_fileset();
    item->set_fileset_revision_id(1);
    controller->setCurrentControllerState(state);
    FakeKioskClient own;
    ASSERT_TRUE(connectClient(own));
    EXPECT_EQ(own.received().first().controllerstate().inventory_settings().shared_secret(), "inventory-secret");

    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    bvtest::ChildConnection other(nobody->pw_uid, nobody->pw_gid, port,
                                  frames::envelopeFrame("installReq", "installReq", R"({"filesets": [{"filesetRevisionId": 1}]})"));
    ASSERT_TRUE(other.waitForLocalPort());
    state.set_status_text("pushed");
    controller->setCurrentControllerState(state);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return FakeKioskClient::envelopesIn(other.received()).size() == 2; }));
    for (const gpb_kiosk::MsgWrapper& envelope : FakeKioskClient::envelopesIn(other.received())) {
        EXPECT_EQ(envelope.controllerstate().inventory_settings().shared_secret(), "");
        EXPECT_EQ(envelope.controllerstate().mdm_settings().shared_secret(), "");
    }
    // Root's client sends the same request after it, and only that one arrives.
    own.send(frames::envelopeFrame("installReq", "installReq", R"({"filesets": [{"filesetRevisionId": 1}]})"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !controller->requests.isEmpty(); }));
    bvtest::drainEvents();
    EXPECT_EQ(controller->requests.size(), 1);
    EXPECT_TRUE(other.finish());
}

// A loopback client that never reads what it is sent, with a small receive buffer.
class NonReadingPeer {
public:
    explicit NonReadingPeer(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~NonReadingPeer() { ::close(m_fd); }
    bool connected() const { return m_connected; }
    // Writes what the kernel takes now, whole frames in order (the bytes are queued when the
    // earlier ones have left); false once the server closed the connection.
    bool write(const QByteArray& bytes)
    {
        if (m_pending.isEmpty())
            m_pending = bytes;
        const ssize_t written = ::send(m_fd, m_pending.constData(), m_pending.size(), MSG_NOSIGNAL);
        if (written < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
        m_pending.remove(0, written);
        return true;
    }

private:
    QByteArray m_pending;
    int m_fd = -1;
    bool m_connected = false;
};

TEST_F(KioskServerTest, APeerThatNeverReadsAndOneThatHoldsAFrameAreDroppedWhileOthersAreServed)
{
    KioskSocket::setFrameIdleLimitForTests(std::chrono::milliseconds(300));
    start();
    bvtest::LogCapture log(INFO);
    FakeKioskClient steady;
    ASSERT_TRUE(connectClient(steady));

    // Half a frame, then nothing.
    FakeKioskClient holder;
    ASSERT_TRUE(connectClient(holder));
    holder.send(serverNamingFrame("root").chopped(4));

    const qint64 before = bvtest::residentKiB();
    NonReadingPeer reader(port);
    ASSERT_TRUE(reader.connected());
    const QByteArray statusRequests = frames::envelopeFrame("clientStatusReq", "clientStatusReq", "{}").repeated(1000);
    // Status answers pile up on the daemon's side until it lets the reader go.
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !reader.write(statusRequests); }, 120000));
    const qint64 grown = bvtest::residentKiB() - before;
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory back in quarantine, hundreds of MiB.
    EXPECT_LT(grown, 64 * 1024) << "KiB";
#else
    Q_UNUSED(grown);
#endif
    EXPECT_TRUE(log.text().contains("bytes unsent")) << log.text().toStdString();

    EXPECT_TRUE(holder.waitForDisconnected());
    EXPECT_TRUE(log.text().contains("an unfinished frame made no progress"));
    pushState("served");
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [&] { return steady.received().last().controllerstate().status_text() == "served"; }));
    EXPECT_TRUE(steady.isConnected());
}

TEST_F(KioskServerTest, APeerWhoseUidCannotBeLearnedIsRefusedAndAFrameMustBeWholeInTime)
{
    KioskSocket::setFrameIdleLimitForTests(std::chrono::milliseconds(2000));
    KioskSocket::setFrameDeadlineForTests(std::chrono::milliseconds(1000));
    start();
    bvtest::LogCapture log(INFO);
    // The whole of 127/8 reaches the listener; the kernel's table names only 127.0.0.1's peers.
    QTcpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    stranger.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return stranger.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(stranger.bytesAvailable(), 0) << "no greeting";
    EXPECT_TRUE(log.text().contains("its user cannot be learned")) << log.text().toStdString();

    // A byte at a time, each well inside the idle limit: the deadline from the first byte ends it.
    FakeKioskClient dripping;
    ASSERT_TRUE(connectClient(dripping));
    const QByteArray frame = serverNamingFrame("root");
    QElapsedTimer elapsed;
    elapsed.start();
    for (qsizetype index = 0; index + 1 < frame.size() && dripping.isConnected() && elapsed.elapsed() < 20000; ++index) {
        dripping.send(frame.mid(index, 1));
        bvtest::runEventLoop(200);
    }
    EXPECT_FALSE(dripping.isConnected());
    EXPECT_LT(elapsed.elapsed(), 10000);
    EXPECT_TRUE(log.text().contains("an unfinished frame was not whole in time")) << log.text().toStdString();
    EXPECT_TRUE(controller->requests.isEmpty());
}

TEST_F(KioskServerTest, AnotherAccountsLargeFrameEndsItsConnectionAndManyFramesDoNotHoldTheOthers)
{
    QFile::remove(BV::Platform::consoleUserFile());
    start();
    bvtest::LogCapture log(WARN);
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Just under the limit of root's and the console user's clients; far over another account's.
    QByteArray large = frames::envelopeFrame("clientStatusReq", "clientStatusReq",
                                             R"({"requestId": 1, "padding": ")" + QByteArray(15 * 1024 * 1024, 'x') + "\"}");
    bvtest::ChildConnection other(nobody->pw_uid, nobody->pw_gid, port, large);
    ASSERT_TRUE(other.waitForLocalPort());
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return log.text().contains("over its limit of 65536"); }))
        << log.text().toStdString();
    EXPECT_TRUE(log.text().contains(qstr("the client of uid %1: a frame of %2 bytes", nobody->pw_uid, large.size() - 4).toUtf8()));
    // Its writing may end with the broken connection.
    other.finish();

    // Ten thousand small frames of one client are answered a frame per turn: another client's
    // request is answered before they all are.
    FakeKioskClient busy;
    ASSERT_TRUE(connectClient(busy));
    FakeKioskClient quick;
    ASSERT_TRUE(connectClient(quick));
    busy.send(frames::envelopeFrame("verifyReq", "verifyReq", R"({"requestId": 5})").repeated(10000));
    ASSERT_TRUE(busy.waitForReceivedOfType(gpb_kiosk::verifyResp, 1));
    quick.send(frames::envelopeFrame("verifyReq", "verifyReq", R"({"requestId": 6})"));
    ASSERT_TRUE(quick.waitForReceivedOfType(gpb_kiosk::verifyResp, 1));
    EXPECT_LT(busy.receivedOfType(gpb_kiosk::verifyResp).size(), 10000);
}

TEST_F(KioskServerTest, AtMostEightClientsOfOneUid)
{
    start();
    bvtest::LogCapture log(INFO);
    std::vector<std::unique_ptr<FakeKioskClient>> clients;
    for (qsizetype index = 0; index < KioskServerThread::kMaxConnectionsPerUid; ++index) {
        clients.push_back(std::make_unique<FakeKioskClient>());
        ASSERT_TRUE(connectClient(*clients.back())) << index;
    }
    // Closed as soon as it is accepted, so its connect may already see the close.
    FakeKioskClient ninth;
    ninth.connectTo(port);
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return log.text().contains("KioskServer closed a new client of uid 0"); }))
        << log.text().toStdString();
    EXPECT_TRUE(ninth.waitForDisconnected());
    EXPECT_TRUE(ninth.received().isEmpty());

    // Another uid still has its places.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    bvtest::ChildConnection other(nobody->pw_uid, nobody->pw_gid, port, {});
    ASSERT_TRUE(other.waitForLocalPort());
    EXPECT_TRUE(other.waitForReceived(4)) << "greeted";
    EXPECT_TRUE(other.finish());

    // A place freed is taken again: a client that is greeted was kept.
    clients.front()->close();
    std::unique_ptr<FakeKioskClient> later;
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] {
        later = std::make_unique<FakeKioskClient>();
        if (!later->connectTo(port))
            return false;
        bvtest::runEventLoopUntil([&] { return !later->isConnected() || !later->received().isEmpty(); });
        return !later->received().isEmpty();
    }));
}

TEST_F(KioskServerTest, AChangeToAFreePortKeepsTheConnectionsAndServesTheNewPort)
{
    start();
    FakeKioskClient old;
    ASSERT_TRUE(connectClient(old));
    const quint16 next = bvtest::freeLoopbackPort();
    setKioskPort(next, true);
    ASSERT_TRUE(waitForListening(next));

    FakeKioskClient fresh;
    ASSERT_TRUE(connectClient(fresh, next));
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(refused.waitForConnected(3000));

    pushState("both");
    ASSERT_TRUE(old.waitForReceivedOfType(gpb_kiosk::controllerState, 2));
    ASSERT_TRUE(fresh.waitForReceivedOfType(gpb_kiosk::controllerState, 2));
    EXPECT_EQ(old.received().last().controllerstate().status_text(), "both");
}

TEST_F(KioskServerTest, AFailedListenIsRetriedWithoutARestart)
{
    enum class Recovery { portFreed, changedBack };
    for (const Recovery recovery : { Recovery::portFreed, Recovery::changedBack }) {
        SCOPED_TRACE(recovery == Recovery::portFreed ? "port freed" : "changed back");
        KioskServerThread::setListenRetryInterval(std::chrono::milliseconds(100));
        port = bvtest::freeLoopbackPort();
        setKioskPort(port, false);
        bvtest::LogCapture log;
        start();
        FakeKioskClient client;
        ASSERT_TRUE(connectClient(client));

        // Freed, the port is still this test's: the server's retry finds it free.
        auto holder = std::make_unique<QTcpServer>();
        const quint16 taken = bvtest::freeLoopbackPort();
        ASSERT_TRUE(holder->listen(QHostAddress::LocalHost, taken));
        setKioskPort(taken, true);
        const QString failure =
            QStringLiteral("KioskServerThread::startServer: failed to listen on port number %1: ").arg(taken);
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return log.text().contains(failure.toUtf8()); }));
        // Several retries fail meanwhile; the failure is told once.
        bvtest::runEventLoop(400);
        EXPECT_EQ(log.messagesOf("FATAL").filter(failure).size(), 1);
        EXPECT_EQ(server->serverThread()->listeningPort(), 0);

        // The thread and its connections stay.
        pushState("while failing");
        ASSERT_TRUE(client.waitForReceivedOfType(gpb_kiosk::controllerState, 2));

        quint16 expected = taken;
        if (recovery == Recovery::portFreed) {
            holder.reset();
        } else {
            expected = port;
            setKioskPort(port, true);
        }
        ASSERT_TRUE(waitForListening(expected));
        FakeKioskClient after;
        EXPECT_TRUE(connectClient(after, expected));
        server.reset();
    }
}

TEST_F(KioskServerTest, ATakenPortAtTheStartIsToldOnceAndTakenWhenFreed)
{
    KioskServerThread::setListenRetryInterval(std::chrono::milliseconds(100));
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, port));
    bvtest::LogCapture log;
    server = std::make_unique<KioskServer>(std::make_unique<KioskServerController>());
    server->startServer();
    const QString failure = QStringLiteral("KioskServerThread::startServer: failed to listen on port number %1: ").arg(port);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return log.text().contains(failure.toUtf8()); }));
    holder.close();
    ASSERT_TRUE(waitForListening(port));
    EXPECT_EQ(log.messagesOf("FATAL").filter(failure).size(), 1);
}

TEST_F(KioskServerTest, ListensOnLoopbackOnly)
{
    start();
    // Every other address of this host, when it has one.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback())
            continue;
        QTcpSocket outside;
        outside.connectToHost(address, port);
        EXPECT_FALSE(outside.waitForConnected(2000)) << address.toString().toStdString();
    }
}

TEST_F(KioskServerTest, NotificationTrafficFindsTheAskingSocketByItsHandle)
{
    bvtest::LogCapture log;
    start();
    FakeKioskClient asking;
    FakeKioskClient other;
    ASSERT_TRUE(connectClient(other));
    ASSERT_TRUE(connectClient(asking));
    QSignalSpy requested(server.get(), &KioskServer::userNotificationsRequested);
    QSignalSpy acknowledged(server.get(), &KioskServer::userNotificationAcknowledged);
    asking.send(frames::envelopeFrame("getUserNotificationsReq", "getUserNotificationsReq",
                                      R"({"requestId": 7, "username": "root"})")
                + frames::envelopeFrame("ackUserNotificationReq", "ackUserNotificationReq",
                                        R"({"messageId": 3, "username": "root"})"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return requested.count() == 1 && acknowledged.count() == 1; }));
    const quint64 handle = requested.first().at(0).value<quint64>();
    EXPECT_EQ(requested.first().at(1).toInt(), 7);
    EXPECT_EQ(requested.first().at(2).toString(), "root");
    EXPECT_EQ(acknowledged.first().at(0).toInt(), 3);
    EXPECT_EQ(acknowledged.first().at(1).toString(), "root");

    emit server->sendUserNotifications(handle, 7, { notifications::Message(3, QJsonObject { { "title", "Hi" } }) });
    ASSERT_TRUE(asking.waitForReceivedOfType(gpb_kiosk::getUserNotificationsResp, 1));
    const gpb_kiosk::GetUserNotificationsResp answer =
        asking.receivedOfType(gpb_kiosk::getUserNotificationsResp).first().getusernotificationsresp();
    EXPECT_EQ(answer.requestid(), 7);
    ASSERT_EQ(answer.notifications_size(), 1);
    EXPECT_EQ(answer.notifications(0).messageid(), 3);

    // An answer for a client that has gone is dropped.
    emit server->sendUserNotifications(handle + 1000, 8, {});
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] {
        return log.has("FATAL", "[sendUserNotifications] No such client, not sending user notifications response");
    }));

    emit server->sendNewUserNotifications();
    ASSERT_TRUE(asking.waitForReceivedOfType(gpb_kiosk::newUserNotifications, 1));
    ASSERT_TRUE(other.waitForReceivedOfType(gpb_kiosk::newUserNotifications, 1));
    EXPECT_TRUE(other.receivedOfType(gpb_kiosk::getUserNotificationsResp).isEmpty());
}

TEST_F(KioskServerTest, ARemoteSessionGoesToTheFirstSocketOfTheActiveUserOnly)
{
    ASSERT_TRUE(bvtest::writeFile(BV::Platform::consoleUserFile(), "root\n"));
    start();
    QSignalSpy logins(server.get(), &KioskServer::loggedInUserDataChanged);
    FakeKioskClient anonymous;
    FakeKioskClient first;
    FakeKioskClient second;
    ASSERT_TRUE(connectClient(anonymous));
    ASSERT_TRUE(connectClient(first));
    first.send(serverNamingFrame("root"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return logins.count() == 1; }));
    ASSERT_TRUE(connectClient(second));
    second.send(serverNamingFrame("root"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return logins.count() == 2; }));

    emit server->tvSessionRequested(QUrl(QStringLiteral("https://remote.example/session?id=42")));
    ASSERT_TRUE(first.waitForReceivedOfType(gpb_kiosk::startTvSessionRequest, 1));
    EXPECT_EQ(first.receivedOfType(gpb_kiosk::startTvSessionRequest).first().starttvsessionreq().url(),
              "https://remote.example/session?id=42");
    bvtest::runEventLoop(300);
    EXPECT_TRUE(second.receivedOfType(gpb_kiosk::startTvSessionRequest).isEmpty());
    EXPECT_TRUE(anonymous.receivedOfType(gpb_kiosk::startTvSessionRequest).isEmpty());
}

TEST_F(KioskServerTest, ARemoteSessionWithoutItsUserOrPermissionIsDropped)
{
    struct Case {
        const char* name;
        bool managed;
        QByteArray console;
        const char* level;
        const char* message;
    };
    const Case cases[] = {
        { "remote control not managed", false, "root", "FATAL", "[startTVSession] Remote access to this device is disabled" },
        { "login window", true, "loginwindow", "INFO", "[startTVSession] No active users, ignoring request" },
        { "no socket of the console's user", true, "daemon", "INFO", "[startTVSession] No active users, ignoring request" },
    };
    start();
    FakeKioskClient client;
    ASSERT_TRUE(connectClient(client));
    QSignalSpy logins(server.get(), &KioskServer::loggedInUserDataChanged);
    client.send(serverNamingFrame("root"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return logins.count() == 1; }));
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        bvtest::LogCapture log;
        setRemoteControlManaged(test.managed);
        ASSERT_TRUE(bvtest::writeFile(BV::Platform::consoleUserFile(), test.console));
        emit server->tvSessionRequested(QUrl(QStringLiteral("https://remote.example/s")));
        EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return log.has(test.level, test.message); }));
        EXPECT_TRUE(client.receivedOfType(gpb_kiosk::startTvSessionRequest).isEmpty());
    }
    setRemoteControlManaged(true);
}

TEST_F(KioskServerTest, LocationCallsWithoutAThreadDoNothing)
{
    KioskServer idle(std::make_unique<KioskServerController>());
    RecordingPositionSource source;
    idle.connectGeoPositionInfoSource(&source);
    idle.requestGeoLocationUpdate();
    bvtest::drainEvents();
    EXPECT_FALSE(idle.isStarted());
    EXPECT_FALSE(source.last.coordinate().isValid());
}

TEST_F(KioskServerTest, LocationRequestsReachEveryClientAndAnswersTheSource)
{
    start();
    RecordingPositionSource source;
    server->connectGeoPositionInfoSource(&source);
    FakeKioskClient agent;
    FakeKioskClient kiosk;
    ASSERT_TRUE(connectClient(agent));
    ASSERT_TRUE(connectClient(kiosk));
    agent.send(serverNamingFrame("root"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return source.logins == 1; }));

    server->requestGeoLocationUpdate();
    ASSERT_TRUE(agent.waitForReceivedOfType(gpb_kiosk::geoLocationReq, 1));
    ASSERT_TRUE(kiosk.waitForReceivedOfType(gpb_kiosk::geoLocationReq, 1));
    agent.send(frames::envelopeFrame("geoLocationResp", "geoLocationResp",
                                     R"({"error": "geoLocationNoError", "latitude": 47.5, "longitude": 8.5, "altitude": 400})")
               + frames::envelopeFrame("geoLocationResp", "geoLocationResp", R"({"error": "geoLocationAccessError"})"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return source.last.coordinate().isValid() && !source.errors.isEmpty(); }));
    EXPECT_DOUBLE_EQ(source.last.coordinate().latitude(), 47.5);
    EXPECT_EQ(source.errors, QList<QGeoPositionInfoSource::Error> { QGeoPositionInfoSource::AccessError });

    agent.close();
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return source.logins == 0; }));
}

TEST_F(KioskServerTest, TheCatalogStartsTheListenerExceptInAVerificationRun)
{
    {
        BV::Catalog catalog(true);
        ASSERT_TRUE(catalog.kioskServer().isStarted());
        EXPECT_TRUE(bvtest::runEventLoopUntil(
            [&] { return catalog.kioskServer().serverThread()->listeningPort() == port; }));
        EXPECT_EQ(catalog.kioskServer().serverThread()->objectName(), "KioskServer");
    }
    {
        std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        BV::BVSingleton<BV::PrefManager>::instance()->verifyOnly = true;
    }
    BV::Catalog verifying(true);
    EXPECT_FALSE(verifying.kioskServer().isStarted());
}

// The user logins, through the catalog's own server (which needs the catalog to know whether
// user data may be collected).
class KioskServerLoginsTest : public ::testing::Test {
protected:
    KioskServer& server() { return catalog->kioskServer(); }
    void setNow(const char* utc) { clock.setNow(QDateTime::fromString(QString::fromLatin1(utc), Qt::ISODate)); }

    bvtest::FakeClock clock;
    std::unique_ptr<BV::Catalog> catalog = std::make_unique<BV::Catalog>(false);
};

TEST_F(KioskServerLoginsTest, LoginsAndLogoutsKeepOneRecordPerStrippedName)
{
    QSignalSpy changed(&server(), &KioskServer::loggedInUserDataChanged);
    setNow("2025-01-01T08:00:00Z");
    server().slotUserLogin(QStringLiteral("amy"));
    setNow("2025-01-01T09:00:00Z");
    server().slotUserLogin(QStringLiteral("a\tm\ny"));
    EXPECT_EQ(changed.count(), 2);
    JsonObjectList<BVIUserLogin> logins = server().userLoginList();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].getUsername(), "amy");
    EXPECT_EQ(logins[0].getLogin_count(), 2);
    EXPECT_TRUE(logins[0].getCurrently_logged_in());
    EXPECT_EQ(logins[0].getLogin_date(), QDateTime::fromString("2025-01-01T09:00:00Z", Qt::ISODate));
    EXPECT_FALSE(logins[0].hasLogout_date());

    // No record, no change.
    server().slotUserLogout(QStringLiteral("ben"));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(server().userLoginList().size(), 1u);

    setNow("2025-01-01T10:00:00Z");
    server().slotUserLogout(QStringLiteral("amy\n"));
    EXPECT_EQ(changed.count(), 3);
    logins = server().userLoginList();
    EXPECT_FALSE(logins[0].getCurrently_logged_in());
    EXPECT_EQ(logins[0].getLogout_date(), QDateTime::fromString("2025-01-01T10:00:00Z", Qt::ISODate));
    EXPECT_EQ(logins[0].getLogin_count(), 2);
}

TEST_F(KioskServerLoginsTest, SortedLoggedInLongestFirstThenMostRecentlyLoggedOut)
{
    setNow("2025-01-01T07:00:00Z");
    server().slotUserLogin(QStringLiteral("cal"));
    server().slotUserLogin(QStringLiteral("dan"));
    setNow("2025-01-01T09:00:00Z");
    server().slotUserLogin(QStringLiteral("amy"));
    setNow("2025-01-01T08:00:00Z");
    server().slotUserLogin(QStringLiteral("ben"));
    setNow("2025-01-01T10:00:00Z");
    server().slotUserLogout(QStringLiteral("cal"));
    setNow("2025-01-01T11:00:00Z");
    server().slotUserLogout(QStringLiteral("dan"));
    EXPECT_EQ(namesOf(server().userLoginList()), QStringList({ "cal", "dan", "amy", "ben" }));
    EXPECT_EQ(namesOf(server().userLoginListSortedByLoginTime()), QStringList({ "ben", "amy", "dan", "cal" }));
}

TEST_F(KioskServerLoginsTest, NothingIsKeptWhileUserDataMayNotBeCollected)
{
    struct Case {
        const char* name;
        bool collect;
        bool login;
    };
    for (const Case test : { Case { "collection off", false, true }, Case { "empty list", true, false } }) {
        SCOPED_TRACE(test.name);
        catalog.reset();
        store()->remove(KioskServer::kUserLoginsKey);
        catalog = std::make_unique<BV::Catalog>(false);
        // Left by an earlier run.
        writeStoredLogins(R"([{"username": "old"}])");
        catalog->serverConnection()->setAllowedUserDataCollection(test.collect);
        if (test.login)
            server().slotUserLogin(QStringLiteral("amy"));
        EXPECT_TRUE(server().userLoginList().empty());
        server().saveData();
        EXPECT_FALSE(storeHasLogins());
    }
    // Without a catalog nothing says collection is allowed.
    writeStoredLogins(R"([{"username": "old"}])");
    KioskServer alone(std::make_unique<KioskServerController>());
    alone.slotUserLogin(QStringLiteral("amy"));
    EXPECT_TRUE(alone.userLoginList().empty());
    alone.saveData();
    EXPECT_FALSE(storeHasLogins());
}

TEST_F(KioskServerLoginsTest, SavedLoginsComeBackLoggedOutWithTheirDatesAndCounts)
{
    setNow("2025-01-01T09:00:00Z");
    server().slotUserLogin(QStringLiteral("amy"));
    server().slotUserLogin(QStringLiteral("amy"));
    server().slotUserLogin(QStringLiteral("ben"));
    setNow("2025-01-01T09:30:00Z");
    server().slotUserLogout(QStringLiteral("ben"));
    server().saveData();
    const QByteArray stored = store()->value(KioskServer::kUserLoginsKey).toByteArray();
    EXPECT_EQ(stored, jsonSerialize(server().userLoginList().toVariant()));
    EXPECT_FALSE(stored.contains('\n'));

    // The list in memory stays when the store is cleared.
    server().clearUserLogins();
    EXPECT_FALSE(storeHasLogins());
    EXPECT_EQ(server().userLoginList().size(), 2u);

    writeStoredLogins(stored);
    catalog = std::make_unique<BV::Catalog>(false);
    const JsonObjectList<BVIUserLogin> loaded = server().userLoginList();
    ASSERT_EQ(namesOf(loaded), QStringList({ "amy", "ben" }));
    EXPECT_FALSE(loaded[0].getCurrently_logged_in());
    EXPECT_EQ(loaded[0].getLogin_count(), 2);
    EXPECT_EQ(loaded[0].getLogin_date(), QDateTime::fromString("2025-01-01T09:00:00Z", Qt::ISODate));
    EXPECT_EQ(loaded[1].getLogout_date(), QDateTime::fromString("2025-01-01T09:30:00Z", Qt::ISODate));

    // A reconnect after the restart counts one more login, not a second session.
    server().slotUserLogin(QStringLiteral("amy"));
    EXPECT_EQ(server().userLoginList()[0].getLogin_count(), 3);
}

TEST_F(KioskServerLoginsTest, StoredBytesThatDoNotReadAsRecordsAreLeftOut)
{
    struct Case {
        const char* name;
        QByteArray stored;
        QStringList names;
    };
    const Case cases[] = {
        { "not JSON", "\x01\x02 not json", {} },
        { "an object, not an array", R"({"username": "amy"})", {} },
        { "elements that are not objects", R"([1, "amy", null, {"username": "ben"}])", { "ben" } },
        { "control codes in a name", "[{\"username\": \"c\\u0009al\\u007f\", \"currently_logged_in\": true}]", { "cal" } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        writeStoredLogins(test.stored);
        catalog = std::make_unique<BV::Catalog>(false);
        const JsonObjectList<BVIUserLogin> loaded = server().userLoginList();
        EXPECT_EQ(namesOf(loaded), test.names);
        for (const BVIUserLogin& login : loaded)
            EXPECT_FALSE(login.getCurrently_logged_in());
    }
}

TEST_F(KioskServerLoginsTest, ASessionProgramNamingItsUserLogsInAndOutThroughTheThread)
{
    setKioskPort(bvtest::freeLoopbackPort(), false);
    server().startServer();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return server().serverThread()->listeningPort() != 0; }));
    {
        FakeKioskClient agent;
        ASSERT_TRUE(agent.connectTo(server().serverThread()->listeningPort()));
        agent.send(serverNamingFrame("root"));
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return server().userLoginList().size() == 1; }));
        EXPECT_TRUE(server().userLoginList()[0].getCurrently_logged_in());
    }
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !server().userLoginList()[0].getCurrently_logged_in(); }));

    // The logouts of clients still connected at the stop are in what is saved then.
    FakeKioskClient late;
    ASSERT_TRUE(late.connectTo(server().serverThread()->listeningPort()));
    late.send(serverNamingFrame("root"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return server().userLoginList()[0].getLogin_count() == 2; }));
    server().stopServer();
    EXPECT_FALSE(server().isStarted());
    EXPECT_FALSE(server().userLoginList()[0].getCurrently_logged_in());
}

} // namespace

#include "KioskServerTest.moc"
