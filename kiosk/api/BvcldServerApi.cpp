#include "kiosk/api/BvcldServerApi.h"

#include "kiosk/api/KioskFrameWriter.h"
#include "kiosk/async/Delay.h"
#include "kiosk/protocol/MessageParser.h"
#include "platform/KioskServerOwner.h"

#include <QHostAddress>
#include <QSet>
#include <QTcpSocket>

#include <string_view>

namespace kiosk {

using namespace protocol;

ServerApi::~ServerApi() = default;

ConnectionStatus connectionStatusOf(const std::optional<protocol::ControllerState>& state, bool socketConnected)
{
    if (!socketConnected)
        return ConnectionStatus::notConnectedToBVCLD;
    if (!state || state->connected != true)
        return ConnectionStatus::notConnected;
    return ConnectionStatus::connected;
}

Stream<ServerUpdate> ServerApi::onUpdate()
{
    if (!m_onUpdate)
        m_onUpdate = createBroadcastStream(getUpdateStream());
    return *m_onUpdate;
}

// One connection to the daemon: its socket, its frame queue and the reading of its bytes.
struct BvcldServerApi::Connection {
    QTcpSocket* socket = nullptr;
    KioskFrameWriter* writer = nullptr;
    std::shared_ptr<StreamController<QByteArray>> bytes;
    StreamSubscription subscription;
    bool ended = false;
};

BvcldServerApi::BvcldServerApi(AppConfigurationService<BvcldAppConfiguration>* configurationService,
                               IpAddressFinder* ipAddressFinder, QObject* parent)
    : QObject(parent)
    , m_logger(getPrefixLogger(QStringLiteral("[BVCLD] ")))
    , m_configurationService(configurationService)
    , m_ipAddressFinder(ipAddressFinder)
{
}

BvcldServerApi::~BvcldServerApi()
{
    m_configurationSubscription.cancel();
    if (m_connection)
        m_connection->subscription.cancel();
}

quint32 BvcldServerApi::expectedServerUid()
{
    static_assert(std::string_view(kServerUidVariable) == BV::Platform::kKioskServerUidVariable);
    return BV::Platform::expectedKioskServerUid();
}

void BvcldServerApi::init()
{
    m_configurationSubscription = m_configurationService->onUpdate().listen(
        [this](const BvcldAppConfiguration& configuration) { m_configuration = configuration; });
    m_connectionLoop = CompletionSlot<void>();
    runPass();
}

QFuture<void> BvcldServerApi::disconnectFromBvcld()
{
    if (!m_connectionLoop)
        return readyFuture();
    m_disconnecting = true;
    QPointer<BvcldServerApi> self(this);
    return m_connectionLoop->future().then(QtFuture::Launch::Sync, [self]() {
        if (!self)
            return;
        self->m_connectionLoop.reset();
        self->m_disconnecting = false;
    });
}

QFuture<void> BvcldServerApi::waitForBvcldConnection()
{
    return m_stateReceived.future();
}

QFuture<BvcldAppConfiguration> BvcldServerApi::getConfiguration()
{
    if (m_configuration)
        return readyFuture(*m_configuration);
    QPointer<BvcldServerApi> self(this);
    return m_configurationService->getConfiguration().then(QtFuture::Launch::Sync,
                                                           [self](const BvcldAppConfiguration& configuration) {
                                                               if (self)
                                                                   self->m_configuration = configuration;
                                                               return configuration;
                                                           });
}

Stream<ServerUpdate> BvcldServerApi::getUpdateStream()
{
    return m_updateController.stream();
}

std::shared_ptr<CancelToken> BvcldServerApi::newCancelToken()
{
    return std::make_shared<BvcldApiCancelToken>();
}

ConnectionStatus BvcldServerApi::connectionStatus() const
{
    return connectionStatusOf(m_controllerState, m_socketConnected);
}

QList<KioskFileset> BvcldServerApi::filesets() const
{
    QList<KioskFileset> list;
    list.reserve(m_filesetOrder.size());
    for (const qint64 id : m_filesetOrder)
        list.append(m_filesets.value(id));
    return list;
}

std::optional<KioskFileset> BvcldServerApi::fileset(qint64 revisionId) const
{
    const auto found = m_filesets.constFind(revisionId);
    if (found == m_filesets.cend())
        return std::nullopt;
    return *found;
}

// ---- The read gate and the reads of the cached state ------------------------------------------

void checkDeviceAccess(const std::optional<ControllerState>& state, DeviceLockedState& lockedState)
{
    if (!state || state->enrolled != true || state->connected != true)
        return;
    if (state->lockedStatus == true) {
        lockedState.isLocked = true;
        throw ServerApiDeviceLockedException();
    }
    lockedState.isLocked = false;
    if (state->trackingState == TrackingState::missing)
        throw ServerApiDeviceMissingException();
}

QFuture<void> BvcldServerApi::stateReceivedOrCancelled(const std::shared_ptr<CancelToken>& token)
{
    QPointer<BvcldServerApi> self(this);
    return awaitableOrCancelled(token, m_stateReceived.future()).then(QtFuture::Launch::Sync, [self]() {
        if (!self)
            throw ServerApiCancelledException();
        checkDeviceAccess(self->m_controllerState, self->m_deviceLockedState);
    });
}

QSet<qint64> profileRevisionIdsOf(const std::optional<ControllerState>& state)
{
    QSet<qint64> ids;
    if (state) {
        for (const ModelProfile& profile : state->profiles)
            ids.insert(profile.fsId);
    }
    return ids;
}

QHash<qint64, QString> categoryNamesOf(const std::optional<ControllerState>& state)
{
    QHash<qint64, QString> names;
    if (state && state->categoryResponse) {
        for (const KioskCategory& category : state->categoryResponse->categories)
            names.insert(category.id, category.name);
    }
    return names;
}

QList<FilesetCategoryModel> categoriesOf(const std::optional<ControllerState>& state)
{
    QList<FilesetCategoryModel> categories;
    if (!state || !state->categoryResponse)
        return categories;
    for (const KioskCategory& category : state->categoryResponse->categories) {
        FilesetCategoryModel model;
        model.id = category.id;
        model.name = category.name;
        model.iconData = category.iconData.value_or(QString());
        if (category.parentId != 0)
            model.parentId = category.parentId;
        categories.append(model);
    }
    return categories;
}

QFuture<QList<FilesetModel>> BvcldServerApi::getFilesetsList(std::shared_ptr<CancelToken> token)
{
    QPointer<BvcldServerApi> self(this);
    return stateReceivedOrCancelled(token).then(QtFuture::Launch::Sync, [self]() {
        if (!self)
            throw ServerApiCancelledException();
        const QSet<qint64> profileIds = profileRevisionIdsOf(self->m_controllerState);
        const QHash<qint64, QString> categoryNames = categoryNamesOf(self->m_controllerState);
        QList<FilesetModel> models;
        for (const qint64 id : std::as_const(self->m_filesetOrder))
            models.append(kioskFilesetAndStatusToFilesetModel(self->m_filesets.value(id), self->installationStatus(id),
                                                              profileIds, categoryNames));
        return models;
    });
}

QFuture<QList<FilesetCategoryModel>> BvcldServerApi::getCategories()
{
    QPointer<BvcldServerApi> self(this);
    return stateReceivedOrCancelled().then(QtFuture::Launch::Sync, [self]() {
        return self ? categoriesOf(self->m_controllerState) : QList<FilesetCategoryModel>();
    });
}

QFuture<FilesetDetailsModel> BvcldServerApi::getFilesetDetails(qint64 revisionId, std::shared_ptr<CancelToken> token)
{
    QPointer<BvcldServerApi> self(this);
    return stateReceivedOrCancelled(token).then(QtFuture::Launch::Sync, [self, revisionId]() {
        if (!self)
            throw ServerApiCancelledException();
        const std::optional<KioskFileset> item = self->fileset(revisionId);
        if (!item)
            throw ServerApiNotFoundException();
        return kioskFilesetAndStatusToDetailsModel(*item, self->installationStatus(revisionId));
    });
}

// ---- Item requests ---------------------------------------------------------------------------

QFuture<void> BvcldServerApi::requestForItem(qint64 revisionId, MsgType kind, const char* logText,
                                             void (FilesetInstallationStatusModel::*mark)())
{
    if (m_logger.isLoggable(LogLevel::finest))
        m_logger.v(QLatin1String(logText) + QString::number(revisionId) + QStringLiteral("..."));
    const std::optional<KioskFileset> item = fileset(revisionId);
    if (!item)
        return failedFuture<void>(ServerApiException(QStringLiteral("fileset (id:%1) not found").arg(revisionId)));
    MsgWrapper envelope;
    envelope.msgType = kind;
    switch (kind) {
    case MsgType::uninstallReq:
        envelope.uninstallReq = UninstallRequest { { *item } };
        break;
    case MsgType::reinstallReq:
        envelope.reinstallReq = ReinstallRequest { { *item } };
        break;
    default:
        envelope.installReq = InstallRequest { { *item } };
        break;
    }
    const std::shared_ptr<FilesetInstallationStatusModel> model = installationStatus(revisionId);
    return writeEnvelope(envelope, [model, mark]() { ((*model).*mark)(); })
        .then(QtFuture::Launch::Sync, [](const std::optional<QString>& failure) {
            if (failure)
                throw ServerApiException(*failure);
        });
}

QFuture<std::optional<QString>> BvcldServerApi::installFileset(qint64 revisionId)
{
    return requestForItem(revisionId, MsgType::installReq, "Installing fileset ",
                          &FilesetInstallationStatusModel::requestInstallation)
        .then(QtFuture::Launch::Sync, []() { return std::optional<QString>(); });
}

QFuture<void> BvcldServerApi::uninstallFileset(qint64 revisionId)
{
    return requestForItem(revisionId, MsgType::uninstallReq, "Uninstalling fileset ",
                          &FilesetInstallationStatusModel::requestUninstallation);
}

QFuture<void> BvcldServerApi::reinstallFileset(qint64 revisionId)
{
    return requestForItem(revisionId, MsgType::reinstallReq, "Re-installing fileset ",
                          &FilesetInstallationStatusModel::requestReinstallation);
}

QFuture<void> BvcldServerApi::verifyDevice()
{
    MsgWrapper envelope;
    envelope.msgType = MsgType::verifyReq;
    return writeEnvelope(envelope, {}).then(QtFuture::Launch::Sync, [](const std::optional<QString>& failure) {
        if (failure)
            throw ServerApiException(*failure);
    });
}

// ---- Requests that take an answer ------------------------------------------------------------

QFuture<GetUserNotificationsResponse> BvcldServerApi::getUserNotifications(const QString& userName)
{
    if (m_logger.isLoggable(LogLevel::finest))
        m_logger.v(QStringLiteral("Requesting available user notifications for ") + userName + QStringLiteral("..."));
    const qint64 id = m_pendingRequests.newRequest();
    MsgWrapper envelope;
    envelope.msgType = MsgType::getUserNotificationsReq;
    envelope.getUserNotificationsReq = GetUserNotificationsRequest { id, userName };
    // A request not written is not answered: its wait ends by the time-out.
    _sendMessage(envelope);
    return m_pendingRequests.waitForResponse<GetUserNotificationsResponse>(id);
}

QFuture<void> BvcldServerApi::ackUserNotification(const QString& userName, qint64 messageId)
{
    if (m_logger.isLoggable(LogLevel::finest))
        m_logger.v(QStringLiteral("Sending ACK to user notification #%1 for ").arg(messageId) + userName
                   + QStringLiteral("..."));
    MsgWrapper envelope;
    envelope.msgType = MsgType::ackUserNotificationReq;
    envelope.ackUserNotificationReq = AckUserNotificationRequest { userName, messageId };
    return _sendMessage(envelope).then(QtFuture::Launch::Sync, [](bool) {});
}

QFuture<QJsonObject> BvcldServerApi::_requestFromClient(const QString& kind, const std::shared_ptr<CancelToken>& token)
{
    const qint64 id = m_pendingRequests.newRequest();
    MsgWrapper envelope;
    envelope.msgType = MsgType::httpGetReq;
    envelope.httpGetReq = HttpGetRequest { id, kind };
    _sendMessage(envelope);
    // A cancelled request stays pending until its own time-out.
    QFuture<QJsonObject> body = m_pendingRequests.waitForResponse<HttpGetResponse>(id).then(
        QtFuture::Launch::Sync, [](const HttpGetResponse& response) {
            if (!response.error.isEmpty())
                throw ServerApiException(QStringLiteral("Request failed with: ") + response.error);
            return response.body;
        });
    return awaitableOrCancelled(token, body);
}

QFuture<VppInvitesModel> BvcldServerApi::getVppInvites(std::shared_ptr<CancelToken> token)
{
    return _requestFromClient(QStringLiteral("get_users_to_invite"), token)
        .then(QtFuture::Launch::Sync, [](const QJsonObject& body) { return VppInvitesModel::fromJson(body); });
}

QFuture<OrganizationInformationModel> BvcldServerApi::getOrganizationInformation()
{
    return _requestFromClient(QStringLiteral("get_organization_information"))
        .then(QtFuture::Launch::Sync,
              [](const QJsonObject& body) { return OrganizationInformationModel::fromJson(body); });
}

QFuture<InformationScreenModel> BvcldServerApi::getGeneralInformation(std::shared_ptr<CancelToken> token)
{
    return _requestFromClient(QStringLiteral("get_general_information"), token)
        .then(QtFuture::Launch::Sync, [](const QJsonObject& body) { return InformationScreenModel::fromJson(body); });
}

// ---- Device information ----------------------------------------------------------------------

namespace {

// The texts of the configured boosters, "host:port".
QList<QString> boosterTexts(const BvcldAppConfiguration& configuration)
{
    QList<QString> boosters;
    for (const BoosterConfig& booster : configuration.boosters) {
        if (booster.isSet())
            boosters.append(booster.host + QLatin1Char(':') + QString::number(booster.port));
    }
    return boosters;
}

} // namespace

QString BvcldServerApi::getVersion(const QJsonObject& statusMap)
{
    const qint64 v = requiredInteger(statusMap, QStringLiteral("versionNumber"));
    QString version = QStringLiteral("%1.%2.%3").arg(v >> 24).arg((v >> 16) & 255).arg((v >> 8) & 255);
    const QJsonValue revision = statusMap.value(QStringLiteral("revision"));
    if (!revision.isUndefined() && !revision.isNull())
        version += QStringLiteral(" (Rev. ") + revision.toVariant().toString() + QLatin1Char(')');
    return version;
}

std::optional<QDateTime> BvcldServerApi::getLastConnected(const QJsonObject& statusMap)
{
    const std::optional<qint64> seconds = integerOf(statusMap.value(QStringLiteral("lastSuccessfulConnection")));
    if (!seconds || *seconds == 0)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC).toLocalTime();
}

