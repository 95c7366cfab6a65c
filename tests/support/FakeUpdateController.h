#pragma once

// An update controller of the test's own: a QSslServer on 127.0.0.1, on a free port, presenting
// a certificate of the test set (the localhost server's by default, or any other, such as the
// untrusted one). It lives on the test's thread: waitForLink runs the event loop until a link is
// encrypted. Links are read and written with blocking calls, so the daemon's side must run on a
// thread of its own.

#include "tests/support/TestCertificates.h"

#include "core/transport/MonitorRecords.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>

namespace bvtest {

class FakeUpdateController {
public:
    explicit FakeUpdateController(TestCertificates& certificates);
    FakeUpdateController(TestCertificates& certificates, const CertFiles& server);
    ~FakeUpdateController();

    bool listen();
    quint16 port() const { return m_server.serverPort(); }

    // The next encrypted link; null when none came within the time.
    QSslSocket* waitForLink(int timeoutMs = 15000);
    // Handshakes begun (encrypted or not).
    int handshakes() const { return m_handshakes; }

    // One reply record and its payload from the link; false when it ends or the time is up.
    static bool readReply(QSslSocket& link, MonitorReply& reply, QByteArray& payload, int timeoutMs = 15000);
    // Writes the bytes and waits until they left.
    static bool send(QSslSocket& link, const QByteArray& bytes);

private:
    QSslServer m_server;
    QList<QPointer<QSslSocket>> m_links;
    int m_handshakes = 0;
};

} // namespace bvtest
