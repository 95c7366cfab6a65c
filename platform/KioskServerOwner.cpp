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

bool kioskListenerIsExpected(quint16 port, std::optional<quint32>* owner)
{
    const std::optional<quint32> found = listenerUidOfLoopbackPort(port);
    if (owner)
        *owner = found;
    return found && *found == expectedKioskServerUid();
}

} // namespace BV::Platform
