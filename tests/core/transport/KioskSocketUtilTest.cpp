// Envelopes on a real loopback connection: what the reader hands on of the bytes that arrived,
// and what the senders write.

#include "core/transport/KioskSocketUtil.h"

#include "core/transport/GPBUtilities.h"
#include "core/transport/KioskFrameLimit.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"

#include <QBuffer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>

namespace {

using BV::KioskSocketUtil::ReadResult;

QByteArray kioskFrame(const QByteArray& body)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(body.size()), bytes.data());
    return bytes + body;
}

QByteArray envelopeFrame(gpb_kiosk::MsgType type)
{
    gpb_kiosk::MsgWrapper envelope;
    envelope.set_msgtype(type);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    BV::GPBUtilities::writeJsonMessageNoWait(envelope, &buffer);
    return bytes;
}

// Both ends of one connection on 127.0.0.1.
struct Connection {
    QTcpServer server;
    QTcpSocket client;
    std::unique_ptr<QTcpSocket> accepted;

    bool open()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!client.waitForConnected(5000) || !server.waitForNewConnection(5000))
            return false;
        accepted.reset(server.nextPendingConnection());
        return accepted != nullptr;
    }

    // Writes on the server's end and waits until the client has buffered all of it.
    bool deliver(const QByteArray& bytes)
    {
        const qint64 before = client.bytesAvailable();
        accepted->write(bytes);
        accepted->flush();
        return bvtest::runEventLoopUntil([&]() { return client.bytesAvailable() >= before + bytes.size(); });
    }
};

TEST(KioskSocketUtil, TheReaderHandsOnCompleteEnvelopesAndSkipsBadOnes)
{
    bvtest::LogCapture log;
    Connection connection;
    ASSERT_TRUE(connection.open());
    const QByteArray state = envelopeFrame(gpb_kiosk::controllerState);
    const QByteArray request = envelopeFrame(gpb_kiosk::geoLocationReq);

    // Glued frames, one that is no envelope between them, and half of the next one.
    ASSERT_TRUE(connection.deliver(state + kioskFrame("{not json") + request + state.left(state.size() - 3)));
    QList<gpb_kiosk::MsgType> kinds;
    const auto collect = [&](const gpb_kiosk::MsgWrapper& envelope) { kinds.append(envelope.msgtype()); };
    EXPECT_EQ(BV::KioskSocketUtil::readMessages(connection.client, collect), ReadResult::waiting);
    EXPECT_EQ(kinds, (QList<gpb_kiosk::MsgType> { gpb_kiosk::controllerState, gpb_kiosk::geoLocationReq }));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Error while reading request from kiosk, status = 2")));
    EXPECT_EQ(connection.client.bytesAvailable(), state.size() - 3);

    // The rest of the half frame completes it.
    ASSERT_TRUE(connection.deliver(state.right(3)));
    EXPECT_EQ(BV::KioskSocketUtil::readMessages(connection.client, collect), ReadResult::waiting);
    EXPECT_EQ(kinds.size(), 3);
    EXPECT_EQ(connection.client.bytesAvailable(), 0);
}

TEST(KioskSocketUtil, ALengthAboveTheCapEndsTheConnection)
{
    bvtest::LogCapture log;
    Connection connection;
    ASSERT_TRUE(connection.open());
    QByteArray header(4, '\0');
    qToBigEndian<quint32>(BV::kKioskMaxFrameSize + 1, header.data());
    ASSERT_TRUE(connection.deliver(envelopeFrame(gpb_kiosk::controllerState) + header + QByteArray(16, 'x')));

    int handed = 0;
    EXPECT_EQ(BV::KioskSocketUtil::readMessages(connection.client, [&](const gpb_kiosk::MsgWrapper&) { ++handed; }),
              ReadResult::closed);
    EXPECT_EQ(handed, 1);
    EXPECT_EQ(connection.client.state(), QAbstractSocket::UnconnectedState);
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Kiosk frame of %1 bytes exceeds the limit of %2")
                                     .arg(BV::kKioskMaxFrameSize + 1)
                                     .arg(BV::kKioskMaxFrameSize)));
}

TEST(KioskSocketUtil, TheSendersWrapThePayloadInItsKind)
{
    bvtest::LogCapture log;
    Connection connection;
    ASSERT_TRUE(connection.open());
    gpb_kiosk::Request request;
    request.set_logged_in_user_name("anna");
    gpb_kiosk::GeoLocationResp answer;
    answer.set_error(gpb_kiosk::geoLocationClosedError);
    ASSERT_TRUE(BV::KioskSocketUtil::sendMessage(connection.client, request));
    ASSERT_TRUE(BV::KioskSocketUtil::sendMessage(connection.client, answer));
    connection.client.flush();

    QList<gpb_kiosk::MsgWrapper> read;
    ASSERT_TRUE(bvtest::runEventLoopUntil([&]() {
        BV::KioskSocketUtil::readMessages(*connection.accepted, [&](const gpb_kiosk::MsgWrapper& envelope) { read.append(envelope); });
        return read.size() == 2;
    }));
    EXPECT_EQ(read.at(0).msgtype(), gpb_kiosk::filesetReq);
    EXPECT_EQ(read.at(0).filesetreq().logged_in_user_name(), "anna");
    EXPECT_EQ(read.at(1).msgtype(), gpb_kiosk::geoLocationResp);
    EXPECT_EQ(read.at(1).geolocationresp().error(), gpb_kiosk::geoLocationClosedError);

    // A closed socket takes nothing, and says so.
    connection.client.abort();
    EXPECT_FALSE(BV::KioskSocketUtil::sendMessage(connection.client, answer));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("KioskSocketUtil: Failed to write message: msgType=6")));
}

} // namespace
