#include "core/transport/KioskSocketUtil.h"

#include "brevane/bv_gpb/KioskProtocol.pb.h"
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


// Where each kind the daemon sends goes in the envelope.
void setPayload(gpb_kiosk::MsgWrapper& envelope, const gpb_kiosk::ControllerState& payload)
{
    envelope.set_msgtype(gpb_kiosk::controllerState);
    *envelope.mutable_controllerstate() = payload;
}

void setPayload(gpb_kiosk::MsgWrapper& envelope, const gpb_kiosk::GeoLocationReq& payload)
{
    envelope.set_msgtype(gpb_kiosk::geoLocationReq);
    *envelope.mutable_geolocationreq() = payload;
}

void setPayload(gpb_kiosk::MsgWrapper& envelope, const gpb_kiosk::StartTvSessionRequest& payload)
{
    envelope.set_msgtype(gpb_kiosk::startTvSessionRequest);
    *envelope.mutable_starttvsessionreq() = payload;
}

void setPayload(gpb_kiosk::MsgWrapper& envelope, const gpb_kiosk::GetUserNotificationsResp& payload)
{
    envelope.set_msgtype(gpb_kiosk::getUserNotificationsResp);
    *envelope.mutable_getusernotificationsresp() = payload;
}

void setPayload(gpb_kiosk::MsgWrapper& envelope, const gpb_kiosk::NewUserNotifications& payload)
{
    envelope.set_msgtype(gpb_kiosk::newUserNotifications);
    *envelope.mutable_newusernotifications() = payload;
}

void setPayload(gpb_kiosk::MsgWrapper& envelope, const gpb_kiosk::ClientStatusResp& payload)
{
    envelope.set_msgtype(gpb_kiosk::clientStatusResp);
    *envelope.mutable_clientstatusresp() = payload;
}

void setPayload(gpb_kiosk::MsgWrapper& envelope, const gpb_kiosk::VerifyResp& payload)
{
    envelope.set_msgtype(gpb_kiosk::verifyResp);
    *envelope.mutable_verifyresp() = payload;
}

void setPayload(gpb_kiosk::MsgWrapper& envelope, const gpb_kiosk::HttpGetResp& payload)
{
    envelope.set_msgtype(gpb_kiosk::httpGetResp);
    *envelope.mutable_httpgetresp() = payload;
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
template bool sendMessage(QTcpSocket&, const gpb_kiosk::ControllerState&);
template bool sendMessage(QTcpSocket&, const gpb_kiosk::GeoLocationReq&);
template bool sendMessage(QTcpSocket&, const gpb_kiosk::StartTvSessionRequest&);
template bool sendMessage(QTcpSocket&, const gpb_kiosk::GetUserNotificationsResp&);
template bool sendMessage(QTcpSocket&, const gpb_kiosk::NewUserNotifications&);
template bool sendMessage(QTcpSocket&, const gpb_kiosk::ClientStatusResp&);
template bool sendMessage(QTcpSocket&, const gpb_kiosk::VerifyResp&);
template bool sendMessage(QTcpSocket&, const gpb_kiosk::HttpGetResp&);

bool sendMessageImpl(QTcpSocket& socket, const gpb_kiosk::MsgWrapper& envelope)
{
    return GPBUtilities::writeJsonMessageNoWait(envelope, &socket);
}

ReadResult readMessages(QTcpSocket& socket, const std::function<void(const gpb_kiosk::MsgWrapper&)>& onMessage,
                        int maxFrames)
{
    int handled = 0;
    while (socket.bytesAvailable() >= 4) {
        if (maxFrames > 0 && handled == maxFrames)
            return ReadResult::more;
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
        ++handled;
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
