// The status store's listeners (the status-monitor listener and the update-controller link),
// made for the store below through the maker this room registers as the program starts.

#include "QtClient/filesets/StatusServer.h"
#include "QtClient/servers/StatusServerSocket.h"
#include "QtClient/servers/UpdateControllerListener.h"

namespace BV {

namespace {

class StatusServices final : public StatusServiceMaker {
public:
    QObject* makeMonitorListener(int port) override { return new StatusServerSocket(port); }
    bool isListening(const QObject* listener) const override
    {
        const auto* socket = qobject_cast<const StatusServerSocket*>(listener);
        return socket && socket->isListening();
    }
    QObject* makeUpdateControllerListener() override { return new UpdateControllerListener; }
};

// Registered before main and never removed: it outlives every use, at exit too.
[[maybe_unused]] const bool g_registered = [] {
    StatusServiceMaker::setRegistered(new StatusServices);
    return true;
}();

} // namespace

} // namespace BV
