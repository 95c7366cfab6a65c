// The agent's link to the daemon against the fake kiosk server, which frames with the daemon's
// own code: connecting and failing, the pushed states, change requests and their queue, location
// answers, remote-session URLs, the kinds the agent does not take, bad frames and the check of
// the listener's owner.

#include "gui/KioskClient.h"

#include "core/transport/KioskFrameLimit.h"
#include "platform/KioskServerOwner.h"
#include "platform/SystemFiles.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeTime.h"
#include "tests/support/FakeKioskServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestEnvironment.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QGeoCoordinate>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

#include <pwd.h>
#include <unistd.h>

using bvtest::FakeKioskServer;
using bvtest::LogCapture;
using bvtest::runEventLoop;
using bvtest::runEventLoopUntil;

namespace {

gpb_kiosk::KioskFileset fileset(unsigned revision, gpb_kiosk::KioskFileset::Status status)
{
    gpb_kiosk::KioskFileset item;
    item.set_fileset_revision_id(revision);
    item.set_status(status);
    return item;
}

gpb_kiosk::ControllerState stateWithText(const std::string& text)
{
    gpb_kiosk::ControllerState state;
    state.set_connected(true);
    state.set_status_text(text);
    return state;
}

gpb_kiosk::MsgWrapper stateEnvelope(const gpb_kiosk::ControllerState& state)
{
    gpb_kiosk::MsgWrapper envelope;
    envelope.set_msgtype(gpb_kiosk::controllerState);
    *envelope.mutable_controllerstate() = state;
    return envelope;
}

QGeoPositionInfo position(double latitude, double longitude, double altitude, qint64 msecs)
{
    QGeoPositionInfo info(QGeoCoordinate(latitude, longitude, altitude), QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC));
    info.setAttribute(QGeoPositionInfo::HorizontalAccuracy, 12.5);
    return info;
}

QList<unsigned> revisionsOf(const gpb_kiosk::MsgWrapper& envelope)
{
    QList<unsigned> revisions;
    for (const gpb_kiosk::KioskFileset& item : envelope.filesetreq().filesets_to_modify())
        revisions.append(item.fileset_revision_id());
    return revisions;
}

class KioskClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        client.setPort(server.port());
    }
    // Later tests' connections are checked against root again.
    void TearDown() override { unsetenv(BV::Platform::kKioskServerUidVariable); }

    // Connected, with the first request read by the server and the first state by the client.
    void connectClient()
    {
        QSignalSpy states(&client, &KioskClient::newStateReceived);
        client.connectToServer();
        ASSERT_EQ(client.socket().state(), QAbstractSocket::ConnectedState);
        ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::filesetReq, 1));
        ASSERT_TRUE(runEventLoopUntil([&]() { return !states.isEmpty(); }));
    }

    // The first bytes of a state frame, so that unread input waits on the client's socket; the
    // rest follows with completeFrame.
    void leaveHalfAFrame()
    {
        m_halfFrame = FakeKioskServer::frameOf(stateEnvelope(stateWithText("unread")));
        server.sendRaw(m_halfFrame.left(m_halfFrame.size() / 2));
        ASSERT_TRUE(runEventLoopUntil([&]() { return client.socket().bytesAvailable() > 0; }));
    }

    void completeFrame() { server.sendRaw(m_halfFrame.mid(m_halfFrame.size() / 2)); }

    // Runs the event loop until the client has handled every frame sent before: a marker kind it
    // does not take, whose WARN line it writes once it reached it.
    void handleEverythingSent()
    {
        const QString line = QStringLiteral("KioskClient received unexpected message type: %1")
                                 .arg(static_cast<int>(gpb_kiosk::verifyResp));
        const qsizetype before = log.messagesOf(QStringLiteral("WARN")).count(line);
        gpb_kiosk::MsgWrapper marker;
        marker.set_msgtype(gpb_kiosk::verifyResp);
        marker.mutable_verifyresp();
        server.send(marker);
        ASSERT_TRUE(runEventLoopUntil([&]() { return log.messagesOf(QStringLiteral("WARN")).count(line) > before; }));
    }

    LogCapture log;
    FakeKioskServer server;
    KioskClient client;

