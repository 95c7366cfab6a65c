#include "QtClient/connection/ServerConnection.h"

#include "QtClient/connection/ClientUpgraderManager.h"
#include "QtClient/connection/ConnectionNeighbours.h"
#include "QtClient/connection/FilesetSyncProcessor.h"
#include "QtClient/connection/ServerRequestAbstractMock.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/filesets/TempScriptRunner.h"
#include "QtClient/policies/PolicyManager.h"
#include "QtClient/settings/PrefManager.h"
#include "core/bus/MessagingControllerBase.h"
#include "core/bus/Subjects.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/foundation/FourCharCode.h"
#include "core/foundation/MachineHelpers.h"
#include "core/foundation/Utilities.h"
#include "core/net/ClientSecurity.h"
#include "core/system/LoggedOnUsers.h"
#include "core/transport/GPBUtilities.h"
#include "core/transport/RequestCodes.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QDebug>
#include <QScopeGuard>
#include <QThread>

#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

namespace BV {

namespace client {

namespace {

std::atomic<RequestTransport*> registeredTransport { nullptr };
std::atomic<msg::MessagingControllerBase*> registeredController { nullptr };
std::atomic<ServerConnection*> registeredConnection { nullptr };
// Its thread: other threads compare with it and never touch the connection itself.
std::atomic<QThread*> registeredConnectionThread { nullptr };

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

bool ServerConnection::qaMode_ = false;
QList<ServerRequestAbstractMock*> ServerConnection::qaMocks_;
unsigned int ServerConnection::qaUnknownMocks_ = 0;

namespace {

constexpr int kReadTimeoutMs = 30000;
// The largest protobuf answer (logon, tickle, restrictions, kiosk lists); a larger
// announcement is refused before its body is read.
constexpr quint32 kMaxAnswerBytes = 16 * 1024 * 1024;
// Stream version of the records on the bus.
constexpr int kRecordStreamVersion = QDataStream::Qt_4_0;

QString codeText(quint32 code)
{
    return convert4CharToString(code);
}

QString durationText(qint64 milliseconds)
{
    return qstr("%1ms", milliseconds);
}

// Reply bodies read whole into memory (protobuf bodies, filter-match data) are bounded by this.
constexpr quint32 kMaxReplyData = 64 * 1024 * 1024;

} // namespace

ServerConnection::ServerConnection(QObject* parent)
    : QObject(parent)
    , upgraderManager_(std::make_unique<ClientUpgraderManager>())
    , requestRouting_(std::make_unique<client::RequestRouting>())
    , connector_(new client::Connector(this))
    , filesetSyncProcessor_(std::make_unique<FilesetSyncProcessor>())
{
    register_gpb_server_meta_types();
    PrefManager* prefs = BVSingleton<PrefManager>::instance();
    connect(prefs, &PrefManager::preferencesChanged, this, &ServerConnection::onPrefsChanged);
    connect(connector_, &client::Connector::currentUpstreamChanged, this, &ServerConnection::currentUpstreamChanged);
    onPrefsChanged(prefs);
    FilesetSyncProcessor::initTempStorage();
}

ServerConnection::~ServerConnection()
{
    msg::MessagingControllerBase* bound = messagingController_;
    client::registeredController.compare_exchange_strong(bound, nullptr);
    ServerConnection* self = this;
    if (client::registeredConnection.compare_exchange_strong(self, nullptr))
        client::registeredConnectionThread.store(nullptr);
    filesetSyncProcessor_.reset();
    delete policyManager_;
    delete connector_;
    requestRouting_.reset();
    upgraderManager_.reset();
}

void ServerConnection::onPrefsChanged(PrefManager* prefs)
{
    DLOG(DEBUG, "[%1] Preferences have changed", "onPrefsChanged");
    if (!prefs)
        return;
    bool boosterRouting = false;
    {
        const std::lock_guard lock(preferencesMutex());
        boosterRouting = prefs->boosterRouting;
    }
    requestRouting_->boosterRoutingActive(boosterRouting);
    connector_->configure(*prefs);
}

void ServerConnection::initServer(bool imagingMode, int lastModelVersion, msg::MessagingControllerBase* controller)
{
    setLastAllowed(false);
    imagingMode_ = imagingMode;
    userId_ = ucgid_t(0);
    lastModelVersion_ = lastModelVersion;
    filterMatchesChanged_ = true;
    archived_ = false;
    bindMessagingController(controller);
    blocked_ = policyManager()->executeBlockerScript(false);
}

PolicyManager* ServerConnection::policyManager()
{
    if (!policyManager_) {
        BV::TempScriptRunner::registerUnlessRegistered();
        policyManager_ = new PolicyManager(this);
    }
    return policyManager_;
}

void ServerConnection::bindMessagingController(msg::MessagingControllerBase* controller)
{
    {
        std::lock_guard<std::mutex> lock(messagingControllerMutex_);
        messagingController_ = controller;
    }
    filesetSyncProcessor_->init(controller);
    client::registeredController.store(controller);
    client::registeredConnectionThread.store(thread());
    client::registeredConnection.store(this);
}

msg::MessagingControllerBase* ServerConnection::registeredMessagingController()
{
    return client::registeredController.load();
}

bool ServerConnection::sendRequestWithGpb(quint32 code, const google::protobuf::Message& body,
                                          google::protobuf::Message& reply, const char* requester)
{
    if (client::RequestTransport* transport = client::RequestTransport::registered()) {
        QByteArray replyBody;
        if (!transport->sendRequest(code, GPBUtilities::convertToByteArray(body), replyBody))
            return false;
        if (!reply.ParseFromArray(replyBody.constData(), int(replyBody.size()))) {
            DLOG(FATAL, "[%1] Couldn't read gpb response from server for %2", "readResponse", requester);
            return false;
        }
        emit serverContacted();
        return true;
    }
    BoosterRequest request;
    request.requestType = code;
    request.platform = clientPlatformTypeFromSystemVersion();
    quint32 high = 0;
    userId_.load().to_2_uint32(request.word7, high);
    const Device device = sendRequest(request, body, requester);
    return device && readResponse(device, reply);
}

bool ServerConnection::performRequest(const BoosterRequest& request, google::protobuf::Message& reply,
                                      const char* requester)
{
    const Device device = sendRequest(request, requester, QByteArray());
    return device && readResponse(device, reply);
}

BoosterRequest ServerConnection::protobufRecord(quint32 code) const
{
    BoosterRequest request;
    request.requestType = code;
    request.platform = clientPlatformTypeFromSystemVersion();
    quint32 low = 0;
    quint32 high = 0;
    userId_.load().to_2_uint32(low, high);
    switch (code) {
    case BR_SERVER_SEND_IDENTITY:
        request.versionUserId = low;
        break;
    case BR_SERVER_SEND_FULL_STATUS_2:
        request.versionUserId = low;
        break;
    case BR_SERVER_SEND_FS_STATUS:
        // The status record carries no platform byte.
        request.platform = 0;
        request.versionUserId = low;
        request.word7 = high;
        break;
    default:
        request.word7 = low;
        break;
    }
    return request;
}

ServerConnection::Device ServerConnection::sendRequest(BoosterRequest request, const google::protobuf::Message& body,
                                                       const char* requester)
{
    std::string bytes;
    if (!body.SerializePartialToString(&bytes)) {
        DLOG(FATAL, "[%1] Send request %2. Could not get serialize message, doing nothing", "sendRequest",
             codeText(request.requestType));
        return nullptr;
    }
    request.word6 = quint32(bytes.size());
    return sendRequest(request, requester, QByteArray::fromStdString(bytes));
}

ServerConnection::Device ServerConnection::sendRequest(const BoosterRequest& request, const char* requester,
                                                       const QByteArray& body)
{
    if (busy_) {
        DLOG(INFO, "[%1] Could not send request %2, already busy sending a request.", "sendRequest",
             request.debugString());
        return nullptr;
    }
    busy_ = true;
    const auto clearBusy = qScopeGuard([this] { busy_ = false; });
    DLOG(TRACE, "[%1] Send request %2 (requester=%3).", "sendRequest", request.debugString(), requester);

    if (qaMode_)
        return answerFromQAMocks(request, body);

    if (ClientSecurity::instance()->getCertificate().certificate().isNull()) {
        DLOG(INFO, "[%1] Could not send request %2, no certificate yet, server will reject connection.",
             "sendRequest", request.debugString());
        return nullptr;
    }

    const bool nested = connector_->inLoop();
    connector_->initLoop();
    const auto closeLoop = qScopeGuard([this] { connector_->exitLoop(); });

    const quint32 code = request.requestType;
    unsigned int attempt = 0;
    for (;;) {
        if (Device device = sendRequestViaNats(request, body))
            return device;

        QString reason;
        SslSocketPtr socket = getSocket(request);
        if (!socket) {
            reason = QStringLiteral("could not connect");
        } else {
            const int written = socket->write(request);
            DLOG(TRACE, "[%1] Send request %2. nBytesWritten = %3", "sendRequest", codeText(code), written);
            if (written != BoosterRequest::kSize)
                reason = QStringLiteral("Could not write complete message");
            else if (!body.isEmpty() && socket->writeRawData(body.constData(), body.size()) != body.size())
                reason = QStringLiteral("could not write complete request payload");
        }
        if (reason.isEmpty()) {
            if (messagingController_ && isNatsCompatible(code))
                DLOG(INFO, "[%1] Sent request %2 over direct connection worked.", "sendRequest", codeText(code));
            return Device(socket.release());
        }
        // A socket whose write failed carries no request: nested or not, nothing to read on it.
        socket.reset();

        const bool retry = wait_for_retry(attempt, kRequestRetry, "sendRequest", reason, !nested);
        if (retry && !isShutdownRequested() && !nested) {
            ++attempt;
            continue;
        }
        if (!isShutdownRequested() && !nested && connector_->forceNext()) {
            attempt = 0;
            continue;
        }
        break;
    }
    if (!nested)
        connector_->resetUpstreamList("sendRequest");
    return nullptr;
}

ServerConnection::Device ServerConnection::answerFromQAMocks(const BoosterRequest& request, const QByteArray& body)
{
    const ServerRequestAbstractMock::RequestPair pair(request, body);
    // A copy: a mock may come or go while it answers.
    const QList<ServerRequestAbstractMock*> mocks = qaMocks_;
    for (ServerRequestAbstractMock* mock : mocks) {
        if (!mock->matches(pair))
            continue;
        auto* buffer = new QBuffer;
        buffer->setData(mock->sendRequest(pair));
        buffer->open(QIODevice::ReadOnly);
        return Device(buffer);
    }
    ++qaUnknownMocks_;
    qWarning() << "Request" << codeText(request.requestType)
               << "was attempted, but no mocks matched it. You might want to create the corresponding "
                  "ServerRequestMock.";
    return nullptr;
}

ServerConnection::Device ServerConnection::sendRequestViaNats(const BoosterRequest& request, const QByteArray& body)
{
    if (!messagingController_ || !isNatsCompatible(request.requestType))
        return nullptr;
    QByteArray data;
    {
        QDataStream stream(&data, QIODevice::WriteOnly);
        stream.setVersion(kRecordStreamVersion);
        request.toStream(stream);
    }
    data.append(body);
    try {
        const msg::Message reply
            = messagingController_->request(msg::Message(msg::kTopicServerClientRequest, data), kBusRequestTimeout, {});
        auto* buffer = new QBuffer;
        buffer->setData(reply.data);
        buffer->open(QIODevice::ReadOnly);
        return Device(buffer);
    } catch (const std::exception& error) {
        DLOG(INFO, "ServerConnection::sendRequest failing to send request of type %1: %2.. Continuing with direct "
                   "connections.",
             codeText(request.requestType), QString::fromUtf8(error.what()));
    }
    return nullptr;
}

SslSocketPtr ServerConnection::getSocket(const BoosterRequest& request)
{
    return connector_->socket(requestRouting_->destination(request));
}

qint64 ServerConnection::retryWaitMs(quint32 attempt, const RetryMechanism& preset)
{
    static const int divisor = [] {
        bool isNumber = false;
        const int value = qEnvironmentVariableIntValue("BVCLD_RETRY_WAIT_DIVISOR", &isNumber);
        return isNumber ? std::clamp(value, 1, 100) : 1;
    }();
    return retryDelayMs(attempt, preset) / divisor;
}

bool ServerConnection::wait_for_retry(unsigned int attempt, const RetryMechanism& preset, const char* operation,
                                      const QString& reason, bool wait)
{
    // No wait once the daemon is quitting: the caller's loop ends.
    if (!wait || isShutdownRequested()) {
        DLOG(INFO, "[%1] Operation failed (reason = %2) - %3", operation, reason, connector_->currentUpstream());
        return false;
    }
    BVSingleton<PrefManager>::instance()->readConfig(true, true);
    const qint64 delay = retryWaitMs(attempt, preset);
    if (attempt < preset.maxAttempts && !isUnitTesting()) {
        DLOG(INFO, "[%1] Operation failed (reason = %2) - sleep %3 and retry (%4/%5) - %6", operation, reason,
             durationText(delay), attempt + 1, preset.maxAttempts, connector_->currentUpstream());
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1000);
        sleepCheckingIn(delay);
        DLOG(INFO, "[%1] slept %2 - retrying.", operation, durationText(delay));
        emit connectionLost();
        return true;
    }
    DLOG(INFO, "[%1] reached max retry count - try next booster if possible", operation);
    return false;
}

bool ServerConnection::transferPutOff(unsigned int revisionId) const
{
    const auto next = putOffTransfers_.lower_bound({ revisionId, 0 });
    return next != putOffTransfers_.end() && next->first.first == revisionId;
}

void ServerConnection::forgetPutOffTransfer(unsigned int revisionId)
{
    std::erase_if(putOffTransfers_, [revisionId](const auto& kept) { return kept.first.first == revisionId; });
}

ServerConnection::TransferRetries::TransferRetries(ServerConnection& connection, const char* operation, quint32 code,
                                                   unsigned int revisionId, unsigned int version, LongWaits longWaits)
    : connection_(connection)
    , operation_(operation)
    , key_(revisionId, code)
    , version_(version)
    , mayPutOff_(longWaits == LongWaits::PutOff)
{
    if (!mayPutOff_)
        return;
    const auto kept = connection.putOffTransfers_.find(key_);
    if (kept == connection.putOffTransfers_.end())
        return;
    // Of another version the transfer starts afresh.
    if (kept->second.version == version) {
        resumed_ = true;
        attempt = kept->second.attempt;
        walkStart_ = kept->second.walkStart;
        crcFailures = kept->second.crcFailures;
        DLOG(INFO, "[%1] Going on with the transfer of fileset %2 put off before retry %3 - %4", operation,
             revisionId, attempt, connection.connector_->currentUpstream());
    }
    connection.putOffTransfers_.erase(kept);
}

bool ServerConnection::TransferRetries::wait(const RetryMechanism& preset, const QString& reason)
{
    const qint64 delay = retryWaitMs(attempt, preset);
    const bool waits = attempt < preset.maxAttempts;
    if (mayPutOff_ && waits && !isShutdownRequested() && waited_ + delay > kRetryWaitBudgetMs) {
        DLOG(INFO,
             "[%1] Operation failed (reason = %2) - waited %3, %4 more would pass %5: put off, retry (%6/%7) later - "
             "%8",
             operation_, reason, durationText(waited_), durationText(delay), durationText(kRetryWaitBudgetMs),
             attempt + 1, preset.maxAttempts, connection_.connector_->currentUpstream());
        connection_.putOffTransfers_[key_]
            = { version_, attempt + 1, connection_.connector_->walkStart(), std::move(crcFailures) };
        putOff_ = true;
        return false;
    }
    if (waits)
        waited_ += delay;
    return connection_.wait_for_retry(attempt, preset, operation_, reason, true);
}

void ServerConnection::sleepCheckingIn(qint64 delayMs)
{
    client::ConnectionNeighbours* neighbours = client::ConnectionNeighbours::registered();
    // Inside a request loop, where the check-in makes one attempt and waits for no retry.
    const bool mayCheckIn
        = neighbours && !checkingIn_ && connector_->inLoop() && QThread::currentThread() == thread();
    for (qint64 left = delayMs; left > 0;) {
        qint64 untilCheckIn = -1;
        if (mayCheckIn && !isShutdownRequested()) {
            // The request that waits holds no connection while it waits: the check-in is a
            // request of its own inside the waiting one's loop.
            const bool busy = std::exchange(busy_, false);
            checkingIn_ = true;
            untilCheckIn = neighbours->checkInIfDue();
            checkingIn_ = false;
            busy_ = busy;
        }
        const qint64 slice = untilCheckIn < 0 ? left : std::clamp<qint64>(untilCheckIn, 1, left);
        Utilities::msleep(slice);
        left -= slice;
    }
}

void ServerConnection::pauseBeforeRetry(std::chrono::milliseconds pause)
{
    ServerConnection* connection = QThread::currentThread() == client::registeredConnectionThread.load()
        ? client::registeredConnection.load()
        : nullptr;
    if (!connection) {
        Sleeper::current().sleep(pause);
        return;
    }
    // Inside this loop a check-in is a nested request: one attempt, no retry wait of its own.
    connection->connector_->initLoop();
    const auto closeLoop = qScopeGuard([connection] { connection->connector_->exitLoop(); });
    connection->sleepCheckingIn(pause.count());
}

bool ServerConnection::readResponse(const Device& device, google::protobuf::Message& reply)
{
    if (!device)
        return false;
    const GPBUtilities::ReadStatus status
        = GPBUtilities::readMessageFromDevice(device.get(), reply, true, kReadTimeoutMs, kMaxAnswerBytes);
    if (status == GPBUtilities::Ok) {
        emit serverContacted();
        return true;
    }
    DLOG(FATAL, "[%1] Couldn't read gpb response from server, status = %2", "readResponse", int(status));
    return false;
}

bool ServerConnection::readResponse(const Device& device, char* buffer, int& length)
{
    if (!device)
        return false;
    qint64 read = 0;
    if (auto* socket = qobject_cast<SslSocket*>(device.get()))
        read = socket->readRawData(buffer, length);
    else
        read = device->read(buffer, length);
    if (read == length) {
        emit serverContacted();
        return true;
    }
    DLOG(INFO, "[%1] reading response. nBytesRead (%2) incorrect (%3 expected).", "readResponse", read, length);
    length = int(std::max<qint64>(read, 0));
    return false;
}

bool ServerConnection::readResponse(const Device& device, serverReply& reply)
{
    if (!device)
        return false;
    // A reply's words are written at once, so they arrive together: once its first bytes are
    // there, a rest that does not follow within a short wait is not coming, and the answer is
    // taken as the short one it is rather than after the whole read time-out.
    constexpr int kRestOfReplyMs = 1000;
    auto* socket = qobject_cast<SslSocket*>(device.get());
    const int firstWaitMs = socket ? socket->readTimeout() : kReadTimeoutMs;
    char* buffer = reinterpret_cast<char*>(reply.words.data());
    constexpr qint64 length = serverReply::kSize;
    qint64 read = 0;
    while (read < length) {
        if (device->bytesAvailable() <= 0 && !device->waitForReadyRead(read == 0 ? firstWaitMs : kRestOfReplyMs))
            break;
        const qint64 want = std::min(length - read, device->bytesAvailable());
        if (want <= 0)
            break;
        const qint64 got = socket ? socket->readRawData(buffer + read, want) : device->read(buffer + read, want);
        if (got <= 0)
            break;
        read += got;
    }
    if (read != length) {
        DLOG(INFO, "[%1] reading response. nBytesRead (%2) incorrect (%3 expected).", "readResponse", read, length);
        return false;
    }
    emit serverContacted();
    reply.ntoh();
    return true;
}

bool ServerConnection::readResponse(const Device& device, QByteArray& data, int size)
{
    data.resize(std::max(size, 0));
    int length = int(data.size());
    const bool complete = readResponse(device, data.data(), length);
    if (!complete)
        data.truncate(length);
    return complete;
}

bool ServerConnection::readResponse(const Device& device, BoosterReply& reply)
{
    if (!device)
        return false;
    QDataStream stream(device.get());
    stream.setVersion(kRecordStreamVersion);
    const int read = reply.fromStream(stream);
    const int expected = reply.getReplyVersion() == BoosterReply::REPLY_V2 ? BoosterReply::v2Size_ : BoosterReply::v1Size_;
    if (read != expected) {
        DLOG(FATAL, "[%1] Failed to read BoosterReply. Received size doesn't match expected size.", "readResponse");
        return false;
    }
    return true;
}

void ServerConnection::addQAMock(ServerRequestAbstractMock* mock)
{
    if (!qaMode_) {
        qDebug() << "**** QA MODE ENABLED IN ServerConnection ****";
        qaMode_ = true;
    }
    if (!qaMocks_.contains(mock))
        qaMocks_.append(mock);
}

void ServerConnection::removeQAMock(ServerRequestAbstractMock* mock)
{
    qaMocks_.removeAll(mock);
}

ServerConnection::StatusAnswer ServerConnection::sendStatusRequest(quint32 code,
                                                                  const google::protobuf::Message& message,
                                                                  const char* requester)
{
    StatusAnswer answer;
    if (client::RequestTransport* transport = client::RequestTransport::registered()) {
        if (!transport->sendRequest(code, GPBUtilities::convertToByteArray(message), answer.body))
            return answer;
        answer.result = StatusAnswer::Read;
        answer.hasWords = false;
        answer.reply.words[0] = kBoosterMagic;
        answer.reply.words[1] = code;
        answer.reply.words[2] = quint32(answer.body.size());
        return answer;
    }
    BoosterRequest request = protobufRecord(code);
    const QByteArray body = GPBUtilities::convertToByteArray(message);
    if (code == BR_SERVER_SEND_FULL_STATUS_2 || code == BR_SERVER_SEND_FS_STATUS)
        request.word4 = quint32(body.size());
    request.word6 = quint32(body.size());
    answer.device = sendRequest(request, requester, body);
    if (!answer.device)
        return answer;
    answer.result = readResponse(answer.device, answer.reply) ? StatusAnswer::Read : StatusAnswer::Unread;
    return answer;
}

bool ServerConnection::fetchAndSendIdentities()
{
    if (userId_ == ucgid_t(0)) {
        DLOG(DEBUG, "[%1] No user-id yet, so identities for this client will not be sent to the server",
             "fetchAndSendIdentities");
        return false;
    }
    gpb_server::ClientIdentitySet identities = LoggedOnUsers::getLoggedOnLDAPUsers();
    identities.set_ucgid(userId_.load().value());
    DLOG(TRACE, "Identities for user id %1 are: %2", userId_.load(), QString::fromStdString(identities.DebugString()));

    const StatusAnswer answer = sendStatusRequest(BR_SERVER_SEND_IDENTITY, identities, "fetchAndSendIdentities");
    if (answer.result != StatusAnswer::Read)
        return false;
    // The smart-filter match data follows the reply.
    const quint32 length = answer.reply.words[2];
    if (length == 0) {
        DLOG(TRACE, "No identity matching information returned");
    } else {
        QByteArray matchData = answer.body;
        if (answer.hasWords
            && (length > kMaxReplyData || !readResponse(answer.device, matchData, int(length)))) {
            DLOG(TRACE, "[%1] Failed to read attached identities.", "fetchAndSendIdentities");
        } else {
            std::vector<FilterMatch> matches;
            filterMatchFromByteArray(matchData, matches);
            setFilterMatches(std::move(matches));
            DLOG(TRACE, "returned %1 filter matches", qulonglong(filterMatches_.size()));
            for (std::size_t i = 0; i < filterMatches_.size(); ++i) {
                const FilterMatch& match = filterMatches_[i];
                DLOG(TRACE, "match %1, smart_filter_id: %2, ucgID: %3 (date: %4)", qulonglong(i),
                     match.smart_filter_id, match.ucgID,
                     QDateTime::fromSecsSinceEpoch(match.date).toString(Qt::TextDate));
            }
        }
    }
    if (answer.reply.magic() != kBoosterMagic || answer.reply.requestType() != BR_SERVER_SEND_IDENTITY)
        return false;
    refreshStatusText(true);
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
    const client::ConnectionNeighbours* neighbours = client::ConnectionNeighbours::registered();
    if (neighbours) {
        message.set_installtype(static_cast<int>(neighbours->filesetInstallType(filesetRevision)));
        message.set_is_selected_by_default(neighbours->isRevisionSelectedByDefault(filesetRevision));
    }
    const auto describe = [&] {
        return qstr("[%1] status = %2, filesetRevision = %3, filesetVersion = %4, percentageComplete = %5",
                    "sendFilesetStatusImpl", status, filesetRevision, filesetVersion, percentage);
    };

    // Compared as the server would receive it: the stored status carries its scripts too.
    if (neighbours) {
        for (const gpb_client::FilesetScriptStatus& script : neighbours->scriptStatus(filesetRevision))
            *message.add_scripts() = script;
    }
    const auto last = lastSentStatuses_.constFind(filesetRevision);
    if (last != lastSentStatuses_.cend() && google::protobuf::util::MessageDifferencer::Equals(*last, message)) {
        DLOG(TRACE, "%1 - NOT SENT, same as previous status.", describe());
        return true;
    }
    DLOG(DEBUG, "%1", describe());

    const StatusAnswer answer = sendStatusRequest(BR_SERVER_SEND_FS_STATUS, message, "sendFilesetStatusImpl");
    // Only a reply of this request may change the standing: an unread or foreign one counts as
    // not delivered and stays queued.
    const bool delivered = answer.result == StatusAnswer::Read && answer.reply.magic() == kBoosterMagic
        && answer.reply.requestType() == BR_SERVER_SEND_FS_STATUS;
    if (!delivered) {
        if (!resend)
            failedStatusUpdates_.insert(filesetRevision, message);
        return false;
    }
    if (answer.hasWords) {
        const quint32 standing = answer.reply.words[6];
        setLastAllowed(standing == 0);
        setLastModelVersion(int(answer.reply.words[5]));
        archived_ = standing == 2;
    }
    if (!resend)
        failedStatusUpdates_.remove(filesetRevision);
    lastSentStatuses_.insert(filesetRevision, message);
    return true;
}

void ServerConnection::sendFailedStatusUpdates()
{
    // A copy in ascending revision order: each send may change the queue.
    const QMap<unsigned int, gpb_client::FilesetStatus> waiting = failedStatusUpdates_;
    for (auto it = waiting.cbegin(); it != waiting.cend(); ++it) {
        const gpb_client::FilesetStatus& status = it.value();
        if (sendFilesetStatusImpl(status.status(), it.key(), status.version(), status.percentage(),
                                  status.trigger_association_id(), true))
            failedStatusUpdates_.remove(it.key());
    }
}

bool ServerConnection::sendFullStatus(const gpb_client::FilesetStatusList& list)
{
    const StatusAnswer answer = sendStatusRequest(BR_SERVER_SEND_FULL_STATUS_2, list, "sendFullStatus");
    // Only a delivered list tells what the server has now.
    if (answer.result != StatusAnswer::Read)
        return false;
    lastSentStatuses_.clear();
    for (const gpb_client::FilesetStatus& status : list.filesetstatus())
        lastSentStatuses_.insert(status.fs_revision_id(), status);
    return true;
}

} // namespace BV
