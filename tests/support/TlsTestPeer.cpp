#include "tests/support/TlsTestPeer.h"

#include "tests/support/HttpsTestServer.h"
#include "tests/support/ServerThread.h"

#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>

namespace bvtest {

namespace {

// What may wait in a connection's write buffers before the generated stream pauses.
constexpr qint64 kMaxPendingBytes = 1 << 20;

} // namespace

const QByteArray& TlsTestPeer::generatedBlock()
{
    static const QByteArray block = [] {
        QByteArray bytes(64 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(20240517);
        generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        return bytes;
    }();
    return block;
}

// Lives on the peer's thread from start() to stop().
class TlsTestPeer::Core : public ServerThreadCore {
public:
    Core(TestCertificates& certificates, const CertFiles& server, const Script& script)
        : ServerThreadCore(QStringLiteral("TlsTestPeer"))
        , m_script(script)
    {
        m_serverChain = QSslCertificate::fromData(server.chainPem(), QSsl::Pem);
        m_serverKey = privateKeyOf(server);
        m_rootCa = certificateOf(certificates.rootCa()->files);
    }

    ~Core() override { stop(); }

    bool start(quint16 port)
    {
        return startOnThread([this, port] { return listen(port); });
    }

    void stop()
    {
        stopOnThread([this] { shutDown(); });
    }

    void closeConnections()
    {
        if (!m_thread.isRunning())
            return;
        QMetaObject::invokeMethod(this, [this] {
            // Disconnecting may drop a connection from the table at once.
            QList<QPointer<QSslSocket>> open;
            for (const auto& [socket, left] : m_generatedLeft)
                open.append(socket);
            for (const QPointer<QSslSocket>& socket : open) {
                if (socket)
                    socket->disconnectFromHost();
            }
        }, Qt::BlockingQueuedConnection);
    }

    void setScript(const Script& script)
    {
        QMutexLocker locker(&m_mutex);
        m_script = script;
    }


    QSslConfiguration clientConfiguration() const
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
        configuration.setCaCertificates({ m_rootCa });
        return configuration;
    }

    QByteArray received() const
    {
        QMutexLocker locker(&m_mutex);
        return m_received;
    }
    qint64 receivedCount() const { return m_receivedCount.load(); }
    int connectionCount() const { return m_connectionCount.load(); }

private:
    bool listen(quint16 port)
    {
        m_server = new QSslServer(this);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
        configuration.setLocalCertificateChain(m_serverChain);
        configuration.setPrivateKey(m_serverKey);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server->setSslConfiguration(configuration);
        QObject::connect(m_server, &QSslServer::startedEncryptionHandshake, this, [this](QSslSocket* socket) {
            ++m_connectionCount;
            QObject::connect(socket, &QSslSocket::encrypted, this, [this, socket] { play(socket); });
            QObject::connect(socket, &QIODevice::readyRead, this, [this, socket] { record(socket); });
            QObject::connect(socket, &QSslSocket::encryptedBytesWritten, this, [this, socket] { sendGenerated(socket); });
            QObject::connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
                m_generatedLeft.erase(socket);
                m_generatedOffset.erase(socket);
                m_closeAfterSending.erase(socket);
                socket->deleteLater();
            });
            m_generatedLeft[socket] = -1;
        });
        // Taken off the queue so that it never fills; the table above tracks them.
        QObject::connect(m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
            while (m_server->hasPendingConnections())
                m_server->nextPendingConnection();
        });
        return listenOnLoopback(m_server, port);
    }

    void shutDown()
    {
        const std::map<QSslSocket*, qint64> open = std::exchange(m_generatedLeft, {});
        for (const auto& [socket, left] : open) {
            dropConnection(socket);
        }
        delete m_server;
        m_server = nullptr;
    }

    void play(QSslSocket* socket)
    {
        Script script;
        {
            QMutexLocker locker(&m_mutex);
            script = m_script;
        }
        const QPointer<QSslSocket> guard(socket);
        const auto send = [this, guard, script] {
            if (!guard || !m_generatedLeft.contains(guard.data()))
                return;
            if (!script.send.isEmpty())
                guard->write(script.send);
            m_closeAfterSending[guard.data()] = script.closeAfterSending;
            m_generatedOffset[guard.data()] = 0;
            m_generatedLeft[guard.data()] = script.generatedSize;
            sendGenerated(guard.data());
        };
        if (script.delayMs > 0)
            QTimer::singleShot(script.delayMs, this, send);
        else
            send();
    }

    void sendGenerated(QSslSocket* socket)
    {
        const auto found = m_generatedLeft.find(socket);
        if (found == m_generatedLeft.end() || found->second < 0)
            return;
        const QByteArray& block = generatedBlock();
        qint64& offset = m_generatedOffset[socket];
        while (found->second > 0 && socket->bytesToWrite() + socket->encryptedBytesToWrite() < kMaxPendingBytes) {
            const qint64 start = offset % block.size();
            const qint64 size = std::min<qint64>(found->second, block.size() - start);
            socket->write(block.constData() + start, size);
            found->second -= size;
            offset += size;
        }
        if (found->second == 0) {
            found->second = -1;
            if (m_closeAfterSending[socket])
                socket->disconnectFromHost();
        }
    }

    void record(QSslSocket* socket)
    {
        const QByteArray bytes = socket->readAll();
        QMutexLocker locker(&m_mutex);
        m_received.append(bytes);
        m_receivedCount += bytes.size();
    }

    mutable QMutex m_mutex;
    Script m_script;
    QByteArray m_received;
    std::atomic<qint64> m_receivedCount { 0 };
    std::atomic<int> m_connectionCount { 0 };
    QSslServer* m_server = nullptr;
    QList<QSslCertificate> m_serverChain;
    QSslKey m_serverKey;
    QSslCertificate m_rootCa;
    // Per open connection: generated bytes left to send (-1 when none are due).
    std::map<QSslSocket*, qint64> m_generatedLeft;
    std::map<QSslSocket*, qint64> m_generatedOffset;
    std::map<QSslSocket*, bool> m_closeAfterSending;
};

TlsTestPeer::TlsTestPeer(TestCertificates& certificates)
    : TlsTestPeer(certificates, Script {})
{
}

TlsTestPeer::TlsTestPeer(TestCertificates& certificates, const Script& script)
    : TlsTestPeer(certificates, certificates.localhostServer(), script)
{
}

TlsTestPeer::TlsTestPeer(TestCertificates& certificates, const CertFiles& server)
    : TlsTestPeer(certificates, server, Script {})
{
}

TlsTestPeer::TlsTestPeer(TestCertificates& certificates, const CertFiles& server, const Script& script)
    : m_core(std::make_unique<Core>(certificates, server, script))
{
}

TlsTestPeer::~TlsTestPeer() = default;

bool TlsTestPeer::start(quint16 port)
{
    return m_core->start(port);
}

void TlsTestPeer::stop()
{
    m_core->stop();
}

void TlsTestPeer::setScript(const Script& script)
{
    m_core->setScript(script);
}

quint16 TlsTestPeer::port() const
{
    return m_core->port();
}

QSslConfiguration TlsTestPeer::clientConfiguration() const
{
    return m_core->clientConfiguration();
}

QByteArray TlsTestPeer::received() const
{
    return m_core->received();
}

qint64 TlsTestPeer::receivedCount() const
{
    return m_core->receivedCount();
}

int TlsTestPeer::connectionCount() const
{
    return m_core->connectionCount();
}

void TlsTestPeer::closeConnections()
{
    m_core->closeConnections();
}

} // namespace bvtest
