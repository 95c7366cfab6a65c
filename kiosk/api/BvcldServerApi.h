#pragma once

// The kiosk's one link to the daemon's kiosk server on 127.0.0.1: it connects and reconnects for
// as long as the app runs, keeps the last pushed state and the offered items by revision id,
// adjusts each item's status model from every state, writes envelopes, pairs responses with
// their requests by id, and tells the screens through the update stream that the item list or
// the user's notifications have changed.
//
// Before the first read of a connection, the server's end of that connection must belong to the
// expected user: root, or the uid in BVCLD_KIOSK_SERVER_UID. A connection anyone else accepted
// is refused, as a failed connect.

#include "kiosk/api/IpAddressFinder.h"
#include "kiosk/api/PendingRequests.h"
#include "kiosk/api/ServerApi.h"
#include "kiosk/async/Stream.h"
#include "kiosk/config/AppConfigurationService.h"
#include "kiosk/log/KioskLog.h"
#include "kiosk/protocol/BvcldProtocolTypes.h"
#include "kiosk/status/FilesetInstallationStatusModel.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

namespace kiosk {

// A socket that failed; its text is the socket's error.
class SocketException : public KioskException {
public:
    using KioskException::KioskException;
    void raise() const override { throw *this; }
    SocketException* clone() const override { return new SocketException(*this); }
};

class KioskFrameWriter;

class BvcldServerApi : public QObject, public ServerApi, public FilesetInstallationStatusAdjuster {
public:
    // The pause after a failed connection attempt; a lost connection is retried at once.
    static constexpr std::chrono::milliseconds kRetryDelay { 3000 };
    // A connection that ends sooner than this after it was made is retried after kRetryDelay
    // too, as a failed attempt: a daemon end that closes at once is not redialled without end.
    static constexpr std::chrono::milliseconds kShortConnection { 3000 };
    // The variable that names the uid the kiosk server must run as, in place of root.
    static constexpr const char* kServerUidVariable = "BVCLD_KIOSK_SERVER_UID";

    // Without an address finder the device information lists no addresses.
    explicit BvcldServerApi(AppConfigurationService<BvcldAppConfiguration>* configurationService,
                            IpAddressFinder* ipAddressFinder = nullptr, QObject* parent = nullptr);
    ~BvcldServerApi() override;

    // Listens to the configuration's changes (the next attempt uses a new port; a live
    // connection is kept) and starts the connection loop.
    void init() override;
    // Stops the loop at its next check: the next envelope, the end of the connection, or the end
    // of a failed attempt's pause.
    QFuture<void> disconnectFromBvcld() override;
    QFuture<void> waitForBvcldConnection() override;
    // The last configuration; the service is asked once when there is none.
    QFuture<BvcldAppConfiguration> getConfiguration() override;
    Stream<ServerUpdate> getUpdateStream() override;
    std::shared_ptr<CancelToken> newCancelToken() override;

    const std::optional<protocol::ControllerState>& controllerState() const override { return m_controllerState; }
    bool socketConnected() const override { return m_socketConnected; }
    bool daemonUnreachable() const override { return m_unreachable; }
    ConnectionStatus connectionStatus() const override;
    DeviceLockedState& deviceLockedState() override { return m_deviceLockedState; }

    QFuture<QList<FilesetModel>> getFilesetsList(std::shared_ptr<CancelToken> token = nullptr) override;
    QFuture<QList<FilesetCategoryModel>> getCategories() override;
    QFuture<FilesetDetailsModel> getFilesetDetails(qint64 revisionId,
                                                   std::shared_ptr<CancelToken> token = nullptr) override;

    QFuture<std::optional<QString>> installFileset(qint64 revisionId) override;
    QFuture<void> uninstallFileset(qint64 revisionId) override;
    QFuture<void> reinstallFileset(qint64 revisionId) override;
    QFuture<void> verifyDevice() override;

    QFuture<protocol::GetUserNotificationsResponse> getUserNotifications(const QString& userName) override;
    QFuture<void> ackUserNotification(const QString& userName, qint64 messageId) override;

    QFuture<VppInvitesModel> getVppInvites(std::shared_ptr<CancelToken> token = nullptr) override;
    QFuture<OrganizationInformationModel> getOrganizationInformation() override;
    QFuture<InformationScreenModel> getGeneralInformation(std::shared_ptr<CancelToken> token = nullptr) override;
    QFuture<DesktopInformationModel> getDesktopGeneralInformation(std::shared_ptr<CancelToken> token = nullptr) override;
    QFuture<UiSettingsModel> getUiSettings() override;

