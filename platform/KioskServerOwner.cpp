#include "platform/KioskServerOwner.h"

#include "platform/TcpTable.h"

#include <QByteArray>

namespace BV::Platform {

quint32 expectedKioskServerUid()
{
    bool ok = false;
    const uint uid = qEnvironmentVariable(kKioskServerUidVariable).toUInt(&ok);
    return ok ? uid : 0;
}

bool kioskConnectionIsExpected(quint16 localPort, quint16 serverPort, std::optional<quint32>* owner)
{
    // The socket bound to the server's port whose other end is ours.
    const std::optional<quint32> found = peerUidOfLoopbackConnection(localPort, serverPort);
    if (owner)
        *owner = found;
    return found && *found == expectedKioskServerUid();
}

} // namespace BV::Platform