private:
    QByteArray m_halfFrame;
};

TEST_F(KioskClientTest, AServerThatDoesNotListenFailsAtOnceAndEmptiesTheState)
{
    connectClient();
    ASSERT_EQ(client.state().status_text(), server.state().status_text());
    ASSERT_TRUE(client.state().connected());

    QSignalSpy failed(&client, &KioskClient::connectionFailed);
    QSignalSpy states(&client, &KioskClient::newStateReceived);
    QList<QString> order;
    QObject::connect(&client, &KioskClient::connectionFailed, [&]() { order.append(QStringLiteral("failed")); });
    QObject::connect(&client, &KioskClient::newStateReceived, [&]() {
        order.append(client.state().ByteSizeLong() == 0 ? QStringLiteral("empty state") : QStringLiteral("state"));
    });

    // A connection that ends this soon after it was made is a failed attempt.
    server.close();
    ASSERT_TRUE(runEventLoopUntil([&]() { return !failed.isEmpty(); }));
    EXPECT_EQ(order, (QList<QString> { QStringLiteral("failed"), QStringLiteral("empty state") }));
    EXPECT_FALSE(client.state().connected());

    // A port where nobody listens: back well within the wait, never blocked for long.
    client.setPort(bvtest::freeLoopbackPort());
    QElapsedTimer timer;
    timer.start();
    client.connectToServer();
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(failed.size(), 2);
    EXPECT_EQ(states.size(), 2);
    EXPECT_EQ(client.socket().state(), QAbstractSocket::UnconnectedState);
}

TEST_F(KioskClientTest, TheSameStateTwiceIsReportedOnce)
{
    server.setState(stateWithText("first"));
    connectClient();
    QSignalSpy states(&client, &KioskClient::newStateReceived);

    server.pushState();
    handleEverythingSent();
    EXPECT_TRUE(states.isEmpty());

    server.setState(stateWithText("second"));
    server.pushState();
    server.pushState();
    handleEverythingSent();
    EXPECT_EQ(states.size(), 1);
    EXPECT_EQ(client.state().status_text(), "second");
    EXPECT_EQ(log.messagesOf(QStringLiteral("INFO")).count(QStringLiteral("[onStatus] New state received from kiosk server")), 2);
}

TEST_F(KioskClientTest, ARequestWaitsForUnreadInputAndGoesOutAfterTheNextState)
{
    connectClient();
    leaveHalfAFrame();

    client.addFilesetForModification(fileset(7, gpb_kiosk::KioskFileset::INSTALLED));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Wait for incoming requests before sending message")));
    runEventLoop(100);
    EXPECT_EQ(server.receivedOfType(gpb_kiosk::filesetReq).size(), 1);

    completeFrame();
    ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::filesetReq, 2));
    EXPECT_EQ(client.state().status_text(), "unread");
    const gpb_kiosk::MsgWrapper request = server.receivedOfType(gpb_kiosk::filesetReq).at(1);
    EXPECT_EQ(revisionsOf(request), QList<unsigned> { 7 });
    EXPECT_EQ(request.filesetreq().filesets_to_modify(0).status(), gpb_kiosk::KioskFileset::INSTALLED);
}

