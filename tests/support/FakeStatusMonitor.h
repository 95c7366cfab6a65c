#pragma once

// A status monitor of the test's own: a raw TCP connection to 127.0.0.1 (or another address)
// that writes hand-made 52-byte request records and payloads, in whatever pieces the test
// chooses, and reads the 56-byte reply record and its payload back. Every call blocks, so the
// daemon's side must run on a thread of its own.
//
//     bvtest::FakeStatusMonitor monitor(port);
//     ASSERT_TRUE(monitor.open());
//     monitor.send(bvtest::FakeStatusMonitor::request(BV::kMonitorGetStatus, {}, 0, 1));
//     MonitorReply reply; QByteArray payload;
//     ASSERT_TRUE(monitor.readReply(reply, payload));

#include "core/transport/MonitorRecords.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>

namespace bvtest {

class FakeStatusMonitor {
public:
    struct Record {
        quint32 magic = BV::kMonitorMagic;
        quint32 code = 0;
        quint32 parameter = 0;
        quint32 format = 0;
        quint32 echoWord = 0;
        // Announced payload length; by default the size of the payload that follows.
        qint64 payloadLength = -1;
    };

    // The 52-byte record, big-endian.
    static QByteArray record(const Record& fields, qsizetype payloadSize = 0);
    // Record and payload in one piece.
    static QByteArray request(quint32 code, const QByteArray& payload = {}, quint32 parameter = 0,
                              quint32 format = 0, quint32 echoWord = 0);

    explicit FakeStatusMonitor(quint16 port, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));

    bool open(int timeoutMs = 10000);
    // Writes the bytes and waits until they left.
    bool send(const QByteArray& bytes);
    // One reply record and its payload; false when the connection ends or the time is up first.
    bool readReply(MonitorReply& reply, QByteArray& payload, int timeoutMs = 15000);
    // True when the daemon closed the connection within the time; what arrived until then is
    // in `received`.
    bool waitForClose(int timeoutMs, QByteArray* received = nullptr);

    QTcpSocket& socket() { return m_socket; }

private:
    bool waitFor(qint64 count, int timeoutMs);

    quint16 m_port;
    QHostAddress m_address;
    QTcpSocket m_socket;
};

// Opens a connection, sends the request in one piece and reads the answer.
bool askStatusMonitor(quint16 port, const QByteArray& request, MonitorReply& reply, QByteArray& payload);

} // namespace bvtest
