#pragma once

// The hooks the bus controller calls around every request and reply: the client's (requests it
// sends, commands it answers) and a server's (never set in the daemon). Failures are thrown as
// std::logic_error.

#include "core/bus/Message.h"

#include <QByteArray>

#include <utility>

namespace msg {

class ClientMessageSecurityHandlerBase {
public:
    virtual ~ClientMessageSecurityHandlerBase() = default;

    // The message to send (its native handle carries the security headers) and the raw reply
    // initialisation vector that decryptReply needs (empty when the request went signed only).
    virtual std::pair<Message, QByteArray> encryptRequest(const Message& request) const = 0;
    virtual Message decryptRequest(const Message& request) const = 0;
    // The reply addressed to the request's reply subject.
    virtual Message encryptReply(const Message& request, const QByteArray& data) const = 0;
    virtual Message decryptReply(const Message& reply, const QByteArray& replyIV) const = 0;
};

class ServerMessageSecurityHandlerBase {
public:
    virtual ~ServerMessageSecurityHandlerBase() = default;

    virtual Message decryptRequest(const Message& request) const = 0;
    virtual Message encryptReply(const Message& request, const QByteArray& data) const = 0;
};

namespace nats {

// Header names shared by the security handlers and the controller.
inline constexpr const char* REQUEST_IV = "Request-IV";
inline constexpr const char* REPLY_IV = "Reply-IV";
inline constexpr const char* AUTHENTICATION_TAG = "Auth-Tag";
inline constexpr const char* MESSAGING_SIGNATURE = "Signature";
inline constexpr const char* ORIGIN_SERIAL_NUMBER = "Origin-SerialNumber";
inline constexpr const char* ERROR_STATUS = "Error-Status";

} // namespace nats

} // namespace msg
