#pragma once

// The one place that decides, from the uid of a local peer, what a connection to the daemon's
// local servers may receive and ask. The loopback proves nothing: every local account can
// connect. Root and the users logged in at the console may receive the state's secrets and ask
// for changes (installs, uninstalls, reinstalls, location answers); every other account, and a
// peer whose uid is unknown, may read only what any local user may read anyway.

#include "brevane/bv_gpb/KioskProtocol.pb.h"

#include <QString>
#include <QStringList>

#include <optional>

class QAbstractSocket;
class QTcpServer;

namespace BV {

enum class LocalPeerRank { root, consoleUser, other };

class LocalPeers {
public:
    // Root for uid 0; consoleUser when the uid's account owns the console or has a console
    // session in the login records; other for any other account and for an unknown uid.
    static LocalPeerRank rankOf(std::optional<quint32> uid);
    // The same, with the console's users already read (consoleUsers()).
    static LocalPeerRank rankOf(std::optional<quint32> uid, const QStringList& consoleUsers);
    // The console's owner and the users of the console sessions; no empty names.
    static QStringList consoleUsers();
    // The uid of the account at the other end of an accepted connection. The kernel's table
    // names it for a peer on 127.0.0.1 that dialled 127.0.0.1; for any other peer (the rest of
    // 127/8, ::1, another host) it is nullopt, and the table is not read.
    static std::optional<quint32> peerUid(const QAbstractSocket& socket);

    // Service shared secrets and passwords.
    static bool mayReceiveSecrets(LocalPeerRank rank) { return rank != LocalPeerRank::other; }
    // Requests that change what is installed, or answer where the device is.
    static bool mayChange(LocalPeerRank rank) { return rank != LocalPeerRank::other; }
    // The status monitor's codes that change settings or read logs, for a loopback peer.
    static bool mayUseMonitorCommands(LocalPeerRank rank) { return rank == LocalPeerRank::root; }

    // Empties the shared secrets that only mayReceiveSecrets peers receive.
    static void removeSecrets(gpb_kiosk::ControllerState& state);
    static bool hasSecrets(const gpb_kiosk::ControllerState& state);

    // Why the offered item's own flag forbids moving it to the target status (the flag's name);
    // nullptr when the flag allows it or the target has no flag.
    static const char* forbiddenChange(const gpb_kiosk::KioskFileset& offered, gpb_kiosk::KioskFileset_Status target);

    static const char* rankName(LocalPeerRank rank);

    // Refusals are logged once per burst: the first line of a key (a kind of refusal of one
    // uid), then none until the key has been quiet for kRefusalQuietTime. True when this one is
    // to be logged; leftOut is then the number of refusals of the key not logged before it.
    static bool admitRefusalLine(const QString& key, qint64& leftOut);
    static constexpr int kRefusalQuietTimeMs = 10000;
    // Tests: every burst ends now.
    static void endRefusalBurstsForTests();

    // A listener stops accepting when an accept fails for want of descriptors or memory, which
    // any local account can bring about: it tries again kAcceptRetryMs later, with one INFO
    // line per burst naming it.
    static void keepAccepting(QTcpServer& listener, const QString& name);
    static constexpr int kAcceptRetryMs = 100;
};

} // namespace BV