TEST_F(KioskClientTest, RequestsMadeWhileDisconnectedReachTheNextConnectionOncePerRevision)
{
    const quint16 port = server.port();
    server.close();
    client.setPort(port);
    QSignalSpy failed(&client, &KioskClient::connectionFailed);
    client.connectToServer();
    ASSERT_EQ(failed.size(), 1);

    client.addFilesetForModification(fileset(9, gpb_kiosk::KioskFileset::INSTALLED));
    client.addFilesetForModification(fileset(3, gpb_kiosk::KioskFileset::REINSTALL));
    client.addFilesetForModification(fileset(9, gpb_kiosk::KioskFileset::NOT_INSTALLED));
    EXPECT_EQ(log.messagesOf(QStringLiteral("INFO")).count(QStringLiteral("Error sending request to the kiosk server")), 3);
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("KioskSocketUtil: Failed to write message: msgType=1")));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("[addFilesetForModification] Adding fileset 9 for modification, expected state = [4]")));

    ASSERT_TRUE(server.listen(port));
    connectClient();
    const gpb_kiosk::Request first = server.receivedOfType(gpb_kiosk::filesetReq).at(0).filesetreq();
    ASSERT_EQ(first.filesets_to_modify_size(), 2);
    EXPECT_EQ(first.filesets_to_modify(0).fileset_revision_id(), 3u);
    EXPECT_EQ(first.filesets_to_modify(1).fileset_revision_id(), 9u);
    EXPECT_EQ(first.filesets_to_modify(1).status(), gpb_kiosk::KioskFileset::NOT_INSTALLED);
    EXPECT_FALSE(first.has_has_logged_out());

    // Delivered once: the next request carries only what came after, and the start of the
    // reboot installation from then on.
    client.setHasLoggedOut();
    client.addFilesetForModification(fileset(5, gpb_kiosk::KioskFileset::INSTALLED));
    ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::filesetReq, 2));
    const gpb_kiosk::MsgWrapper second = server.receivedOfType(gpb_kiosk::filesetReq).at(1);
    EXPECT_EQ(revisionsOf(second), QList<unsigned> { 5 });
    EXPECT_TRUE(second.filesetreq().has_logged_out());
}

TEST_F(KioskClientTest, RequestsAsRootNameNoUser)
{
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root";
    connectClient();
    client.addFilesetForModification(fileset(1, gpb_kiosk::KioskFileset::INSTALLED));
    ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::filesetReq, 2));
    for (const gpb_kiosk::MsgWrapper& request : server.receivedOfType(gpb_kiosk::filesetReq))
        EXPECT_FALSE(request.filesetreq().has_logged_in_user_name());
}

// Runs as another user until the end of the scope; the saved uid stays root, so root returns.
class RunAs {
public:
    explicit RunAs(const passwd& account)
    {
        m_ok = ::setresgid(account.pw_gid, account.pw_gid, 0) == 0 && ::setresuid(account.pw_uid, account.pw_uid, 0) == 0;
    }
    ~RunAs()
    {
        if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0)
            std::abort();
    }
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
};

TEST_F(KioskClientTest, EveryRequestOfAUserNamesThatUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string name = nobody->pw_name;
    // The server's listener stays root's, the daemon's user.
    {
        RunAs user(*nobody);
        ASSERT_TRUE(user.ok());
        connectClient();
        client.addFilesetForModification(fileset(4, gpb_kiosk::KioskFileset::INSTALLED));
        ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::filesetReq, 2));
    }
    const QList<gpb_kiosk::MsgWrapper> requests = server.receivedOfType(gpb_kiosk::filesetReq);
    ASSERT_EQ(requests.size(), 2);
    for (const gpb_kiosk::MsgWrapper& request : requests)
        EXPECT_EQ(request.filesetreq().logged_in_user_name(), name);
    EXPECT_EQ(requests.at(0).filesetreq().filesets_to_modify_size(), 0);
}

