#include "core/net/SocketMan.h"

#include "core/foundation/DLog.h"

#include <QCoreApplication>
#include <QIODevice>

#include <utility>

namespace BV {

namespace {

QString addressOf(const QObject* object)
{
    return QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(object), 0, 16);
}

// The callback sees the errors of the first handshake only. A handshake that ends without any
// error still gets one call with an empty list, so checks that do not depend on errors (the
// revocation list) run on every link.
void attachErrorCallback(SslSocket* socket, const SslErrorCallback& callback)
{
    auto called = std::make_shared<bool>(false);
    auto errorsConnection = std::make_shared<QMetaObject::Connection>();
    *errorsConnection = QObject::connect(socket, &QSslSocket::sslErrors, socket,
                                         [socket, callback, called](const QList<QSslError>& errors) {
                                             *called = true;
                                             callback(socket, errors);
                                         });
    QObject::connect(
        socket, &QSslSocket::encrypted, socket,
        [socket, callback, called, errorsConnection] {
            QObject::disconnect(*errorsConnection);
            if (!std::exchange(*called, true))
                callback(socket, {});
        },
        Qt::SingleShotConnection);
}

} // namespace

void qt_close_and_delete_later::operator()(QIODevice* device) const
{
    if (!device)
        return;
    device->close();
    device->deleteLater();
}

SslSocketPtr SocketMan::getSocketNonBlocking(const QString& host, quint16 port, const ClientSecurityContext& context,
                                             SslSocketMode mode)
{
    SslSocketPtr socket(new SslSocket(mode, false, true));
    if (context.useTls) {
        QSslConfiguration configuration = context.sslConfiguration;
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
        socket->setSslConfiguration(configuration);
        if (context.sslErrorCallback)
            attachErrorCallback(socket.get(), context.sslErrorCallback);
    }
    DLOG(TRACE, "Attempting to connect to server - %1:%2", host, port);
    if (context.useTls)
        socket->connectToHostEncrypted(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    else
        socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    return socket;
}

SslSocketPtr SocketMan::getSocket(const QString& host, quint16 port, const ClientSecurityContext& context,
                                  SslSocketMode mode, bool abortOnFailure, QString* errorText)
{
    SslSocketPtr socket = getSocketNonBlocking(host, port, context, mode);
    bool ready = socket->waitForConnected(kConnectTimeoutMs);
    if (ready && context.useTls) {
        if (context.processEventsDuringHandshake) {
            ready = socket->waitForEncrypted(1000);
            if (!ready) {
                QCoreApplication::processEvents();
                ready = socket->isEncrypted() || socket->waitForEncrypted(kHandshakeTimeoutMs);
            }
        } else {
            ready = socket->waitForEncrypted(kHandshakeTimeoutMs);
        }
        // A callback may drop the link once the handshake is over.
        ready = ready && socket->isEncrypted();
    }
    ready = ready && socket->state() == QAbstractSocket::ConnectedState;
    if (ready) {
        DLOG(TRACE, "SocketMan::getSocket() pSocket->socketDescriptor(): %1", socket->socketDescriptor());
        return socket;
    }

    const QString error = socket->errorString();
    DLOG(DEBUG, "SocketMan::getSocket(). Unable to connect to server - %1:%2 - %3", host, port, error);
    if (errorText)
        *errorText = error;
    if (abortOnFailure) {
        socket->abort();
        delete socket.release();
    }
    return nullptr;
}

void SocketMan::closeAndDeleteSocket(SslSocket*& socket)
{
    if (!socket)
        return;
    DLOG(TRACE, "[%1], socket to delete: %2 descriptor %3", "closeAndDeleteSocket", addressOf(socket),
         socket->socketDescriptor());
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->close();
    socket->deleteLater();
    socket = nullptr;
}

} // namespace BV
