#pragma once

// The daemon's own status link to an update controller: an outbound TLS connection on which the
// daemon introduces itself ("CLID" with its client id) and then answers status-monitor requests
// with the same executor as the status-monitor server. The controller must present a
// certificate that chains to a CA of the trust-store folder and names the host dialled; any
// certificate error ends the link. There is no retry: a link that fails stays down until the
// next connect command.

#include "QtClient/servers/StatusServerRequestExecutor.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

#include <memory>

class QSslSocket;

namespace BV {

inline constexpr quint32 kMonitorClientIdCode = fourCharCode("CLID");

class StatusConnectionHandler : public QObject {
public:
    explicit StatusConnectionHandler(StatusServerRequestExecutorFactory factory, QObject* parent = nullptr);
    ~StatusConnectionHandler() override;

    // The configuration of the link: TLS 1.2 or later, the trust-store folder's CAs only, the
    // peer verified, no certificate of our own.
    static QSslConfiguration linkConfiguration();

    void connectToServer(const QString& host, quint16 port);
    // Takes the socket (as a child) and follows its signals.
    void setSocket(QSslSocket* socket);
    QSslSocket* socket() const { return m_socket; }

    void onConnected();
    // Answers every whole request buffered.
    void onReadyRead();
    void sendReply(const MonitorReply& reply, const QByteArray& payload);
    // The map as compact JSON behind a reply record with the code and format word 1.
    void sendJSONMessage(quint32 code, const QVariantMap& map);
    void sendRawMessage(const QByteArray& buffer);
    void writeNextChunk();
    void onBytesWritten(qint64 count);
    void onDisconnected();
    void closeConnection();
    void onError(QAbstractSocket::SocketError error);

private:
    StatusServerRequestExecutorFactory m_factory;
    QSslSocket* m_socket = nullptr;
    QList<QByteArray> m_sendQueue;
    qint32 m_written = 0;
    QString m_host;
    quint16 m_port = 0;
    bool m_closing = false;
};

class UpdateControllerListener : public QObject {
    Q_OBJECT

public:
    explicit UpdateControllerListener(QObject* parent = nullptr);
    ~UpdateControllerListener() override;

    // The link now held; null before the first connect command.
    StatusConnectionHandler* handler() const { return m_handler.get(); }

public slots:
    // Replaces the link held (closing it) by a new one to the controller.
    void connectToUpdateController(const QString& host, unsigned short port);

private:
    std::unique_ptr<StatusConnectionHandler> m_handler;
};

} // namespace BV
