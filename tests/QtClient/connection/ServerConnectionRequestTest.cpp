#include "QtClient/connection/ServerConnection.h"

#include "QtClient/connection/ServerRequestAbstractMock.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/settings/PrefManager.h"
#include "core/bus/Subjects.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/net/ClientSecurity.h"
#include "core/transport/RequestCodes.h"

#include "tests/QtClient/connection/ServerConnectionFixture.h"
#include "tests/support/FakeBusController.h"
#include "tests/support/FakeManagementServer.h"
#include "tests/support/FakeTime.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestCertificates.h"

#include <QBuffer>
#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using BV::ServerConnection;
using bvtest::FakeBusController;
using bvtest::FakeManagementServer;

namespace {

BoosterRequest record(quint32 code, quint8 kind = 0)
{
    BoosterRequest request;
    request.requestType = code;
    request.kind = kind;
    return request;
}

gpb_client::TickleResponse tickleResponse(int modelVersion)
{
    gpb_client::TickleResponse response;
    response.set_last_model_version(modelVersion);
    response.set_user_locked(false);
    return response;
}

gpb_client::Tickle tickle()
{
    gpb_client::Tickle message;
    message.set_user_id(77);
    message.set_model_version(3);
    return message;
}

std::vector<qint64> waitsOf(const bvtest::RecordingSleeper& sleeper)
{
    std::vector<qint64> waits;
    for (const auto wait : sleeper.waits())
        waits.push_back(wait.count());
    return waits;
}

// The waits of one upstream with the request preset: 1 s to 10 s, then 10 s.
std::vector<qint64> presetWaits()
{
    std::vector<qint64> waits;
    for (qint64 attempt = 0; attempt < 20; ++attempt)
        waits.push_back(std::min<qint64>(10000, (attempt + 1) * 1000));
    return waits;
}

class ServerConnectionRequestTest : public bvtest::ServerConnectionFixture {
protected:
    // Sets booster n (from 1) to the port the settings name for it and writes the settings.
    void setBooster(int number, qint32 settingsPort)
    {
        prefs->boosters[number - 1].host = QStringLiteral("127.0.0.1");
        prefs->boosters[number - 1].port = settingsPort;
        ASSERT_TRUE(prefs->writeConfig());
    }

    void setBoosterRouting(bool on)
    {
        prefs->boosterRouting = on;
        ASSERT_TRUE(prefs->writeConfig());
    }

    // A port nothing listens on, as the settings name it for a booster.
    static qint32 closedBoosterPort() { return qint32(bvtest::freeLoopbackPort()) - 1; }
};

TEST_F(ServerConnectionRequestTest, TickleGoesToTheBusFirst)
{
    FakeBusController bus;
    bus.queueReply(FakeManagementServer::framed(tickleResponse(12)));
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, &bus);

