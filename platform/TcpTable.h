#pragma once

// The kernel's table of TCP sockets, read from /proc/net/tcp and /proc/net/tcp6 (see
// SystemFiles.h), and the owners of loopback sockets found in it. Local servers and their
// clients use it to learn which user holds the other end of a loopback connection. Tests give
// fixture tables through setSystemFilesRootForTests.

#include <QList>
#include <QtGlobal>

#include <array>
#include <optional>

namespace BV::Platform {

// The most the two files may hold together; a larger table is not read.
inline constexpr qint64 kMaxTcpTableBytes = 32 * 1024 * 1024;

// The kernel's socket states that callers look for.
inline constexpr quint8 kTcpStateEstablished = 0x01;
inline constexpr quint8 kTcpStateListen = 0x0A;

// One end of a socket. IPv4 addresses are held in their IPv4-mapped IPv6 form
// (::ffff:a.b.c.d), so both tables compare alike.
struct TcpEndpoint {
    // Network byte order.
    std::array<quint8, 16> address {};
    quint16 port = 0;

    static TcpEndpoint ipv4(quint32 hostOrderAddress, quint16 port);
    // 127.0.0.1, in either form.
    bool isIpv4Loopback() const;
    // 0.0.0.0 in the mapped form.
    bool isIpv4Any() const;
    // ::
    bool isIpv6Any() const;
    bool operator==(const TcpEndpoint&) const = default;
};

struct TcpSocketEntry {
    // From /proc/net/tcp6 rather than /proc/net/tcp.
    bool ipv6 = false;
    TcpEndpoint local;
    TcpEndpoint remote;
    quint8 state = 0;
    quint32 uid = 0;
    quint64 inode = 0;
};

// Every socket of both tables, IPv4 first; lines that do not parse are left out. A missing
// IPv6 table counts as empty. nullopt when the IPv4 table cannot be read or the two hold more
// than kMaxTcpTableBytes.
std::optional<QList<TcpSocketEntry>> tcpSocketTable();

// The owner of the listening socket that takes a TCP connection to 127.0.0.1 on the port, as
// the kernel picks it: one bound to 127.0.0.1, else an IPv6 one bound to ::ffff:127.0.0.1,
// else one bound to 0.0.0.0, else an IPv6 one bound to ::. nullopt when none listens there or
// the table cannot be read.
std::optional<quint32> listenerUidOfLoopbackPort(quint16 port);

// The same choice over a table already read.
std::optional<quint32> listenerUidOfLoopbackPort(const QList<TcpSocketEntry>& table, quint16 port);

// The owner of the client end of an established connection to 127.0.0.1:localPort from
// 127.0.0.1:peerPort, as a server sees it on its accepted socket: the socket bound to
// 127.0.0.1:peerPort whose other end is 127.0.0.1:localPort, in either table. Only an
// established socket counts (the kernel shows a closed one in TIME_WAIT as root's). nullopt when
// there is none, more than one matches, or the table cannot be read.
std::optional<quint32> peerUidOfLoopbackConnection(quint16 localPort, quint16 peerPort);

// The same search over a table already read.
std::optional<quint32> peerUidOfLoopbackConnection(const QList<TcpSocketEntry>& table, quint16 localPort,
                                                   quint16 peerPort);

} // namespace BV::Platform