QFuture<DesktopInformationModel> BvcldServerApi::getDesktopGeneralInformation(std::shared_ptr<CancelToken> token)
{
    // While the daemon is out of reach the last model stands, however old.
    if (!m_socketConnected && m_desktopInformation)
        return readyFuture(*m_desktopInformation);

    struct Gathered {
        BvcldAppConfiguration configuration;
        QJsonObject status;
    };
    QPointer<BvcldServerApi> self(this);
    CompletionSlot<DesktopInformationModel> result;
    const auto* cancelToken = dynamic_cast<const BvcldApiCancelToken*>(token.get());
    const auto cancelled = [token, cancelToken]() { return cancelToken && cancelToken->cancelled(); };
    const auto fail = [result, cancelled](std::exception_ptr error) {
        result.fail(cancelled() ? std::make_exception_ptr(ServerApiCancelledException()) : error);
    };

    whenFinished(getConfiguration(), [self, result, fail, cancelled](QFuture<BvcldAppConfiguration> configured) {
        BvcldAppConfiguration configuration;
        try {
            configuration = configured.result();
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        if (!self) {
            fail(std::make_exception_ptr(ServerApiCancelledException()));
            return;
        }
        const qint64 id = self->m_pendingRequests.newRequest();
        MsgWrapper envelope;
        envelope.msgType = MsgType::clientStatusReq;
        envelope.clientStatusReq = ClientStatusRequest { id };
        self->_sendMessage(envelope);
        whenFinished(self->m_pendingRequests.waitForResponse<ClientStatusResponse>(id),
                     [self, result, fail, cancelled, configuration](QFuture<ClientStatusResponse> answered) {
                         QJsonObject status;
                         try {
                             status = answered.result().clientStatusJson;
                         } catch (...) {
                             fail(std::current_exception());
                             return;
                         }
                         if (cancelled()) {
                             result.fail(std::make_exception_ptr(ServerApiCancelledException()));
                             return;
                         }
                         if (!self) {
                             fail(std::make_exception_ptr(ServerApiCancelledException()));
                             return;
                         }
                         self->buildDesktopInformation(configuration, status, result);
                     });
    });
    return result.future();
}

void BvcldServerApi::buildDesktopInformation(const BvcldAppConfiguration& configuration, const QJsonObject& status,
                                             CompletionSlot<DesktopInformationModel> result)
{
    DesktopInformationModel model;
    try {
        model.boosters = boosterTexts(configuration);
        model.server = configuration.server + QLatin1Char(':') + QString::number(configuration.primaryPort);
        model.clientName = requiredText(status, QStringLiteral("clientName"));
        model.currentStatus = requiredText(status, QStringLiteral("currentStatus"));
        model.connectedToServer = requiredFlag(status, QStringLiteral("connectedToServer"));
        model.updatesFound = requiredFlag(status, QStringLiteral("updatesFound"));
        model.platform = requiredText(status, QStringLiteral("platform"));
        model.modelNumber = requiredInteger(status, QStringLiteral("modelNumber"));
        model.isArchived = requiredFlag(status, QStringLiteral("isArchived"));
        model.version = getVersion(status);
        model.tickleInterval = configuration.tickleInterval;
        model.fileCheckInterval = configuration.fileCheckInterval;
        model.lastConnected = getLastConnected(status);
    } catch (...) {
        result.fail(std::current_exception());
        return;
    }
    if (!m_ipAddressFinder) {
        m_desktopInformation = model;
        result.complete(model);
        return;
    }
    QPointer<BvcldServerApi> self(this);
    whenFinished(m_ipAddressFinder->findMyIps(), [self, model, result](QFuture<QList<IpAddress>> found) mutable {
        try {
            model.ipAddresses = found.result();
        } catch (...) {
            result.fail(std::current_exception());
            return;
        }
        if (self)
            self->m_desktopInformation = model;
        result.complete(model);
    });
}

// ---- UI settings -----------------------------------------------------------------------------

QFuture<UiSettingsModel> BvcldServerApi::getUiSettings()
{
    if (m_uiSettings)
        return readyFuture(*m_uiSettings);
    QPointer<BvcldServerApi> self(this);
    return getUiSettingsFromFile().then(QtFuture::Launch::Sync, [self](const std::optional<UiSettingsModel>& read) {
        // Read once: a file made later is not read.
        const UiSettingsModel settings = read.value_or(defaultUiSettingsData());
        if (self && !self->m_uiSettings)
            self->m_uiSettings = settings;
        return self && self->m_uiSettings ? *self->m_uiSettings : settings;
    });
}

// ---- Writing ---------------------------------------------------------------------------------

QFuture<bool> BvcldServerApi::_sendMessage(const MsgWrapper& envelope, std::function<void()> actionOnceSent)
{
    return writeEnvelope(envelope, std::move(actionOnceSent))
        .then(QtFuture::Launch::Sync, [](const std::optional<QString>& failure) { return !failure; });
}

QFuture<std::optional<QString>> BvcldServerApi::writeEnvelope(const MsgWrapper& envelope,
                                                              std::function<void()> actionOnceSent)
{
    if (!m_socketConnected || !m_connection) {
        const QString text = QStringLiteral("Cannot send message to bvcld as it is not connected");
        m_logger.e(text);
        return readyFuture(std::optional<QString>(text));
    }
    CompletionSlot<std::optional<QString>> result;
    PrefixLogger logger = m_logger;
    whenFinished(m_connection->writer->write(kioskFrame(envelope.toJsonText())),
                 [result, logger, action = std::move(actionOnceSent)](QFuture<bool> written) mutable {
                     try {
                         written.waitForFinished();
                     } catch (...) {
                         const std::exception_ptr error = std::current_exception();
                         logger.e(QStringLiteral("Failed to write message to bvcld"), LoggedError::fromException(error));
                         result.complete(
                             std::optional<QString>(QStringLiteral("Failed to write message to bvcld: ") + errorText(error)));
                         return;
                     }
                     try {
                         if (action)
                             action();
                     } catch (...) {
                         result.fail(std::current_exception());
                         return;
                     }
                     result.complete(std::optional<QString>());
                 });
    return result.future();
}

// ---- The connection loop ---------------------------------------------------------------------

void BvcldServerApi::runPass()
{
    if (m_disconnecting) {
        endLoop();
        return;
    }
    QPointer<BvcldServerApi> self(this);
    whenFinished(getConfiguration(), [self](QFuture<BvcldAppConfiguration> configuration) {
        if (!self)
            return;
        qint64 port = 0;
        try {
            port = configuration.result().kioskPort;
        } catch (...) {
            self->configurationFailed(std::current_exception());
            return;
        }
        self->connectTo(port);
    });
}

void BvcldServerApi::runPassAfterPause()
{
    QPointer<BvcldServerApi> self(this);
    whenFinished(delay(kRetryDelay), [self](QFuture<void>) {
        if (self)
            self->runPass();
    });
}

void BvcldServerApi::connectTo(qint64 port)
{
    m_logger.i(QStringLiteral("Connecting to bvcld at localhost:%1").arg(port));
    if (port < 1 || port > 65535) {
        connectFailed(LoggedError::fromException(
            std::make_exception_ptr(SocketException(QStringLiteral("port %1 is out of range").arg(port)))));
        return;
    }
    // The daemon listens on 127.0.0.1 alone; "localhost" may also name ::1, where any user can
    // listen.
    auto* socket = new QTcpSocket(this);
    m_connecting = socket;
    const auto portNumber = static_cast<quint16>(port);
    connect(socket, &QTcpSocket::connected, this, [this, socket, portNumber]() { onConnected(socket, portNumber); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket]() {
        if (m_connecting != socket)
            return;
        m_connecting = nullptr;
        socket->disconnect(this);
        socket->deleteLater();
        connectFailed(
            LoggedError::fromException(std::make_exception_ptr(SocketException(socket->errorString()))));
    });
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), portNumber);
}