    gpb_client::TickleResponse reply;
    ASSERT_TRUE(connection.sendRequestWithGpb(BV::BR_SERVER_SEND_TICKLE, tickle(), reply, "test"));
    EXPECT_EQ(reply.last_model_version(), 12);
    const std::vector<FakeBusController::Request> sent = bus.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subject, msg::kTopicServerClientRequest);
    EXPECT_EQ(sent[0].timeout, 3000ms);
    BoosterRequest expected = record(BV::BR_SERVER_SEND_TICKLE);
    expected.platform = sent[0].data.at(12);
    expected.word6 = quint32(tickle().ByteSizeLong());
    EXPECT_EQ(sent[0].data, FakeManagementServer::recordBytes(expected) + QByteArray::fromStdString(tickle().SerializeAsString()));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ServerConnectionRequestTest, BusTimeOutUsesTheSocketInTheSameAttempt)
{
    FakeBusController bus;
    bus.queueFailure("Timeout");
    server.script(BV::BR_SERVER_SEND_TICKLE, { FakeManagementServer::Answer::send(FakeManagementServer::framed(tickleResponse(5))) });
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, &bus);
    QSignalSpy contacted(&connection, &ServerConnection::serverContacted);

    gpb_client::TickleResponse reply;
    ASSERT_TRUE(connection.sendRequestWithGpb(BV::BR_SERVER_SEND_TICKLE, tickle(), reply, "test"));
    EXPECT_EQ(reply.last_model_version(), 5);
    EXPECT_EQ(contacted.count(), 1);
    EXPECT_EQ(bus.requestCount(), 1);
    const std::vector<FakeManagementServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].record.requestType, BV::BR_SERVER_SEND_TICKLE);
    EXPECT_EQ(requests[0].body, QByteArray::fromStdString(tickle().SerializeAsString()));
    EXPECT_EQ(requests[0].clientCertificate, bvtest::certificateOf(certificates.client()));
    EXPECT_TRUE(sleeper.waits().empty());
    EXPECT_TRUE(log.has("INFO", "ServerConnection::sendRequest failing to send request of type BVtk: Timeout.. "
                                "Continuing with direct connections."));
    EXPECT_TRUE(log.has("INFO", "[sendRequest] Sent request BVtk over direct connection worked."));
    EXPECT_TRUE(log.has("TRACE", "[sendRequest] Send request BVtk. nBytesWritten = 32"));
    EXPECT_TRUE(log.text().contains("|TRACE|CLIENT|[sendRequest] Send request [type=BR_SERVER_SEND_TICKLE"));
    EXPECT_TRUE(log.text().contains("(requester=test)."));
}

TEST_F(ServerConnectionRequestTest, PropertiesRequestNeverGoesToTheBus)
{
    FakeBusController bus;
    BoosterReply answer(BoosterReply::REPLY_V2);
    answer.requestType = BV::BR_REQUEST_GET_FS_PROPERTIES_LIST;
    server.script(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, { FakeManagementServer::Answer::send(FakeManagementServer::reply(answer)) });
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, &bus);

    BoosterRequest request = record(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, BV::kRequestKindProperties);
    request.word4 = 5;
    const ServerConnection::Device device = connection.sendRequest(request, "test", "12345");
    ASSERT_TRUE(device);
    BoosterReply reply(BoosterReply::REPLY_V2);
    EXPECT_TRUE(connection.readResponse(device, reply));
    EXPECT_EQ(reply.requestType, BV::BR_REQUEST_GET_FS_PROPERTIES_LIST);
    EXPECT_EQ(bus.requestCount(), 0);
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests()[0].body, "12345");
    EXPECT_FALSE(log.text().contains("over direct connection worked"));
}

TEST_F(ServerConnectionRequestTest, WithoutCertificateNothingIsSent)
{
    QFile::remove(identity->certificatePath());
    FakeBusController bus;
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, &bus);

    EXPECT_FALSE(connection.sendRequest(record(BV::BR_SERVER_SEND_TICKLE), "test", "body"));
    EXPECT_EQ(bus.requestCount(), 0);
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_FALSE(connection.busy());
    EXPECT_TRUE(log.text().contains("[sendRequest] Could not send request [type=BR_SERVER_SEND_TICKLE"));
    EXPECT_TRUE(log.text().contains("no certificate yet, server will reject connection."));
}

TEST_F(ServerConnectionRequestTest, RequestWhileOneIsInFlightIsRefused)
{
    FakeBusController bus;
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, &bus);
    bool innerEmpty = false;
    bool busyInside = false;
    bus.setHandler([&](const FakeBusController::Request&) {
        innerEmpty = !connection.sendRequest(record(BV::BR_SERVER_LOGON_2), "inner", "x");
        busyInside = connection.busy();
        return FakeBusController::Answer { FakeManagementServer::framed(tickleResponse(1)), std::nullopt };
    });

    gpb_client::TickleResponse reply;
    EXPECT_TRUE(connection.sendRequestWithGpb(BV::BR_SERVER_SEND_TICKLE, tickle(), reply, "outer"));
    EXPECT_TRUE(innerEmpty);
    EXPECT_TRUE(busyInside);
    EXPECT_FALSE(connection.busy());
    EXPECT_EQ(bus.requestCount(), 1);
    EXPECT_TRUE(log.text().contains("|INFO|CLIENT|[sendRequest] Could not send request [type=BR_SERVER_LOGON_2"));
    EXPECT_TRUE(log.text().contains("already busy sending a request."));
}

