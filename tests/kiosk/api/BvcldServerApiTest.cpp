// The kiosk's link to the daemon against the fake kiosk server, which speaks the daemon's own
// framing: connecting and retrying, the pushed states and the item table, the install-status
// models, requests and their responses, the frames written, the update stream, and the checks
// of the listener: 127.0.0.1 only, and only a listener of the expected user.

#include "tests/kiosk/api/KioskApiFixture.h"

#include "core/plist/PListDocument.h"
#include "core/transport/KioskFrameLimit.h"
#include "kiosk/config/BvcldConfigurationService.h"
#include "platform/SystemFiles.h"
#include "tests/kiosk/KioskTestSupport.h"
#include "tests/support/FakeKioskServer.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace std::chrono_literals;
using kiosk::BvcldServerApi;
using kiosk::FilesetStatus;
using kiosk::ServerUpdate;
using kiosktest::FakeDelays;
using kiosktest::RecordedLog;

namespace {

using namespace kioskapitest;

// ---- Connecting ------------------------------------------------------------------------------

TEST_F(BvcldServerApiTest, WithNoDaemonOneConnectingLineAndOneRetryLineEveryThreeSeconds)
{
    const quint16 port = bvtest::freeLoopbackPort();
    writeSettings(port);
    start();
    UpdateRecorder recorder(*api);
    QFuture<void> connection = api->waitForBvcldConnection();

    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(waitForLine(kRetry, attempt));
        EXPECT_EQ(log->count(connecting(port)), attempt);
        // The pause is three seconds, and nothing happens before it has passed.
        EXPECT_EQ(delays.running(3000ms), 1);
        delays.advance(2999ms);
        bvtest::runEventLoop(50);
        EXPECT_EQ(log->count(connecting(port)), attempt);
        delays.advance(1ms);
    }
    const kiosk::LogRecord* retry = log->find(kRetry);
    ASSERT_NE(retry, nullptr);
    ASSERT_TRUE(retry->error.has_value());
    EXPECT_EQ(retry->error->typeName, QStringLiteral("SocketException"));
    EXPECT_FALSE(connection.isFinished());
    EXPECT_FALSE(api->socketConnected());
    EXPECT_TRUE(api->daemonUnreachable());
    EXPECT_EQ(api->connectionStatus(), kiosk::ConnectionStatus::notConnectedToBVCLD);
    // The screens are told once that the daemon is out of reach.
    EXPECT_EQ(recorder.count(ServerUpdate::appList), 1);
}

TEST_F(BvcldServerApiTest, AChangedPortIsUsedAtTheNextAttemptNotOnTheLiveConnection)
{
    startConnected();
    bvtest::FakeKioskServer other;
    ASSERT_TRUE(other.listen());
    writeSettings(other.port());
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] {
        QFuture<kiosk::BvcldAppConfiguration> current = api->getConfiguration();
        return current.isFinished() && current.result().kioskPort == other.port();
    }));
    bvtest::runEventLoop(100);
    EXPECT_TRUE(api->socketConnected());
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_EQ(other.connectionCount(), 0);

    // A lost connection that had lasted is retried at once, with no pause, at the new port.
    delays.advance(kiosk::BvcldServerApi::kShortConnection);
    server.dropConnection();
    ASSERT_TRUE(other.waitForConnections(1));
    EXPECT_EQ(delays.running(3000ms), 0);
    EXPECT_EQ(log->count(connecting(other.port())), 1);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return api->socketConnected(); }));
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(BvcldServerApiTest, DisconnectingEndsTheLoopAtItsNextCheck)
{
    // Connected: at the next envelope.
    startConnected();
    QFuture<void> stopped = api->disconnectFromBvcld();
    bvtest::runEventLoop(100);
    EXPECT_FALSE(stopped.isFinished());
    server.pushState();
    ASSERT_TRUE(kiosktest::waitFor(stopped));
    EXPECT_FALSE(api->socketConnected());
    EXPECT_EQ(log->count(kClosed), 1);
    bvtest::runEventLoop(100);
    EXPECT_EQ(server.connectionCount(), 1);
    // A second call has nothing to stop.
    EXPECT_TRUE(api->disconnectFromBvcld().isFinished());
}

