#pragma once

// One connection's queue of outgoing frames. Each frame goes to the socket whole, header and
// payload as one buffer, in the order written, so overlapping writes never mix; each write
// completes once the socket has handed the frame's last byte to the system.

#include "kiosk/async/Futures.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QPointer>

#include <deque>

class QTcpSocket;

namespace kiosk {

class KioskFrameWriter : public QObject {
public:
    explicit KioskFrameWriter(QTcpSocket* socket, QObject* parent = nullptr);

    // True once flushed; fails with SocketException when the socket takes no more, or when the
    // connection ends before the frame has left.
    QFuture<bool> write(const QByteArray& frame);

    // The connection has ended: every frame not yet flushed fails with the reason.
    void abandon(const QString& reason);

    qsizetype pendingCount() const { return static_cast<qsizetype>(m_pending.size()); }

private:
    struct Pending {
        qint64 end = 0;
        CompletionSlot<bool> done;
    };

    void flushed(qint64 bytes);

    QPointer<QTcpSocket> m_socket;
    std::deque<Pending> m_pending;
    qint64 m_queued = 0;
    qint64 m_flushed = 0;
    bool m_abandoned = false;
};

} // namespace kiosk
