#include "core/foundation/DLog.h"
#include "core/foundation/FourCharCode.h"
#include "core/foundation/Utilities.h"

namespace BV {

namespace {

struct RequestName {
    quint32 code;
    const char* name;
};

// The request kinds of one character are their character's code alone.
constexpr RequestName kRequestNames[] = {
    { 'D', "kREQUEST_DATA_FORK" },
    { 'F', "kREQUEST_FILESET_CONTAINER" },
    { 'I', "kREQUEST_IMAGING_MANIFEST" },
    { 'M', "kREQUEST_USER_MANIFEST" },
    { 'R', "kREQUEST_RESOURCE_FORK" },
    { 'S', "kREQUEST_FILTER_MANIFEST" },
    { fourCharCode("F2BL"), "BR_SERVER_LOGON_2" },
    { fourCharCode("FBHB"), "BR_SESSION_HEARTBEAT" },
    { fourCharCode("FBSI"), "BR_SESSION_INIT" },
    { fourCharCode("FKCL"), "BR_GET_KIOSK_CATEGORY_LIST" },
    { fourCharCode("FSil"), "BR_GET_KIOSK_FILESET_INFO_LIST" },
    { fourCharCode("FSpt"), "BR_REQUEST_GET_FS_PROPERTIES_LIST" },
    { fourCharCode("FSsi"), "BR_SERVER_SEND_IDENTITY" },
    { fourCharCode("BVBg"), "BR_BOOSTER_GET_STATUS" },
    { fourCharCode("BVGP"), "BR_BOOSTER_GET_PREFS" },
    { fourCharCode("BVIL"), "BR_SERVER_IMAGING_LOGON" },
    { fourCharCode("BVbp"), "BR_SERVER_BOOSTER_PREFS" },
    { fourCharCode("BVgr"), "BR_SERVER_GET_RESTRICTIONS" },
    { fourCharCode("BVss"), "BR_SERVER_SEND_STATUS" },
    { fourCharCode("BVtk"), "BR_SERVER_SEND_TICKLE" },
    { fourCharCode("BVwP"), "BR_BOOSTER_WRITE_PREFS" },
    { fourCharCode("Fsul"), "BR_SERVER_SEND_SOFTWARE_UPDATE_LIST" },
    { fourCharCode("dLAF"), "BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES" },
    { fourCharCode("dlFI"), "BR_REQUEST_DOWNLOAD_FILE_2" },
    { fourCharCode("dlFi"), "BR_REQUEST_DOWNLOAD_FILE" },
    { fourCharCode("fsV2"), "BR_SERVER_SEND_FULL_STATUS_2" },
    { fourCharCode("gFIN"), "BR_REQUEST_FILE_INFO_2" },
    { fourCharCode("gFIn"), "BR_REQUEST_FILE_INFO" },
    { fourCharCode("ssV2"), "BR_SERVER_SEND_FS_STATUS" },
};

} // namespace

QString Utilities::getRequestRawText(quint32 code)
{
    for (const RequestName& entry : kRequestNames) {
        if (entry.code == code)
            return QString::fromLatin1(entry.name);
    }
    return QString();
}

QString Utilities::getRequestText(quint32 code)
{
    const QString name = getRequestRawText(code);
    if (!name.isNull())
        return name;
    const QString text
        = qstr("request type %1 not defined. If DB access needed by a new request, then put in needsDB()", code);
    if (dlog_level_enabled(INFO))
        dlog_impl(INFO, text);
    return text;
}

} // namespace BV