TEST_F(BvcldServerApiTest, DisconnectingDuringTheRetryPauseEndsWithThePause)
{
    writeSettings(bvtest::freeLoopbackPort());
    start();
    ASSERT_TRUE(waitForLine(kRetry));
    QFuture<void> stopped = api->disconnectFromBvcld();
    EXPECT_FALSE(stopped.isFinished());
    delays.advance(3000ms);
    EXPECT_TRUE(stopped.isFinished());
    bvtest::runEventLoop(50);
    EXPECT_EQ(log->count(kRetry), 1);
}

// ---- States and the item table ---------------------------------------------------------------

TEST_F(BvcldServerApiTest, StatesFillTheTableAConnectedEmptyStateEmptiesItAnUnconnectedOneMerges)
{
    startConnected();
    EXPECT_EQ(tableIds(), (QList<qint64> { 1, 2 }));
    EXPECT_EQ(api->connectionStatus(), kiosk::ConnectionStatus::connected);
    EXPECT_EQ(api->installationStatus(1)->status(), FilesetStatus::notInstalled);
    EXPECT_EQ(api->installationStatus(2)->status(), FilesetStatus::installed);

    // Not connected to its server: merged over what is known, in the order first seen.
    server.setState(state(false, { item(3, gpb_kiosk::KioskFileset::INSTALLED, "Three"),
                                   item(1, gpb_kiosk::KioskFileset::INSTALLED, "One, again") }));
    server.pushState();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return tableIds().size() == 3; }));
    EXPECT_EQ(tableIds(), (QList<qint64> { 1, 2, 3 }));
    EXPECT_EQ(api->fileset(1)->kioskInfo.title, QStringLiteral("One, again"));
    EXPECT_EQ(api->connectionStatus(), kiosk::ConnectionStatus::notConnected);
    // Statuses are not taken from a daemon that does not reach its server.
    EXPECT_EQ(api->installationStatus(1)->status(), FilesetStatus::notInstalled);

    server.setState(state(false, {}));
    server.pushState();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !api->controllerState()->fileset.size() && !api->controllerState()->connected.value_or(true); }));
    EXPECT_EQ(tableIds(), (QList<qint64> { 1, 2, 3 }));

    server.setState(state(true, {}));
    server.pushState();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return tableIds().isEmpty(); }));
    // The first state completed the wait, once for all.
    EXPECT_TRUE(api->waitForBvcldConnection().isFinished());
}

TEST_F(BvcldServerApiTest, TheStateLineLeavesOutBothSharedSecrets)
{
    gpb_kiosk::ControllerState withSecrets = state(true, {});
    withSecrets.mutable_inventory_settings()->set_host("inventory.example.com");
    withSecrets.mutable_inventory_settings()->set_shared_secret("inventory-secret");
    withSecrets.mutable_mdm_settings()->set_shared_secret("mdm-secret");
    server.setState(withSecrets);
    startConnected();
    bool found = false;
    for (const kiosk::LogRecord& record : log->records) {
        EXPECT_FALSE(record.message.contains(QStringLiteral("secret"))) << record.message.toStdString();
        found = found || record.message.startsWith(QStringLiteral("[BVCLD] Received ControllerState: "));
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(api->controllerState()->inventorySettings->sharedSecret, QStringLiteral("inventory-secret"));
}

TEST_F(BvcldServerApiTest, ALicenceGivenWhileAnInstallIsPendingSendsTheInstallAgain)
{
    server.setState(state(true, { item(5, gpb_kiosk::KioskFileset::NOT_INSTALLED, "Store app") }));
    startConnected();
    QFuture<std::optional<QString>> install = api->installFileset(5);
    ASSERT_TRUE(kiosktest::waitFor(install));
    EXPECT_EQ(install.result(), std::nullopt);
    ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::installReq, 1));
    EXPECT_EQ(api->installationStatus(5)->status(), FilesetStatus::pendingInstallation);

    server.setState(state(true, { item(5, gpb_kiosk::KioskFileset::APP_STORE_LICENSE_ASSOCIATED, "Store app") }));
    server.pushState();
    ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::installReq, 2));
    const gpb_kiosk::MsgWrapper second = server.receivedOfType(gpb_kiosk::installReq).at(1);
    ASSERT_EQ(second.installreq().filesets_size(), 1);
    EXPECT_EQ(second.installreq().filesets(0).fileset_revision_id(), 5);
    EXPECT_EQ(api->installationStatus(5)->status(), FilesetStatus::pendingInstallation);

    // Installed at last: reported to the user.
    server.setState(state(true, { item(5, gpb_kiosk::KioskFileset::APP_STORE_INSTALLED, "Store app") }));
    server.pushState();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return api->installationStatus(5)->status() == FilesetStatus::installed; }));
    EXPECT_TRUE(api->installationStatus(5)->reportStatus());
}

