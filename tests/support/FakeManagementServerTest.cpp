#include "tests/support/FakeManagementServer.h"

#include "core/bus/Subjects.h"
#include "core/transport/RequestCodes.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <memory>

using bvtest::FakeManagementServer;

namespace {

class FakeManagementServerTest : public ::testing::Test {
protected:
    // A client socket with the client certificate (or none), connected and encrypted.
    std::unique_ptr<QSslSocket> connectTo(const FakeManagementServer& server, bool withCertificate = true)
    {
        auto socket = std::make_unique<QSslSocket>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        const bool booster = server.role() == FakeManagementServer::Role::Booster;
        configuration.setCaCertificates(
            { bvtest::certificateOf((booster ? certificates.clientCa() : certificates.rootCa())->files) });
        // Booster certificates name the serving nodes, not the address.
        if (booster)
            socket->setPeerVerifyName(msg::kBoosterOrServerHostname);
        if (withCertificate) {
            configuration.setLocalCertificate(bvtest::certificateOf(certificates.client()));
            configuration.setPrivateKey(bvtest::privateKeyOf(certificates.client()));
        }
        socket->setSslConfiguration(configuration);
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
        socket->waitForEncrypted(10000);
        return socket;
    }

    static QByteArray readAtLeast(QSslSocket& socket, qsizetype size)
    {
        QByteArray bytes;
        while (bytes.size() < size && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(10000)))
            bytes += socket.readAll();
        return bytes;
    }

    static BoosterRequest tickleRecord(quint32 bodyLength)
    {
        BoosterRequest request;
        request.requestType = BV::BR_SERVER_SEND_TICKLE;
        request.word6 = bodyLength;
        return request;
    }

    bvtest::TestCertificates certificates { bvtest::testPath(QStringLiteral("certs")) };
};

TEST_F(FakeManagementServerTest, AnswersInScriptedOrderAndRecordsEachRequest)
{
    FakeManagementServer server(certificates);
    ASSERT_TRUE(server.start());
    EXPECT_EQ(server.settingsPort(), server.port() - 2);
    server.script(BV::BR_SERVER_SEND_TICKLE,
                  { FakeManagementServer::Answer::send("first"), FakeManagementServer::Answer::send("again", 300) });

    const auto socket = connectTo(server);
    ASSERT_TRUE(socket->isEncrypted());
    socket->write(FakeManagementServer::recordBytes(tickleRecord(3)) + "abc");
    EXPECT_EQ(readAtLeast(*socket, 5), "first");
    QElapsedTimer timer;
    timer.start();
    socket->write(FakeManagementServer::recordBytes(tickleRecord(0)));
    EXPECT_EQ(readAtLeast(*socket, 5), "again");
    EXPECT_GE(timer.elapsed(), 250);
    socket->write(FakeManagementServer::recordBytes(tickleRecord(0)));
    EXPECT_EQ(readAtLeast(*socket, 5), "again");

    const std::vector<FakeManagementServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].body, "abc");
    EXPECT_EQ(requests[0].record.word6, 3u);
    EXPECT_EQ(requests[0].clientCertificate, bvtest::certificateOf(certificates.client()));
    EXPECT_EQ(requests[2].connection, 1);
}

TEST_F(FakeManagementServerTest, HandlerFaultsAndTheClientCertificate)
{
    FakeManagementServer booster(certificates, FakeManagementServer::Role::Booster);
    ASSERT_TRUE(booster.start());
    EXPECT_EQ(booster.settingsPort(), booster.port() - 1);
    booster.setHandler([](const FakeManagementServer::Request& request) {
        return FakeManagementServer::Answer::send(QByteArray::number(request.record.word6));
    });
    booster.script(BV::BR_REQUEST_DOWNLOAD_FILE_2,
                   { FakeManagementServer::Answer::withFault(FakeManagementServer::Fault::CloseAfterRecord) });

    const auto socket = connectTo(booster);
    ASSERT_TRUE(socket->isEncrypted()) << socket->errorString().toStdString();
    socket->write(FakeManagementServer::recordBytes(tickleRecord(0)));
    EXPECT_EQ(readAtLeast(*socket, 1), "0");

    BoosterRequest download;
    download.requestType = BV::BR_REQUEST_DOWNLOAD_FILE_2;
    socket->write(FakeManagementServer::recordBytes(download));
    EXPECT_TRUE(socket->state() == QAbstractSocket::UnconnectedState || socket->waitForDisconnected(10000));
    EXPECT_EQ(booster.requestCount(BV::BR_REQUEST_DOWNLOAD_FILE_2), 1);

    const auto anonymous = connectTo(booster, false);
    anonymous->write(FakeManagementServer::recordBytes(tickleRecord(0)));
    anonymous->waitForDisconnected(10000);
    EXPECT_EQ(booster.requestCount(), 2);
}

} // namespace

namespace {

// A request that came on the bus: the record and its body in one piece, bounded like the socket's.
TEST_F(FakeManagementServerTest, RequestsWithoutAConnectionAreReadWithinTheirBounds)
{
    FakeManagementServer server(certificates);
    server.script(BV::BR_SERVER_SEND_TICKLE, { FakeManagementServer::Answer::send("tickled") });
    const QByteArray whole = FakeManagementServer::recordBytes(tickleRecord(4)) + "body";

    struct Case {
        const char* name;
        QByteArray request;
        std::optional<QByteArray> answer;
    };
    const std::vector<Case> cases = {
        { "whole", whole, QByteArray("tickled") },
        { "a cut record", whole.left(20), std::nullopt },
        { "a cut body", whole.left(whole.size() - 1), std::nullopt },
        { "a body past the cap", FakeManagementServer::recordBytes(tickleRecord(quint32(65) << 20)) + "x", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(server.answerWithoutConnection(c.request), c.answer) << c.name;
    const std::vector<FakeManagementServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << "only the whole one is answered and recorded";
    EXPECT_EQ(requests.front().connection, 0);
    EXPECT_EQ(requests.front().body, "body");
}

} // namespace
