// Logon, tickle, the settings the server pushes with their answers, the blocker-script entry
// points, the upstream accessors and the imaging-mode exchange with the local imaging service.

#include "QtClient/connection/ServerConnection.h"

#include "QtClient/connection/ClientUpgraderManager.h"
#include "QtClient/connection/ConnectionNeighbours.h"
#include "QtClient/filesets/ControllerServices.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/policies/PolicyManager.h"
#include "QtClient/settings/PrefManager.h"
#include "core/bus/MessagingControllerBase.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/BrevaneVersion.h"
#include "core/foundation/DLog.h"
#include "core/foundation/MachineHelpers.h"
#include "core/http/InventoryClient.h"
#include "core/http/JsonHelpers.h"
#include "core/http/NetworkManager.h"
#include "core/system/ClientFingerprint.h"
#include "core/system/ProcessGuard.h"
#include "core/transport/RequestCodes.h"
#include "platform/PlatformRoot.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QTextStream>
#include <QUrl>

#include <google/protobuf/util/message_differencer.h>

namespace BV {

namespace {

// The server's administration port, and the request port a logon falls back to from it.
constexpr qint32 kAdminServerPort = 20016;
constexpr qint32 kDefaultServerPort = 20015;
constexpr quint32 kFallbackImagingServerPort = 20444;

bool sameMessage(const google::protobuf::Message& a, const google::protobuf::Message& b)
{
    return google::protobuf::util::MessageDifferencer::Equals(a, b);
}

} // namespace

bool ServerConnection::logonToServer(const QString& clientName, ucgid_t* userId)
{
    FingerprintHandler* fingerprints = BVSingleton<ClientFingerprint>::instance();
    fingerprints->processClearFingerprintFile();
    const QString fingerprint = fingerprints->getMachineFingerprint();

    gpb_client::Login login;
    login.set_client_name(clientName.toStdString());
    login.set_fingerprint(fingerprint.toStdString());
    login.set_root_free_space(getFreeSpaceOnRootVolume());
    if (messagingController_)
        login.set_ipaddress(messagingController_->localIP());
    login.set_client_version(BrevaneVersion().toString(3).toStdString());
    login.set_serial_number(machineSerialNumber().toStdString());

    const quint32 code = imagingMode_ ? BR_SERVER_IMAGING_LOGON : BR_SERVER_LOGON_2;
    gpb_client::LoginResponse response;
    if (!sendRequestWithGpb(code, login, response, "logonToServer")) {
        PrefManager* prefs = BVSingleton<PrefManager>::instance();
        bool adminPort = false;
        {
            const std::lock_guard lock(preferencesMutex());
            adminPort = prefs->primaryPort == kAdminServerPort;
            // Memory only: the next write of the settings file keeps it, a re-read brings the
            // old value back.
            if (adminPort)
                prefs->primaryPort = kDefaultServerPort;
        }
        if (!adminPort) {
            emit serverConnectionAttempted();
            return false;
        }
        DLOG(INFO, "[%1]: port matches default admin port: %2, changing to default server port: %3", "logonToServer",
             kAdminServerPort, kDefaultServerPort);
        onPrefsChanged(prefs);
        response.Clear();
        if (!sendRequestWithGpb(code, login, response, "logonToServer")) {
            emit serverConnectionAttempted();
            return false;
        }
    }

    const ucgid_t previous = userId_;
    userId_ = ucgid_t(response.last_user_id());
    if (userId)
        *userId = userId_;
    if (userId_ != previous)
        emit userIdChanged(userId_);

    StatusServer* status = BVSingleton<StatusServer>::instance();
    if (userId_ == ucgid_t(0)) {
        status->loggedOnToServer = false;
        setLastAllowed(false);
        DLOG(INFO, "Could connect to server, but received userID = 0. Client is not in the model yet/anymore. Doing "
                   "nothing.");
        return false;
    }

    status->loggedOnToServer = true;
    DLOG(INFO, "Login succeeded, userID is now %1.", userId_.load());
    archived_ = response.user_archived();
    if (response.has_state())
        setState(BVIClient::convertFromValueState(response.state()));
    if (response.has_management_mode())
        setManagementMode(BVIClient::convertFromValueManagement_mode(response.management_mode()));
    setNewInventoryConfiguration(response.inventory_settings());
    setLastAllowed(response.user_allowed());
    setLastModelVersion(response.last_model_version());
    if (response.has_current_client_name())
        BVSingleton<PrefManager>::instance()->setNameFromServer(QString::fromStdString(response.current_client_name()));
    fingerprints->setStoredFingerprint(fingerprint);
    refreshStatusText(false);
    emit serverConnectionAttempted();
    return true;
}

void ServerConnection::refreshStatusText(bool running)
{
    QString text;
    if (!running && archived_)
        text = ControllerServices::archivedStatusString();
    else if (!running && blocked_)
        text = ControllerServices::blockStatusString();
    else
        text = ControllerServices::runningStatusString();
    BVSingleton<StatusServer>::instance()->setStatusText(text);
}

int ServerConnection::exchangeTickle(gpb_client::TickleResponse& reply)
{
    if (busy_)
        return 1;
    if (userId_ == ucgid_t(0))
        return 3;

    gpb_client::Tickle tickle;
    tickle.set_user_id(userId_.load().value());
    if (const client::ConnectionNeighbours* neighbours = client::ConnectionNeighbours::registered())
        tickle.set_model_version(neighbours->modelNumber());
    else
        tickle.set_model_version(lastModelVersion_);
    tickle.set_imaging_client(imagingMode_);
    if (messagingController_)
        tickle.set_ipaddress(messagingController_->localIP());

    if (!sendRequestWithGpb(BR_SERVER_SEND_TICKLE, tickle, reply, "sendTickle")) {
        DLOG(FATAL, "Could not send tickle to server - doing nothing, will retry later.");
        return 2;
    }
    return 0;
}

void ServerConnection::queueReinstalls(const gpb_client::TickleResponse& reply)
{
    client::ConnectionNeighbours* neighbours = client::ConnectionNeighbours::registered();
    if (!neighbours)
        return;
    for (const gpb_client::FilesetIdList& entry : reply.reinstall_filesets_with_dependencies_list()) {
        const QList<quint32> dependencies(entry.dependencies().begin(), entry.dependencies().end());
        neighbours->setTopFilesetAndDepsForReactivation({ entry.top_fs(), dependencies });
    }
}

int ServerConnection::sendTickle()
{
    gpb_client::TickleResponse reply;
    if (const int sent = exchangeTickle(reply); sent != 0)
        return sent;

    setLastAllowed(!reply.user_locked());
    archived_ = reply.user_archived();
    setLastModelVersion(reply.last_model_version());
    setNewInventoryConfiguration(reply.inventory_settings());
    setNewMdmConfiguration(reply.mdm_settings());
    setAllowedUserDataCollection(reply.allow_user_data_collection());
    if (reply.has_state())
        setState(BVIClient::convertFromValueState(reply.state()));
    if (reply.has_management_mode())
        setManagementMode(BVIClient::convertFromValueManagement_mode(reply.management_mode()));
    if (reply.has_current_client_name())
        BVSingleton<PrefManager>::instance()->setNameFromServer(QString::fromStdString(reply.current_client_name()));
    queueReinstalls(reply);
    if (!sameMessage(reply.feature_flags(), featureFlags_))
        featureFlags_ = reply.feature_flags();
    ensureUpgraderInstalled(reply);
    handleUpgradeScheduling(reply);
    return 0;
}

int ServerConnection::sendCheckIn()
{
    gpb_client::TickleResponse reply;
    const int sent = exchangeTickle(reply);
    if (sent == 0)
        queueReinstalls(reply);
    return sent;
}

void ServerConnection::setLastModelVersion(int version)
{
    if (!lastAllowed_ || version == lastModelVersion_)
        return;
    if (!imagingMode_) {
        if (client::ConnectionNeighbours* neighbours = client::ConnectionNeighbours::registered())
            neighbours->checkRestrictions();
    }
    lastModelVersion_ = version;
}

void ServerConnection::setNewInventoryConfiguration(const gpb_server::DjangoServerData& data)
{
    if (sameMessage(data, inventoryConfiguration_))
        return;
    inventoryConfiguration_ = data;
    emit inventorySettingsChanged(inventoryConfiguration_);
    sendLastInventoryConfiguration();
}

void ServerConnection::setNewMdmConfiguration(const gpb_server::DjangoServerData& data)
{
    if (sameMessage(data, mdmConfiguration_))
        return;
    mdmConfiguration_ = data;
    emit mdmSettingsChanged(mdmConfiguration_);
}

void ServerConnection::setAllowedUserDataCollection(bool allowed)
{
    if (allowed == allowedUserDataCollection_)
        return;
    DLOG(INFO, "turned user data collection %1", allowed ? "on" : "off");
    allowedUserDataCollection_ = allowed;
    emit allowedUserDataCollectionChanged(allowed);
}

void ServerConnection::setState(BVIClient::EState state)
{
    PrefManager* prefs = BVSingleton<PrefManager>::instance();
    {
        const std::lock_guard lock(preferencesMutex());
        if (prefs->deviceState == state)
            return;
        DLOG(TRACE, "setState to %1", BVIClient::textFromEnumState(state));
        prefs->deviceState = state;
    }
    prefs->writeConfig();
    emit prefs->preferencesChanged(prefs);
}

void ServerConnection::setManagementMode(BVIClient::EManagement_mode mode)
{
    PrefManager* prefs = BVSingleton<PrefManager>::instance();
    {
        const std::lock_guard lock(preferencesMutex());
        if (prefs->managementMode == mode)
            return;
        DLOG(TRACE, "setManagementMode to %1", BVIClient::textFromEnumManagement_mode(mode));
        prefs->managementMode = mode;
    }
    prefs->writeConfig();
    emit prefs->preferencesChanged(prefs);
}

void ServerConnection::ensureUpgraderInstalled(const gpb_client::TickleResponse& reply)
{
    if (reply.has_available_upgrader_version())
        upgraderManager_->ensureUpgraderInstalled(QString::fromStdString(reply.available_upgrader_version()));
}

void ServerConnection::handleUpgradeScheduling(const gpb_client::TickleResponse& reply)
{
    upgraderManager_->writeUpgradeSchedulingMarker(
        PathTool::getBasePath().filePath(QString::fromLatin1(kUpgradeScheduledMarker)),
        reply.has_scheduled_for_upgrade() && reply.scheduled_for_upgrade(),
        QString::fromStdString(reply.available_client_version()),
        QString::fromStdString(reply.available_client_version_revision()));
}

bool ServerConnection::runBlockerScript(bool force)
{
    blocked_ = policyManager()->executeBlockerScript(force);
    return blocked_;
}

bool ServerConnection::runBlockerScriptWithoutCache()
{
    return runBlockerScript(true);
}

QString ServerConnection::currentUpstreamHost() const
{
    return connector_->currentUpstreamHost();
}

quint16 ServerConnection::currentUpstreamPort() const
{
    return connector_->currentUpstreamPort();
}

QString ServerConnection::currentMessagingUpstream() const
{
    std::lock_guard<std::mutex> lock(messagingControllerMutex_);
    if (!messagingController_)
        return {};
    return QString::fromStdString(messagingController_->currentMessagingUpstream());
}

ServerConnection::UpstreamSnapshot ServerConnection::upstreamSnapshot() const
{
    const BoosterServerStatus endpoint = connector_->currentUpstreamEndpoint();
    return { endpoint.host, endpoint.port, currentMessagingUpstream() };
}

quint32 ServerConnection::getImagingServerPort() const
{
    if (imagingServerPort_ != 0)
        return imagingServerPort_;
    const QString path = Platform::path(QString::fromLatin1(kImagingServerConfig));
    QFile file(path);
    // A regular file only: a FIFO or a device would block the main thread.
    if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream stream(&file);
        QString line;
        while (stream.readLineInto(&line)) {
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts.size() != 2 || parts.at(0) != QLatin1String("Listen"))
                continue;
            DLOG(TRACE, "Get a line with Listen:|%1|", line);
            imagingServerPort_ = parts.at(1).trimmed().toUInt();
            if (imagingServerPort_ != 0)
                return imagingServerPort_;
        }
        DLOG(TRACE, "Could not find line starting with 'Listen' in %1 to read config.", path);
    } else {
        DLOG(TRACE, "Could not open %1 to read config.", path);
    }
    DLOG(FATAL, "Could not read apache config, fall back to %1", kFallbackImagingServerPort);
    imagingServerPort_ = kFallbackImagingServerPort;
    return imagingServerPort_;
}