TEST_F(KioskClientTest, AListenerOfAnotherUserIsNeitherReadNorWritten)
{
    const quint32 other = ::getuid() + 4242;
    setenv(BV::Platform::kKioskServerUidVariable, QByteArray::number(other).constData(), 1);
    server.setState(stateWithText("from an impostor"));
    QSignalSpy failed(&client, &KioskClient::connectionFailed);

    client.connectToServer();
    EXPECT_EQ(failed.size(), 1);
    EXPECT_EQ(client.socket().state(), QAbstractSocket::UnconnectedState);
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("[connectToServer] Kiosk port %1 is held by uid %2, not %3")
                                     .arg(server.port())
                                     .arg(::getuid())
                                     .arg(other)));
    runEventLoop(200);
    EXPECT_TRUE(server.received().isEmpty());
    EXPECT_EQ(client.state().ByteSizeLong(), 0u);

    // The same listener is taken when it is the named user's.
    setenv(BV::Platform::kKioskServerUidVariable, QByteArray::number(::getuid()).constData(), 1);
    connectClient();
    EXPECT_EQ(client.state().status_text(), "from an impostor");
}

TEST_F(KioskClientTest, DisabledTheClientNeverReconnectsAndEnabledItConnectsAtOnce)
{
    connectClient();
    client.setEnabled(false);
    ASSERT_TRUE(runEventLoopUntil([&]() { return !server.isConnected(); }));
    // The disconnection, and a retry the owner had scheduled.
    runEventLoop(200);
    client.connectToServer();
    runEventLoop(200);
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_EQ(client.socket().state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(client.state().status_text(), server.state().status_text()) << "the state is kept while disabled";

    client.setEnabled(true);
    EXPECT_EQ(client.socket().state(), QAbstractSocket::ConnectedState);
    ASSERT_TRUE(server.waitForConnections(2));
    ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::filesetReq, 2));
}

TEST_F(KioskClientTest, KindsTheAgentDoesNotTakeAreLoggedAndChangeNothing)
{
    connectClient();
    QSignalSpy states(&client, &KioskClient::newStateReceived);
    QSignalSpy locations(&client, &KioskClient::geoLocationUpdateRequested);
    const QList<gpb_kiosk::MsgType> kinds = { gpb_kiosk::installReq, gpb_kiosk::filesetReq, gpb_kiosk::geoLocationResp,
                                              gpb_kiosk::getUserNotificationsResp, gpb_kiosk::newUserNotifications,
                                              gpb_kiosk::httpGetResp };
    for (gpb_kiosk::MsgType kind : kinds) {
        gpb_kiosk::MsgWrapper envelope;
        envelope.set_msgtype(kind);
        server.send(envelope);
    }
    handleEverythingSent();
    for (gpb_kiosk::MsgType kind : kinds)
        EXPECT_TRUE(log.has("WARN", QStringLiteral("KioskClient received unexpected message type: %1").arg(static_cast<int>(kind))))
            << kind;

    // A number the schema does not define: no line at all.
    const qsizetype warnings = log.messagesOf(QStringLiteral("WARN")).size();
    gpb_kiosk::MsgWrapper unknown;
    unknown.set_msgtype(static_cast<gpb_kiosk::MsgType>(99));
    client.onMessage(unknown);
    server.sendRaw(FakeKioskServer::frameOf(unknown));
    runEventLoop(200);
    EXPECT_EQ(log.messagesOf(QStringLiteral("WARN")).size(), warnings);

    EXPECT_TRUE(states.isEmpty());
    EXPECT_TRUE(locations.isEmpty());
    EXPECT_EQ(server.receivedOfType(gpb_kiosk::filesetReq).size(), 1);
    EXPECT_EQ(client.state().status_text(), server.state().status_text());
}

