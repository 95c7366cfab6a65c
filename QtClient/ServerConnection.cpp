#include "QtClient/ServerConnection.h"

#include "QtClient/Catalog.h"
#include "QtClient/ConnectionNeighbours.h"
#include "QtClient/FilesetSyncProcessor.h"
#include "QtClient/MainController.h"
#include "QtClient/PolicyManager.h"
#include "QtClient/StatusServer.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/system/LoggedOnUsers.h"
#include "core/transport/GPBUtilities.h"
#include "core/transport/RequestCodes.h"

#include <QDateTime>

#include <google/protobuf/util/message_differencer.h>

#include <atomic>
#include <utility>

namespace BV {

namespace client {

namespace {

std::atomic<RequestTransport*> registeredTransport { nullptr };
std::atomic<msg::MessagingControllerBase*> registeredController { nullptr };

} // namespace

RequestTransport::~RequestTransport() = default;

RequestTransport* RequestTransport::registered()
{
    return registeredTransport.load(std::memory_order_acquire);
}

void RequestTransport::setRegistered(RequestTransport* transport)
{
    registeredTransport.store(transport, std::memory_order_release);
}

} // namespace client

namespace {

// "Network error" of the fileset status table.
constexpr int kNetworkErrorStatus = -32;
constexpr quint32 kDefaultImagingServerPort = 20444;

bool sendMessage(quint32 code, const google::protobuf::Message& message, QByteArray& reply)
{
    client::RequestTransport* transport = client::RequestTransport::registered();
    if (!transport)
        return false;
    return transport->sendRequest(code, GPBUtilities::convertToByteArray(message), reply);
}

bool sendMessage(quint32 code, const google::protobuf::Message& message)
{
    QByteArray reply;
    return sendMessage(code, message, reply);
}

} // namespace

ServerConnection::ServerConnection(Catalog* catalog)
    : QObject(catalog)
    , filesetSyncProcessor_(std::make_unique<FilesetSyncProcessor>())
{
    register_gpb_server_meta_types();
    FilesetSyncProcessor::initTempStorage();
}

ServerConnection::~ServerConnection()
{
    msg::MessagingControllerBase* bound = messagingController_;
    client::registeredController.compare_exchange_strong(bound, nullptr);
}

void ServerConnection::bindMessagingController(msg::MessagingControllerBase* controller)
{
    messagingController_ = controller;
    filesetSyncProcessor_->init(controller);
    client::registeredController.store(controller);
}

msg::MessagingControllerBase* ServerConnection::registeredMessagingController()
{
    return client::registeredController.load();
}

PolicyManager* ServerConnection::policyManager()
{
    if (!policyManager_)
        policyManager_ = new PolicyManager(this);
    return policyManager_;
}

bool ServerConnection::sendRequestWithGpb(quint32 code, const google::protobuf::Message& body,
                                          google::protobuf::Message& reply, const char* requester)
{
    QByteArray replyBody;
    if (!sendMessage(code, body, replyBody))
        return false;
    if (!reply.ParseFromArray(replyBody.constData(), int(replyBody.size()))) {
        DLOG(FATAL, "[%1] Couldn't read gpb response from server for %2", "readResponse", requester);
        return false;
    }
    emit serverContacted();
    return true;
}

bool ServerConnection::fetchAndSendIdentities()
{
    if (userId_ == ucgid_t(0)) {
        DLOG(DEBUG, "[%1] No user-id yet, so identities for this client will not be sent to the server",
             "fetchAndSendIdentities");
        return false;
    }
    gpb_server::ClientIdentitySet identities = LoggedOnUsers::getLoggedOnLDAPUsers();
    identities.set_ucgid(userId_.value());
    DLOG(TRACE, "Identities for user id %1 are: %2", userId_, QString::fromStdString(identities.DebugString()));

    // The reply's body is the smart-filter match data.
    QByteArray matchData;
    if (!sendMessage(BR_SERVER_SEND_IDENTITY, identities, matchData))
        return false;
    if (matchData.isEmpty()) {
        DLOG(TRACE, "No identity matching information returned");
    } else {
        std::vector<FilterMatch> matches;
        filterMatchFromByteArray(matchData, matches);
        setFilterMatches(std::move(matches));
        DLOG(TRACE, "returned %1 filter matches", qulonglong(filterMatches_.size()));
        for (std::size_t i = 0; i < filterMatches_.size(); ++i) {
            const FilterMatch& match = filterMatches_[i];
            DLOG(TRACE, "match %1, smart_filter_id: %2, ucgID: %3 (date: %4)", qulonglong(i), match.smart_filter_id,
                 match.ucgID, QDateTime::fromSecsSinceEpoch(match.date).toString(Qt::TextDate));
        }
    }
    BVSingleton<StatusServer>::instance()->setStatusText(MainController::runningStatusString());
    return true;
}

QMap<ucgid_t, FilterMatch> ServerConnection::filterMatchKeyedByUCGID() const
{
    QMap<ucgid_t, FilterMatch> keyed;
    for (const FilterMatch& match : filterMatches_)
        keyed.insert(match.ucgID, match);
    return keyed;
}

void ServerConnection::setFilterMatches(std::vector<FilterMatch> matches)
{
    if (matches != filterMatches_)
        filterMatchesChanged_ = true;
    filterMatches_ = std::move(matches);
}

void ServerConnection::setLastAllowed(bool allowed)
{
    if (allowed == lastAllowed_)
        return;
    lastAllowed_ = allowed;
    BVSingleton<StatusServer>::instance()->clientLock = !allowed;
    emit lockStatusChanged(!allowed);
}

bool ServerConnection::sendFilesetStatusImpl(FilesetStatusValue status, unsigned int filesetRevision,
                                             unsigned int filesetVersion, int percentage,
                                             unsigned int triggerAssociationId, bool resend)
{
    if (imagingMode_)
        return true;
    gpb_client::FilesetStatus message;
    message.set_fs_revision_id(filesetRevision);
    message.set_status(status);
    message.set_percentage(percentage);
    message.set_version(filesetVersion);
    message.set_trigger_association_id(triggerAssociationId);
    if (const client::ConnectionNeighbours* neighbours = client::ConnectionNeighbours::registered()) {
        message.set_installtype(static_cast<int>(neighbours->filesetInstallType(filesetRevision)));
        message.set_is_selected_by_default(neighbours->isRevisionSelectedByDefault(filesetRevision));
        for (const gpb_client::FilesetScriptStatus& script : neighbours->scriptStatus(filesetRevision))
            *message.add_scripts() = script;
    }

    const auto last = lastSentStatus_.constFind(filesetRevision);
    if (last != lastSentStatus_.cend() && google::protobuf::util::MessageDifferencer::Equals(*last, message)) {
        DLOG(TRACE, "%1 - NOT SENT, same as previous status.", "sendFilesetStatusImpl");
        return true;
    }
    if (!sendMessage(BR_SERVER_SEND_FS_STATUS, message)) {
        if (!resend)
            failedStatus_.insert(filesetRevision, message);
        return false;
    }
    lastSentStatus_.insert(filesetRevision, message);
    failedStatus_.remove(filesetRevision);
    return true;
}

void ServerConnection::sendFailedStatusUpdates()
{
    const QMap<unsigned int, gpb_client::FilesetStatus> waiting = failedStatus_;
    for (const gpb_client::FilesetStatus& status : waiting) {
        sendFilesetStatusImpl(status.status(), status.fs_revision_id(), status.version(), status.percentage(),
                              status.trigger_association_id(), true);
    }
}

bool ServerConnection::sendFullStatus(const gpb_client::FilesetStatusList& list)
{
    return sendMessage(BR_SERVER_SEND_FULL_STATUS_2, list);
}

bool ServerConnection::logonToServer(const QString& clientName, ucgid_t* userId)
{
    // Call point of the logon request, which the routed request path brings; until then the
    // logon fails and the exchange tries again at the next tick.
    Q_UNUSED(userId);
    DLOG(FATAL, "ServerConnection::logonToServer(): no logon request is available, %1 not logged on", clientName);
    return false;
}

int ServerConnection::sendTickle()
{
    if (userId_ == ucgid_t(0))
        return 3;
    // Call point of the tickle request, which the routed request path brings.
    DLOG(FATAL, "Could not send tickle to server - doing nothing, will retry later.");
    return 2;
}

quint32 ServerConnection::getImagingServerPort() const
{
    return kDefaultImagingServerPort;
}

void ServerConnection::sendLastInventoryConfiguration()
{
    // Call point of the local imaging service, which comes with the imaging server.
    DLOG(DEBUG, "ServerConnection::sendLastInventoryConfiguration(): no imaging service is available");
}

qint16 ServerConnection::downloadAllFilesetFiles(unsigned int revisionId)
{
    // Call point of the file transfer, which does not exist yet: the worklist retries the
    // network error.
    DLOG(FATAL, "ServerConnection::downloadAllFilesetFiles(): no file transfer is available, files of revision ID %1 "
                "not downloaded",
         revisionId);
    return kNetworkErrorStatus;
}

int ServerConnection::downloadSubsetofFilesetFiles(uint revisionId, uint version,
                                                   const QMap<uint, QSharedPointer<File>>& files)
{
    if (files.isEmpty())
        return 0;
    // Call point of the file transfer. Until the routed download of fileset files exists,
    // nothing can be fetched: a non-empty list fails as a network error, which the worklist
    // retries.
    DLOG(FATAL, "ServerConnection::downloadSubsetofFilesetFiles(): no file transfer is available, %1 files of "
                "revision ID %2, version %3 not downloaded",
         static_cast<qlonglong>(files.size()), revisionId, version);
    return kNetworkErrorStatus;
}

int ServerConnection::downloadManifestFileDirectlyFromServer(const QString& path, ucgid_t id, char kind, uint flag)
{
    // Call point of the manifest download. Until the routed file transfer exists nothing can be
    // fetched: the download fails as a network error and the exchange tries again later.
    DLOG(FATAL, "ServerConnection::downloadManifestFileDirectlyFromServer(): no file transfer is available, "
                "manifest %1 (%2, flag %3) not downloaded to %4",
         id, QString(QLatin1Char(kind)), flag, path);
    return kNetworkErrorStatus;
}

} // namespace BV
