#include "tests/support/FakeStatusMonitor.h"

#include <QDataStream>
#include <QDeadlineTimer>

namespace bvtest {

QByteArray FakeStatusMonitor::record(const Record& fields, qsizetype payloadSize)
{
    MonitorRequest request;
    request.magic = fields.magic;
    request.code = fields.code;
    request.parameter = fields.parameter;
    request.format = fields.format;
    request.echoWord = fields.echoWord;
    request.payloadLength = static_cast<quint32>(fields.payloadLength >= 0 ? fields.payloadLength : payloadSize);
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << request;
    return bytes;
}

QByteArray FakeStatusMonitor::request(quint32 code, const QByteArray& payload, quint32 parameter, quint32 format,
                                      quint32 echoWord)
{
    return record({ .code = code, .parameter = parameter, .format = format, .echoWord = echoWord }, payload.size())
        + payload;
}

FakeStatusMonitor::FakeStatusMonitor(quint16 port, const QHostAddress& address)
    : m_port(port)
    , m_address(address)
{
}

bool FakeStatusMonitor::open(int timeoutMs)
{
    m_socket.connectToHost(m_address, m_port);
    return m_socket.waitForConnected(timeoutMs);
}

bool FakeStatusMonitor::send(const QByteArray& bytes)
{
    if (m_socket.write(bytes) != bytes.size())
        return false;
    while (m_socket.bytesToWrite() > 0) {
        if (!m_socket.waitForBytesWritten(10000))
            return false;
    }
    return true;
}

bool FakeStatusMonitor::waitFor(qint64 count, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_socket.bytesAvailable() < count) {
        if (deadline.hasExpired() || !m_socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return m_socket.bytesAvailable() >= count;
    }
    return true;
}

bool FakeStatusMonitor::readReply(MonitorReply& reply, QByteArray& payload, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    if (!waitFor(MonitorReply::kSize, timeoutMs))
        return false;
    QByteArray record = m_socket.read(MonitorReply::kSize);
    QDataStream stream(record);
    stream >> reply;
    if (!waitFor(reply.payloadLength, static_cast<int>(qMax<qint64>(0, deadline.remainingTime()))))
        return false;
    payload = m_socket.read(reply.payloadLength);
    return true;
}

bool FakeStatusMonitor::waitForClose(int timeoutMs, QByteArray* received)
{
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray bytes;
    while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        m_socket.waitForReadyRead(static_cast<int>(qMin<qint64>(100, deadline.remainingTime())));
        bytes += m_socket.readAll();
    }
    bytes += m_socket.readAll();
    if (received)
        *received = bytes;
    return m_socket.state() != QAbstractSocket::ConnectedState;
}

bool askStatusMonitor(quint16 port, const QByteArray& request, MonitorReply& reply, QByteArray& payload)
{
    FakeStatusMonitor monitor(port);
    return monitor.open() && monitor.send(request) && monitor.readReply(reply, payload);
}

} // namespace bvtest