TEST_F(BvcldServerApiTest, ADropResetsPendingItemsAndSendsOneAppList)
{
    startConnected();
    ASSERT_TRUE(kiosktest::waitFor(api->installFileset(1)));
    ASSERT_EQ(api->installationStatus(1)->status(), FilesetStatus::pendingInstallation);
    UpdateRecorder recorder(*api);

    // Gone for good: the drop, then failed attempts only.
    // A connection that lasted: the next attempt follows at once.
    delays.advance(kiosk::BvcldServerApi::kShortConnection);
    server.close();
    ASSERT_TRUE(waitForLine(kClosed));
    ASSERT_TRUE(waitForLine(kRetry));
    EXPECT_EQ(recorder.updates, QList<ServerUpdate> { ServerUpdate::appList });
    EXPECT_EQ(api->installationStatus(1)->status(), FilesetStatus::notInstalled);
    EXPECT_FALSE(api->socketConnected());
    // The state and the table survive; the daemon is now out of reach.
    EXPECT_EQ(tableIds(), (QList<qint64> { 1, 2 }));
    EXPECT_EQ(api->connectionStatus(), kiosk::ConnectionStatus::notConnectedToBVCLD);
}

TEST_F(BvcldServerApiTest, AWriteWhileDisconnectedRunsNoActionAndLeavesTheStatus)
{
    startConnected();
    // A connection that lasted: the next attempt follows at once.
    delays.advance(kiosk::BvcldServerApi::kShortConnection);
    server.close();
    ASSERT_TRUE(waitForLine(kRetry));
    log->clear();

    bool ran = false;
    QFuture<bool> sent = api->_sendMessage(kiosk::protocol::MsgWrapper { .msgType = kiosk::protocol::MsgType::verifyReq },
                                           [&ran]() { ran = true; });
    ASSERT_TRUE(sent.isFinished());
    EXPECT_FALSE(sent.result());
    EXPECT_FALSE(ran);

    // The caller hears that nothing was sent.
    QFuture<std::optional<QString>> install = api->installFileset(1);
    ASSERT_TRUE(kiosktest::waitFor(install));
    EXPECT_EQ(kiosktest::failureOf(install),
              QStringLiteral("ServerApiException: Cannot send message to bvcld as it is not connected"));
    EXPECT_EQ(api->installationStatus(1)->status(), FilesetStatus::notInstalled);
    EXPECT_EQ(log->count(line("SEVERE", QStringLiteral("Cannot send message to bvcld as it is not connected"))), 2);

    // An item that is not cached: nothing written, and the caller told so.
    QFuture<std::optional<QString>> unknown = api->installFileset(99);
    EXPECT_EQ(kiosktest::failureOf(unknown), QStringLiteral("ServerApiException: fileset (id:99) not found"));
}

