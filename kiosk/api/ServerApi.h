#pragma once

// What the kiosk's screens know of the daemon. Every operation is asynchronous and reports
// failure by an exception of the ServerApiException family in its future.

#include "kiosk/api/CancelToken.h"
#include "kiosk/api/ServerApiExceptions.h"
#include "kiosk/async/Stream.h"
#include "kiosk/config/BvcldAppConfiguration.h"

#include <QFuture>
#include <QString>

#include <memory>
#include <optional>

namespace kiosk {

enum class ServerUpdate {
    // The item list or the items' statuses may have changed.
    appList,
    // The user's notifications may have changed.
    userNotifications,
};

enum class ConnectionStatus {
    connected,
    // No state from the daemon yet, or the daemon does not reach its server.
    notConnected,
    // The daemon reached its server when last heard of, but the kiosk does not reach the daemon.
    notConnectedToBVCLD,
};

class ServerApi {
public:
    virtual ~ServerApi();

    // Starts the link to the daemon; called once.
    virtual void init() = 0;
    // Stops the link; completes once it has stopped.
    virtual QFuture<void> disconnectFromBvcld() = 0;
    // Completes with the first state the daemon pushes, however long that takes.
    virtual QFuture<void> waitForBvcldConnection() = 0;
    virtual QFuture<BvcldAppConfiguration> getConfiguration() = 0;
    // The updates, for one listener.
    virtual Stream<ServerUpdate> getUpdateStream() = 0;
    virtual std::shared_ptr<CancelToken> newCancelToken() = 0;
    // Asks the daemon to install the item; the outcome arrives with later states. Returns none.
    virtual QFuture<std::optional<QString>> installFileset(qint64 revisionId) = 0;

    // The update stream as a broadcast stream, made on first use; the same one for every caller.
    Stream<ServerUpdate> onUpdate();

private:
    std::optional<Stream<ServerUpdate>> m_onUpdate;
};

} // namespace kiosk
