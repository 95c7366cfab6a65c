#include "tests/support/FakeUpdateController.h"

#include "tests/support/EventLoop.h"
#include "tests/support/HttpsTestServer.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QHostAddress>

namespace bvtest {

namespace {

bool waitFor(QSslSocket& link, qint64 count, const QDeadlineTimer& deadline)
{
    while (link.bytesAvailable() < count) {
        if (deadline.hasExpired())
            return false;
        if (!link.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
            return link.bytesAvailable() >= count;
    }
    return true;
}

} // namespace

FakeUpdateController::FakeUpdateController(TestCertificates& certificates)
    : FakeUpdateController(certificates, certificates.localhostServer())
{
}

FakeUpdateController::FakeUpdateController(TestCertificates&, const CertFiles& server)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setLocalCertificateChain(QSslCertificate::fromData(server.chainPem(), QSsl::Pem));
    configuration.setPrivateKey(privateKeyOf(server));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(configuration);
    QObject::connect(&m_server, &QSslServer::startedEncryptionHandshake, &m_server, [this] { ++m_handshakes; });
    QObject::connect(&m_server, &QSslServer::pendingConnectionAvailable, &m_server, [this] {
        while (m_server.hasPendingConnections())
            m_links.append(static_cast<QSslSocket*>(m_server.nextPendingConnection()));
    });
}

FakeUpdateController::~FakeUpdateController() = default;

bool FakeUpdateController::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QSslSocket* FakeUpdateController::waitForLink(int timeoutMs)
{
    if (!runEventLoopUntil([this] { return !m_links.isEmpty(); }, timeoutMs))
        return nullptr;
    return m_links.takeFirst().data();
}

bool FakeUpdateController::readReply(QSslSocket& link, MonitorReply& reply, QByteArray& payload, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    if (!waitFor(link, MonitorReply::kSize, deadline))
        return false;
    const QByteArray record = link.read(MonitorReply::kSize);
    QDataStream stream(record);
    stream >> reply;
    if (!waitFor(link, reply.payloadLength, deadline))
        return false;
    payload = link.read(reply.payloadLength);
    return true;
}

bool FakeUpdateController::send(QSslSocket& link, const QByteArray& bytes)
{
    if (link.write(bytes) != bytes.size())
        return false;
    while (link.bytesToWrite() > 0) {
        if (!link.waitForBytesWritten(10000))
            return false;
    }
    return true;
}

} // namespace bvtest
