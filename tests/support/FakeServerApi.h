#pragma once

// The kiosk screens' daemon as the tests script it, behind the same ServerApi the screens get.
//
// The test sets the state (or none), the offered items (each with the status model the items'
// cards share), whether the socket is up, and the answers of the requests. Any operation can be
// made to fail with an exception of the test's choice, or to answer only after a delay (through
// the kiosk's delays, so a test's FakeDelays moves it on). Cancel tokens end the waits given
// them. The update stream sends appList and userNotifications when the test says so. Every
// install, uninstall, reinstall, verify and acknowledgement is recorded; a request that
// succeeds marks the item's status model as the real link does.

#include "kiosk/api/ServerApi.h"
#include "kiosk/status/FilesetInstallationStatusModel.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace bvtest {

class FakeServerApi : public kiosk::ServerApi, public kiosk::FilesetInstallationStatusAdjuster {
public:
    enum class Operation {
        waitForBvcldConnection,
        getConfiguration,
        getFilesetsList,
        getCategories,
        getFilesetDetails,
        installFileset,
        uninstallFileset,
        reinstallFileset,
        verifyDevice,
        getUserNotifications,
        ackUserNotification,
        getVppInvites,
        getOrganizationInformation,
        getGeneralInformation,
        getDesktopGeneralInformation,
        getUiSettings,
    };

    FakeServerApi();

    // ---- What the test scripts ----

    // The state the read operations look at; none before the first. Setting one completes
    // waitForBvcldConnection.
    void setControllerState(std::optional<kiosk::protocol::ControllerState> state);
    // The state's fields the tests change most: connected, enrolled, locked, tracking state.
    kiosk::protocol::ControllerState& state();
    // The offered items, in this order; the state's own list is not used.
    void setFilesets(const QList<kiosk::protocol::KioskFileset>& filesets);
    void setSocketConnected(bool connected) { m_socketConnected = connected; }
    void setConfiguration(const kiosk::BvcldAppConfiguration& configuration) { m_configuration = configuration; }

    void setUserNotifications(const kiosk::protocol::GetUserNotificationsResponse& response)
    {
        m_userNotifications = response;
    }
    void setVppInvites(const kiosk::VppInvitesModel& model) { m_vppInvites = model; }
    void setOrganizationInformation(const kiosk::OrganizationInformationModel& model) { m_organization = model; }
    void setGeneralInformation(const kiosk::InformationScreenModel& model) { m_generalInformation = model; }
    void setDesktopInformation(const kiosk::DesktopInformationModel& model) { m_desktopInformation = model; }
    void setUiSettings(const kiosk::UiSettingsModel& settings) { m_uiSettings = settings; }

    // Every later call of the operation fails with the error, until cleared.
    void setFailure(Operation operation, std::exception_ptr error);
    template <typename E>
    void setFailure(Operation operation, const E& exception)
    {
        setFailure(operation, std::make_exception_ptr(exception));
    }
    void clearFailure(Operation operation);
    // Every later call of the operation answers after the delay (0: at once).
    void setDelay(Operation operation, std::chrono::milliseconds delay);

    // Sends the update when a listener is there, as the link does.
    void emitUpdate(kiosk::ServerUpdate update);

    // ---- What the test reads back ----

    const QList<qint64>& installs() const { return m_installs; }
    const QList<qint64>& uninstalls() const { return m_uninstalls; }
    const QList<qint64>& reinstalls() const { return m_reinstalls; }
    int verifyCount() const { return m_verifyCount; }
    const QList<QPair<QString, qint64>>& acks() const { return m_acks; }
    // How often the operation was called, also when it failed.
    int callCount(Operation operation) const { return m_calls.value(operation); }

    // ---- ServerApi ----

    void init() override { }
    QFuture<void> disconnectFromBvcld() override;
    QFuture<void> waitForBvcldConnection() override;
    QFuture<kiosk::BvcldAppConfiguration> getConfiguration() override;
    kiosk::Stream<kiosk::ServerUpdate> getUpdateStream() override;
    std::shared_ptr<kiosk::CancelToken> newCancelToken() override;

