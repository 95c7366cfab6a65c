#include "QtClient/servers/KioskServerThread.h"

#include "QtClient/servers/KioskSocket.h"
#include "QtClient/servers/KioskWebLookups.h"
#include "QtClient/servers/LocalPeers.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/system/LoggedOnUsers.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <mutex>

namespace {

std::atomic<std::chrono::milliseconds::rep> g_listenRetryMs { 30000 };

quint16 configuredPort()
{
    std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
    return static_cast<quint16>(BV::BVSingleton<BV::PrefManager>::instance()->kioskPort);
}

bool remoteControlManaged()
{
    std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
    return BV::BVSingleton<BV::PrefManager>::instance()->vncManaged;
}

} // namespace

KioskServerThread::KioskServerThread()
    : m_pushTimer(new QTimer(this))
    , m_retryTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("KioskServer"));
    m_pushTimer->setSingleShot(true);
    m_pushTimer->setInterval(kPushDelay);
    connect(m_pushTimer, &QTimer::timeout, this, &KioskServerThread::slotTimeoutSend);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &KioskServerThread::retryListening);
    moveToThread(this);
}

KioskServerThread::~KioskServerThread()
{
    quit();
    wait();
}

std::chrono::milliseconds KioskServerThread::listenRetryInterval()
{
    return std::chrono::milliseconds(g_listenRetryMs.load());
}

void KioskServerThread::setListenRetryInterval(std::chrono::milliseconds interval)
{
    g_listenRetryMs.store(interval.count());
}

void KioskServerThread::run()
{
    // Made first, so the sockets go before it.
    KioskWebLookups lookups;
    m_lookups = &lookups;
    QTcpServer listener;
    m_listener = &listener;
    connect(&listener, &QTcpServer::newConnection, this, &KioskServerThread::slotNewConnection);
    BV::LocalPeers::keepAccepting(listener, QStringLiteral("The kiosk server"));
    const QMetaObject::Connection settingsChanged = connect(
        BV::BVSingleton<BV::PrefManager>::instance(), &BV::PrefManager::preferencesChanged, this,
        &KioskServerThread::changeListeningPort);
    listenOn(configuredPort());

    exec();

    disconnect(settingsChanged);
    m_pushTimer->stop();
    m_retryTimer->stop();
    m_listeningPort.store(0);
    // The sockets are the listener's children and go with it.
    m_sockets.clear();
    m_listener = nullptr;
    m_lookups = nullptr;
}

void KioskServerThread::listenOn(quint16 port)
{
    if (m_listener->listen(QHostAddress(QHostAddress::LocalHost), port)) {
        m_retryTimer->stop();
        m_failedPort = 0;
        m_listeningPort.store(port);
        DLOG(DEBUG, "KioskServerThread listening on port number %1", port);
        return;
    }
    m_listeningPort.store(0);
    if (m_failedPort != port) {
        m_failedPort = port;
        DLOG(FATAL, "KioskServerThread::startServer: failed to listen on port number %1: %2", port,
             m_listener->errorString());
    }
    m_retryTimer->start(listenRetryInterval());
}

void KioskServerThread::retryListening()
{
    if (m_listener && !m_listener->isListening())
        listenOn(configuredPort());
}

void KioskServerThread::changeListeningPort()
{
    if (!m_listener)
        return;
    const quint16 port = configuredPort();
    if (m_listener->isListening()) {
        if (m_listener->serverPort() == port)
            return;
        // Open connections stay.
        m_listener->close();
        m_listeningPort.store(0);
    }
    listenOn(port);
}

