#include "QtClient/servers/StatusServerSocket.h"

#include "QtClient/servers/LocalPeers.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"
#include "core/transport/BonjourServiceRegister.h"

#include <QHostInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <mutex>

namespace BV {

namespace {

std::mutex g_timingsMutex;
StatusMonitorTimings g_timings;

// IPv4 peers of a dual-stack listener arrive as IPv4-mapped IPv6 addresses.
QHostAddress plainAddress(const QHostAddress& address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}

// One accepted monitor connection: gathers the request, answers it, and closes once the reply
// has left; a peer that takes too long is closed without an answer.
class MonitorConnection : public QObject {
public:
    MonitorConnection(QTcpSocket* socket, StatusServerRequestExecutorFactory factory, const MonitorPeer& peer,
                      QObject* parent)
        : QObject(parent)
        , m_socket(socket)
        , m_factory(factory)
        , m_peer(peer)
        , m_idle(new QTimer(this))
        , m_total(new QTimer(this))
    {
        socket->setParent(this);
        const StatusMonitorTimings limits = StatusServerSocket::timings();
        m_idle->setSingleShot(true);
        m_idle->setInterval(limits.idleLimit);
        m_total->setSingleShot(true);
        m_total->setInterval(limits.totalLimit);
        connect(m_idle, &QTimer::timeout, this, [this] { drop("no progress"); });
        connect(m_total, &QTimer::timeout, this, [this] { drop("too slow"); });
        connect(socket, &QTcpSocket::readyRead, this, &MonitorConnection::onReadyRead);
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { m_idle->start(); });
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        m_idle->start();
        m_total->start();
        onReadyRead();
    }

private:
    void onReadyRead()
    {
        if (m_answered)
            return;
        const qint64 available = m_socket->bytesAvailable();
        if (available > m_seen) {
            m_seen = available;
            m_idle->start();
        }
        if (available >= 4 && m_socket->peek(4) != QByteArrayLiteral("BrVa")) {
            drop("no request record");
            return;
        }
        MonitorRequest request;
        QByteArray payload;
        switch (takeMonitorRequest(*m_socket, request, payload)) {
        case MonitorRequestRead::Incomplete:
            return;
        case MonitorRequestRead::TooLarge:
            drop("payload too large");
            return;
        case MonitorRequestRead::Taken:
            break;
        }
        m_answered = true;
        const std::unique_ptr<StatusServerRequestExecutorInterface> executor = m_factory(request, payload, m_peer);
        if (!executor->handleRequest()) {
            drop("not a request");
            return;
        }
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream << executor->reply();
        bytes.append(executor->replyPayload());
        if (m_socket->write(bytes) != bytes.size()) {
            DLOG(WARN, "StatusServer::handleOldStyleConnection(): error writing from status server, tried to write: %1",
                 bytes.size() - MonitorReply::kSize);
            m_socket->abort();
            deleteLater();
            return;
        }
        // Closes once every byte has left; the timers still bound a peer that does not read.
        m_socket->disconnectFromHost();
    }

    void drop(const char* reason)
    {
        DLOG(DEBUG, "Status monitor %1 closed: %2", m_peer.description, reason);
        m_answered = true;
        m_idle->stop();
        m_total->stop();
        m_socket->abort();
        deleteLater();
    }

    QTcpSocket* m_socket;
    StatusServerRequestExecutorFactory m_factory;
    MonitorPeer m_peer;
    QTimer* m_idle;
    QTimer* m_total;
    qint64 m_seen = 0;
    bool m_answered = false;
};

} // namespace

StatusMonitorTimings StatusServerSocket::timings()
{
    const std::lock_guard lock(g_timingsMutex);
    return g_timings;
}

void StatusServerSocket::setTimingsForTests(const StatusMonitorTimings& timings)
{
    const std::lock_guard lock(g_timingsMutex);
    g_timings = timings;
}

