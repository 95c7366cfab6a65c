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


// Whole-fileset answers larger than the pieces the server writes at a time: the socket and the
// bus get the same bytes, in list order from each entry's offset, and a cut stream ends at the cut.
TEST_F(FakeManagementServerTest, LargeFilesetAnswersArriveWholeOrCutWhereScripted)
{
    FakeManagementServer server(certificates);
    ASSERT_TRUE(server.start());
    const QByteArray first(1500 * 1024, 'a');
    QByteArray second(900 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < second.size(); ++i)
        second[i] = char(i * 7);
    server.serveFork(1, 'D', first);
    server.serveFork(2, 'D', second);
    BV::ServerWorkItemNetwork one;
    one.fileNum = 1;
    one.fork = 'D';
    one.fileSize = first.size();
    BV::ServerWorkItemNetwork two;
    two.fileNum = 2;
    two.fork = 'D';
    two.fileOffset = 100;
    two.fileSize = second.size();
    BoosterRequest record;
    record.requestType = BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES;
    record.word4 = 2;
    const QByteArray request = FakeManagementServer::recordBytes(record) + one.wireBytes() + two.wireBytes();
    const QByteArray data = first + second.mid(100);
    BoosterReply reply(BoosterReply::REPLY_V2);
    reply.requestType = BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES;
    reply.one = 1;
    reply.setDataLength(quint64(data.size()));
    const QByteArray whole = FakeManagementServer::reply(reply, data);

    FakeManagementServer::FilesetAnswer cut;
    cut.fault = FakeManagementServer::FilesetAnswer::Fault::ShortData;
    cut.cutAfter = first.size() + 4096;
    server.scriptFilesetDownloads({ {}, {}, cut });
    EXPECT_EQ(server.answerWithoutConnection(request), whole);

    const auto socket = connectTo(server);
    ASSERT_TRUE(socket->isEncrypted());
    socket->write(request);
    EXPECT_EQ(readAtLeast(*socket, whole.size()), whole);

    const auto cutSocket = connectTo(server);
    cutSocket->write(request);
    const qsizetype cutSize = whole.size() - data.size() + qsizetype(cut.cutAfter);
    EXPECT_EQ(readAtLeast(*cutSocket, whole.size()), whole.left(cutSize));
    EXPECT_TRUE(cutSocket->state() == QAbstractSocket::UnconnectedState || cutSocket->waitForDisconnected(10000));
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
