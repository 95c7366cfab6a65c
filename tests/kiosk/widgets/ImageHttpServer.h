#pragma once

// A plain HTTP server on loopback for the kiosk's network images: a fixed answer per path; a path
// without one never answers.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

namespace kiosktest {

// One HTTP answer; without withLength the body runs until the connection closes.
inline QByteArray answer(int status, const QByteArray& reason, const QByteArray& body, const QByteArray& headers = {},
                         bool withLength = true)
{
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + headers;
    if (withLength)
        response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return response + "Connection: close\r\n\r\n" + body;
}

// The server; a test adds the answers to routes.
class ImageHttpServer : public QObject {
public:
    ImageHttpServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket]() {
                    buffers[socket] += socket->readAll();
                    const QByteArray& request = buffers[socket];
                    if (!request.contains("\r\n\r\n"))
                        return;
                    const QByteArray path = request.split(' ').value(1);
                    requested.append(QString::fromLatin1(path));
                    if (!routes.contains(path))
                        return;
                    socket->write(routes.value(path));
                    socket->disconnectFromHost();
                });
            }
        });
    }

    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }

    QTcpServer server;
    QHash<QByteArray, QByteArray> routes;
    QHash<QTcpSocket*, QByteArray> buffers;
    QStringList requested;
};

} // namespace kiosktest