QList<QHostAddress> StatusServerSocket::parseAllowedHosts(const QString& text)
{
    QList<QHostAddress> hosts;
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (const QString& entry : text.split(separators, Qt::SkipEmptyParts)) {
        const QHostAddress address(entry);
        if (!address.isNull()) {
            hosts.append(plainAddress(address));
            continue;
        }
        const QHostInfo info = QHostInfo::fromName(entry);
        if (info.addresses().isEmpty())
            DLOG(WARN, "Status Server: monitor host %1 not found", entry);
        for (const QHostAddress& resolved : info.addresses())
            hosts.append(plainAddress(resolved));
    }
    return hosts;
}

StatusServerSocket::StatusServerSocket(int port, QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_bonjour(new BonjourServiceRegister(this))
{
    QString clientName;
    QString allowedHosts;
    {
        const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
        const PrefManager* settings = BVSingleton<PrefManager>::instance();
        clientName = settings->clientName;
        allowedHosts = settings->monitorAllowedHosts;
    }
    m_allowedHosts = parseAllowedHosts(allowedHosts);
    if (!m_server->listen(QHostAddress::Any, static_cast<quint16>(port))) {
        DLOG(FATAL, "failed to listen on port number %1", port);
        return;
    }
    DLOG(INFO, "Status Server listening on port: %1", port);
    connect(m_server, &QTcpServer::newConnection, this, &StatusServerSocket::handleNewConnection);
    LocalPeers::keepAccepting(*m_server, QStringLiteral("The status server"));
    m_bonjour->registerService(clientName, QString::fromLatin1(kStatusServiceType), static_cast<quint16>(port));
}

StatusServerSocket::~StatusServerSocket() = default;

bool StatusServerSocket::isListening() const
{
    return m_server->isListening();
}

bool StatusServerSocket::mayChange(const QHostAddress& peer, std::optional<quint32> loopbackUid) const
{
    const QHostAddress address = plainAddress(peer);
    // Every local account reaches the loopback: there only root's peer may.
    if (address.isLoopback())
        return LocalPeers::mayUseMonitorCommands(LocalPeers::rankOf(loopbackUid));
    return m_allowedHosts.contains(address);
}

void StatusServerSocket::handleNewConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection())
        handleOldStyleConnection(socket);
}

void StatusServerSocket::handleOldStyleConnection(QTcpSocket* socket)
{
    const QHostAddress address = socket->peerAddress();
    const bool loopback = plainAddress(address).isLoopback();
    const std::optional<quint32> uid = LocalPeers::peerUid(*socket);
    const bool privileged = mayChange(address, uid);
    // Every account reaches the loopback: its peers count by uid, the unknown ones as one.
    const QString group = loopback ? qstr("uid %1", uid ? QString::number(*uid) : QStringLiteral("unknown"))
                                   : plainAddress(address).toString();
    const char* full = nullptr;
    if (m_openConnections >= kMaxConnections)
        full = "connections are open";
    else if (!privileged && m_openUnprivileged >= kMaxConnections - kReservedConnections)
        full = "connections of peers that may not change settings are open";
    else if (!privileged && m_openPerPeer.value(group) >= kMaxConnectionsPerPeer)
        full = "connections of its uid or host are open";
    if (full) {
        qint64 leftOut = 0;
        if (dlog_level_enabled(INFO) && LocalPeers::admitRefusalLine(qstr("monitor|%1|%2", group, full), leftOut))
            dlog_impl(INFO, qstr("Status monitor %1:%2 (%3) closed: the most %4%5", plainAddress(address).toString(),
                                 socket->peerPort(), group, full,
                                 leftOut > 0 ? qstr(" (%1 more like it not logged)", leftOut) : QString()));
        socket->abort();
        socket->deleteLater();
        return;
    }
    const MonitorPeer peer { qstr("%1:%2", plainAddress(address).toString(), socket->peerPort()), privileged };
    auto* connection = new MonitorConnection(socket, m_factory, peer, this);
    ++m_openConnections;
    ++m_openPerPeer[group];
    if (!privileged)
        ++m_openUnprivileged;
    connect(connection, &QObject::destroyed, this, [this, group, privileged] {
        --m_openConnections;
        if (!privileged)
            --m_openUnprivileged;
        if (--m_openPerPeer[group] <= 0)
            m_openPerPeer.remove(group);
    });
}

} // namespace BV