TEST_F(KioskClientTest, BadFramesAreLoggedAndSkippedOrEndTheConnection)
{
    bvtest::FakeClock clock;
    connectClient();
    server.setState(stateWithText("after the bad frame"));

    // A body that is no envelope is skipped; the state glued behind it is read.
    QByteArray garbage("this is not json");
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(garbage.size()), frame.data());
    server.sendRaw(frame + garbage + FakeKioskServer::frameOf(stateEnvelope(server.state())));
    ASSERT_TRUE(runEventLoopUntil([&]() { return client.state().status_text() == "after the bad frame"; }));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Error while reading request from kiosk, status = 2")));
    EXPECT_EQ(server.connectionCount(), 1);

    // A length above the cap ends the connection, and the client connects again (at once, as
    // the connection lasted).
    clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(KioskClient::kShortConnection));
    QByteArray huge(4, '\0');
    qToBigEndian<quint32>(BV::kKioskMaxFrameSize + 1, huge.data());
    server.sendRaw(huge + QByteArray(64, 'x'));
    ASSERT_TRUE(server.waitForConnections(2));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Kiosk frame of %1 bytes exceeds the limit of %2")
                                     .arg(BV::kKioskMaxFrameSize + 1)
                                     .arg(BV::kKioskMaxFrameSize)));
    ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::filesetReq, 2));
}

// Location answers: what a request answered by a position or an error sends.
class KioskClientLocationTest : public KioskClientTest {
protected:
    void SetUp() override
    {
        KioskClientTest::SetUp();
        connectClient();
    }

    void request()
    {
        QSignalSpy requested(&client, &KioskClient::geoLocationUpdateRequested);
        server.sendGeoLocationRequest();
        ASSERT_TRUE(runEventLoopUntil([&]() { return !requested.isEmpty(); }));
    }

    QList<gpb_kiosk::GeoLocationResp> answers() const
    {
        QList<gpb_kiosk::GeoLocationResp> list;
        for (const gpb_kiosk::MsgWrapper& envelope : server.receivedOfType(gpb_kiosk::geoLocationResp))
            list.append(envelope.geolocationresp());
        return list;
    }
};

TEST_F(KioskClientLocationTest, AFreshRequestAnsweredByAnInvalidPositionGetsOnlyTheNoErrorValue)
{
    for (int round = 1; round <= 2; ++round) {
        request();
        client.sendLocationToKioskServer(QGeoPositionInfo());
        ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::geoLocationResp, round)) << round;
        const gpb_kiosk::GeoLocationResp answer = answers().last();
        EXPECT_EQ(answer.error(), gpb_kiosk::geoLocationNoError);
        EXPECT_FALSE(answer.has_latitude());
        EXPECT_FALSE(answer.has_longitude());
        EXPECT_FALSE(answer.has_altitude());
        EXPECT_FALSE(answer.has_timestamp());
    }
}

TEST_F(KioskClientLocationTest, AValidPositionIsSentOnceUntilTheNextRequest)
{
    const QGeoPositionInfo fix = position(48.1, 11.5, 520, 1700000000123);
    client.sendLocationToKioskServer(fix);
    client.sendLocationToKioskServer(fix);
    ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::geoLocationResp, 1));
    handleEverythingSent();
    runEventLoop(100);
    ASSERT_EQ(answers().size(), 1);
    const gpb_kiosk::GeoLocationResp answer = answers().first();
    EXPECT_EQ(answer.error(), gpb_kiosk::geoLocationNoError);
    EXPECT_DOUBLE_EQ(answer.latitude(), 48.1);
    EXPECT_DOUBLE_EQ(answer.longitude(), 11.5);
    EXPECT_DOUBLE_EQ(answer.altitude(), 520);
    EXPECT_EQ(answer.timestamp(), 1700000000123);
    EXPECT_DOUBLE_EQ(answer.horizontalaccuracy(), 12.5);
    EXPECT_TRUE(std::isnan(answer.verticalaccuracy())) << "not given by the source";
    EXPECT_TRUE(log.has("INFO", QStringLiteral("[void KioskClient::sendLocationToKioskServer(const QGeoPositionInfo &)] "
                                               "New geo location sent to the kiosk server.")));

    // A new request answers again, with the same position too.
    request();
    client.sendLocationToKioskServer(fix);
    ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::geoLocationResp, 2));
}

