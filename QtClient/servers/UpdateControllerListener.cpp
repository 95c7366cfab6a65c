#include "QtClient/servers/UpdateControllerListener.h"

#include "QtClient/filesets/StatusServer.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/FourCharCode.h"
#include "core/foundation/Qstr.h"
#include "core/http/JsonHelpers.h"
#include "core/net/SSLCertificateTrustStore.h"

#include <QDataStream>
#include <QSslKey>
#include <QSslSocket>

namespace BV {

StatusConnectionHandler::StatusConnectionHandler(StatusServerRequestExecutorFactory factory, QObject* parent)
    : QObject(parent)
    , m_factory(factory)
{
}

StatusConnectionHandler::~StatusConnectionHandler() = default;

QSslConfiguration StatusConnectionHandler::linkConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setCaCertificates(SSLCertificateTrustStore::folderCertificates());
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setLocalCertificateChain({});
    configuration.setPrivateKey(QSslKey());
    return configuration;
}

void StatusConnectionHandler::connectToServer(const QString& host, quint16 port)
{
    m_host = host;
    m_port = port;
    auto* socket = new QSslSocket(this);
    socket->setSslConfiguration(linkConfiguration());
    setSocket(socket);
    DLOG(INFO, "StatusConnectionHandler connecting to update controller %1 port %2", host, port);
    socket->connectToHostEncrypted(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void StatusConnectionHandler::setSocket(QSslSocket* socket)
{
    socket->setParent(this);
    connect(socket, &QSslSocket::readyRead, this, [this] { onReadyRead(); });
    connect(socket, &QSslSocket::bytesWritten, this, [this](qint64 count) { onBytesWritten(count); });
    // Encrypted, not merely connected: nothing goes out before the controller passed the checks.
    connect(socket, &QSslSocket::encrypted, this, [this] { onConnected(); });
    connect(socket, &QSslSocket::disconnected, this, [this] { onDisconnected(); });
    connect(socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) { onError(error); });
    connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        if (dlog_level_enabled(INFO)) {
            for (const QSslError& error : errors)
                DLOG(INFO, "StatusConnectionHandler: update controller %1 port %2 refused: %3", m_host, m_port,
                     error.errorString());
        }
    });
    m_socket = socket;
}

void StatusConnectionHandler::onConnected()
{
    DLOG(TRACE, "StatusConnectionHandler::onConnected()");
    const ucgid_t id = BVSingleton<StatusServer>::instance()->clientId();
    sendJSONMessage(kMonitorClientIdCode, QVariantMap { { QStringLiteral("clientId"), qulonglong(id.value()) } });
}

void StatusConnectionHandler::onReadyRead()
{
    if (m_closing)
        return;
    for (;;) {
        MonitorRequest request;
        QByteArray payload;
        const MonitorRequestRead read = takeMonitorRequest(*m_socket, request, payload);
        if (read == MonitorRequestRead::Incomplete)
            return;
        if (read == MonitorRequestRead::TooLarge) {
            m_closing = true;
            m_socket->disconnectFromHost();
            return;
        }
        DLOG(TRACE, "StatusConnectionHandler request received: type=%1 format=%2", convert4CharToString(request.code),
             request.format);
        const MonitorPeer peer { qstr("update controller %1:%2", m_host, m_port), true };
        const std::unique_ptr<StatusServerRequestExecutorInterface> executor = m_factory(request, payload, peer);
        if (executor->handleRequest())
            sendReply(executor->reply(), executor->replyPayload());
    }
}

void StatusConnectionHandler::sendReply(const MonitorReply& reply, const QByteArray& payload)
{
    QByteArray buffer;
    QDataStream stream(&buffer, QIODevice::WriteOnly);
    stream << reply;
    buffer.append(payload);
    sendRawMessage(buffer);
}

void StatusConnectionHandler::sendJSONMessage(quint32 code, const QVariantMap& map)
{
    const QByteArray json = jsonSerialize(QVariant(map));
    MonitorReply reply;
    reply.code = code;
    reply.payloadLength = static_cast<quint32>(json.size());
    reply.format = kMonitorFormatJson;
    sendReply(reply, json);
}

void StatusConnectionHandler::sendRawMessage(const QByteArray& buffer)
{
    m_sendQueue.append(buffer);
    if (m_sendQueue.size() == 1)
        writeNextChunk();
}

void StatusConnectionHandler::writeNextChunk()
{
    while (!m_sendQueue.isEmpty()) {
        const QByteArray& oldest = m_sendQueue.first();
        const qint64 written = m_socket->write(oldest.constData() + m_written, oldest.size() - m_written);
        if (written < 0)
            return;
        m_written += static_cast<qint32>(written);
        if (m_written < oldest.size())
            return;
        m_sendQueue.removeFirst();
        m_written = 0;
    }
}

void StatusConnectionHandler::onBytesWritten(qint64)
{
    writeNextChunk();
}

void StatusConnectionHandler::onDisconnected()
{
    DLOG(TRACE, "StatusConnectionHandler::onDisconnected()");
}

void StatusConnectionHandler::closeConnection()
{
    m_socket->disconnectFromHost();
}

void StatusConnectionHandler::onError(QAbstractSocket::SocketError)
{
    DLOG(INFO, "StatusConnectionHandler socket error: %1", m_socket->errorString());
    m_socket->disconnectFromHost();
}

UpdateControllerListener::UpdateControllerListener(QObject* parent)
    : QObject(parent)
{
}

UpdateControllerListener::~UpdateControllerListener() = default;

void UpdateControllerListener::connectToUpdateController(const QString& host, unsigned short port)
{
    auto handler = std::make_unique<StatusConnectionHandler>(&defaultRequestExecutorFactory);
    m_handler = std::move(handler);
    m_handler->connectToServer(host, port);
}

} // namespace BV