TEST_F(ServerConnectionRequestTest, UnreachableUpstreamsAreWalkedThenTheListIsReset)
{
    server.stop();
    setBooster(1, closedBoosterPort());
    setBooster(2, closedBoosterPort());
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    const QString first = connection.connector().currentUpstream();
    const QString second = QStringLiteral("127.0.0.1:%1").arg(prefs->boosters[1].port + 1);
    const QString serverUpstream = QStringLiteral("127.0.0.1:%1").arg(prefs->primaryPort + 2);
    QSignalSpy lost(&connection, &ServerConnection::connectionLost);

    BoosterRequest request = record(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, BV::kRequestKindProperties);
    EXPECT_FALSE(connection.sendRequest(request, "test"));

    std::vector<qint64> expected;
    for (int upstream = 0; upstream < 3; ++upstream) {
        const std::vector<qint64> one = presetWaits();
        expected.insert(expected.end(), one.begin(), one.end());
    }
    EXPECT_EQ(waitsOf(sleeper), expected);
    EXPECT_EQ(lost.count(), 60);
    const QStringList infos = log.messagesOf(QStringLiteral("INFO"));
    QStringList upstreams;
    for (const QString& line : infos) {
        if (line.startsWith("[sendRequest] Operation failed (reason = could not connect) - sleep "))
            upstreams.append(line.section(QStringLiteral(" - "), -1));
    }
    ASSERT_EQ(upstreams.size(), 60);
    EXPECT_EQ(upstreams.count(first), 20);
    EXPECT_EQ(upstreams.mid(20, 20), QStringList(20, second));
    EXPECT_EQ(upstreams.mid(40), QStringList(20, serverUpstream));
    EXPECT_TRUE(infos.contains("[sendRequest] Operation failed (reason = could not connect) - sleep 1000ms and retry "
                               "(1/20) - " + first));
    EXPECT_TRUE(infos.contains("[sendRequest] slept 10000ms - retrying."));
    EXPECT_EQ(infos.count("[sendRequest] reached max retry count - try next booster if possible"), 3);
    EXPECT_EQ(connection.connector().currentUpstream(), first);
    EXPECT_FALSE(connection.connector().inLoop());
}