    const std::optional<kiosk::protocol::ControllerState>& controllerState() const override { return m_state; }
    bool socketConnected() const override { return m_socketConnected; }
    bool daemonUnreachable() const override { return !m_socketConnected; }
    kiosk::ConnectionStatus connectionStatus() const override;
    kiosk::DeviceLockedState& deviceLockedState() override { return m_lockedState; }

    QFuture<QList<kiosk::FilesetModel>> getFilesetsList(std::shared_ptr<kiosk::CancelToken> token = nullptr) override;
    QFuture<QList<kiosk::FilesetCategoryModel>> getCategories() override;
    QFuture<kiosk::FilesetDetailsModel> getFilesetDetails(qint64 revisionId,
                                                          std::shared_ptr<kiosk::CancelToken> token = nullptr) override;
    QFuture<std::optional<QString>> installFileset(qint64 revisionId) override;
    QFuture<void> uninstallFileset(qint64 revisionId) override;
    QFuture<void> reinstallFileset(qint64 revisionId) override;
    QFuture<void> verifyDevice() override;
    QFuture<kiosk::protocol::GetUserNotificationsResponse> getUserNotifications(const QString& userName) override;
    QFuture<void> ackUserNotification(const QString& userName, qint64 messageId) override;
    QFuture<kiosk::VppInvitesModel> getVppInvites(std::shared_ptr<kiosk::CancelToken> token = nullptr) override;
    QFuture<kiosk::OrganizationInformationModel> getOrganizationInformation() override;
    QFuture<kiosk::InformationScreenModel> getGeneralInformation(
        std::shared_ptr<kiosk::CancelToken> token = nullptr) override;
    QFuture<kiosk::DesktopInformationModel> getDesktopGeneralInformation(
        std::shared_ptr<kiosk::CancelToken> token = nullptr) override;
    QFuture<kiosk::UiSettingsModel> getUiSettings() override;

private:
    // The answer of an operation: its failure, else the value made by answer(), after the
    // operation's delay; the token ends the wait.
    template <typename T, typename Answer>
    QFuture<T> respond(Operation operation, const std::shared_ptr<kiosk::CancelToken>& token, Answer answer);
    // Runs the read gate on the current state.
    void gate();
    std::optional<kiosk::protocol::KioskFileset> fileset(qint64 revisionId) const;
    // The recorded item request: fails for an item not offered, else marks its status model.
    template <typename T>
    QFuture<T> itemRequest(Operation operation, qint64 revisionId, QList<qint64>& record,
                           void (kiosk::FilesetInstallationStatusModel::*mark)());

    std::optional<kiosk::protocol::ControllerState> m_state;
    QList<kiosk::protocol::KioskFileset> m_filesets;
    bool m_socketConnected = true;
    kiosk::BvcldAppConfiguration m_configuration;
    kiosk::DeviceLockedState m_lockedState;
    kiosk::CompletionSlot<void> m_stateReceived;
    kiosk::StreamController<kiosk::ServerUpdate> m_updates;

    kiosk::protocol::GetUserNotificationsResponse m_userNotifications;
    kiosk::VppInvitesModel m_vppInvites = kiosk::emptyVppInvites();
    kiosk::OrganizationInformationModel m_organization;
    kiosk::InformationScreenModel m_generalInformation;
    kiosk::DesktopInformationModel m_desktopInformation;
    kiosk::UiSettingsModel m_uiSettings = kiosk::defaultUiSettingsData();

    QMap<Operation, std::exception_ptr> m_failures;
    QMap<Operation, std::chrono::milliseconds> m_delays;
    QMap<Operation, int> m_calls;

    QList<qint64> m_installs;
    QList<qint64> m_uninstalls;
    QList<qint64> m_reinstalls;
    int m_verifyCount = 0;
    QList<QPair<QString, qint64>> m_acks;
};

} // namespace bvtest