void BvcldServerApi::connectFailed(std::optional<LoggedError> error)
{
    m_logger.e(QStringLiteral("Failed to connect to bvcld, retrying in 3 seconds"), std::move(error));
    // The screens learn once that the daemon is out of reach.
    if (!m_unreachable) {
        m_unreachable = true;
        notify(ServerUpdate::appList);
    }
    runPassAfterPause();
}

void BvcldServerApi::onConnected(QTcpSocket* socket, quint16 port)
{
    m_connecting = nullptr;
    socket->disconnect(this);

    // Nothing is read from a connection another user accepted: its own server end, not
    // whatever listens on the port by now.
    const quint32 expected = expectedServerUid();
    std::optional<quint32> owner;
    if (!BV::Platform::kioskConnectionIsExpected(socket->localPort(), socket->peerPort(), &owner)) {
        if (owner)
            m_logger.e(QStringLiteral("bvcld kiosk port is held by uid %1, not %2").arg(*owner).arg(expected));
        else
            m_logger.e(QStringLiteral("Cannot tell which user holds bvcld kiosk port %1").arg(port));
        socket->abort();
        socket->deleteLater();
        connectFailed(std::nullopt);
        return;
    }

    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    connection->writer = new KioskFrameWriter(socket, socket);
    m_connection = connection;
    m_connectedAt = monotonicNow();
    m_socketConnected = true;
    m_unreachable = false;
    notify(ServerUpdate::appList);
    notify(ServerUpdate::userNotifications);
    m_logger.i(QStringLiteral("Connected to bvcld"));
    startReading(connection);
}