TEST_F(ServerConnectionRequestTest, RefusedConnectionIsRetriedOnTheSameUpstream)
{
    server.setRefusing(true);
    server.script(BV::BR_SERVER_SEND_TICKLE, { FakeManagementServer::Answer::send(FakeManagementServer::framed(tickleResponse(9))) });
    int waits = 0;
    bvtest::ActingSleeper acting([&] {
        if (++waits == 2)
            server.setRefusing(false);
    });
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    QSignalSpy lost(&connection, &ServerConnection::connectionLost);

    gpb_client::TickleResponse reply;
    ASSERT_TRUE(connection.sendRequestWithGpb(BV::BR_SERVER_SEND_TICKLE, tickle(), reply, "test"));
    EXPECT_EQ(reply.last_model_version(), 9);
    EXPECT_EQ(waitsOf(acting), std::vector<qint64>({ 1000, 2000 }));
    EXPECT_EQ(lost.count(), 2);
    EXPECT_EQ(server.connectionCount(), 3);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(ServerConnectionRequestTest, ShortServerReplyKeepsTheStatusForLater)
{
    serverReply answer(record(BV::BR_SERVER_SEND_FS_STATUS));
    const QByteArray whole = FakeManagementServer::serverReplyBytes(answer);
    FakeManagementServer::Answer cut = FakeManagementServer::Answer::send(whole.left(30));
    cut.closeAfter = true;
    server.script(BV::BR_SERVER_SEND_FS_STATUS, { cut, FakeManagementServer::Answer::send(whole) });
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);

    EXPECT_FALSE(connection.sendFilesetStatusImpl(FilesetStatusValue(1), 42, 2, 100, 0, false));
    EXPECT_TRUE(log.has("INFO", "[readResponse] reading response. nBytesRead (30) incorrect (56 expected)."));
    connection.sendFailedStatusUpdates();
    EXPECT_EQ(server.requestCount(BV::BR_SERVER_SEND_FS_STATUS), 2);
    // Sent now: the same status is not sent a third time.
    EXPECT_TRUE(connection.sendFilesetStatusImpl(FilesetStatusValue(1), 42, 2, 100, 0, false));
    EXPECT_EQ(server.requestCount(BV::BR_SERVER_SEND_FS_STATUS), 2);
}

TEST_F(ServerConnectionRequestTest, ShutdownStopsWithoutAWait)
{
    server.stop();
    setBooster(1, closedBoosterPort());
    setBoosterRouting(true);
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    setShutdownRequested();

    EXPECT_FALSE(connection.sendRequest(record(BV::BR_SERVER_SEND_TICKLE), "test", "x"));
    EXPECT_TRUE(waitsOf(sleeper).empty());
    EXPECT_EQ(log.messagesOf(QStringLiteral("INFO")).filter("Operation failed").size(), 1);
}

TEST_F(ServerConnectionRequestTest, NestedRequestMakesOneAttempt)
{
    server.stop();
    setBooster(1, closedBoosterPort());
    setBoosterRouting(true);
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    const QString upstream = connection.connector().currentUpstream();

    connection.connector().initLoop();
    EXPECT_FALSE(connection.sendRequest(record(BV::BR_SERVER_SEND_TICKLE), "test", "x"));
    EXPECT_TRUE(sleeper.waits().empty());
    EXPECT_EQ(connection.connector().currentUpstream(), upstream);
    EXPECT_TRUE(connection.connector().inLoop());
    connection.connector().exitLoop();
    EXPECT_TRUE(log.has("INFO", "[sendRequest] Operation failed (reason = could not connect) - " + upstream));
}

TEST_F(ServerConnectionRequestTest, NestedRequestWhoseBodyCannotBeWrittenReturnsNothing)
{
    BV::SslSocketTimings timings;
    timings.readTimeoutMs = 1000;
    BV::SslSocket::setTimingsForTest(timings);
    FakeManagementServer booster(certificates, FakeManagementServer::Role::Booster);
    ASSERT_TRUE(booster.start());
    booster.script(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, { FakeManagementServer::Answer::withFault(FakeManagementServer::Fault::StopReading) });
    setBooster(1, booster.settingsPort());
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);

    connection.connector().initLoop();
    const QByteArray body(64 * 1024 * 1024, 'b');
    BoosterRequest request = record(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, BV::kRequestKindProperties);
    request.word4 = quint32(body.size());
    EXPECT_FALSE(connection.sendRequest(request, "test", body));
    connection.connector().exitLoop();
    EXPECT_EQ(booster.requestCount(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST), 1);
    EXPECT_TRUE(sleeper.waits().empty());
    EXPECT_TRUE(log.text().contains("[sendRequest] Operation failed (reason = could not write complete request payload)"));
}

