#pragma once

// The status-monitor listener: one request record (and its payload) per connection, answered
// with one reply record and payload, then closed. It listens on 127.0.0.1 unless the setting
// monitorAllowedHosts names monitor hosts; then on every address. Only root's loopback peers and
// those hosts may send the requests that change or reveal more than the status ("BvsP", "BvEX",
// "BvLo", "ScLo"). Connections are served side by side without blocking the thread: a peer that
// stalls, sends no request record or announces too large a payload is closed. Other loopback
// accounts and other hosts share what root's peers and the named hosts leave, a few each.

#include "QtClient/servers/StatusServerRequestExecutor.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>

#include <chrono>
#include <optional>

class BonjourServiceRegister;
class QTcpServer;
class QTcpSocket;

namespace BV {

// The limits of one monitor connection. The defaults are the system's; tests shorten them.
struct StatusMonitorTimings {
    // Closed when nothing arrives or leaves for this long...
    std::chrono::milliseconds idleLimit { 10000 };
    // ...and in any case this long after it was accepted.
    std::chrono::milliseconds totalLimit { 30000 };
};

class StatusServerSocket : public QObject {
    Q_OBJECT

public:
    // Connections served at once; the next is closed when accepted.
    static constexpr int kMaxConnections = 16;
    // Of those, the ones that only root's loopback peers and the named hosts may take...
    static constexpr int kReservedConnections = 4;
    // ...and the most that one other loopback uid (the peers of no known uid together) or one
    // other host may hold.
    static constexpr int kMaxConnectionsPerPeer = 4;

    // Listens at once; logs and registers the DNS-SD service on success.
    explicit StatusServerSocket(int port, QObject* parent = nullptr);
    ~StatusServerSocket() override;

    bool isListening() const;

    // Whether a peer at that address may send the requests that change settings or read logs:
    // on the loopback only root's (the uid the kernel gives for it), else a named host.
    bool mayChange(const QHostAddress& peer, std::optional<quint32> loopbackUid) const;
    // The hosts of a monitorAllowedHosts text: addresses, or names resolved now; separated by
    // commas or white space.
    static QList<QHostAddress> parseAllowedHosts(const QString& text);

    static StatusMonitorTimings timings();
    static void setTimingsForTests(const StatusMonitorTimings& timings);

public slots:
    void handleNewConnection();

private:
    void handleOldStyleConnection(QTcpSocket* socket);

    StatusServerRequestExecutorFactory m_factory = &defaultRequestExecutorFactory;
    QTcpServer* m_server;
    BonjourServiceRegister* m_bonjour;
    QList<QHostAddress> m_allowedHosts;
    int m_openConnections = 0;
    int m_openUnprivileged = 0;
    // Open connections per loopback uid or other host.
    QHash<QString, int> m_openPerPeer;
};

} // namespace BV
