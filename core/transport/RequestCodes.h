#pragma once

// The request codes of the legacy request protocol, the kind letters of the download requests
// and the predicates over codes. Their names are BV::Utilities::getRequestRawText's.

#include "core/foundation/FourCharCode.h"

#include <QtGlobal>

namespace BV {

enum RequestCode : quint32 {
    BR_SERVER_LOGON_2 = fourCharCode("F2BL"),
    BR_SERVER_IMAGING_LOGON = fourCharCode("BVIL"),
    BR_SERVER_SEND_TICKLE = fourCharCode("BVtk"),
    BR_SERVER_GET_RESTRICTIONS = fourCharCode("BVgr"),
    BR_SERVER_SEND_IDENTITY = fourCharCode("FSsi"),
    BR_SERVER_SEND_FULL_STATUS_2 = fourCharCode("fsV2"),
    BR_SERVER_SEND_FS_STATUS = fourCharCode("ssV2"),
    BR_GET_KIOSK_CATEGORY_LIST = fourCharCode("FKCL"),
    BR_GET_KIOSK_FILESET_INFO_LIST = fourCharCode("FSil"),
    BR_REQUEST_DOWNLOAD_FILE_2 = fourCharCode("dlFI"),
    BR_REQUEST_FILE_INFO_2 = fourCharCode("gFIN"),
    BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES = fourCharCode("dLAF"),
    BR_REQUEST_GET_FS_PROPERTIES_LIST = fourCharCode("FSpt"),
    BR_REQUEST_DOWNLOAD_FILE = fourCharCode("dlFi"),
    BR_REQUEST_FILE_INFO = fourCharCode("gFIn"),
    BR_SERVER_SEND_SOFTWARE_UPDATE_LIST = fourCharCode("Fsul"),
    BR_SERVER_SEND_STATUS = fourCharCode("BVss"),
    BR_BOOSTER_GET_STATUS = fourCharCode("BVBg"),
    BR_BOOSTER_GET_PREFS = fourCharCode("BVGP"),
    BR_BOOSTER_WRITE_PREFS = fourCharCode("BVwP"),
    BR_SERVER_BOOSTER_PREFS = fourCharCode("BVbp"),
    BR_SESSION_INIT = fourCharCode("FBSI"),
    BR_SESSION_HEARTBEAT = fourCharCode("FBHB"),
};

// Byte 13 of a download request: what is asked for. 'P' (fileset properties) has no name.
enum RequestKind : quint8 {
    kREQUEST_DATA_FORK = 'D',
    kREQUEST_FILESET_CONTAINER = 'F',
    kREQUEST_IMAGING_MANIFEST = 'I',
    kREQUEST_USER_MANIFEST = 'M',
    kREQUEST_RESOURCE_FORK = 'R',
    kREQUEST_FILTER_MANIFEST = 'S',
};
constexpr quint8 kRequestKindProperties = 'P';

// "BrVa": the magic of every record.
constexpr quint32 kBoosterMagic = fourCharCode("BrVa");

// Codes that may travel over the message bus.
bool isNatsCompatible(unsigned int code);

} // namespace BV