TEST_F(ServerConnectionRequestTest, StatusUploadGoesThroughTheRequestPath)
{
    serverReply answer(record(BV::BR_SERVER_SEND_FS_STATUS));
    answer.hton();
    answer.ntoh();
    server.script(BV::BR_SERVER_SEND_FS_STATUS, { FakeManagementServer::Answer::send(FakeManagementServer::serverReplyBytes(answer)) });
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    connection.setUserId(ucgid_t((quint64(3) << 32) | 9));

    EXPECT_TRUE(connection.sendFilesetStatusImpl(FilesetStatusValue(1), 42, 2, 100, 0, false));
    const std::vector<FakeManagementServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const BoosterRequest& sent = requests[0].record;
    EXPECT_EQ(sent.versionUserId, 9u);
    EXPECT_EQ(sent.word7, 3u);
    EXPECT_EQ(sent.word4, quint32(requests[0].body.size()));
    EXPECT_EQ(sent.word6, quint32(requests[0].body.size()));
    gpb_client::FilesetStatus status;
    ASSERT_TRUE(status.ParseFromArray(requests[0].body.constData(), int(requests[0].body.size())));
    EXPECT_EQ(status.fs_revision_id(), 42u);
}

TEST_F(ServerConnectionRequestTest, ReadersReportWholeAndShortAnswers)
{
    ServerConnection connection(nullptr);
    QSignalSpy contacted(&connection, &ServerConnection::serverContacted);
    const auto bufferOf = [](const QByteArray& bytes) {
        auto* buffer = new QBuffer;
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        return ServerConnection::Device(buffer);
    };

    gpb_client::TickleResponse reply;
    EXPECT_TRUE(connection.readResponse(bufferOf(FakeManagementServer::framed(tickleResponse(8))), reply));
    EXPECT_EQ(reply.last_model_version(), 8);
    EXPECT_EQ(contacted.count(), 1);

    serverReply record;
    EXPECT_FALSE(connection.readResponse(bufferOf(QByteArray(10, 'x')), record));
    EXPECT_TRUE(log.has("INFO", "[readResponse] reading response. nBytesRead (10) incorrect (56 expected)."));
    char buffer[20];
    int length = 20;
    EXPECT_FALSE(connection.readResponse(bufferOf(QByteArray(7, 'y')), buffer, length));
    EXPECT_EQ(length, 7);
    QByteArray data;
    EXPECT_FALSE(connection.readResponse(bufferOf("abc"), data, 5));
    EXPECT_EQ(data, "abc");
    EXPECT_EQ(contacted.count(), 1);

    EXPECT_FALSE(connection.readResponse(bufferOf(QByteArray("\0\0\0\5ab", 6)), reply));
    EXPECT_TRUE(log.has("FATAL", "[readResponse] Couldn't read gpb response from server, status = 0"));
    BoosterReply boosterReply(BoosterReply::REPLY_V2);
    EXPECT_FALSE(connection.readResponse(bufferOf(QByteArray(20, 'z')), boosterReply));
    EXPECT_TRUE(log.has("FATAL", "[readResponse] Failed to read BoosterReply. Received size doesn't match expected size."));
}

class TickleMock : public BV::ServerRequestAbstractMock {
public:
    bool matches(const RequestPair& request) const override
    {
        return request.first.requestType == BV::BR_SERVER_SEND_TICKLE;
    }
    QByteArray answer(const RequestPair&) override { return FakeManagementServer::framed(tickleResponse(21)); }
};

