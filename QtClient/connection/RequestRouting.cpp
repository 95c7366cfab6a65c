#include "QtClient/connection/RequestRouting.h"

#include "core/foundation/DLog.h"
#include "core/transport/BoosterRecords.h"
#include "core/transport/RequestCodes.h"

namespace BV::client {

QString toArg(RequestDestination destination)
{
    switch (destination) {
    case kDestinationCurrentUpstream:
        return QStringLiteral("booster");
    case kDestinationServer:
        return QStringLiteral("server");
    }
    return QString();
}

RequestRoutingDefs::RequestRoutingDefs()
    : RequestRoutingDefs(
        { BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES, BR_REQUEST_GET_FS_PROPERTIES_LIST, BR_REQUEST_FILE_INFO,
          BR_REQUEST_FILE_INFO_2 },
        { BR_SERVER_SEND_IDENTITY, BR_SERVER_LOGON_2, BR_SERVER_IMAGING_LOGON, BR_SERVER_SEND_STATUS,
          BR_SERVER_SEND_TICKLE, BR_SERVER_SEND_FS_STATUS, BR_SERVER_SEND_FULL_STATUS_2,
          BR_GET_KIOSK_FILESET_INFO_LIST, BR_GET_KIOSK_CATEGORY_LIST, BR_SERVER_SEND_SOFTWARE_UPDATE_LIST,
          BR_SERVER_GET_RESTRICTIONS },
        { BR_REQUEST_DOWNLOAD_FILE, BR_REQUEST_DOWNLOAD_FILE_2 },
        { BR_BOOSTER_GET_STATUS, BR_BOOSTER_GET_PREFS, BR_BOOSTER_WRITE_PREFS, BR_SESSION_INIT,
          BR_SESSION_HEARTBEAT })
{
}

RequestRoutingDefs::RequestRoutingDefs(Codes booster, Codes server, Codes kindDependent, Codes other)
    : boosterCodes(std::move(booster))
    , serverCodes(std::move(server))
    , kindDependentCodes(std::move(kindDependent))
    , otherCodes(std::move(other))
{
}

bool RequestRoutingDefs::validate(Codes& seen, const Codes& codes)
{
    bool unique = true;
    for (const quint32 code : codes)
        unique = seen.insert(code).second && unique;
    return unique;
}

bool RequestRoutingDefs::validate() const
{
    Codes seen;
    bool unique = validate(seen, boosterCodes);
    unique = validate(seen, serverCodes) && unique;
    unique = validate(seen, kindDependentCodes) && unique;
    return validate(seen, otherCodes) && unique;
}

RequestRouting::RequestRouting()
{
    logState();
}

const RequestRoutingDefs& RequestRouting::defs_()
{
    static const RequestRoutingDefs defs;
    return defs;
}

void RequestRouting::logState() const
{
    DLOG(INFO, "RequestRouting: boosterRoutingActive=%1 defaultDestination=%2", int(boosterRoutingActive_),
         toArg(defaultDestination_));
}

void RequestRouting::boosterRoutingActive(bool active)
{
    if (active == boosterRoutingActive_)
        return;
    boosterRoutingActive_ = active;
    defaultDestination_ = active ? kDestinationCurrentUpstream : kDestinationServer;
    logState();
}

RequestDestination RequestRouting::destination(const BoosterRequest& request) const
{
    if (defs_().kindDependentCodes.contains(request.requestType))
        return destination(request.requestType, char(request.kind));
    return destination(request.requestType);
}

RequestDestination RequestRouting::destination(quint32 code) const
{
    if (boosterRoutingActive_)
        return defaultDestination_;
    if (defs_().serverCodes.contains(code))
        return kDestinationServer;
    if (defs_().boosterCodes.contains(code))
        return kDestinationCurrentUpstream;
    return defaultDestination_;
}

RequestDestination RequestRouting::destination(quint32 code, char kind) const
{
    if (!defs_().kindDependentCodes.contains(code))
        return destination(code);
    if (boosterRoutingActive_)
        return defaultDestination_;
    switch (kind) {
    case kREQUEST_IMAGING_MANIFEST:
    case kREQUEST_USER_MANIFEST:
    case kREQUEST_FILTER_MANIFEST:
        return kDestinationServer;
    default:
        return kDestinationCurrentUpstream;
    }
}

} // namespace BV::client
