#pragma once

// Envelopes on a kiosk socket, for the programs on either end of it: a 4-byte big-endian length
// and that many bytes of the gpb_kiosk::MsgWrapper's protobuf JSON (BV::GPBUtilities' kiosk form).
// A length above BV::kKioskMaxFrameSize ends the connection: nothing is allocated for it.

#include <functional>

namespace gpb_kiosk {
class MsgWrapper;
} // namespace gpb_kiosk

class QTcpSocket;

namespace BV::KioskSocketUtil {

// Wraps the payload in an envelope of its kind and writes it without waiting; false (logged
// FATAL) when it could not be written. Built for the kinds the agent sends (Request and
// GeoLocationResp) and those the daemon sends (ControllerState, GeoLocationReq,
// StartTvSessionRequest, GetUserNotificationsResp, NewUserNotifications, ClientStatusResp,
// VerifyResp and HttpGetResp).
template <class T>
bool sendMessage(QTcpSocket& socket, const T& payload);

// Writes an envelope already built, without waiting; false when it could not be written.
bool sendMessageImpl(QTcpSocket& socket, const gpb_kiosk::MsgWrapper& envelope);

enum class ReadResult {
    // Every complete frame was handled; the rest waits for more bytes.
    waiting,
    // A frame announced more than the limit (logged, the connection aborted), or the handler
    // closed the socket.
    closed,
    // maxFrames were handled and more bytes are buffered.
    more,
};

// Hands every complete envelope buffered on the socket to the function, in arrival order, or
// at most maxFrames of them when it is above 0. A frame that is not an envelope is logged FATAL
// and dropped, and reading goes on.
ReadResult readMessages(QTcpSocket& socket, const std::function<void(const gpb_kiosk::MsgWrapper&)>& onMessage,
                        int maxFrames = 0);

} // namespace BV::KioskSocketUtil