TEST_F(BvcldServerApiTest, EnvelopesTheKioskDoesNotHandleChangeNothing)
{
    startConnected();
    const QList<qint64> before = tableIds();
    UpdateRecorder recorder(*api);

    gpb_kiosk::MsgWrapper verifyResp = envelopeOf(gpb_kiosk::verifyResp);
    verifyResp.mutable_verifyresp()->set_requestid(7);
    server.send(verifyResp);
    server.sendGeoLocationRequest();
    server.sendStartTvSession(QStringLiteral("https://remote.example.com/session"));
    gpb_kiosk::MsgWrapper installReq = envelopeOf(gpb_kiosk::installReq);
    *installReq.mutable_installreq()->add_filesets() = item(1, gpb_kiosk::KioskFileset::INSTALLED, "One");
    server.send(installReq);
    server.sendNewUserNotifications();

    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return recorder.count(ServerUpdate::userNotifications) == 1; }));
    // Kinds the kiosk does not know read as a state without its payload; those the daemon sends
    // every client for the agent are no fault.
    EXPECT_EQ(log->count(line("SEVERE", QStringLiteral("Received controllerState message without state, ignoring"))), 1);
    EXPECT_EQ(log->count(line("FINEST", QStringLiteral("Ignoring geoLocationReq, which is for the agent"))), 1);
    EXPECT_EQ(log->count(line("FINEST", QStringLiteral("Ignoring startTvSessionRequest, which is for the agent"))), 1);
    EXPECT_EQ(log->count(line("SEVERE", QStringLiteral("Received unexpected message type: MsgType.installReq, ignoring"))),
              1);
    EXPECT_EQ(recorder.updates, QList<ServerUpdate> { ServerUpdate::userNotifications });
    EXPECT_EQ(tableIds(), before);
    EXPECT_EQ(api->installationStatus(1)->status(), FilesetStatus::notInstalled);
    EXPECT_TRUE(api->socketConnected());
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(BvcldServerApiTest, UpdatesWithoutAListenerAreDropped)
{
    startConnected();
    server.pushState();
    server.sendNewUserNotifications();
    bvtest::runEventLoop(200);

    QList<ServerUpdate> updates;
    kiosk::StreamSubscription subscription
        = api->onUpdate().listen([&updates](const ServerUpdate& update) { updates.append(update); });
    bvtest::runEventLoop(100);
    EXPECT_TRUE(updates.isEmpty());
    server.pushState();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !updates.isEmpty(); }));
    EXPECT_EQ(updates, QList<ServerUpdate> { ServerUpdate::appList });

    // The broadcast view is one for every caller; with no one listening, nothing waits.
    subscription.cancel();
    server.pushState();
    bvtest::runEventLoop(100);
    QList<ServerUpdate> later;
    kiosk::StreamSubscription again = api->onUpdate().listen([&later](const ServerUpdate& update) { later.append(update); });
    bvtest::runEventLoop(100);
    EXPECT_TRUE(later.isEmpty());
}

TEST_F(BvcldServerApiTest, FramesSplitAtAnyByteOrGluedTogetherAreReadWhole)
{
    startConnected();
    UpdateRecorder recorder(*api);
    gpb_kiosk::MsgWrapper pushed = envelopeOf(gpb_kiosk::controllerState);
    *pushed.mutable_controllerstate() = state(true, { item(8, gpb_kiosk::KioskFileset::DOWNLOADING, "Split") });
    server.sendSplit(pushed, 1);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return tableIds() == QList<qint64> { 8 }; }));

    gpb_kiosk::MsgWrapper last = envelopeOf(gpb_kiosk::controllerState);
    *last.mutable_controllerstate() = state(true, { item(9, gpb_kiosk::KioskFileset::INSTALLED, "Glued") });
    server.sendGlued({ envelopeOf(gpb_kiosk::newUserNotifications), last, envelopeOf(gpb_kiosk::newUserNotifications) });
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return recorder.updates.size() == 4; }));
    EXPECT_EQ(recorder.updates, (QList<ServerUpdate> { ServerUpdate::appList, ServerUpdate::userNotifications,
                                                        ServerUpdate::appList, ServerUpdate::userNotifications }));
    EXPECT_EQ(tableIds(), QList<qint64> { 9 });
}