void BvcldServerApi::startReading(const std::shared_ptr<Connection>& connection)
{
    auto bytes = std::make_shared<StreamController<QByteArray>>();
    connection->bytes = bytes;
    QTcpSocket* socket = connection->socket;
    connect(socket, &QTcpSocket::readyRead, this, [socket, bytes]() { bytes->add(socket->readAll()); });
    connect(socket, &QTcpSocket::disconnected, this, [bytes]() { bytes->close(); });
    connect(socket, &QTcpSocket::errorOccurred, this, [socket, bytes](QAbstractSocket::SocketError error) {
        // A close by the daemon ends the stream; anything else is a failed read.
        if (error != QAbstractSocket::RemoteHostClosedError)
            bytes->addError(std::make_exception_ptr(SocketException(socket->errorString())));
    });

    const std::weak_ptr<Connection> weak = connection;
    auto live = [weak]() {
        const std::shared_ptr<Connection> current = weak.lock();
        return current && !current->ended;
    };
    connection->subscription = BvcldKioskMessageTransformer().bind(bytes->stream()).listen(
        [this, live](const QJsonObject& json) {
            if (live())
                handleEnvelope(json);
        },
        [this, live](const std::exception_ptr& error, const QString&) {
            if (live())
                readFailed(error);
        },
        [this, live]() {
            if (live())
                endConnection();
        });
    if (socket->bytesAvailable() > 0)
        bytes->add(socket->readAll());
}

