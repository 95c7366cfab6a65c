#include "tests/support/FakeServerApi.h"

#include "kiosk/async/Delay.h"
#include "kiosk/async/Futures.h"

namespace bvtest {

using namespace kiosk;
using Operation = FakeServerApi::Operation;

FakeServerApi::FakeServerApi() = default;

void FakeServerApi::setControllerState(std::optional<protocol::ControllerState> state)
{
    m_state = std::move(state);
    if (m_state)
        m_stateReceived.complete();
}

protocol::ControllerState& FakeServerApi::state()
{
    if (!m_state)
        setControllerState(protocol::ControllerState());
    return *m_state;
}

void FakeServerApi::setFilesets(const QList<protocol::KioskFileset>& filesets)
{
    m_filesets = filesets;
}

void FakeServerApi::setFailure(Operation operation, std::exception_ptr error)
{
    m_failures.insert(operation, std::move(error));
}

void FakeServerApi::clearFailure(Operation operation)
{
    m_failures.remove(operation);
}

void FakeServerApi::setDelay(Operation operation, std::chrono::milliseconds delay)
{
    m_delays.insert(operation, delay);
}

void FakeServerApi::emitUpdate(ServerUpdate update)
{
    addToStreamIfListening(m_updates, update);
}

template <typename T, typename Answer>
QFuture<T> FakeServerApi::respond(Operation operation, const std::shared_ptr<CancelToken>& token, Answer answer)
{
    ++m_calls[operation];
    const std::exception_ptr failure = m_failures.value(operation);
    const std::chrono::milliseconds wait = m_delays.value(operation, std::chrono::milliseconds(0));
    QFuture<void> delayed = wait.count() > 0 ? kiosk::delay(wait) : readyFuture();
    QFuture<T> answered = delayed.then(QtFuture::Launch::Sync, [failure, answer = std::move(answer)]() mutable -> T {
        if (failure)
            std::rethrow_exception(failure);
        if constexpr (std::is_void_v<T>)
            answer();
        else
            return answer();
    });
    return awaitableOrCancelled(token, answered);
}

void FakeServerApi::gate()
{
    checkDeviceAccess(m_state, m_lockedState);
}

std::optional<protocol::KioskFileset> FakeServerApi::fileset(qint64 revisionId) const
{
    for (const protocol::KioskFileset& item : m_filesets) {
        if (item.filesetRevisionId == revisionId)
            return item;
    }
    return std::nullopt;
}

QFuture<void> FakeServerApi::disconnectFromBvcld()
{
    m_socketConnected = false;
    return readyFuture();
}

QFuture<void> FakeServerApi::waitForBvcldConnection()
{
    return afterFuture<void>(m_stateReceived.future(), [this]() {
        return respond<void>(Operation::waitForBvcldConnection, nullptr, [] { });
    });
}

QFuture<BvcldAppConfiguration> FakeServerApi::getConfiguration()
{
    return respond<BvcldAppConfiguration>(Operation::getConfiguration, nullptr, [this] { return m_configuration; });
}

Stream<ServerUpdate> FakeServerApi::getUpdateStream()
{
    return m_updates.stream();
}

std::shared_ptr<CancelToken> FakeServerApi::newCancelToken()
{
    return std::make_shared<BvcldApiCancelToken>();
}

ConnectionStatus FakeServerApi::connectionStatus() const
{
    return kiosk::connectionStatusOf(m_state, m_socketConnected);
}

QFuture<QList<FilesetModel>> FakeServerApi::getFilesetsList(std::shared_ptr<CancelToken> token)
{
    return afterFuture<QList<FilesetModel>>(awaitableOrCancelled(token, m_stateReceived.future()), [this, token]() {
        return respond<QList<FilesetModel>>(Operation::getFilesetsList, token, [this] {
            gate();
            const QSet<qint64> profileIds = profileRevisionIdsOf(m_state);
            const QHash<qint64, QString> names = categoryNamesOf(m_state);
            QList<FilesetModel> models;
            for (const protocol::KioskFileset& item : std::as_const(m_filesets))
                models.append(kioskFilesetAndStatusToFilesetModel(item, installationStatus(item.filesetRevisionId),
                                                                  profileIds, names));
            return models;
        });
    });
}

QFuture<QList<FilesetCategoryModel>> FakeServerApi::getCategories()
{
    return afterFuture<QList<FilesetCategoryModel>>(m_stateReceived.future(), [this]() {
        return respond<QList<FilesetCategoryModel>>(Operation::getCategories, nullptr, [this] {
            gate();
            return categoriesOf(m_state);
        });
    });
}

QFuture<FilesetDetailsModel> FakeServerApi::getFilesetDetails(qint64 revisionId, std::shared_ptr<CancelToken> token)
{
    return afterFuture<FilesetDetailsModel>(
        awaitableOrCancelled(token, m_stateReceived.future()), [this, token, revisionId]() {
            return respond<FilesetDetailsModel>(Operation::getFilesetDetails, token, [this, revisionId] {
                gate();
                const std::optional<protocol::KioskFileset> item = fileset(revisionId);
                if (!item)
                    throw ServerApiNotFoundException();
                return kioskFilesetAndStatusToDetailsModel(*item, installationStatus(revisionId));
            });
        });
}

template <typename T>
QFuture<T> FakeServerApi::itemRequest(Operation operation, qint64 revisionId, QList<qint64>& record,
                                      void (FilesetInstallationStatusModel::*mark)())
{
    record.append(revisionId);
    return respond<T>(operation, nullptr, [this, revisionId, mark]() {
        if (!fileset(revisionId))
            throw ServerApiException(QStringLiteral("fileset (id:%1) not found").arg(revisionId));
        if (!m_socketConnected)
            throw ServerApiException(QStringLiteral("Cannot send message to bvcld as it is not connected"));
        ((*installationStatus(revisionId)).*mark)();
        if constexpr (!std::is_void_v<T>)
            return T();
    });
}

QFuture<std::optional<QString>> FakeServerApi::installFileset(qint64 revisionId)
{
    return itemRequest<std::optional<QString>>(Operation::installFileset, revisionId, m_installs,
                                               &FilesetInstallationStatusModel::requestInstallation);
}

QFuture<void> FakeServerApi::uninstallFileset(qint64 revisionId)
{
    return itemRequest<void>(Operation::uninstallFileset, revisionId, m_uninstalls,
                             &FilesetInstallationStatusModel::requestUninstallation);
}

QFuture<void> FakeServerApi::reinstallFileset(qint64 revisionId)
{
    return itemRequest<void>(Operation::reinstallFileset, revisionId, m_reinstalls,
                             &FilesetInstallationStatusModel::requestReinstallation);
}

QFuture<void> FakeServerApi::verifyDevice()
{
    ++m_verifyCount;
    return respond<void>(Operation::verifyDevice, nullptr, [this] {
        if (!m_socketConnected)
            throw ServerApiException(QStringLiteral("Cannot send message to bvcld as it is not connected"));
    });
}

QFuture<protocol::GetUserNotificationsResponse> FakeServerApi::getUserNotifications(const QString&)
{
    return respond<protocol::GetUserNotificationsResponse>(Operation::getUserNotifications, nullptr,
                                                           [this] { return m_userNotifications; });
}

QFuture<void> FakeServerApi::ackUserNotification(const QString& userName, qint64 messageId)
{
    m_acks.append({ userName, messageId });
    return respond<void>(Operation::ackUserNotification, nullptr, [] { });
}

QFuture<VppInvitesModel> FakeServerApi::getVppInvites(std::shared_ptr<CancelToken> token)
{
    return respond<VppInvitesModel>(Operation::getVppInvites, token, [this] { return m_vppInvites; });
}

QFuture<OrganizationInformationModel> FakeServerApi::getOrganizationInformation()
{
    return respond<OrganizationInformationModel>(Operation::getOrganizationInformation, nullptr,
                                                 [this] { return m_organization; });
}

QFuture<InformationScreenModel> FakeServerApi::getGeneralInformation(std::shared_ptr<CancelToken> token)
{
    return respond<InformationScreenModel>(Operation::getGeneralInformation, token,
                                           [this] { return m_generalInformation; });
}

QFuture<DesktopInformationModel> FakeServerApi::getDesktopGeneralInformation(std::shared_ptr<CancelToken> token)
{
    return respond<DesktopInformationModel>(Operation::getDesktopGeneralInformation, token,
                                            [this] { return m_desktopInformation; });
}

QFuture<UiSettingsModel> FakeServerApi::getUiSettings()
{
    return respond<UiSettingsModel>(Operation::getUiSettings, nullptr, [this] { return m_uiSettings; });
}

} // namespace bvtest
