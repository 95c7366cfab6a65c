#include "platform/TcpTable.h"

#include "platform/SystemFiles.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QScopeGuard>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace BV::Platform {

namespace {

// Reads at most `budget` bytes of a file; nullopt when it cannot be opened or holds more.
std::optional<QByteArray> readBounded(const QString& linuxPath, qint64 budget)
{
    QFile file(systemFilePath(linuxPath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Files of /proc report no size: read to their end, one byte past the budget at most.
    QByteArray bytes;
    while (bytes.size() <= budget) {
        const QByteArray chunk = file.read(qMin<qint64>(budget + 1 - bytes.size(), 64 * 1024));
        if (chunk.isEmpty())
            break;
        bytes.append(chunk);
    }
    if (bytes.size() > budget)
        return std::nullopt;
    return bytes;
}

bool parseHex(const QByteArray& text, int digits, quint64& value)
{
    if (text.size() != digits)
        return false;
    bool ok = false;
    value = text.toULongLong(&ok, 16);
    return ok;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and the port (IPv6). The kernel prints each 32-bit
// word of the address as the number its bytes make in the machine's own order.
bool parseEndpoint(const QByteArray& text, bool ipv6, TcpEndpoint& endpoint)
{
    const qsizetype colon = text.indexOf(':');
    if (colon < 0)
        return false;
    const QByteArray address = text.left(colon);
    quint64 port = 0;
    if (!parseHex(text.mid(colon + 1), 4, port))
        return false;
    endpoint = TcpEndpoint();
    endpoint.port = static_cast<quint16>(port);
    const int words = ipv6 ? 4 : 1;
    if (address.size() != 8 * words)
        return false;
    quint8* target = endpoint.address.data() + (ipv6 ? 0 : 12);
    for (int word = 0; word < words; ++word) {
        quint64 value = 0;
        if (!parseHex(address.mid(8 * word, 8), 8, value))
            return false;
        const auto native = static_cast<quint32>(value);
        std::memcpy(target + 4 * word, &native, 4);
    }
    if (!ipv6) {
        endpoint.address[10] = 0xff;
        endpoint.address[11] = 0xff;
    }
    return true;
}

// One line: "sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...".
bool parseLine(const QByteArray& line, bool ipv6, TcpSocketEntry& entry)
{
    const QByteArrayList fields = line.simplified().split(' ');
    if (fields.size() < 10 || !fields.at(0).endsWith(':'))
        return false;
    entry = TcpSocketEntry();
    entry.ipv6 = ipv6;
    quint64 state = 0;
    if (!parseEndpoint(fields.at(1), ipv6, entry.local) || !parseEndpoint(fields.at(2), ipv6, entry.remote)
        || !parseHex(fields.at(3), 2, state))
        return false;
    entry.state = static_cast<quint8>(state);
    bool ok = false;
    entry.uid = fields.at(7).toUInt(&ok);
    if (!ok)
        return false;
    entry.inode = fields.at(9).toULongLong(&ok);
    return ok;
}

// The kernel hands the table out a page at a time and finds its place again for each page, so
// while sockets come and go a line can be missed or listed twice. A search that finds no single
// answer reads the table again, this many times in all.
constexpr int kTableReads = 5;

template<typename Search>
std::optional<quint32> searchFreshTables(Search search)
{
    for (int read = 0; read < kTableReads; ++read) {
        const std::optional<QList<TcpSocketEntry>> table = tcpSocketTable();
        if (!table)
            return std::nullopt;
        if (const std::optional<quint32> owner = search(*table))
            return owner;
    }
    return std::nullopt;
}

// Set once the kernel has named a socket: from then on its "no such socket" is the answer. (A
// kernel without TCP socket diagnostics says the same for every socket.)
std::atomic<bool> g_kernelNamesSockets { false };

// The owner of the established IPv4 socket 127.0.0.1:sourcePort -> 127.0.0.1:destinationPort, asked
// of the kernel by its addresses (sock_diag); nullopt when there is none or the kernel cannot say.
// settled tells whether the kernel's answer is final, a "none" included.
std::optional<quint32> establishedLoopbackSocketUid(quint16 sourcePort, quint16 destinationPort, bool& settled)
{
    settled = false;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    const timeval wait { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << TCP_ESTABLISHED;
    message.request.id.idiag_sport = htons(sourcePort);
    message.request.id.idiag_dport = htons(destinationPort);
    message.request.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    message.request.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel)
        != ssize_t(sizeof message))
        return std::nullopt;
    alignas(nlmsghdr) char buffer[4096];
    ssize_t length = ::recv(fd, buffer, sizeof buffer, 0);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); length > 0 && NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
        if (header->nlmsg_type == NLMSG_ERROR && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            settled = static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error == -ENOENT && g_kernelNamesSockets;
            break;
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY
            || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            break;
        g_kernelNamesSockets = true;
        settled = true;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // A socket in its time-wait states names no owner.
        if (found->idiag_state != TCP_ESTABLISHED)
            break;
        return quint32(found->idiag_uid);
    }
    return std::nullopt;
}

void appendEntries(const QByteArray& table, bool ipv6, QList<TcpSocketEntry>& entries)
{
    const QByteArrayList lines = table.split('\n');
    // The first line holds the column names.
    for (qsizetype index = 1; index < lines.size(); ++index) {
        TcpSocketEntry entry;
        if (parseLine(lines.at(index), ipv6, entry))
            entries.append(entry);
    }
}

} // namespace

TcpEndpoint TcpEndpoint::ipv4(quint32 hostOrderAddress, quint16 port)
{
    TcpEndpoint endpoint;
    endpoint.port = port;
    endpoint.address[10] = 0xff;
    endpoint.address[11] = 0xff;
    endpoint.address[12] = static_cast<quint8>(hostOrderAddress >> 24);
    endpoint.address[13] = static_cast<quint8>(hostOrderAddress >> 16);
    endpoint.address[14] = static_cast<quint8>(hostOrderAddress >> 8);
    endpoint.address[15] = static_cast<quint8>(hostOrderAddress);
    return endpoint;
}

bool TcpEndpoint::isIpv4Loopback() const
{
    return address == ipv4(0x7F000001, 0).address;
}

bool TcpEndpoint::isIpv4Any() const
{
    return address == ipv4(0, 0).address;
}

bool TcpEndpoint::isIpv6Any() const
{
    return address == std::array<quint8, 16> {};
}

std::optional<QList<TcpSocketEntry>> tcpSocketTable()
{
    const std::optional<QByteArray> ipv4 = readBounded(QStringLiteral("/proc/net/tcp"), kMaxTcpTableBytes);
    if (!ipv4)
        return std::nullopt;
    std::optional<QByteArray> ipv6;
    QFile ipv6File(systemFilePath(QStringLiteral("/proc/net/tcp6")));
    if (ipv6File.exists()) {
        ipv6 = readBounded(QStringLiteral("/proc/net/tcp6"), kMaxTcpTableBytes - ipv4->size());
        if (!ipv6)
            return std::nullopt;
    }
    QList<TcpSocketEntry> entries;
    appendEntries(*ipv4, false, entries);
    if (ipv6)
        appendEntries(*ipv6, true, entries);
    return entries;
}

std::optional<quint32> listenerUidOfLoopbackPort(const QList<TcpSocketEntry>& table, quint16 port)
{
    // Lower is preferred, as the kernel prefers an exact address and then an IPv4 socket.
    auto rank = [](const TcpSocketEntry& entry) -> int {
        if (entry.local.isIpv4Loopback())
            return entry.ipv6 ? 1 : 0;
        if (!entry.ipv6 && entry.local.isIpv4Any())
            return 2;
        if (entry.ipv6 && entry.local.isIpv6Any())
            return 3;
        return -1;
    };
    std::optional<quint32> owner;
    int best = 4;
    for (const TcpSocketEntry& entry : table) {
        if (entry.state != kTcpStateListen || entry.local.port != port)
            continue;
        const int entryRank = rank(entry);
        if (entryRank >= 0 && entryRank < best) {
            best = entryRank;
            owner = entry.uid;
        }
    }
    return owner;
}

std::optional<quint32> listenerUidOfLoopbackPort(quint16 port)
{
    return searchFreshTables([port](const QList<TcpSocketEntry>& table) { return listenerUidOfLoopbackPort(table, port); });
}

std::optional<quint32> peerUidOfLoopbackConnection(const QList<TcpSocketEntry>& table, quint16 localPort,
                                                   quint16 peerPort)
{
    std::optional<quint32> owner;
    for (const TcpSocketEntry& entry : table) {
        if (entry.state != kTcpStateEstablished || entry.local.port != peerPort || entry.remote.port != localPort
            || !entry.local.isIpv4Loopback() || !entry.remote.isIpv4Loopback())
            continue;
        // One socket per address pair; two would mean the table changed while it was read.
        if (owner)
            return std::nullopt;
        owner = entry.uid;
    }
    return owner;
}

std::optional<quint32> peerUidOfLoopbackConnection(quint16 localPort, quint16 peerPort)
{
    // The kernel is asked for the one socket first: reading the whole table for each connection
    // costs what the machine's other connections make it, which another account can make large,
    // and a peer that hangs up at once would have it read for nothing.
    if (systemFilePath(QStringLiteral("/proc/net/tcp")) == QLatin1String("/proc/net/tcp")) {
        bool settled = false;
        const std::optional<quint32> owner = establishedLoopbackSocketUid(peerPort, localPort, settled);
        if (owner || settled)
            return owner;
    }
    return searchFreshTables([localPort, peerPort](const QList<TcpSocketEntry>& table) {
        return peerUidOfLoopbackConnection(table, localPort, peerPort);
    });
}

} // namespace BV::Platform
