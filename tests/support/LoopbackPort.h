#pragma once

// Ports on 127.0.0.1 that stay this process's until it ends. A port the kernel gives is held by
// a socket that is bound and never listens: the kernel gives that port to no other bind to port 0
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

namespace bvtest {

// A port held as above; 0 when none could be had. `port` other than 0 asks for that number: 0
// when it is taken (something listens there, or holds it).
inline quint16 holdLoopbackPort(quint16 port = 0)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return 0;
    const int on = 1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Bound without address reuse, the port must be free of every other socket, a hold of another
    // process's too; reuse, set afterwards, lets a server share it.
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(socket);
        return 0;
    }
    // The socket stays open until the process ends.
    return ntohs(address.sin_port);
}

// A port of this process's own on 127.0.0.1 (see above) that nothing listens on yet; 0 when none
// could be had.
inline quint16 freeLoopbackPort()
{
    return holdLoopbackPort();
}

} // namespace bvtest