    // The read gate: the first state (or the token's cancellation), then checkDeviceAccess.
    QFuture<void> stateReceivedOrCancelled(const std::shared_ptr<CancelToken>& token = nullptr);

    // The daemon's version from its status map: "major.minor.patch", and " (Rev. " revision ")"
    // when the map has one.
    static QString getVersion(const QJsonObject& statusMap);
    // The last successful connection in local time; none when absent or 0.
    static std::optional<QDateTime> getLastConnected(const QJsonObject& statusMap);

    // The offered items of the last states, by revision id in the order first seen.
    QList<protocol::KioskFileset> filesets() const;
    std::optional<protocol::KioskFileset> fileset(qint64 revisionId) const;

    // What the operations build on.
    PendingRequests& pendingRequests() { return m_pendingRequests; }
    // Writes one envelope as one frame, then runs the action once the socket has flushed it.
    // False, with a SEVERE line and the action not run, when the socket is down or the write
    // fails; other failures of the action reach the caller.
    QFuture<bool> _sendMessage(const protocol::MsgWrapper& envelope, std::function<void()> actionOnceSent = {});
    // The body of a request the daemon's web services answer: ServerApiException "Request failed
    // with: " and the error when the answer carries one.
    QFuture<QJsonObject> _requestFromClient(const QString& kind, const std::shared_ptr<CancelToken>& token = nullptr);

    // The uid the kiosk server's listening socket must belong to.
    static quint32 expectedServerUid();

private:
    struct Connection;

    void runPass();
    // The next pass once kRetryDelay has passed.
    void runPassAfterPause();
    void connectTo(qint64 port);
    void onConnected(QTcpSocket* socket, quint16 port);
    void connectFailed(std::optional<LoggedError> error);
    void startReading(const std::shared_ptr<Connection>& connection);
    void handleEnvelope(const QJsonObject& json);
    void handleState(const protocol::ControllerState& state);
    void _updateStatus(const protocol::KioskFileset& fileset);
    template <typename T>
    void handleResponse(const std::optional<T>& payload, const char* kind, const QString& discarded);
    // Logs the failure like a failed read and ends the connection.
    void readFailed(const std::exception_ptr& error);
    // After reading: close the socket, clean up, reconnect at once (after the pause when the
    // connection was short).
    void endConnection();
    // No configuration to connect with: logged like a failed read, cleaned up, and tried again
    // after the pause of a failed attempt.
    void configurationFailed(const std::exception_ptr& error);
    // Socket down, pending install and uninstall marks undone, one appList.
    void cleanUp();
    void endLoop();
    void notify(ServerUpdate update);
    void buildDesktopInformation(const BvcldAppConfiguration& configuration, const QJsonObject& status,
                                 CompletionSlot<DesktopInformationModel> result);
    // As _sendMessage, with why nothing was written: none once written and the action run.
    QFuture<std::optional<QString>> writeEnvelope(const protocol::MsgWrapper& envelope,
                                                  std::function<void()> actionOnceSent);
    // An item request of this kind for a cached item, the status marked once written; fails when
    // the item is not cached or nothing was written.
    QFuture<void> requestForItem(qint64 revisionId, protocol::MsgType kind, const char* logText,
                                 void (FilesetInstallationStatusModel::*mark)());

    PrefixLogger m_logger;
    std::optional<BvcldAppConfiguration> m_configuration;
    CompletionSlot<void> m_stateReceived;
    std::optional<protocol::ControllerState> m_controllerState;
    QList<qint64> m_filesetOrder;
    QHash<qint64, protocol::KioskFileset> m_filesets;
    StreamController<ServerUpdate> m_updateController;
    AppConfigurationService<BvcldAppConfiguration>* m_configurationService;
    IpAddressFinder* m_ipAddressFinder;
    StreamSubscription m_configurationSubscription;
    // The attempt under way, before it is connected.
    QPointer<QTcpSocket> m_connecting;
    std::shared_ptr<Connection> m_connection;
    // When the current connection was made (monotonicNow).
    std::chrono::milliseconds m_connectedAt {};
    bool m_socketConnected = false;
    bool m_unreachable = false;
    DeviceLockedState m_deviceLockedState;
    PendingRequests m_pendingRequests;
    bool m_disconnecting = false;
    // Completes when the loop has ended; none while no loop runs.
    std::optional<CompletionSlot<void>> m_connectionLoop;
    std::optional<UiSettingsModel> m_uiSettings;
    std::optional<DesktopInformationModel> m_desktopInformation;
};

} // namespace kiosk
