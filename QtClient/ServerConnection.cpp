#include "QtClient/ServerConnection.h"

#include "QtClient/Catalog.h"
#include "QtClient/ConnectionNeighbours.h"
#include "QtClient/FilesetSyncProcessor.h"
#include "QtClient/StatusServer.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/transport/GPBUtilities.h"
#include "core/transport/RequestCodes.h"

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

bool sendMessage(quint32 code, const google::protobuf::Message& message)
{
    client::RequestTransport* transport = client::RequestTransport::registered();
    if (!transport)
        return false;
    QByteArray reply;
    return transport->sendRequest(code, GPBUtilities::convertToByteArray(message), reply);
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

} // namespace BV
