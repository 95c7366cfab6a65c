// The administration records on sockets: hand-made frames from a TLS peer of the test's own on
// loopback, and the request side on an in-memory device.

#include "brevane/bv_gpb/BVServerMessages.pb.h"
#include "core/net/AdminSocketRecords.h"
#include "core/net/SslSocket.h"
#include "core/transport/GPBUtilities.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TlsTestPeer.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

using bvtest::TlsTestPeer;

QByteArray frame(const QByteArray& body, quint32 announced)
{
    QByteArray header(4, '\0');
    qToBigEndian<quint32>(announced, header.data());
    return header + body;
}

QByteArray frame(const QByteArray& body)
{
    return frame(body, quint32(body.size()));
}

// A body that is a request (type in field 2) and an answer (type in field 1, the request's
// field 2 as dataSize) at once, padded with an unknown field to the size.
QByteArray bothRecords(int size)
{
    QByteArray body;
    body.append(char(0x08)).append(char(2));  // field 1, varint 2
    body.append(char(0x10)).append(char(2));  // field 2, varint 2
    const int padding = size - body.size() - 3; // field 15, two length bytes
    body.append(char(0x7a)).append(char(0x80 | (padding & 0x7f))).append(char(padding >> 7));
    body.append(QByteArray(padding, 'x'));
    return body;
}

class AdminSocketRecordsTest : public testing::Test {
protected:
    std::shared_ptr<BV::SslSocket> connectTo(const TlsTestPeer& peer)
    {
        auto socket = std::make_shared<BV::SslSocket>(BV::SslSocketMode::Normal, false, true);
        socket->setSslConfiguration(peer.clientConfiguration());
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), peer.port());
        EXPECT_TRUE(socket->waitForEncrypted(bvtest::kGenerousWaitMs)) << socket->errorString().toStdString();
        return socket;
    }

    bvtest::TestCertificates certificates { bvtest::testPath(QStringLiteral("certs")) };
};

TEST_F(AdminSocketRecordsTest, RequestsAreCappedAt1000BytesAnswersAreNot)
{
    ASSERT_EQ(bothRecords(1001).size(), 1001);
    const struct {
        int size;
        bool requestRead;
    } cases[] = { { 1000, true }, { 1001, false }, { 5000, false } };
    for (const auto& entry : cases) {
        QBuffer device;
        device.setData(frame(bothRecords(entry.size)));
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        gpb_server::AdminRequest request;
        EXPECT_EQ(readFromSocket(request, &device), entry.requestRead) << entry.size;
        if (entry.requestRead) {
            EXPECT_EQ(request.requesttype(), gpb_server::AdminRequestType(2));
        }

        TlsTestPeer peer(certificates, { .send = frame(bothRecords(entry.size)) });
        ASSERT_TRUE(peer.start());
        gpb_server::AdminAnswer answer;
        EXPECT_TRUE(readFromSocket(answer, connectTo(peer))) << entry.size;
        EXPECT_EQ(answer.datasize(), 2);
    }
    gpb_server::AdminRequest request;
    gpb_server::AdminAnswer answer;
    EXPECT_FALSE(readFromSocket(request, nullptr));
    EXPECT_FALSE(readFromSocket(answer, std::shared_ptr<BV::SslSocket>()));
}

TEST_F(AdminSocketRecordsTest, AnOversizedOrCutAnswerFailsAndAGoodOneAfterItIsRead)
{
    BV::SslSocketTimings timings = BV::SslSocket::timings();
    timings.readTimeoutMs = 2000;
    BV::SslSocket::setTimingsForTest(timings);
    bvtest::LogCapture log;

    gpb_server::AdminAnswer good;
    good.set_requesttype(gpb_server::AdminRequestType(2));
    good.set_result(-4);
    const QByteArray goodFrame = frame(QByteArray::fromStdString(good.SerializePartialAsString()));

    // Announces 64 MiB + 1 and sends a little of it: refused at once, nothing read past the length.
    const quint32 announced = (64u << 20) + 1;
    {
        TlsTestPeer peer(certificates, { .send = frame(QByteArray(100, 'x'), announced) });
        ASSERT_TRUE(peer.start());
        const auto socket = connectTo(peer);
        gpb_server::AdminAnswer answer;
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_FALSE(readFromSocket(answer, socket));
        EXPECT_LT(elapsed.elapsed(), 1500) << "waited for the body";
        EXPECT_LE(socket->bytesAvailable(), 104);
        EXPECT_TRUE(log.has("FATAL", QStringLiteral("[readFromSocket] Refusing an answer of 67108865 bytes: more than the "
                                                    "67108864 bytes allowed")))
            << log.text().toStdString();
    }
    // Exactly at the cap the length is taken (the body then never comes in time).
    {
        bvtest::LogCapture atTheCap;
        TlsTestPeer peer(certificates, { .send = frame(QByteArray(10, 'x'), 64u << 20) });
        ASSERT_TRUE(peer.start());
        gpb_server::AdminAnswer answer;
        EXPECT_FALSE(readFromSocket(answer, connectTo(peer)));
        EXPECT_FALSE(atTheCap.text().contains("Refusing")) << atTheCap.text().toStdString();
    }
    // Cut short by the peer, then a good frame on the next connection.
    {
        TlsTestPeer peer(certificates, { .send = frame(QByteArray(10, 'x'), 40), .closeAfterSending = true });
        ASSERT_TRUE(peer.start());
        gpb_server::AdminAnswer answer;
        EXPECT_FALSE(readFromSocket(answer, connectTo(peer)));
        peer.setScript({ .send = goodFrame + goodFrame });
        const auto socket = connectTo(peer);
        EXPECT_TRUE(readFromSocket(answer, socket));
        EXPECT_EQ(answer.result(), -4);
        gpb_server::AdminAnswer second;
        EXPECT_TRUE(readFromSocket(second, socket));
        EXPECT_EQ(second.requesttype(), gpb_server::AdminRequestType(2));
    }
}

TEST_F(AdminSocketRecordsTest, WritesFramesToTheSocketAndTheDevice)
{
    TlsTestPeer peer(certificates);
    ASSERT_TRUE(peer.start());
    const auto socket = connectTo(peer);
    gpb_server::AdminRequest request;
    request.set_adminkeyvalue("key");
    request.set_requesttype(gpb_server::AdminRequestType(2));
    ASSERT_TRUE(writeToSocket(request, socket));
    const QByteArray expected = frame(QByteArray::fromStdString(request.SerializeAsString()));
    EXPECT_TRUE(bvtest::runEventLoopUntil([&]() { return peer.received() == expected; }));
    EXPECT_FALSE(writeToSocket(request, std::shared_ptr<BV::SslSocket>()));
    // Without its required type the record is not written.
    gpb_server::AdminRequest partial;
    EXPECT_FALSE(writeToSocket(partial, socket));

    gpb_server::AdminAnswer answer;
    answer.set_requesttype(gpb_server::AdminRequestType(2));
    answer.set_datasize(12);
    QBuffer device;
    ASSERT_TRUE(device.open(QIODevice::ReadWrite));
    ASSERT_TRUE(writeToSocket(answer, &device));
    EXPECT_EQ(device.data(), frame(QByteArray::fromStdString(answer.SerializeAsString())));
    EXPECT_FALSE(writeToSocket(answer, static_cast<QIODevice*>(nullptr)));
}

} // namespace
