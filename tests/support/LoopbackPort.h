#pragma once

// Ports on 127.0.0.1 that stay this process's until it ends. A port the kernel gives is held by
// a socket that is bound (on every address) and never listens: the kernel gives that port to no other bind to port 0
// and to no outgoing connection, a dial to it is refused, and a server of the process or of a
// child it starts still listens on it, as every server the tests start binds with SO_REUSEADDR
// (Qt's listeners, nats-server, nginx, the push gateway). Only a program binding that number on
// purpose could take it: nothing asks the kernel, lets go and asks again.

#include <QHostAddress>
#include <QTcpServer>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace bvtest {

// A port held as above; 0 when none could be had. `port` other than 0 asks for that number: 0
// when it is taken (something listens there, or holds it).
inline quint16 holdLoopbackPort(quint16 port = 0)
{
    const int on = 1;
    const int off = 0;
    // Held on every address of both families where the kernel has IPv6: a server listening on
    // every address needs the number free of the IPv6 loopback's connections too.
    sockaddr_in6 any {};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(port);
    any.sin6_addr = in6addr_any;
    sockaddr_in loopback {};
    loopback.sin_family = AF_INET;
    loopback.sin_port = htons(port);
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int socket = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ipv6 = socket >= 0 && ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0;
    if (!ipv6) {
        if (socket >= 0)
            ::close(socket);
        socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0)
            return 0;
    }
    sockaddr_storage address {};
    socklen_t length = ipv6 ? sizeof any : sizeof loopback;
    std::memcpy(&address, ipv6 ? static_cast<const void*>(&any) : static_cast<const void*>(&loopback), length);
    // Bound without address reuse, the port must be free of every other socket, a hold of another
    // process's too; reuse, set afterwards, lets a server share it.
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0
        || ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(socket);
        return 0;
    }
    // The socket stays open until the process ends.
    return ntohs(ipv6 ? reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port
                      : reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// A port of this process's own on 127.0.0.1 (see above) that nothing listens on yet; 0 when none
// could be had.
inline quint16 freeLoopbackPort()
{
    return holdLoopbackPort();
}

} // namespace bvtest
