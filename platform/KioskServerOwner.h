#pragma once

// Who must own the daemon's kiosk listener on loopback, for the clients that connect to it (the
// kiosk app and the per-session agent): root, or the uid that BVCLD_KIOSK_SERVER_UID names (a
// daemon run as another user, as in tests and sandboxes). A client reads nothing from a listener
// of anyone else: whatever holds the port would be taken for the daemon.

#include <QtGlobal>

#include <optional>

namespace BV::Platform {

inline constexpr const char* kKioskServerUidVariable = "BVCLD_KIOSK_SERVER_UID";

// Root (0), or the uid the variable names when it holds a number.
quint32 expectedKioskServerUid();

// True when the listener that takes a connection to 127.0.0.1 on the port is the expected user's.
// `owner`, when given, receives the listener's uid (nullopt when none could be found).
bool kioskListenerIsExpected(quint16 port, std::optional<quint32>* owner = nullptr);

} // namespace BV::Platform