TEST_F(KioskClientLocationTest, SourceErrorsMapToTheFourAnswerValues)
{
    const QList<QPair<int, gpb_kiosk::GeoLocationError>> cases = {
        { QGeoPositionInfoSource::AccessError, gpb_kiosk::geoLocationAccessError },
        { QGeoPositionInfoSource::ClosedError, gpb_kiosk::geoLocationClosedError },
        { QGeoPositionInfoSource::UnknownSourceError, gpb_kiosk::geoLocationUnknownSourceError },
        { QGeoPositionInfoSource::NoError, gpb_kiosk::geoLocationNoError },
        { QGeoPositionInfoSource::UpdateTimeoutError, gpb_kiosk::geoLocationUnknownSourceError },
        { 42, gpb_kiosk::geoLocationUnknownSourceError },
        { -1, gpb_kiosk::geoLocationUnknownSourceError },
    };
    int sent = 0;
    for (const auto& [error, expected] : cases) {
        request();
        client.sendLocationErrorToKioskServer(static_cast<QGeoPositionInfoSource::Error>(error));
        ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::geoLocationResp, ++sent)) << error;
        const gpb_kiosk::GeoLocationResp answer = answers().last();
        EXPECT_EQ(answer.error(), expected) << error;
        EXPECT_FALSE(answer.has_latitude()) << error;
    }
}

TEST_F(KioskClientLocationTest, APendingAnswerGoesOutTogetherWithAPendingRequest)
{
    request();
    leaveHalfAFrame();
    client.addFilesetForModification(fileset(11, gpb_kiosk::KioskFileset::INSTALLED));
    client.sendLocationToKioskServer(position(1, 2, 3, 1000));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("[void KioskClient::sendLocationToKioskServer(const QGeoPositionInfo &)] "
                                               "Bytes still available on the socket... reading messages.")));
    runEventLoop(100);
    EXPECT_TRUE(answers().isEmpty());
    EXPECT_EQ(server.receivedOfType(gpb_kiosk::filesetReq).size(), 1);

    // One state, the only one for a while: both wait no longer.
    completeFrame();
    ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::filesetReq, 2));
    ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::geoLocationResp, 1));
    EXPECT_DOUBLE_EQ(answers().first().latitude(), 1);
    EXPECT_EQ(revisionsOf(server.receivedOfType(gpb_kiosk::filesetReq).at(1)), QList<unsigned> { 11 });
}

TEST_F(KioskClientLocationTest, APendingErrorGoesOutAfterTheNextState)
{
    request();
    leaveHalfAFrame();
    client.sendLocationErrorToKioskServer(QGeoPositionInfoSource::ClosedError);
    runEventLoop(100);
    EXPECT_TRUE(answers().isEmpty());
    completeFrame();
    ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::geoLocationResp, 1));
    EXPECT_EQ(answers().first().error(), gpb_kiosk::geoLocationClosedError);
    EXPECT_TRUE(log.has("TRACE", QStringLiteral("[void KioskClient::sendLocationErrorToKioskServer(QGeoPositionInfoSource::Error)] "
                                                "Geo location error sent to the kiosk server.")));
}

// Receives the URLs of one scheme that the desktop would open.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.append(url); }
};

TEST_F(KioskClientTest, RemoteSessionUrlsOpenAndLocalFilesDoNot)
{
    UrlRecorder https;
    UrlRecorder files;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &https, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &files, "open");
    connectClient();

    const QString remote = QStringLiteral("https://remote.example.test/session?id=abc%20def");
    server.sendStartTvSession(remote);
    const QList<QString> local = { QStringLiteral("file:///etc/passwd"), QStringLiteral("FILE:///Applications/Tool.app"),
                                   QStringLiteral("/usr/bin/xterm"), QStringLiteral("file://host/share/run.command") };
    for (const QString& url : local)
        server.sendStartTvSession(url);
    handleEverythingSent();

    ASSERT_EQ(https.urls.size(), 1);
    EXPECT_EQ(https.urls.first(), QUrl(remote));
    EXPECT_TRUE(files.urls.isEmpty());
    const QStringList warnings = log.messagesOf(QStringLiteral("WARN"));
    for (const QString& url : local) {
        EXPECT_TRUE(warnings.contains(QStringLiteral("[onStartTvSessionRequest] refusing to open a local file url: %1")
                                          .arg(QUrl(url, QUrl::TolerantMode).toString())))
            << url.toStdString();
    }

    // No handler for the scheme and none on the platform: logged.
    server.sendStartTvSession(QStringLiteral("vnc://unhandled.example.test"));
    handleEverythingSent();
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("[onStartTvSessionRequest] error opening url: vnc://unhandled.example.test")));

    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

