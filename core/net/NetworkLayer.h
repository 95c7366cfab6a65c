#pragma once

// The process-wide start of the network layer, once, right after the application object exists:
// Qt's messages into the log (when asked), the value types of queued signals and variants, the
// default TLS configuration, no system proxy, and the bus library.

#include <QByteArray>
#include <QSslSocket>

#include <functional>

// A piece of work handed to another thread.
using Action = std::function<void()>;

namespace msg {
using Subject = QByteArray;
}

void initMetaTypesAndNetworkLayer(bool installMessageHandler, QSslSocket::PeerVerifyMode mode);

// First thing in main, before anything starts the TLS library: the library registers no exit
// handler. A thread that ends while the process exits frees its TLS state as it goes, and the
// handler would free the library's state beside it (a double free); the memory goes with the
// process.
void keepTlsLibraryThroughExit();
