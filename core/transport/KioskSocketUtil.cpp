#include "core/transport/KioskSocketUtil.h"

#include "core/foundation/DLog.h"
#include "core/transport/GPBUtilities.h"
#include "core/transport/KioskFrameLimit.h"

#include <QTcpSocket>
#include <QtEndian>

namespace BV::KioskSocketUtil {

namespace {

void setPayload(gpb_kiosk::MsgWrapper& envelope, const gpb_kiosk::Request& payload)
{
    envelope.set_msgtype(gpb_kiosk::filesetReq);
    *envelope.mutable_filesetreq() = payload;
}

void setPayload(gpb_kiosk::MsgWrapper& envelope, const gpb_kiosk::GeoLocationResp& payload)
{
    envelope.set_msgtype(gpb_kiosk::geoLocationResp);
    *envelope.mutable_geolocationresp() = payload;
}

} // namespace

template <class T>
bool sendMessage(QTcpSocket& socket, const T& payload)
{
    gpb_kiosk::MsgWrapper envelope;
    setPayload(envelope, payload);
    if (sendMessageImpl(socket, envelope))
        return true;
    DLOG(FATAL, "KioskSocketUtil: Failed to write message: msgType=%1", static_cast<int>(envelope.msgtype()));
    return false;
}

template bool sendMessage(QTcpSocket&, const gpb_kiosk::Request&);
template bool sendMessage(QTcpSocket&, const gpb_kiosk::GeoLocationResp&);

bool sendMessageImpl(QTcpSocket& socket, const gpb_kiosk::MsgWrapper& envelope)
{
    return GPBUtilities::writeJsonMessageNoWait(envelope, &socket);
}

ReadResult readMessages(QTcpSocket& socket, const std::function<void(const gpb_kiosk::MsgWrapper&)>& onMessage)
{
    while (socket.bytesAvailable() >= 4) {
        char header[4];
        if (socket.peek(header, 4) != 4)
            break;
        const quint32 length = qFromBigEndian<quint32>(header);
        if (length > kKioskMaxFrameSize) {
            DLOG(FATAL, "Kiosk frame of %1 bytes exceeds the limit of %2", length, kKioskMaxFrameSize);
            socket.abort();
            return ReadResult::closed;
        }
        gpb_kiosk::MsgWrapper envelope;
        const GPBUtilities::ReadStatus status =
            GPBUtilities::readJsonMessageFromDevice(&socket, envelope, false, 30000, kKioskMaxFrameSize);
        if (status == GPBUtilities::Incomplete)
            break;
        if (status == GPBUtilities::Ok)
            onMessage(envelope);
        else
            DLOG(FATAL, "Error while reading request from kiosk, status = %1", static_cast<int>(status));
        // The handler may have closed the connection.
        if (!socket.isOpen())
            return ReadResult::closed;
    }
    return ReadResult::waiting;
}

} // namespace BV::KioskSocketUtil