namespace {

// Kinds of the daemon's that the kiosk reads as a state without a state.
bool isForTheAgent(const QString& kind)
{
    return kind == QLatin1String("geoLocationReq") || kind == QLatin1String("startTvSessionRequest");
}

} // namespace

void BvcldServerApi::handleEnvelope(const QJsonObject& json)
{
    MsgWrapper envelope;
    try {
        envelope = MsgWrapper::fromJson(json);
    } catch (...) {
        readFailed(std::current_exception());
        return;
    }
    if (m_logger.isLoggable(LogLevel::finest))
        m_logger.v(QStringLiteral("MsgWrapper ") + toText(envelope.msgType));

    switch (envelope.msgType) {
    case MsgType::controllerState:
        if (envelope.controllerState) {
            handleState(*envelope.controllerState);
        } else if (const QString kind = json.value(QStringLiteral("msgType")).toString(); isForTheAgent(kind)) {
            // The daemon sends these to every client; the agent in the session answers them.
            if (m_logger.isLoggable(LogLevel::finest))
                m_logger.v(QStringLiteral("Ignoring ") + kind + QStringLiteral(", which is for the agent"));
        } else {
            m_logger.e(QStringLiteral("Received controllerState message without state, ignoring"));
        }
        break;
    case MsgType::getUserNotificationsResp:
        handleResponse(envelope.getUserNotificationsResp, "getUserNotificationsResp",
                       QStringLiteral("Received getUserNotificationsResponse without a pending request, discarding"));
        break;
    case MsgType::clientStatusResp:
        handleResponse(envelope.clientStatusResp, "clientStatusResp",
                       QStringLiteral("Received clientStatusResponse without a pending request, discarding"));
        break;
    case MsgType::httpGetResp:
        handleResponse(envelope.httpGetResp, "httpGetResp",
                       QStringLiteral("Received httpGetResponse without a pending request, discarding"));
        break;
    case MsgType::newUserNotifications:
        notify(ServerUpdate::userNotifications);
        break;
    default:
        m_logger.e(QStringLiteral("Received unexpected message type: ") + toText(envelope.msgType)
                   + QStringLiteral(", ignoring"));
        break;
    }

    if (m_disconnecting && m_connection && !m_connection->ended)
        endConnection();
}