// A daemon end that closes every connection as soon as it takes it: each such end counts as a
// failed attempt, which the owner retries after its pause; a connection that lasted is retried
// at once.
TEST_F(KioskClientTest, AConnectionClosedAtOnceIsAFailedAttemptAndOneThatLastedIsRetriedAtOnce)
{
    bvtest::FakeClock clock;
    QTcpServer hostile;
    ASSERT_TRUE(hostile.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&hostile, &QTcpServer::newConnection, [&]() {
        while (QTcpSocket* accepted = hostile.nextPendingConnection()) {
            ++connections;
            accepted->close();
            accepted->deleteLater();
        }
    });
    client.setPort(hostile.serverPort());
    QSignalSpy failed(&client, &KioskClient::connectionFailed);
    client.connectToServer();
    ASSERT_EQ(client.socket().state(), QAbstractSocket::ConnectedState);
    ASSERT_TRUE(runEventLoopUntil([&]() { return !failed.isEmpty(); }));
    bvtest::drainEvents();
    EXPECT_EQ(failed.size(), 1);
    EXPECT_EQ(connections, 1);
    EXPECT_EQ(client.socket().state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(client.state().ByteSizeLong(), 0u);

    client.setPort(server.port());
    connectClient();
    clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(KioskClient::kShortConnection));
    server.dropConnection();
    ASSERT_TRUE(server.waitForConnections(2));
    EXPECT_EQ(failed.size(), 1);
}

// The connection's own server end decides, not whatever listens on the port: here the table
// shows the expected user's listener and no server end for the client's connection, as when
// the listener changed hands after another user had taken the connection.
TEST_F(KioskClientTest, AConnectionWithoutAServerEndOfTheExpectedUserIsRefused)
{
    const QString root = bvtest::testPath(QStringLiteral("system"));
    const QByteArray listener = QByteArray("   0: 0100007F:") + QByteArray::number(server.port(), 16).toUpper().rightJustified(4, '0')
        + " 00000000:0000 0A 00000000:00000000 00:00000000 00000000 "
        + QByteArray::number(BV::Platform::expectedKioskServerUid()) + "        0 1000 1 0000000000000000 100 0 0 10 0\n";
    ASSERT_TRUE(bvtest::writeFile(root + QStringLiteral("/proc/net/tcp"),
                                  "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                                  "timeout inode\n" + listener));
    BV::Platform::setSystemFilesRootForTests(root);
    QSignalSpy failed(&client, &KioskClient::connectionFailed);
    client.connectToServer();
    BV::Platform::setSystemFilesRootForTests(QString());
    EXPECT_EQ(failed.size(), 1);
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("[connectToServer] Cannot tell which user holds kiosk port %1").arg(server.port())));
    bvtest::drainEvents();
    EXPECT_TRUE(server.received().isEmpty());
}

TEST_F(KioskClientTest, DestroyedWhileConnectedItStartsNoNewAttempt)
{
    auto owned = std::make_unique<KioskClient>();
    owned->setPort(server.port());
    owned->connectToServer();
    ASSERT_TRUE(server.waitForConnections(1));
    owned.reset();
    runEventLoop(200);
    EXPECT_EQ(server.connectionCount(), 1);
}

} // namespace

#include "KioskClientTest.moc"
