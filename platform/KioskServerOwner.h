#pragma once

// Who must own the daemon's kiosk listener on loopback, for the clients that connect to it (the
// kiosk app and the per-session agent): root, or the uid that BVCLD_KIOSK_SERVER_UID names (a
// daemon run as another user, as in tests and sandboxes). A client reads nothing from a
// connection that anyone else accepted: whatever holds the port would be taken for the daemon.

#include <QtGlobal>

#include <optional>

namespace BV::Platform {

inline constexpr const char* kKioskServerUidVariable = "BVCLD_KIOSK_SERVER_UID";

// Root (0), or the uid the variable names when it holds a number.
quint32 expectedKioskServerUid();

// True when the server's end of the client's own connection, from 127.0.0.1:localPort to
// 127.0.0.1:serverPort, is the expected user's. Unlike the listener of the port, which may have
// changed hands since the connection was taken, this is the socket the client talks to.
// `owner`, when given, receives that socket's uid (nullopt when none could be found).
bool kioskConnectionIsExpected(quint16 localPort, quint16 serverPort, std::optional<quint32>* owner = nullptr);

} // namespace BV::Platform