// ---- Requests and responses ------------------------------------------------------------------

kiosk::protocol::MsgWrapper clientStatusRequest(qint64 id)
{
    kiosk::protocol::MsgWrapper envelope;
    envelope.msgType = kiosk::protocol::MsgType::clientStatusReq;
    envelope.clientStatusReq = kiosk::protocol::ClientStatusRequest { id };
    return envelope;
}

TEST_F(BvcldServerApiTest, ResponsesPairByIdWhenAnsweredInReverseOrder)
{
    server.setAnswer(bvtest::FakeKioskServer::Answer::held);
    startConnected();
    kiosk::PendingRequests& requests = api->pendingRequests();

    server.setClientStatusJson(QStringLiteral("{\"clientName\":\"first\"}"));
    const qint64 first = requests.newRequest();
    api->_sendMessage(clientStatusRequest(first));
    ASSERT_TRUE(server.waitForReceived(1));
    server.setClientStatusJson(QStringLiteral("{\"clientName\":\"second\"}"));
    const qint64 second = requests.newRequest();
    api->_sendMessage(clientStatusRequest(second));
    ASSERT_TRUE(server.waitForReceived(2));
    EXPECT_EQ(second, first + 1);

    // The second answer comes before the caller waits for the first.
    QFuture<kiosk::protocol::ClientStatusResponse> secondResponse
        = requests.waitForResponse<kiosk::protocol::ClientStatusResponse>(second);
    server.releaseHeldAnswers(true);
    ASSERT_TRUE(kiosktest::waitFor(secondResponse));
    bvtest::runEventLoop(50);
    QFuture<kiosk::protocol::ClientStatusResponse> firstResponse
        = requests.waitForResponse<kiosk::protocol::ClientStatusResponse>(first);
    ASSERT_TRUE(kiosktest::waitFor(firstResponse));
    EXPECT_EQ(firstResponse.result().requestId, first);
    EXPECT_EQ(firstResponse.result().clientStatusJson.value(QStringLiteral("clientName")), QStringLiteral("first"));
    EXPECT_EQ(secondResponse.result().clientStatusJson.value(QStringLiteral("clientName")), QStringLiteral("second"));
    EXPECT_EQ(requests.size(), 0);
}

TEST_F(BvcldServerApiTest, AnAnswerAfterTheTimeOutFailsWithTimeoutAndIsDiscarded)
{
    server.setAnswer(bvtest::FakeKioskServer::Answer::held);
    startConnected();
    kiosk::PendingRequests& requests = api->pendingRequests();
    const qint64 id = requests.newRequest();
    api->_sendMessage(clientStatusRequest(id));
    QFuture<kiosk::protocol::ClientStatusResponse> response
        = requests.waitForResponse<kiosk::protocol::ClientStatusResponse>(id);
    ASSERT_TRUE(server.waitForReceived(1));

    delays.advance(9999ms);
    EXPECT_FALSE(response.isFinished());
    delays.advance(1ms);
    ASSERT_TRUE(response.isFinished());
    EXPECT_EQ(kiosktest::failureOf(response), QStringLiteral("ServerApiException: Timeout"));
    try {
        response.waitForFinished();
    } catch (const kiosk::ServerApiTimeoutException& timeout) {
        EXPECT_EQ(timeout.message(), QStringLiteral("Timeout"));
    }
    EXPECT_EQ(requests.size(), 0);

    server.releaseHeldAnswers(false);
    ASSERT_TRUE(waitForLine(line("SEVERE", QStringLiteral("Received clientStatusResponse without a pending request, discarding"))));
    EXPECT_TRUE(api->socketConnected());

    // A request never written (the socket down) ends by its own time-out too.
    // A connection that lasted: the next attempt follows at once.
    delays.advance(kiosk::BvcldServerApi::kShortConnection);
    server.close();
    ASSERT_TRUE(waitForLine(kClosed));
    const qint64 unsent = requests.newRequest();
    EXPECT_FALSE(api->_sendMessage(clientStatusRequest(unsent)).result());
    QFuture<kiosk::protocol::ClientStatusResponse> never
        = requests.waitForResponse<kiosk::protocol::ClientStatusResponse>(unsent);
    delays.advance(10000ms);
    EXPECT_EQ(kiosktest::failureOf(never), QStringLiteral("ServerApiException: Timeout"));
}

