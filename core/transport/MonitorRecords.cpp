#include "core/transport/MonitorRecords.h"

#include "core/transport/StreamByteOrder.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QIODevice>

namespace {

constexpr int kWaitStepMs = 1000;
constexpr int kWaitLimitMs = 30000;

bool mayStillArrive(const QIODevice* device)
{
    if (!device->isOpen())
        return false;
    if (auto socket = qobject_cast<const QAbstractSocket*>(device))
        return socket->state() == QAbstractSocket::ConnectedState;
    return true;
}

void waitForRecord(QDataStream& stream, qint64 size)
{
    QIODevice* device = stream.device();
    if (!device)
        return;
    const bool isSocket = qobject_cast<QAbstractSocket*>(device) != nullptr;
    QDeadlineTimer deadline(kWaitLimitMs);
    while (device->bytesAvailable() < size && mayStillArrive(device) && !deadline.hasExpired()) {
        const int step = static_cast<int>(qMin<qint64>(kWaitStepMs, deadline.remainingTime()));
        if (!device->waitForReadyRead(step) && !isSocket)
            return;
    }
}

template <std::size_t N>
void readWords(QDataStream& stream, std::array<quint32, N>& words)
{
    for (quint32& word : words)
        stream >> word;
}

template <std::size_t N>
void writeWords(QDataStream& stream, const std::array<quint32, N>& words)
{
    for (quint32 word : words)
        stream << word;
}

void readPadding(QDataStream& stream)
{
    quint8 padding = 0;
    stream >> padding >> padding >> padding;
}

void writePadding(QDataStream& stream)
{
    stream << quint8(0) << quint8(0) << quint8(0);
}

} // namespace

QDataStream& operator>>(QDataStream& stream, MonitorRequest& request)
{
    waitForRecord(stream, MonitorRequest::kSize);
    BV::BigEndianScope order(stream);
    request = MonitorRequest();
    stream >> request.magic >> request.code >> request.word8 >> request.byte12;
    readPadding(stream);
    stream >> request.payloadLength >> request.parameter >> request.echoWord >> request.format;
    readWords(stream, request.reserved);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, MonitorReply& reply)
{
    waitForRecord(stream, MonitorReply::kSize);
    BV::BigEndianScope order(stream);
    reply = MonitorReply();
    stream >> reply.magic >> reply.code >> reply.word8 >> reply.word12 >> reply.platform;
    readPadding(stream);
    stream >> reply.payloadLength >> reply.word24 >> reply.echoWord >> reply.format;
    readWords(stream, reply.reserved);
    return stream;
}

QDataStream& operator<<(QDataStream& stream, const MonitorRequest& request)
{
    BV::BigEndianScope order(stream);
    stream << request.magic << request.code << request.word8 << request.byte12;
    writePadding(stream);
    stream << request.payloadLength << request.parameter << request.echoWord << request.format;
    writeWords(stream, request.reserved);
    return stream;
}

QDataStream& operator<<(QDataStream& stream, const MonitorReply& reply)
{
    BV::BigEndianScope order(stream);
    stream << reply.magic << reply.code << reply.word8 << reply.word12 << reply.platform;
    writePadding(stream);
    stream << reply.payloadLength << reply.word24 << reply.echoWord << reply.format;
    writeWords(stream, reply.reserved);
    return stream;
}
