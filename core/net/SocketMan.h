#pragma once

// Connected client sockets: a TLS socket made from a client security context and connected to a
// host and port, either at once (still connecting) or after the connection and the handshake.

#include "core/net/ClientSecurityContext.h"
#include "core/net/SslSocket.h"

#include <QString>

#include <memory>

class QIODevice;

namespace BV {

// Deleter of devices handed out as unique pointers: closes the device and deletes it later on its
// event loop.
struct qt_close_and_delete_later {
    void operator()(QIODevice* device) const;
};

using SslSocketPtr = std::unique_ptr<SslSocket, qt_close_and_delete_later>;

class SocketMan {
public:
    // Limits of the connection and of the handshake.
    static constexpr int kConnectTimeoutMs = 30000;
    static constexpr int kHandshakeTimeoutMs = 30000;

    // A socket set up from the context and connecting; never null.
    static SslSocketPtr getSocketNonBlocking(const QString& host, quint16 port, const ClientSecurityContext& context,
                                             SslSocketMode mode);
    // A connected (and, with TLS, encrypted) socket, or null; then errorText, when given, gets the
    // socket's error text. abortOnFailure aborts and deletes the failed socket at once, as threads
    // without an event loop need; otherwise its deletion is scheduled.
    static SslSocketPtr getSocket(const QString& host, quint16 port, const ClientSecurityContext& context,
                                  SslSocketMode mode, bool abortOnFailure, QString* errorText);
    // Drops every connection from the socket, closes it, schedules its deletion and nulls the
    // pointer; nothing for a null pointer.
    static void closeAndDeleteSocket(SslSocket*& socket);
};

} // namespace BV