template <typename T>
void BvcldServerApi::handleResponse(const std::optional<T>& payload, const char* kind, const QString& discarded)
{
    if (!payload) {
        readFailed(std::make_exception_ptr(
            JsonFormatException(QStringLiteral("%1 without its payload").arg(QLatin1String(kind)))));
        return;
    }
    try {
        m_pendingRequests.handleResponse(payload->requestId, ResponsePayload(*payload));
    } catch (const RequestNotFoundException&) {
        m_logger.e(discarded);
    }
}

void BvcldServerApi::handleState(const ControllerState& state)
{
    m_controllerState = state;
    const bool verbose = m_logger.isLoggable(LogLevel::finest);
    if (verbose)
        m_logger.v(QStringLiteral("Received ControllerState: ") + state.toLogText());
    // A daemon that does not reach its server pushes what it has: merged over what is known.
    if (state.connected == true) {
        m_filesets.clear();
        m_filesetOrder.clear();
    }
    for (const KioskFileset& item : state.fileset) {
        if (!m_filesets.contains(item.filesetRevisionId))
            m_filesetOrder.append(item.filesetRevisionId);
        m_filesets.insert(item.filesetRevisionId, item);
        if (verbose) {
            m_logger.v(QStringLiteral("Fileset (%1, %2, %3)")
                           .arg(QString::number(item.filesetRevisionId),
                                item.kioskInfo.title.value_or(QStringLiteral("null")), toText(item.status)));
            m_logger.v(QStringLiteral("Installability (%1, %2, %3)")
                           .arg(toText(item.installability), toText(item.uninstallability),
                                toText(item.reinstallability)));
        }
        _updateStatus(item);
    }
    m_stateReceived.complete();
    notify(ServerUpdate::appList);
}

