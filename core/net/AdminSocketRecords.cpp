#include "core/net/AdminSocketRecords.h"

#include "brevane/bv_gpb/BVServerMessages.pb.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"
#include "core/net/SslSocket.h"
#include "core/transport/GPBUtilities.h"

#include <QtEndian>

using BV::GPBUtilities;

bool writeToSocket(const gpb_server::AdminRequest& request, const std::shared_ptr<BV::SslSocket>& socket)
{
    return socket && GPBUtilities::writeMessage(request, socket.get(), BV::kAdminSocketTimeoutMs, true);
}

bool readFromSocket(gpb_server::AdminRequest& request, QIODevice* device)
{
    return device
        && GPBUtilities::readMessageFromDevice(device, request, true, BV::kAdminSocketTimeoutMs, BV::kMaxAdminRequestBytes)
        == GPBUtilities::Ok;
}

bool writeToSocket(const gpb_server::AdminAnswer& answer, QIODevice* device)
{
    return device && GPBUtilities::writeMessage(answer, device, BV::kAdminSocketTimeoutMs);
}

bool readFromSocket(gpb_server::AdminAnswer& answer, const std::shared_ptr<BV::SslSocket>& socket)
{
    if (!socket)
        return false;
    const GPBUtilities::ReadStatus status = GPBUtilities::readMessageFromDevice(
        socket.get(), answer, true, socket->readTimeout(), BV::kMaxAdminAnswerBytes);
    if (status == GPBUtilities::Error && socket->bytesAvailable() >= 4) {
        // Refused before reading: the length is still at the front.
        char header[4];
        if (socket->peek(header, 4) == 4) {
            const quint32 announced = qFromBigEndian<quint32>(header);
            if (announced > BV::kMaxAdminAnswerBytes && dlog_level_enabled(FATAL))
                dlog_impl(FATAL, qstr("[%1] Refusing an answer of %2 bytes: more than the %3 bytes allowed", "readFromSocket",
                                      announced, BV::kMaxAdminAnswerBytes));
        }
    }
    return status == GPBUtilities::Ok;
}