TEST_F(ServerConnectionRequestTest, QAMocksAnswerInsteadOfTheNetwork)
{
    FakeBusController bus;
    TickleMock mock;
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, &bus);
    ASSERT_TRUE(ServerConnection::qaMode());

    gpb_client::TickleResponse reply;
    ASSERT_TRUE(connection.sendRequestWithGpb(BV::BR_SERVER_SEND_TICKLE, tickle(), reply, "test"));
    EXPECT_EQ(reply.last_model_version(), 21);
    EXPECT_EQ(mock.answeredCount(), 1u);

    const unsigned int unknown = ServerConnection::qaUnknownMocks();
    EXPECT_FALSE(connection.sendRequest(record(BV::BR_SERVER_LOGON_2), "test", "x"));
    EXPECT_EQ(ServerConnection::qaUnknownMocks(), unknown + 1);
    EXPECT_EQ(bus.requestCount(), 0);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(ServerConnectionRequestTest, InitServerWithoutBlockerScriptAndClientLock)
{
    BV::StatusServer* status = BV::BVSingleton<BV::StatusServer>::instance();
    ServerConnection connection(nullptr);
    connection.setBlocked(true);
    connection.setUserId(ucgid_t(5));
    connection.initServer(false, 17, nullptr);
    EXPECT_FALSE(connection.blocked());
    EXPECT_EQ(connection.userId(), ucgid_t(0));
    EXPECT_EQ(connection.lastModelVersion(), 17);
    EXPECT_TRUE(connection.filterMatchesChanged());
    EXPECT_TRUE(status->clientLock.load());

    QSignalSpy locked(&connection, &ServerConnection::lockStatusChanged);
    connection.setLastAllowed(true);
    EXPECT_FALSE(status->clientLock.load());
    connection.setLastAllowed(true);
    connection.setLastAllowed(false);
    EXPECT_TRUE(status->clientLock.load());
    ASSERT_EQ(locked.count(), 2);
    EXPECT_EQ(locked[0][0].toBool(), false);
    EXPECT_EQ(locked[1][0].toBool(), true);
}

} // namespace

namespace {

TEST_F(ServerConnectionRequestTest, UnitTestFlagMakesRetryWaitsAnswerFalse)
{
    setUnitTesting();
    ServerConnection connection(nullptr);
    QSignalSpy lost(&connection, &ServerConnection::connectionLost);
    EXPECT_FALSE(connection.wait_for_retry(0, ServerConnection::kRequestRetry, "op", "reason", true));
    EXPECT_TRUE(sleeper.waits().empty());
    EXPECT_EQ(lost.count(), 0);
    EXPECT_TRUE(log.has("INFO", "[op] reached max retry count - try next booster if possible"));
}

TEST_F(ServerConnectionRequestTest, BusyPresetWaitsGrowByHalfSecondsToTwentySeconds)
{
    ServerConnection connection(nullptr);
    for (unsigned int attempt = 0; attempt < 61; ++attempt)
        connection.wait_for_retry(attempt, ServerConnection::kBusyRetry, "op", "busy", true);
    const std::vector<qint64> waits = waitsOf(sleeper);
    ASSERT_EQ(waits.size(), 60u);
    EXPECT_EQ(waits.front(), 500);
    EXPECT_EQ(waits[38], 19500);
    EXPECT_EQ(waits[39], 20000);
    EXPECT_EQ(waits.back(), 20000);
    EXPECT_TRUE(log.has("INFO", "[op] Operation failed (reason = busy) - sleep 500ms and retry (1/60) - 127.0.0.1:"
                                    + QString::number(server.port())));
}

TEST_F(ServerConnectionRequestTest, SettingsChangesReachRoutingAndConnector)
{
    const qint32 booster = closedBoosterPort();
    ServerConnection connection(nullptr);
    QSignalSpy upstream(&connection, &ServerConnection::currentUpstreamChanged);
    EXPECT_FALSE(connection.requestRouting().isBoosterRoutingActive());

    prefs->boosterRouting = true;
    prefs->boosters[0].host = QStringLiteral("127.0.0.1");
    prefs->boosters[0].port = booster;
    emit prefs->preferencesChanged(prefs);
    EXPECT_TRUE(connection.requestRouting().isBoosterRoutingActive());
    EXPECT_EQ(connection.connector().currentUpstreamPort(), quint16(booster + 1));
    EXPECT_EQ(upstream.count(), 1);
    EXPECT_TRUE(log.has("DEBUG", "[onPrefsChanged] Preferences have changed"));
}

} // namespace
