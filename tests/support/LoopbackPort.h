#pragma once

#include <QHostAddress>
#include <QTcpServer>

namespace bvtest {

// A TCP port on 127.0.0.1 that was free a moment ago; 0 when none could be had.
inline quint16 freeLoopbackPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

} // namespace bvtest
