#pragma once

// What the kiosk's screens know of the daemon. Every operation is asynchronous and reports
// failure by an exception of the ServerApiException family in its future.

#include "kiosk/api/CancelToken.h"
#include "kiosk/api/ServerApiExceptions.h"
#include "kiosk/async/Stream.h"
#include "kiosk/config/BvcldAppConfiguration.h"
#include "kiosk/models/FilesetModels.h"
#include "kiosk/models/InformationModels.h"
#include "kiosk/protocol/BvcldProtocolTypes.h"
#include "kiosk/theme/UiSettingsModel.h"

#include <QFuture>
#include <QHash>
#include <QSet>
#include <QList>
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
    // The kiosk reaches the daemon, which has sent no state yet or does not reach its server.
    notConnected,
    // The kiosk does not reach the daemon.
    notConnectedToBVCLD,
};

// The status from the last state and the socket: what the daemon says of its server is only
// known while the kiosk reaches the daemon.
ConnectionStatus connectionStatusOf(const std::optional<protocol::ControllerState>& state, bool socketConnected);

// Set by the read gate of the operations; read by the home screen.
struct DeviceLockedState {
    bool isLocked = false;
};

// The read gate's verdict on a state: with a state that is enrolled and connected, a locked
// device sets isLocked and throws ServerApiDeviceLockedException; otherwise isLocked is cleared
// and a missing device throws ServerApiDeviceMissingException. Any other state passes and
// leaves isLocked as it was.
void checkDeviceAccess(const std::optional<protocol::ControllerState>& state, DeviceLockedState& lockedState);

// What the read operations take from a state (none: nothing): the revision ids of the items that
// are configuration profiles, the category names by id, and the categories as the screens see
// them (parent id 0 as none).
QSet<qint64> profileRevisionIdsOf(const std::optional<protocol::ControllerState>& state);
QHash<qint64, QString> categoryNamesOf(const std::optional<protocol::ControllerState>& state);
QList<FilesetCategoryModel> categoriesOf(const std::optional<protocol::ControllerState>& state);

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

    // The last state the daemon pushed; none before the first.
    virtual const std::optional<protocol::ControllerState>& controllerState() const = 0;
    // The kiosk reaches the daemon.
    virtual bool socketConnected() const = 0;
    // An attempt to reach the daemon failed, or its socket closed, and none is up since.
    virtual bool daemonUnreachable() const = 0;
    virtual ConnectionStatus connectionStatus() const = 0;
    virtual DeviceLockedState& deviceLockedState() = 0;

    // The offered items, after the read gate.
    virtual QFuture<QList<FilesetModel>> getFilesetsList(std::shared_ptr<CancelToken> token = nullptr) = 0;
    // The state's categories, after the read gate.
    virtual QFuture<QList<FilesetCategoryModel>> getCategories() = 0;
    // One cached item, after the read gate; ServerApiNotFoundException when it is not cached.
    virtual QFuture<FilesetDetailsModel> getFilesetDetails(qint64 revisionId,
                                                           std::shared_ptr<CancelToken> token = nullptr) = 0;

    // Ask the daemon to install, uninstall or reinstall a cached item, or to verify the device;
    // the outcome arrives with later states. A request that could not be written fails with
    // ServerApiException ("Cannot send message to bvcld as it is not connected", or "Failed to
    // write message to bvcld: " and the error), the item's status left as it was. installFileset
    // answers none.
    virtual QFuture<std::optional<QString>> installFileset(qint64 revisionId) = 0;
    virtual QFuture<void> uninstallFileset(qint64 revisionId) = 0;
    virtual QFuture<void> reinstallFileset(qint64 revisionId) = 0;
    virtual QFuture<void> verifyDevice() = 0;

    virtual QFuture<protocol::GetUserNotificationsResponse> getUserNotifications(const QString& userName) = 0;
    virtual QFuture<void> ackUserNotification(const QString& userName, qint64 messageId) = 0;

    virtual QFuture<VppInvitesModel> getVppInvites(std::shared_ptr<CancelToken> token = nullptr) = 0;
    virtual QFuture<OrganizationInformationModel> getOrganizationInformation() = 0;
    virtual QFuture<InformationScreenModel> getGeneralInformation(std::shared_ptr<CancelToken> token = nullptr) = 0;
    virtual QFuture<DesktopInformationModel> getDesktopGeneralInformation(std::shared_ptr<CancelToken> token = nullptr)
        = 0;
    // The kiosk settings file, read once, or the built-in settings.
    virtual QFuture<UiSettingsModel> getUiSettings() = 0;

    // The update stream as a broadcast stream, made on first use; the same one for every caller.
    Stream<ServerUpdate> onUpdate();

private:
    std::optional<Stream<ServerUpdate>> m_onUpdate;
};

} // namespace kiosk
