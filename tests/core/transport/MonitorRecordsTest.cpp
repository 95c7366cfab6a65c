// Status-monitor request and reply records: their bytes, and how the readers wait.

#include "core/transport/MonitorRecords.h"

#include <QBuffer>
#include <QDataStream>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

template <class Record>
QByteArray bytesOf(const Record& record)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);  // the records are big-endian whatever the stream says
    out << record;
    return bytes;
}

template <class Record>
Record recordOf(const QByteArray& bytes, QDataStream::Status* status = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    Record record;
    in >> record;
    if (status)
        *status = in.status();
    return record;
}

MonitorRequest sampleRequest()
{
    MonitorRequest request;
    request.code = BV::kMonitorExecute;
    request.word8 = 0x01020304;
    request.byte12 = 0x7f;
    request.payloadLength = 0x10;
    request.parameter = BV::kMonitorVerifyParameter;
    request.echoWord = 0xa1b2c3d4;
    request.format = BV::kMonitorFormatJson;
    request.reserved = { 1, 2, 3, 4, 5 };
    return request;
}

} // namespace

TEST(MonitorRecords, RequestRoundTripsIn52Bytes)
{
    const QByteArray bytes = bytesOf(sampleRequest());
    EXPECT_EQ(bytes.toHex(' '),
              "42 72 56 61 42 76 45 58 01 02 03 04 7f 00 00 00 00 00 00 10 56 45 52 49 a1 b2 c3 d4 00 00 00 01 "
              "00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05");
    QDataStream::Status status;
    const MonitorRequest back = recordOf<MonitorRequest>(bytes, &status);
    EXPECT_EQ(status, QDataStream::Ok);
    EXPECT_EQ(bytesOf(back), bytes);
    EXPECT_EQ(back.code, BV::kMonitorExecute);
    EXPECT_EQ(back.echoWord, 0xa1b2c3d4u);
}

TEST(MonitorRecords, ReplyCarriesTheRequestWordsAt28To35)
{
    const MonitorRequest request = recordOf<MonitorRequest>(bytesOf(sampleRequest()));
    MonitorReply reply;
    reply.code = request.code;
    reply.platform = '1';
    reply.payloadLength = 0x200;
    reply.echoWord = request.echoWord;
    reply.format = request.format;

    const QByteArray bytes = bytesOf(reply);
    ASSERT_EQ(bytes.size(), 56);
    EXPECT_EQ(bytes.left(28).toHex(' '),
              "42 72 56 61 42 76 45 58 00 00 00 00 00 00 00 00 31 00 00 00 00 00 02 00 00 00 00 00");
    EXPECT_EQ(bytes.mid(28, 8), bytesOf(sampleRequest()).mid(24, 8));
    EXPECT_EQ(bytes.mid(32, 4).toHex(), "00000001");
    EXPECT_EQ(bytes.mid(36), QByteArray(20, '\0'));

    QDataStream::Status status;
    const MonitorReply back = recordOf<MonitorReply>(bytes, &status);
    EXPECT_EQ(status, QDataStream::Ok);
    EXPECT_EQ(bytesOf(back), bytes);
    EXPECT_EQ(back.platform, '1');
}

TEST(MonitorRecords, ShortBufferIsReadAtOnce)
{
    QElapsedTimer timer;
    timer.start();
    QDataStream::Status status;
    const MonitorRequest request = recordOf<MonitorRequest>(bytesOf(sampleRequest()).left(10), &status);
    EXPECT_LT(timer.elapsed(), 900);
    EXPECT_EQ(status, QDataStream::ReadPastEnd);
    EXPECT_EQ(request.code, BV::kMonitorExecute);
    EXPECT_EQ(request.payloadLength, 0u);
}

TEST(MonitorRecords, SocketReaderStopsWaitingWhenThePeerLeaves)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    ASSERT_TRUE(server.waitForNewConnection(5000));
    QTcpSocket* peer = server.nextPendingConnection();
    peer->write(bytesOf(sampleRequest()).left(30));
    ASSERT_TRUE(peer->waitForBytesWritten(5000));
    peer->disconnectFromHost();

    QElapsedTimer timer;
    timer.start();
    QDataStream in(&client);
    MonitorRequest request;
    in >> request;
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(in.status(), QDataStream::ReadPastEnd);
    EXPECT_EQ(request.parameter, BV::kMonitorVerifyParameter);
    EXPECT_EQ(request.format, 0u);
}