TEST_F(BvcldServerApiTest, EnvelopesWrittenBackToBackArriveAsTwoWholeFrames)
{
    startConnected();
    // A large frame first, so that the socket cannot take it in one go.
    kiosk::protocol::MsgWrapper large;
    large.msgType = kiosk::protocol::MsgType::installReq;
    kiosk::protocol::KioskFileset big = *api->fileset(1);
    big.kioskInfo.description = QString(4 * 1024 * 1024, QLatin1Char('x'));
    large.installReq = kiosk::protocol::InstallRequest { { big } };
    int actions = 0;
    QFuture<bool> first = api->_sendMessage(large, [&actions]() { ++actions; });
    QFuture<bool> second = api->_sendMessage(clientStatusRequest(api->pendingRequests().newRequest()),
                                             [&actions]() { actions += 10; });
    ASSERT_TRUE(kiosktest::waitFor(second));
    ASSERT_TRUE(first.isFinished());
    EXPECT_TRUE(first.result());
    EXPECT_TRUE(second.result());
    EXPECT_EQ(actions, 11);
    ASSERT_TRUE(server.waitForReceived(2));
    ASSERT_EQ(server.received().size(), 2);
    EXPECT_EQ(server.received().at(0).msgtype(), gpb_kiosk::installReq);
    EXPECT_EQ(server.received().at(0).installreq().filesets(0).kiosk_info().description().size(), 4u * 1024 * 1024);
    EXPECT_EQ(server.received().at(1).msgtype(), gpb_kiosk::clientStatusReq);
    EXPECT_TRUE(server.isConnected());
}

// ---- Bad input and the listener's checks -----------------------------------------------------

QByteArray header(quint32 length)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(length, bytes.data());
    return bytes;
}

QByteArray rawFrame(const QByteArray& payload)
{
    return header(static_cast<quint32>(payload.size())) + payload;
}

TEST_F(BvcldServerApiTest, UnreadableFramesAndEnvelopesEndTheConnectionAndTheLoopReconnects)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* errorType;
    };
    const std::vector<Case> cases = {
        { "a frame over the kiosk frame cap", header(BV::kKioskMaxFrameSize + 1), "InvalidMessage" },
        { "a body that is no JSON", rawFrame("{not json"), "InvalidMessage" },
        { "an envelope without its kind", rawFrame("{\"controllerState\":{}}"), "JsonFormatException" },
        { "a response kind without its payload", rawFrame("{\"msgType\":\"clientStatusResp\"}"), "JsonFormatException" },
        { "a payload of the wrong type", rawFrame("{\"msgType\":\"controllerState\",\"controllerState\":[]}"),
          "JsonFormatException" },
    };
    startConnected();
    int connections = 1;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        log->clear();
        // A connection that has lasted: redialled at once.
        delays.advance(kiosk::BvcldServerApi::kShortConnection);
        server.sendRaw(testCase.bytes);
        ASSERT_TRUE(server.waitForConnections(++connections));
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return api->socketConnected(); }));
        const kiosk::LogRecord* failure = log->find(kReadFailed);
        ASSERT_NE(failure, nullptr);
        ASSERT_TRUE(failure->error.has_value());
        EXPECT_EQ(failure->error->typeName, QLatin1String(testCase.errorType));
        EXPECT_EQ(log->count(kClosed), 1);
        // At once: no pause.
        EXPECT_EQ(log->count(kRetry), 0);
    }
}

