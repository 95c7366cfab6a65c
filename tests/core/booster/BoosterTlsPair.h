#pragma once

// A real TLS connection on 127.0.0.1 for the engine's tests. The server side is an accepted
// BV::SslSocket on the test's thread that presents the booster certificate (the CA for
// clients, the serving nodes' host name); the client side presents a client certificate and
// runs on a thread of its own: it sends its request bytes, then reads until the server side
// closes. The test runs the engine on the server side in between.
//
//     BoosterTlsPair pair(certificates);
//     ASSERT_TRUE(pair.open(requestBytes));
//     ... write on pair.server() ...
//     const QByteArray received = pair.finish();

#include "core/foundation/BuildInfo.h"
#include "core/net/SslSocket.h"
#include "core/transport/BoosterRecords.h"
#include "tests/support/EventLoop.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestCertificates.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>

#include <atomic>
#include <memory>
#include <thread>

namespace boostertest {

class BoosterTlsPair {
public:
    explicit BoosterTlsPair(bvtest::TestCertificates& certificates)
        : m_certificates(certificates)
    {
        const bvtest::CertFiles booster = certificates.boosterServer();
        BV::SslSocket::setSslServerCertChain(QSslCertificate::fromData(booster.chainPem(), QSsl::Pem));
        BV::SslSocket::setSslServerKey(bvtest::privateKeyOf(booster));
    }

    ~BoosterTlsPair()
    {
        if (m_client.joinable()) {
            closeServer();
            m_client.join();
        }
    }

    BoosterTlsPair(const BoosterTlsPair&) = delete;
    BoosterTlsPair& operator=(const BoosterTlsPair&) = delete;

    // Connects; the client sends the bytes once encrypted. True when the server side is
    // encrypted and holds at least `expectAtServer` of them (all by default).
    bool open(const QByteArray& clientSends, qint64 expectAtServer = -1)
    {
        if (!m_listener.listen(QHostAddress::LocalHost, 0))
            return false;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
        configuration.setCaCertificates({ bvtest::certificateOf(m_certificates.clientCa()->files) });
        const bvtest::CertFiles client = m_certificates.client();
        configuration.setLocalCertificate(bvtest::certificateOf(client));
        configuration.setPrivateKey(bvtest::privateKeyOf(client));
        const quint16 port = m_listener.serverPort();
        m_client = std::thread([this, configuration, port, clientSends] { runClient(configuration, port, clientSends); });

        if (!m_listener.waitForNewConnection(bvtest::kGenerousWaitMs) || m_listener.descriptor < 0)
            return false;
        m_server = std::make_unique<BV::SslSocket>(BV::SslSocketMode::Normal, true, true);
        m_server->setSocketDescriptor(m_listener.descriptor);
        m_server->startEnc();
        const qint64 wanted = expectAtServer < 0 ? clientSends.size() : expectAtServer;
        const bool ready = bvtest::runEventLoopUntil(
            [this, wanted] { return m_server->isEncrypted() && m_server->bytesAvailable() >= wanted; });
        bvtest::drainEvents();
        return ready;
    }

    BV::SslSocket* server() const { return m_server.get(); }
    // Hands the server side over to the engine, which deletes it.
    BV::SslSocket* releaseServer() { return m_server.release(); }

    // Reads the request record on the server side, as the engine's host does.
    BoosterRequest readRequest()
    {
        BoosterRequest request;
        m_server->read(request);
        return request;
    }

    // Closes the server side once its bytes are out and returns every byte the client read.
    QByteArray finish()
    {
        closeServer();
        if (m_client.joinable())
            m_client.join();
        return m_received;
    }

    // The client's certificate as the server side saw it.
    QSslCertificate clientCertificate() const { return m_server ? m_server->peerCertificate() : QSslCertificate(); }

private:
    void closeServer()
    {
        if (!m_server || m_server->state() == QAbstractSocket::UnconnectedState)
            return;
        m_server->waitForBytesWritten(bvtest::kGenerousWaitMs);
        m_server->disconnectFromHost();
        if (m_server->state() != QAbstractSocket::UnconnectedState)
            m_server->waitForDisconnected(bvtest::kGenerousWaitMs);
    }

    void runClient(const QSslConfiguration& configuration, quint16 port, const QByteArray& sends)
    {
        QSslSocket socket;
        socket.setSslConfiguration(configuration);
        socket.setPeerVerifyName(QStringLiteral(BV_BUS_TLS_HOSTNAME));
        socket.setReadBufferSize(0);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        if (!socket.waitForEncrypted(bvtest::kGenerousWaitMs))
            return;
        socket.write(sends);
        socket.waitForBytesWritten(bvtest::kGenerousWaitMs);
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            m_received += socket.readAll();
            if (socket.state() != QAbstractSocket::ConnectedState)
                break;
            socket.waitForReadyRead(1000);
        }
        m_received += socket.readAll();
    }

    // Keeps the descriptor of the one connection it accepts.
    class Listener : public QTcpServer {
    public:
        qintptr descriptor = -1;

    protected:
        void incomingConnection(qintptr accepted) override { descriptor = accepted; }
    };

    bvtest::TestCertificates& m_certificates;
    Listener m_listener;
    std::unique_ptr<BV::SslSocket> m_server;
    std::thread m_client;
    QByteArray m_received;
};

// The bytes a client sends: the record, then its body.
inline QByteArray requestBytes(const BoosterRequest& request, const QByteArray& body = {})
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    request.toStream(stream);
    return bytes + body;
}

} // namespace boostertest
