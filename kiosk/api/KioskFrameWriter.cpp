#include "kiosk/api/KioskFrameWriter.h"

#include "kiosk/api/BvcldServerApi.h"

#include <QTcpSocket>

namespace kiosk {

KioskFrameWriter::KioskFrameWriter(QTcpSocket* socket, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
{
    connect(socket, &QTcpSocket::bytesWritten, this, &KioskFrameWriter::flushed);
}

QFuture<bool> KioskFrameWriter::write(const QByteArray& frame)
{
    if (m_abandoned || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return failedFuture<bool>(SocketException(QStringLiteral("the connection is closed")));
    if (m_socket->write(frame) != frame.size())
        return failedFuture<bool>(SocketException(m_socket->errorString()));
    m_queued += frame.size();
    Pending pending { m_queued, CompletionSlot<bool>() };
    m_pending.push_back(pending);
    return pending.done.future();
}

void KioskFrameWriter::abandon(const QString& reason)
{
    m_abandoned = true;
    // Failing a frame runs its waiter, which may write again: take the queue first.
    std::deque<Pending> pending = std::exchange(m_pending, {});
    const auto error = std::make_exception_ptr(SocketException(reason));
    for (const Pending& frame : pending)
        frame.done.fail(error);
}

void KioskFrameWriter::flushed(qint64 bytes)
{
    m_flushed += bytes;
    while (!m_pending.empty() && m_pending.front().end <= m_flushed) {
        const Pending frame = m_pending.front();
        m_pending.pop_front();
        frame.done.complete(true);
    }
}

} // namespace kiosk
