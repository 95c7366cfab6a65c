#include "core/transport/RequestCodes.h"

namespace BV {

bool isNatsCompatible(unsigned int code)
{
    switch (code) {
    case BR_SERVER_LOGON_2:
    case BR_GET_KIOSK_CATEGORY_LIST:
    case BR_GET_KIOSK_FILESET_INFO_LIST:
    case BR_SERVER_SEND_IDENTITY:
    case BR_SERVER_IMAGING_LOGON:
    case BR_SERVER_GET_RESTRICTIONS:
    case BR_SERVER_SEND_TICKLE:
    case BR_SERVER_SEND_SOFTWARE_UPDATE_LIST:
    case BR_REQUEST_DOWNLOAD_FILE_2:
    case BR_SERVER_SEND_FULL_STATUS_2:
    case BR_SERVER_SEND_FS_STATUS:
        return true;
    default:
        return false;
    }
}

} // namespace BV
