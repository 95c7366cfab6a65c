#pragma once

// The fixed records of the status-monitor protocol: the 52-byte request a monitor sends and
// the 56-byte reply the client answers with. Each is followed by its payload. Every field is
// big-endian on the wire; codes are four characters (see FourCharCode.h).

#include "core/foundation/FourCharCode.h"

#include <QDataStream>
#include <QtGlobal>

#include <array>

namespace BV {

// "BrVa": the magic of both records.
inline constexpr quint32 kMonitorMagic = fourCharCode("BrVa");

// Request codes.
inline constexpr quint32 kMonitorExecute = fourCharCode("BvEX");
inline constexpr quint32 kMonitorGetPreferences = fourCharCode("BvGP");
inline constexpr quint32 kMonitorSendLog = fourCharCode("BvLo");
inline constexpr quint32 kMonitorGetStatus = fourCharCode("BvMG");
inline constexpr quint32 kMonitorSetPreferences = fourCharCode("BvsP");
inline constexpr quint32 kMonitorSendScriptLog = fourCharCode("ScLo");
// The parameter of "BvEX" that asks for a verification.
inline constexpr quint32 kMonitorVerifyParameter = fourCharCode("VERI");

// The format word that asks for JSON payloads; any other value asks for miniXML.
inline constexpr quint32 kMonitorFormatJson = 1;

} // namespace BV

struct MonitorRequest {
    static constexpr int kSize = 52;

    quint32 magic = BV::kMonitorMagic;
    quint32 code = 0;
    quint32 word8 = 0;            // not interpreted
    quint8 byte12 = 0;            // not interpreted; three zero bytes follow
    quint32 payloadLength = 0;
    quint32 parameter = 0;
    quint32 echoWord = 0;         // returned in the reply
    quint32 format = 0;           // kMonitorFormatJson or miniXML; returned in the reply
    std::array<quint32, 5> reserved {};
};

struct MonitorReply {
    static constexpr int kSize = 56;

    quint32 magic = BV::kMonitorMagic;
    quint32 code = 0;             // the request code answered
    quint32 word8 = 0;
    quint32 word12 = 0;
    quint8 platform = 0;          // clientPlatformTypeFromSystemVersion; three zero bytes follow
    quint32 payloadLength = 0;
    quint32 word24 = 0;
    quint32 echoWord = 0;         // the request's echoWord
    quint32 format = 0;           // the request's format
    std::array<quint32, 5> reserved {};
};

// The readers wait, in steps of 1000 ms and for at most 30000 ms, while fewer bytes than the
// record holds are available and the device is open (a socket also connected); a device that
// is not a socket is not waited on once a wait fails. Then they read the fields; a record cut
// short leaves the stream's status at ReadPastEnd and the missing fields zero.
QDataStream& operator>>(QDataStream& stream, MonitorRequest& request);
QDataStream& operator>>(QDataStream& stream, MonitorReply& reply);
QDataStream& operator<<(QDataStream& stream, const MonitorRequest& request);
QDataStream& operator<<(QDataStream& stream, const MonitorReply& reply);