void BvcldServerApi::_updateStatus(const KioskFileset& item)
{
    const std::shared_ptr<FilesetInstallationStatusModel> model = installationStatus(item.filesetRevisionId);
    if (connectionStatus() != ConnectionStatus::connected) {
        model->resetPendingOperation();
        return;
    }
    FilesetStatus newStatus = filesetStatusFromKiosk(item.status);
    // A store licence has just been given to the user: the install goes out again.
    if (model->status() == FilesetStatus::pendingInstallation
        && item.status == KioskFilesetStatus::appStoreLicenseAssociated) {
        installFileset(item.filesetRevisionId);
        newStatus = FilesetStatus::pendingInstallation;
    }
    model->updateStatus(newStatus, item.errorMessage);
}

void BvcldServerApi::readFailed(const std::exception_ptr& error)
{
    m_logger.e(QStringLiteral("Failed to read message from bvcld"), LoggedError::fromException(error));
    endConnection();
}

void BvcldServerApi::endConnection()
{
    const std::shared_ptr<Connection> connection = std::exchange(m_connection, nullptr);
    if (!connection)
        return;
    connection->ended = true;
    connection->subscription.cancel();
    connection->socket->disconnect(this);
    m_socketConnected = false;
    // Frames not yet flushed fail; their senders may write again, and find the socket down.
    connection->writer->abandon(QStringLiteral("the connection to bvcld has ended"));
    connection->socket->abort();
    connection->socket->deleteLater();
    cleanUp();
    // A lost connection is retried at once; one that ended as soon as it began, after the pause.
    if (!m_disconnecting && monotonicNow() - m_connectedAt < kShortConnection) {
        runPassAfterPause();
        return;
    }
    runPass();
}

void BvcldServerApi::configurationFailed(const std::exception_ptr& error)
{
    m_logger.e(QStringLiteral("Failed to read message from bvcld"), LoggedError::fromException(error));
    cleanUp();
    runPassAfterPause();
}

void BvcldServerApi::cleanUp()
{
    m_socketConnected = false;
    m_unreachable = true;
    for (const qint64 id : std::as_const(m_filesetOrder))
        installationStatus(id)->resetPendingOperation();
    notify(ServerUpdate::appList);
    m_logger.i(QStringLiteral("Bvcld socket closed, reconnecting"));
}

void BvcldServerApi::endLoop()
{
    if (m_connectionLoop) {
        const CompletionSlot<void> loop = *m_connectionLoop;
        loop.complete();
    }
}

void BvcldServerApi::notify(ServerUpdate update)
{
    addToStreamIfListening(m_updateController, update);
}

} // namespace kiosk
