#pragma once

// The administration request and answer records on a socket, in length-prefixed binary frames
// (a 32-bit big-endian length, then the record's binary form). The request writer and the
// answer reader take a TLS socket; the request reader and the answer writer take any device.

#include "core/http/NetworkReplyWrapper.h"

#include <QIODevice>

#include <memory>

namespace gpb_server {
class AdminAnswer;
class AdminRequest;
} // namespace gpb_server

namespace BV {

class SslSocket;

// The time-out of the writes and of the request read.
inline constexpr int kAdminSocketTimeoutMs = 30000;
// The largest request accepted.
inline constexpr quint32 kMaxAdminRequestBytes = 1000;
// The largest answer accepted: the cap on reply bodies held in memory.
inline constexpr quint32 kMaxAdminAnswerBytes = quint32(NetworkPrivate::NetworkReplyWrapper::kMaxBodyBytes);

} // namespace BV

// True when the frame was written (write errors are not logged); false for a null socket.
bool writeToSocket(const gpb_server::AdminRequest& request, const std::shared_ptr<BV::SslSocket>& socket);
// True when a whole request of at most 1000 bytes was read and parsed; false for a null device.
bool readFromSocket(gpb_server::AdminRequest& request, QIODevice* device);
// True when the frame was written (write errors are logged); false for a null device.
bool writeToSocket(const gpb_server::AdminAnswer& answer, QIODevice* device);
// True when a whole answer was read and parsed within the socket's read time-out; false for a
// null socket. An answer announcing more than kMaxAdminAnswerBytes is refused, with a FATAL line,
// before anything of it is read.
bool readFromSocket(gpb_server::AdminAnswer& answer, const std::shared_ptr<BV::SslSocket>& socket);