void KioskServerThread::slotNewConnection()
{
    while (m_listener && m_listener->hasPendingConnections()) {
        auto* socket = new KioskSocket(m_listener, &m_state, m_lookups);
        const std::optional<quint32> uid = socket->peerUid();
        const auto ofUid = std::count_if(m_sockets.cbegin(), m_sockets.cend(),
                                         [&uid](const KioskSocket* other) { return other->peerUid() == uid; });
        // A peer whose uid the kernel does not give (another loopback address, a closed end) is
        // nobody's: it would escape the bound per uid.
        if (!uid || m_sockets.size() >= kMaxConnections || ofUid >= kMaxConnectionsPerUid) {
            const QString who = uid ? QString::number(*uid) : QStringLiteral("unknown");
            qint64 leftOut = 0;
            if (dlog_level_enabled(INFO) && BV::LocalPeers::admitRefusalLine(QStringLiteral("kiosk|%1|connection").arg(who), leftOut)) {
                const QString more = leftOut > 0 ? qstr(" (%1 more like it not logged)", leftOut) : QString();
                if (uid)
                    dlog_impl(INFO, qstr("KioskServer closed a new client of uid %1: %2 connections are open, %3 of its uid%4",
                                         who, m_sockets.size(), ofUid, more));
                else
                    dlog_impl(INFO, qstr("KioskServer closed a new client on port %1: its user cannot be learned%2",
                                         socket->connection() ? socket->connection()->peerPort() : 0, more));
            }
            if (socket->connection())
                socket->connection()->abort();
            delete socket;
            continue;
        }
        m_sockets.append(socket);
        connect(socket, &KioskSocket::finished, this, &KioskServerThread::slotKioskSocketFinished);
        connect(socket, &KioskSocket::requestReceived, this, &KioskServerThread::requestReceived);
        connect(socket, &KioskSocket::geoLocationError, this, &KioskServerThread::geoLocationError);
        connect(socket, &KioskSocket::geoLocationUpdated, this, &KioskServerThread::geoLocationUpdated);
        connect(socket, &KioskSocket::userNotificationsRequested, this,
                &KioskServerThread::userNotificationsRequested);
        connect(socket, &KioskSocket::userNotificationAcknowledged, this,
                &KioskServerThread::userNotificationAcknowledged);
        connect(socket, &KioskSocket::loggedInUserChanged, this, &KioskServerThread::userLogin);
        connect(socket, &KioskSocket::finishedUserSession, this, &KioskServerThread::userLogout);
        // Even before the first state arrived: then every field is at its default.
        socket->writeState(m_state);
    }
}

void KioskServerThread::slotKioskSocketFinished(KioskSocket* socket)
{
    m_sockets.removeOne(socket);
    socket->deleteLater();
}

void KioskServerThread::slotUpdateState(gpb_kiosk::ControllerState state)
{
    m_state = std::move(state);
    // A throttle: changes inside the delay ride along and do not postpone the push.
    if (!m_pushTimer->isActive())
        m_pushTimer->start();
}

void KioskServerThread::slotTimeoutSend()
{
    for (KioskSocket* socket : std::as_const(m_sockets))
        socket->writeState(m_state);
}

void KioskServerThread::geoLocationReq()
{
    const gpb_kiosk::GeoLocationReq request;
    for (KioskSocket* socket : std::as_const(m_sockets))
        socket->send(request);
}

void KioskServerThread::startTVSession(QUrl url)
{
    if (!remoteControlManaged()) {
        DLOG(FATAL, "[%1] Remote access to this device is disabled", "startTVSession");
        return;
    }
    const QString user = BV::LoggedOnUsers::activeUser();
    if (!user.isEmpty()) {
        const auto found = std::find_if(m_sockets.cbegin(), m_sockets.cend(),
                                        [&user](const KioskSocket* socket) { return socket->isForLoggedInUser(user); });
        if (found != m_sockets.cend()) {
            gpb_kiosk::StartTvSessionRequest request;
            request.set_url(url.toString().toStdString());
            if ((*found)->send(request))
                return;
        }
    }
    DLOG(INFO, "[%1] No active users, ignoring request", "startTVSession");
}

void KioskServerThread::sendUserNotifications(quint64 client, int requestId, notifications::Messages messages)
{
    const auto found = std::find_if(m_sockets.cbegin(), m_sockets.cend(),
                                    [client](const KioskSocket* socket) { return socket->handle() == client; });
    if (found == m_sockets.cend()) {
        DLOG(FATAL, "[%1] No such client, not sending user notifications response", "sendUserNotifications");
        return;
    }
    (*found)->sendUserNotifications(requestId, messages);
}

void KioskServerThread::sendNewUserNotifications()
{
    for (KioskSocket* socket : std::as_const(m_sockets))
        socket->sendNewUserNotifications();
}