// A daemon end that closes each connection at once, or sends one unreadable frame first: the
// next connection waits the pause of a failed attempt, as a connection that lasted does not.
TEST_F(BvcldServerApiTest, AConnectionThatEndsAsSoonAsItBeginsIsRedialledAfterThePause)
{
    struct Case {
        const char* name;
        QByteArray sent;
    };
    const std::vector<Case> cases = {
        { "closed at once", QByteArray() },
        { "one unreadable frame", rawFrame("{not json") },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QTcpServer hostile;
        ASSERT_TRUE(hostile.listen(QHostAddress::LocalHost));
        int connections = 0;
        QObject::connect(&hostile, &QTcpServer::newConnection, [&]() {
            while (QTcpSocket* accepted = hostile.nextPendingConnection()) {
                ++connections;
                if (!testCase.sent.isEmpty())
                    accepted->write(testCase.sent);
                accepted->disconnectFromHost();
                QObject::connect(accepted, &QTcpSocket::disconnected, accepted, &QObject::deleteLater);
            }
        });
        writeSettings(hostile.serverPort());
        log->clear();
        const int pauses = delays.running(BvcldServerApi::kRetryDelay);
        start();
        // Ended by the daemon end, or refused as its end is gone by the time it is checked:
        // either way a failed attempt, retried after the pause.
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return connections == 1 && delays.running(BvcldServerApi::kRetryDelay) == pauses + 1; }));
        bvtest::drainEvents();
        EXPECT_EQ(connections, 1);
        EXPECT_EQ(delays.running(BvcldServerApi::kRetryDelay), pauses + 1);
        EXPECT_EQ(log->count(connecting(hostile.serverPort())), 1);
        delays.advance(BvcldServerApi::kRetryDelay);
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return connections == 2; }));
        api.reset();
    }
}

