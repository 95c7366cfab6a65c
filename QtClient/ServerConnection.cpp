#include "QtClient/ServerConnection.h"

#include "QtClient/Catalog.h"
#include "QtClient/StatusServer.h"
#include "core/foundation/BVSingleton.h"

namespace BV {

ServerConnection::ServerConnection(Catalog* catalog)
    : QObject(catalog)
{
    register_gpb_server_meta_types();
}

ServerConnection::~ServerConnection() = default;

void ServerConnection::setLastAllowed(bool allowed)
{
    if (allowed == lastAllowed_)
        return;
    lastAllowed_ = allowed;
    BVSingleton<StatusServer>::instance()->clientLock = !allowed;
    emit lockStatusChanged(!allowed);
}

bool ServerConnection::sendFilesetStatusImpl(FilesetStatusValue, unsigned int, unsigned int, int, unsigned int, bool)
{
    return imagingMode_;
}

} // namespace BV
