#pragma once

// The network state a Mac keeps in its dynamic store, read here from Linux: the primary
// interface (the default route of /proc/net/route with the lowest metric), whether a link is up
// (/sys/class/net/<interface>/operstate), and the Wi-Fi network name (a state file under the
// platform root). Tests replace the state with one of their own; the change watcher reports
// link, address and route changes (rtnetlink) and rewrites of /etc/resolv.conf.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QFileSystemWatcher;
class QSocketNotifier;

namespace BV::Platform {

class NetworkState {
public:
    virtual ~NetworkState();

    // The interface of the default route with the lowest metric; empty without one.
    virtual QString primaryInterface() const;
    // The link of the interface is up.
    virtual bool linkUp(const QString& interfaceName) const;
    // The Wi-Fi network the interface is joined to: the first line of
    // "private/var/db/bvcld-wifi/<interface>" under the platform root; empty when absent.
    virtual QString ssid(const QString& interfaceName) const;

    // The installed state, or the system's.
    static const NetworkState& current();
    // Tests: the state to use (kept by the caller); null restores the system's.
    static void setForTests(const NetworkState* state);
};

// The most bytes of /proc/net/route read.
inline constexpr qint64 kMaxRouteTableSize = 1024 * 1024;

// The interface of the default route (destination 0) with the lowest metric in the text of
// /proc/net/route; lines that do not parse are skipped. Empty without a default route.
QString primaryInterfaceFromRouteTable(const QByteArray& table);

// Emits changed() for every read of the rtnetlink socket (links, IPv4 addresses and routes)
// and for every rewrite of "/etc/resolv.conf" under the platform root (changes within 100 ms
// count once). Lives on the thread that makes it.
class NetworkChangeWatcher : public QObject {
    Q_OBJECT

public:
    explicit NetworkChangeWatcher(QObject* parent = nullptr);
    ~NetworkChangeWatcher() override;

    // The rtnetlink socket is open.
    bool watchesKernel() const { return m_socket >= 0; }

signals:
    void changed();

private:
    void readSocket();
    void resolverChanged();
    void watchResolver();
    QByteArray resolverStamp() const;

    int m_socket = -1;
    QSocketNotifier* m_notifier = nullptr;
    QFileSystemWatcher* m_resolverWatcher = nullptr;
    QTimer m_resolverTimer;
    QString m_resolverPath;
    // Inode, size and modification time of the resolver file as last seen.
    QByteArray m_resolverStamp;
};

} // namespace BV::Platform
