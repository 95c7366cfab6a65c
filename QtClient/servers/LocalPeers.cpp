#include "QtClient/servers/LocalPeers.h"

#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "core/system/LoggedOnUsers.h"
#include "platform/TcpTable.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>

#include <mutex>

namespace BV {

QStringList LocalPeers::consoleUsers()
{
    QStringList users = LoggedOnUsers::getLogins();
    users.append(LoggedOnUsers::activeUser());
    users.removeAll(QString());
    users.removeDuplicates();
    return users;
}

std::optional<quint32> LocalPeers::peerUid(const QAbstractSocket& socket)
{
    const QHostAddress loopback(QHostAddress::LocalHost);
    if (!socket.peerAddress().isEqual(loopback, QHostAddress::ConvertV4MappedToIPv4)
        || !socket.localAddress().isEqual(loopback, QHostAddress::ConvertV4MappedToIPv4))
        return std::nullopt;
    return Platform::peerUidOfLoopbackConnection(socket.localPort(), socket.peerPort());
}

LocalPeerRank LocalPeers::rankOf(std::optional<quint32> uid)
{
    if (uid && *uid == 0)
        return LocalPeerRank::root;
    return rankOf(uid, consoleUsers());
}

LocalPeerRank LocalPeers::rankOf(std::optional<quint32> uid, const QStringList& consoleUsers)
{
    if (!uid)
        return LocalPeerRank::other;
    if (*uid == 0)
        return LocalPeerRank::root;
    const QString account = Utilities::getUser(*uid).first;
    if (!account.isEmpty() && consoleUsers.contains(account))
        return LocalPeerRank::consoleUser;
    return LocalPeerRank::other;
}

void LocalPeers::removeSecrets(gpb_kiosk::ControllerState& state)
{
    if (state.has_inventory_settings())
        state.mutable_inventory_settings()->clear_shared_secret();
    if (state.has_mdm_settings())
        state.mutable_mdm_settings()->clear_shared_secret();
}

bool LocalPeers::hasSecrets(const gpb_kiosk::ControllerState& state)
{
    return (state.has_inventory_settings() && state.inventory_settings().has_shared_secret())
        || (state.has_mdm_settings() && state.mdm_settings().has_shared_secret());
}

const char* LocalPeers::forbiddenChange(const gpb_kiosk::KioskFileset& offered, gpb_kiosk::KioskFileset_Status target)
{
    using Flag = gpb_kiosk::KioskFileset_KiokInstallability;
    switch (target) {
    case gpb_kiosk::KioskFileset_Status_INSTALLED:
    case gpb_kiosk::KioskFileset_Status_APP_STORE_INSTALLED:
        return offered.installability() == gpb_kiosk::KioskFileset_KiokInstallability_Installable
            ? nullptr
            : gpb_kiosk::KioskFileset_KiokInstallability_Name(Flag(offered.installability())).c_str();
    case gpb_kiosk::KioskFileset_Status_NOT_INSTALLED:
        return offered.uninstallability() == gpb_kiosk::KioskFileset_KiokInstallability_Uninstallable
            ? nullptr
            : gpb_kiosk::KioskFileset_KiokInstallability_Name(Flag(offered.uninstallability())).c_str();
    case gpb_kiosk::KioskFileset_Status_REINSTALL:
        return offered.reinstallability() == gpb_kiosk::KioskFileset_KiokInstallability_Reinstallable
            ? nullptr
            : gpb_kiosk::KioskFileset_KiokInstallability_Name(Flag(offered.reinstallability())).c_str();
    default:
        return nullptr;
    }
}

const char* LocalPeers::rankName(LocalPeerRank rank)
{
    switch (rank) {
    case LocalPeerRank::root:
        return "root";
    case LocalPeerRank::consoleUser:
        return "the console user";
    case LocalPeerRank::other:
        break;
    }
    return "another account";
}

namespace {

struct Burst {
    QDeadlineTimer quietUntil;
    qint64 leftOut = 0;
};

std::mutex g_burstsMutex;
QHash<QString, Burst> g_bursts;

} // namespace

void LocalPeers::endRefusalBurstsForTests()
{
    const std::lock_guard<std::mutex> lock(g_burstsMutex);
    g_bursts.clear();
}

bool LocalPeers::admitRefusalLine(const QString& key, qint64& leftOut)
{
    QHash<QString, Burst>& bursts = g_bursts;
    const std::lock_guard<std::mutex> lock(g_burstsMutex);
    // Ended bursts go once there are many keys.
    if (bursts.size() > 4096) {
        for (auto it = bursts.begin(); it != bursts.end();)
            it = it->quietUntil.hasExpired() ? bursts.erase(it) : std::next(it);
    }
    Burst& burst = bursts[key];
    const bool inBurst = !burst.quietUntil.hasExpired();
    burst.quietUntil = QDeadlineTimer(kRefusalQuietTimeMs);
    if (inBurst) {
        ++burst.leftOut;
        return false;
    }
    leftOut = std::exchange(burst.leftOut, 0);
    return true;
}

void LocalPeers::keepAccepting(QTcpServer& listener, const QString& name)
{
    QObject::connect(&listener, &QTcpServer::acceptError, &listener, [&listener, name](QAbstractSocket::SocketError) {
        qint64 leftOut = 0;
        if (dlog_level_enabled(INFO) && admitRefusalLine(qstr("accept|%1", name), leftOut))
            dlog_impl(INFO, qstr("%1 could not take a connection: %2; it tries again in %3 ms%4", name,
                                 listener.errorString(), kAcceptRetryMs,
                                 leftOut > 0 ? qstr(" (%1 more like it not logged)", leftOut) : QString()));
        QTimer::singleShot(kAcceptRetryMs, &listener, [&listener] {
            if (listener.isListening())
                listener.resumeAccepting();
        });
    });
}

} // namespace BV
