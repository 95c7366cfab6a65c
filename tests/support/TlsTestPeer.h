#pragma once

// A raw TLS peer of the test's own on QSslServer: 127.0.0.1, a free port, a thread of its own (so
// a test can make blocking socket calls against it). Every accepted connection, once encrypted,
// plays the script: waits, sends fixed bytes and a generated stream, and closes if told to.
// Everything it receives is recorded.
//
//     bvtest::TestCertificates certificates(bvtest::testPath("certs"));
//     bvtest::TlsTestPeer peer(certificates, { .send = "hello", .closeAfterSending = true });
//     ASSERT_TRUE(peer.start());
//     socket.setSslConfiguration(peer.clientConfiguration());
//     socket.connectToHostEncrypted("127.0.0.1", peer.port());

#include "tests/support/TestCertificates.h"

#include <QByteArray>
#include <QSslConfiguration>

#include <memory>

namespace bvtest {

class TlsTestPeer {
public:
    struct Script {
        // Waits this long after the handshake before sending.
        int delayMs = 0;
        QByteArray send;
        // Then this many bytes of the generated stream (generatedBlock() over and over), sent as
        // the client reads.
        qint64 generatedSize = 0;
        bool closeAfterSending = false;
    };

    // Without a script the peer only listens and records.
    explicit TlsTestPeer(TestCertificates& certificates);
    TlsTestPeer(TestCertificates& certificates, const Script& script);
    // Presents the given certificate (its chain file and key) instead of the localhost server's.
    TlsTestPeer(TestCertificates& certificates, const CertFiles& server);
    TlsTestPeer(TestCertificates& certificates, const CertFiles& server, const Script& script);
    ~TlsTestPeer();

    TlsTestPeer(const TlsTestPeer&) = delete;
    TlsTestPeer& operator=(const TlsTestPeer&) = delete;

    // Listens on 127.0.0.1 on the port, or on a free one for 0; true when it does.
    bool start(quint16 port = 0);
    // Closes every connection and stops listening; what was received stays.
    void stop();

    // For the connections accepted afterwards.
    void setScript(const Script& script);

    quint16 port() const;
    // The default configuration, TLS 1.2 or later, trusting only the peer's root CA.
    QSslConfiguration clientConfiguration() const;

    // Every byte received, over all connections, in arrival order.
    QByteArray received() const;
    qint64 receivedCount() const;
    int connectionCount() const;
    // Closes every open connection from the peer's side.
    void closeConnections();

    // 64 KiB of fixed pseudo-random bytes; the generated stream repeats it.
    static const QByteArray& generatedBlock();

private:
    class Core;
    std::unique_ptr<Core> m_core;
};

} // namespace bvtest