// The connection's own server end decides, not whatever listens on the port: the table shows
// the expected user's listener and no server end for the kiosk's connection, as when the
// listener changed hands after another user had taken the connection.
TEST_F(BvcldServerApiTest, AConnectionWithoutAServerEndOfTheExpectedUserIsRefused)
{
    const QString root = bvtest::testPath(QStringLiteral("system"));
    const QByteArray listener = QByteArray("   0: 0100007F:") + QByteArray::number(server.port(), 16).toUpper().rightJustified(4, '0')
        + " 00000000:0000 0A 00000000:00000000 00:00000000 00000000 "
        + QByteArray::number(BvcldServerApi::expectedServerUid()) + "        0 1000 1 0000000000000000 100 0 0 10 0\n";
    ASSERT_TRUE(bvtest::writeFile(root + QStringLiteral("/proc/net/tcp"),
                                  "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                                  "timeout inode\n" + listener));
    BV::Platform::setSystemFilesRootForTests(root);
    start();
    ASSERT_TRUE(waitForLine(kRetry));
    BV::Platform::setSystemFilesRootForTests(QString());
    EXPECT_EQ(log->count(line("SEVERE", QStringLiteral("Cannot tell which user holds bvcld kiosk port %1").arg(server.port()))), 1);
    EXPECT_FALSE(api->socketConnected());
    EXPECT_FALSE(api->controllerState().has_value());
}

TEST_F(BvcldServerApiTest, AListenerOnTheIpv6LoopbackIsNeverReached)
{
    // Nothing on 127.0.0.1 at the port; a listener of anyone on [::1].
    QTcpServer ipv6;
    quint16 port = 0;
    for (int attempt = 0; attempt < 20 && !port; ++attempt) {
        const quint16 candidate = bvtest::freeLoopbackPort();
        if (ipv6.listen(QHostAddress::LocalHostIPv6, candidate))
            port = candidate;
    }
    if (!port)
        GTEST_SKIP() << "no IPv6 loopback here";
    int reached = 0;
    QObject::connect(&ipv6, &QTcpServer::newConnection, [&reached]() { ++reached; });
    writeSettings(port);
    start();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(waitForLine(kRetry, attempt));
        delays.advance(3000ms);
    }
    bvtest::runEventLoop(100);
    EXPECT_EQ(reached, 0);
    EXPECT_FALSE(ipv6.hasPendingConnections());
    EXPECT_FALSE(api->socketConnected());
}

TEST_F(BvcldServerApiTest, AListenerOfAnotherUserIsRefusedAsAFailedConnect)
{
    const quint32 other = ::getuid() + 4242;
    setenv(BvcldServerApi::kServerUidVariable, QByteArray::number(other).constData(), 1);
    start();
    const QString refused = line("SEVERE", QStringLiteral("bvcld kiosk port is held by uid %1, not %2").arg(::getuid()).arg(other));
    ASSERT_TRUE(waitForLine(kRetry));
    EXPECT_EQ(log->count(refused), 1);
    // The state the server pushed at connect was never read.
    bvtest::runEventLoop(100);
    EXPECT_FALSE(api->controllerState().has_value());
    EXPECT_FALSE(api->socketConnected());
    EXPECT_EQ(log->count(kConnected), 0);
    EXPECT_FALSE(api->waitForBvcldConnection().isFinished());

    // The next attempt, three seconds on, is checked again.
    delays.advance(3000ms);
    ASSERT_TRUE(waitForLine(kRetry, 2));
    EXPECT_EQ(log->count(refused), 2);

    // With the expected user, the same listener is taken.
    setenv(BvcldServerApi::kServerUidVariable, QByteArray::number(::getuid()).constData(), 1);
    delays.advance(3000ms);
    ASSERT_TRUE(kiosktest::waitFor(api->waitForBvcldConnection()));
    EXPECT_EQ(log->count(kConnected), 1);
}

TEST_F(BvcldServerApiTest, TheExpectedUidIsRootUnlessTheVariableSaysOtherwise)
{
    unsetenv(BvcldServerApi::kServerUidVariable);
    EXPECT_EQ(BvcldServerApi::expectedServerUid(), 0u);
    setenv(BvcldServerApi::kServerUidVariable, "501", 1);
    EXPECT_EQ(BvcldServerApi::expectedServerUid(), 501u);
    setenv(BvcldServerApi::kServerUidVariable, "not a uid", 1);
    EXPECT_EQ(BvcldServerApi::expectedServerUid(), 0u);
}

// A configuration service whose reads fail, for the loop's handling of it.
class FailingConfigurationService : public kiosk::AppConfigurationService<kiosk::BvcldAppConfiguration> {
public:
    QFuture<kiosk::BvcldAppConfiguration> getConfiguration() override
    {
        ++reads;
        return kiosk::failedFuture<kiosk::BvcldAppConfiguration>(std::runtime_error("settings unreadable"));
    }
    kiosk::Stream<kiosk::BvcldAppConfiguration> onUpdate() override { return kiosk::MockAppConfigurationService().onUpdate(); }
    int reads = 0;
};

TEST_F(BvcldServerApiTest, AFailedConfigurationReadIsLoggedLikeAFailedReadAndRetriedAfterThePause)
{
    FailingConfigurationService failing;
    api = std::make_unique<BvcldServerApi>(&failing);
    UpdateRecorder recorder(*api);
    api->init();
    EXPECT_EQ(failing.reads, 1);
    const kiosk::LogRecord* failure = log->find(kReadFailed);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->error->text, QStringLiteral("settings unreadable"));
    EXPECT_EQ(log->count(kClosed), 1);
    EXPECT_EQ(recorder.updates, QList<ServerUpdate> { ServerUpdate::appList });
    EXPECT_EQ(delays.running(3000ms), 1);
    delays.advance(3000ms);
    EXPECT_EQ(failing.reads, 2);
    EXPECT_EQ(server.connectionCount(), 0);
}

} // namespace