void ServerConnection::sendLastInventoryConfiguration()
{
    if (!imagingMode_)
        return;
    const QString inventoryUrl = qstr("https://%1:%2/%3", QString::fromStdString(inventoryConfiguration_.host()),
                                      inventoryConfiguration_.server_ssl_port(),
                                      InventoryClient::instance()->pathPrefix());
    QJsonObject object;
    object.insert(QStringLiteral("url"), inventoryUrl);
    object.insert(QStringLiteral("shared_key"), QString::fromStdString(inventoryConfiguration_.shared_secret()));

    // The body holds the shared secret: it goes only to a peer the process's trust verifies,
    // and is never logged.
    QNetworkRequest request(QUrl(qstr("https://localhost:%1/imaging/set_inventory_settings/", getImagingServerPort())));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const NetworkReply reply = NetworkManager::blockingPost(request, jsonSerialize(object));
    if (!reply.errorString.isEmpty()) {
        DLOG(FATAL, "Could not update Inventory settings into Appliance: %1 (url = %2)", reply.errorMessage(),
             request.url());
    }
}

void ServerConnection::newPolicy(const Policy& policy)
{
    policyManager()->newPolicy(policy);
}

bool ServerConnection::getKioskCategoryResponse(gpb_kiosk::KioskCategoryResponse& reply)
{
    BoosterRequest request;
    request.requestType = BR_GET_KIOSK_CATEGORY_LIST;
    request.platform = clientPlatformTypeFromSystemVersion();
    return performRequest(request, reply, "getKioskCategoryResponse");
}

bool ServerConnection::getKioskFilesetInfoList(gpb_client::KioskFilesetInfoList& reply)
{
    BoosterRequest request;
    request.requestType = BR_GET_KIOSK_FILESET_INFO_LIST;
    request.platform = clientPlatformTypeFromSystemVersion();
    return performRequest(request, reply, "getKioskFilesetInfoList");
}

} // namespace BV
