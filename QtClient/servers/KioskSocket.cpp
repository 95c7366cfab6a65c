#include "QtClient/servers/KioskSocket.h"

#include "QtClient/filesets/ControllerServices.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/servers/KioskWebLookups.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "core/http/JsonHelpers.h"
#include "core/system/LoggedOnUsers.h"
#include "core/transport/GPBUtilities.h"
#include "core/transport/KioskFrameLimit.h"
#include "core/transport/KioskSocketUtil.h"

#include <QDateTime>
#include <QHash>
#include <QGeoCoordinate>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <google/protobuf/unknown_field_set.h>

#include <atomic>
#include <cmath>
#include <utility>

namespace {


std::atomic<quint64> g_nextHandle { 1 };
std::atomic<std::chrono::milliseconds::rep> g_frameIdleMs { 30000 };
std::atomic<std::chrono::milliseconds::rep> g_frameDeadlineMs { 60000 };
std::atomic<std::chrono::milliseconds::rep> g_notificationAnswerWaitMs { 15000 };

// The kind as the client wrote it: a number the schema does not know is kept among the
// envelope's unknown fields rather than in msgType.
int kindOf(const gpb_kiosk::MsgWrapper& envelope)
{
    if (envelope.has_msgtype())
        return envelope.msgtype();
    const google::protobuf::UnknownFieldSet& unknown = envelope.GetReflection()->GetUnknownFields(envelope);
    for (int index = 0; index < unknown.field_count(); ++index) {
        const google::protobuf::UnknownField& field = unknown.field(index);
        if (field.number() == gpb_kiosk::MsgWrapper::kMsgTypeFieldNumber
            && field.type() == google::protobuf::UnknownField::TYPE_VARINT)
            return static_cast<int>(static_cast<qint32>(field.varint()));
    }
    return gpb_kiosk::controllerState;
}

// The account of the uid; empty when it has none.
QString accountOfUid(quint32 uid)
{
    return BV::Utilities::getUser(uid).first;
}

// A client's text in a log line, without the control characters that could forge lines.
QString printable(const QString& text)
{
    QString shown = text.left(256);
    for (QChar& character : shown) {
        if (character.unicode() < 0x20 || character.unicode() == 0x7F)
            character = QLatin1Char('?');
    }
    return shown;
}

QString peerText(const std::optional<quint32>& uid)
{
    return uid ? QString::number(*uid) : QStringLiteral("unknown");
}

// " (N more since)" after a refusal line when others were not logged.
QString leftOutText(qint64 leftOut)
{
    return leftOut > 0 ? qstr(" (%1 more like it not logged)", leftOut) : QString();
}

const gpb_kiosk::ControllerState& nothingOffered()
{
    static const gpb_kiosk::ControllerState empty;
    return empty;
}

QGeoPositionInfoSource::Error positionError(gpb_kiosk::GeoLocationError error)
{
    switch (error) {
    case gpb_kiosk::geoLocationAccessError:
        return QGeoPositionInfoSource::AccessError;
    case gpb_kiosk::geoLocationClosedError:
        return QGeoPositionInfoSource::ClosedError;
    default:
        return QGeoPositionInfoSource::UnknownSourceError;
    }
}

} // namespace

KioskSocket::KioskSocket(QTcpServer* listener, const gpb_kiosk::ControllerState* offered, KioskWebLookups* lookups)
    : QObject(listener)
    , m_socket(listener->nextPendingConnection())
    , m_handle(g_nextHandle.fetch_add(1))
    , m_offered(offered ? offered : &nothingOffered())
    , m_lookups(lookups ? lookups : new KioskWebLookups(this))
{
    if (!m_socket)
        return;
    m_socket->setParent(this);
    m_peerUid = BV::LocalPeers::peerUid(*m_socket);
    // At most one whole frame waits in memory.
    m_socket->setReadBufferSize(frameLimit(rank()) + 4);
    m_frameTimer = new QTimer(this);
    m_frameTimer->setSingleShot(true);
    connect(m_frameTimer, &QTimer::timeout, this, [this] { dropStalledFrame("an unfinished frame made no progress"); });
    m_frameDeadline = new QTimer(this);
    m_frameDeadline->setSingleShot(true);
    connect(m_frameDeadline, &QTimer::timeout, this,
            [this] { dropStalledFrame("an unfinished frame was not whole in time"); });
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &KioskSocket::handleSocketError);
    connect(m_socket, &QIODevice::readyRead, this, &KioskSocket::readMessages);
}

KioskSocket::~KioskSocket()
{
    // Look-ups only this client waits for are aborted.
    m_lookups->forget(this);
    if (m_socket)
        m_socket->disconnect();
    if (!m_userName.isEmpty())
        emit finishedUserSession(m_userName);
    if (m_socket) {
        m_socket->close();
        delete m_socket;
    }
}

bool KioskSocket::sendUserNotifications(int requestId, const notifications::Messages& messages)
{
    // Answers come in the order of the requests.
    if (!m_notificationsWaiting.empty())
        m_notificationsWaiting.pop_front();
    gpb_kiosk::GetUserNotificationsResp response;
    response.set_requestid(requestId);
    for (const notifications::Message& message : messages) {
        gpb_kiosk::UserNotification* notification = response.add_notifications();
        notification->set_messageid(message.id);
        notification->set_jsonmessage(QJsonDocument(message.message).toJson(QJsonDocument::Indented).toStdString());
    }
    return deliver(response);
}

bool KioskSocket::sendNewUserNotifications()
{
    return deliver(gpb_kiosk::NewUserNotifications());
}

bool KioskSocket::writeState(const gpb_kiosk::ControllerState& state)
{
    if (BV::LocalPeers::hasSecrets(state) && !BV::LocalPeers::mayReceiveSecrets(rank())) {
        gpb_kiosk::ControllerState shown = state;
        BV::LocalPeers::removeSecrets(shown);
        return deliver(shown);
    }
    return deliver(state);
}

bool KioskSocket::send(const gpb_kiosk::GeoLocationReq& request)
{
    return deliver(request);
}

bool KioskSocket::send(const gpb_kiosk::StartTvSessionRequest& request)
{
    return deliver(request);
}

void KioskSocket::handleSocketError(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::RemoteHostClosedError) {
        if (dlog_level_enabled(DEBUG))
            dlog_impl(DEBUG, "KioskServerThread Socket Closed by BvGUI");
    } else if (dlog_level_enabled(INFO)) {
        dlog_impl(INFO, qstr("KioskServerThread Socket Error: %1", m_socket->errorString()));
    }
    finish();
}

void KioskSocket::finish()
{
    // Once, however many errors the connection reports.
    if (m_finished)
        return;
    m_finished = true;
    emit finished(this);
}

std::chrono::milliseconds KioskSocket::frameIdleLimit()
{
    return std::chrono::milliseconds(g_frameIdleMs.load());
}

void KioskSocket::setFrameIdleLimitForTests(std::chrono::milliseconds limit)
{
    g_frameIdleMs.store(limit.count());
}

std::chrono::milliseconds KioskSocket::frameDeadline()
{
    return std::chrono::milliseconds(g_frameDeadlineMs.load());
}

void KioskSocket::setFrameDeadlineForTests(std::chrono::milliseconds limit)
{
    g_frameDeadlineMs.store(limit.count());
}

std::chrono::milliseconds KioskSocket::notificationAnswerWait()
{
    return std::chrono::milliseconds(g_notificationAnswerWaitMs.load());
}

void KioskSocket::setNotificationAnswerWaitForTests(std::chrono::milliseconds wait)
{
    g_notificationAnswerWaitMs.store(wait.count());
}

quint32 KioskSocket::frameLimit(BV::LocalPeerRank rank)
{
    return BV::LocalPeers::mayChange(rank) ? BV::kKioskMaxFrameSize : kMaxFrameOfOtherAccounts;
}

bool KioskSocket::admitRefusal(const char* what, qint64& leftOut) const
{
    leftOut = 0;
    if (!dlog_level_enabled(WARN))
        return false;
    if (m_peerUid && *m_peerUid == 0)
        return true;
    return BV::LocalPeers::admitRefusalLine(qstr("kiosk|%1|%2|%3", peerText(m_peerUid), what, m_kind), leftOut);
}

bool KioskSocket::checkOutput(bool written)
{
    if (m_finished || !m_socket || m_socket->bytesToWrite() <= kMaxUnsentOutput)
        return written;
    if (dlog_level_enabled(WARN))
        dlog_impl(WARN, qstr("KioskServer disconnected the client of uid %1: %2 bytes unsent", peerText(m_peerUid),
                             m_socket->bytesToWrite()));
    m_socket->abort();
    finish();
    return false;
}

void KioskSocket::dropStalledFrame(const char* reason)
{
    if (m_finished || !m_socket)
        return;
    qint64 leftOut = 0;
    const bool logged = (m_peerUid && *m_peerUid == 0)
        || BV::LocalPeers::admitRefusalLine(qstr("kiosk|%1|stalled", peerText(m_peerUid)), leftOut);
    if (logged && dlog_level_enabled(INFO))
        dlog_impl(INFO, qstr("KioskServer disconnected the client of uid %1: %2%3", peerText(m_peerUid), reason,
                             leftOutText(leftOut)));
    m_socket->abort();
    finish();
}

void KioskSocket::readMessages()
{
    m_readScheduled = false;
    if (!m_socket || m_finished)
        return;
    // The rank may change while the connection lasts (a user logs in at the console).
    const quint32 limit = frameLimit(rank());
    m_socket->setReadBufferSize(limit + 4);
    const qint64 before = m_socket->bytesAvailable();
    char header[4];
    if (limit < BV::kKioskMaxFrameSize && before >= 4 && m_socket->peek(header, 4) == 4) {
        const quint32 length = qFromBigEndian<quint32>(header);
        if (length > limit) {
            m_kind = 0;
            qint64 leftOut = 0;
            if (admitRefusal("a large frame", leftOut))
                dlog_impl(WARN, qstr("KioskServer disconnected the client of uid %1: a frame of %2 bytes, over its "
                                     "limit of %3%4",
                                     peerText(m_peerUid), length, limit, leftOutText(leftOut)));
            m_socket->abort();
            finish();
            return;
        }
    }
    // One frame per turn: the other connections are served before the next.
    const auto result = BV::KioskSocketUtil::readMessages(
        *m_socket, [this](const gpb_kiosk::MsgWrapper& envelope) { onMessage(envelope); }, 1);
    if (result == BV::KioskSocketUtil::ReadResult::closed || m_finished) {
        finish();
        return;
    }
    const qint64 buffered = m_socket->bytesAvailable();
    if (result == BV::KioskSocketUtil::ReadResult::more && !m_readScheduled) {
        m_readScheduled = true;
        QMetaObject::invokeMethod(this, &KioskSocket::readMessages, Qt::QueuedConnection);
    }
    // An unfinished frame must keep arriving, and be whole in time.
    if (buffered == 0) {
        m_frameTimer->stop();
        m_frameDeadline->stop();
    } else {
        if (buffered != m_bufferedAtLastProgress || !m_frameTimer->isActive())
            m_frameTimer->start(frameIdleLimit());
        if (buffered < before || !m_frameDeadline->isActive())
            m_frameDeadline->start(frameDeadline());
    }
    m_bufferedAtLastProgress = buffered;
}

void KioskSocket::onMessage(const gpb_kiosk::MsgWrapper& envelope)
{
    const int kind = kindOf(envelope);
    m_kind = kind;
    switch (kind) {
    case gpb_kiosk::filesetReq:
        onFilesetRequest(envelope.filesetreq());
        break;
    case gpb_kiosk::geoLocationResp:
        if (mayChange("a location answer"))
            onGeoLocationResp(envelope.geolocationresp());
        break;
    case gpb_kiosk::uninstallReq:
        onChangeRequest(envelope.uninstallreq().filesets(), gpb_kiosk::KioskFileset_Status_NOT_INSTALLED);
        break;
    case gpb_kiosk::installReq:
        onChangeRequest(envelope.installreq().filesets(), gpb_kiosk::KioskFileset_Status_INSTALLED);
        break;
    case gpb_kiosk::reinstallReq:
        onChangeRequest(envelope.reinstallreq().filesets(), gpb_kiosk::KioskFileset_Status_REINSTALL);
        break;
    case gpb_kiosk::getUserNotificationsReq:
        onGetUserNotificationsRequest(envelope.getusernotificationsreq());
        break;
    case gpb_kiosk::ackUserNotificationReq:
        onAckUserNotificationRequest(envelope.ackusernotificationreq());
        break;
    case gpb_kiosk::clientStatusReq:
        onClientStatusRequest(envelope.clientstatusreq());
        break;
    case gpb_kiosk::verifyReq:
        onVerifyRequest(envelope.verifyreq());
        break;
    case gpb_kiosk::httpGetReq:
        onHttpGetRequest(envelope.httpgetreq());
        break;
    case gpb_kiosk::controllerState:
    case gpb_kiosk::geoLocationReq:
    case gpb_kiosk::startTvSessionRequest:
    case gpb_kiosk::getUserNotificationsResp:
    case gpb_kiosk::newUserNotifications:
    case gpb_kiosk::clientStatusResp:
    case gpb_kiosk::verifyResp:
    case gpb_kiosk::httpGetResp:
        if (dlog_level_enabled(WARN))
            dlog_impl(WARN, qstr("KioskServer received unexpected message type: %1", kind));
        break;
    default:
        // Kinds of other versions of the protocol.
        break;
    }
}

bool KioskSocket::mayActFor(const QString& user, const char* what) const
{
    const char* reason = nullptr;
    if (user.contains(QLatin1Char('/')) || user.contains(QStringLiteral("..")) || !BV::Utilities::hasUser(user)) {
        reason = "no local account";
    } else if (!m_peerUid) {
        reason = "the client's user is unknown";
    } else if (*m_peerUid != 0 && accountOfUid(*m_peerUid) != user) {
        reason = "the client runs as another user";
    }
    if (!reason)
        return true;
    qint64 leftOut = 0;
    if (admitRefusal(what, leftOut))
        dlog_impl(WARN, qstr("KioskServer refused %1 for user \"%2\" from the client of uid %3: %4%5", what,
                             printable(user), peerText(m_peerUid), reason, leftOutText(leftOut)));
    return false;
}

bool KioskSocket::isLocalPeer(const char* what) const
{
    if (m_peerUid && (*m_peerUid == 0 || !accountOfUid(*m_peerUid).isEmpty()))
        return true;
    qint64 leftOut = 0;
    if (admitRefusal(what, leftOut))
        dlog_impl(WARN, qstr("KioskServer refused %1 from the client of uid %2: not a local account%3", what,
                             peerText(m_peerUid), leftOutText(leftOut)));
    return false;
}

bool KioskSocket::mayChange(const char* what) const
{
    const BV::LocalPeerRank peerRank = rank();
    if (BV::LocalPeers::mayChange(peerRank))
        return true;
    qint64 leftOut = 0;
    if (admitRefusal(what, leftOut))
        dlog_impl(WARN, qstr("KioskServer refused %1 from the client of uid %2: %3%4", what, peerText(m_peerUid),
                             BV::LocalPeers::rankName(peerRank), leftOutText(leftOut)));
    return false;
}

bool KioskSocket::mayReportLogout(const QString& user) const
{
    const QString console = BV::LoggedOnUsers::activeUser();
    const char* reason = nullptr;
    if (m_peerUid && *m_peerUid == 0) {
        // Root's agent at the login window names nobody.
        if (!user.isEmpty() && user != console)
            reason = "not the console user";
    } else if (console.isEmpty()) {
        reason = "nobody is at the console";
    } else if (user != console || !m_peerUid || accountOfUid(*m_peerUid) != console) {
        reason = "not the console user";
    }
    if (!reason)
        return true;
    qint64 leftOut = 0;
    if (admitRefusal("a logout report", leftOut))
        dlog_impl(WARN, qstr("KioskServer refused a logout report for user \"%1\" from the client of uid %2: %3%4",
                             printable(user), peerText(m_peerUid), reason, leftOutText(leftOut)));
    return false;
}

std::optional<gpb_kiosk::Request>
KioskSocket::allowedChanges(const google::protobuf::RepeatedPtrField<gpb_kiosk::KioskFileset>& filesets,
                            std::optional<gpb_kiosk::KioskFileset_Status> target) const
{
    // Refused before anything is copied: the state offers each item once.
    const int offeredCount = m_offered->fileset_size() + m_offered->profiles_size();
    if (filesets.size() > offeredCount) {
        qint64 leftOut = 0;
        if (admitRefusal("too many items", leftOut))
            dlog_impl(WARN, qstr("KioskServer refused a request for %1 items from the client of uid %2: %3 are offered%4",
                                 filesets.size(), peerText(m_peerUid), offeredCount, leftOutText(leftOut)));
        return std::nullopt;
    }
    QHash<quint32, const gpb_kiosk::KioskFileset*> offered;
    if (!filesets.empty()) {
        offered.reserve(m_offered->fileset_size());
        for (const gpb_kiosk::KioskFileset& item : m_offered->fileset())
            offered.insert(item.fileset_revision_id(), &item);
    }
    gpb_kiosk::Request request;
    for (const gpb_kiosk::KioskFileset& fileset : filesets) {
        const gpb_kiosk::KioskFileset_Status status = target.value_or(fileset.status());
        const gpb_kiosk::KioskFileset* item = offered.value(fileset.fileset_revision_id());
        if (const char* reason = item ? BV::LocalPeers::forbiddenChange(*item, status) : nullptr) {
            if (dlog_level_enabled(WARN))
                dlog_impl(WARN, qstr("KioskServer refused %1 of item %2 \"%3\" from the client of uid %4: %5",
                                     gpb_kiosk::KioskFileset_Status_Name(status), item->fileset_revision_id(),
                                     printable(QString::fromStdString(item->kiosk_info().title())),
                                     peerText(m_peerUid), reason));
            continue;
        }
        gpb_kiosk::KioskFileset* entry = request.add_filesets_to_modify();
        *entry = fileset;
        entry->set_status(status);
    }
    return request;
}

void KioskSocket::onChangeRequest(const google::protobuf::RepeatedPtrField<gpb_kiosk::KioskFileset>& filesets,
                                  gpb_kiosk::KioskFileset_Status target)
{
    if (!mayChange("a change request"))
        return;
    std::optional<gpb_kiosk::Request> request = allowedChanges(filesets, target);
    if (!request || request->filesets_to_modify().empty())
        return;
    request->set_logged_in_user_name(m_userName.toStdString());
    onRequest(*request);
    if (BV::ControllerServices* controller = BV::ControllerServices::registered()) {
        using Kind = BV::ControllerServices::KioskAppRequest;
        controller->reportKioskAppRequest(target == gpb_kiosk::KioskFileset_Status_INSTALLED ? Kind::install
                                              : target == gpb_kiosk::KioskFileset_Status_REINSTALL ? Kind::reinstall
                                                                                                   : Kind::uninstall);
    }
}

void KioskSocket::onFilesetRequest(const gpb_kiosk::Request& request)
{
    // The changes it names follow the rules of the change requests, its logout those of a
    // logout report; its user name stands.
    gpb_kiosk::Request taken;
    if (!request.filesets_to_modify().empty() && mayChange("a change request")) {
        std::optional<gpb_kiosk::Request> allowed = allowedChanges(request.filesets_to_modify(), std::nullopt);
        if (allowed)
            taken = std::move(*allowed);
    }
    if (request.has_logged_in_user_name())
        taken.set_logged_in_user_name(request.logged_in_user_name());
    if (request.has_logged_out()) {
        const QString named = QString::fromStdString(request.logged_in_user_name());
        if (mayReportLogout(named.isEmpty() ? m_userName : named))
            taken.set_has_logged_out(true);
    }
    if (taken.filesets_to_modify().empty() && !taken.has_logged_out() && !taken.has_logged_in_user_name())
        return;
    onRequest(taken);
}

void KioskSocket::onRequest(const gpb_kiosk::Request& request)
{
    const QString named = QString::fromStdString(request.logged_in_user_name());
    // An empty name is no user: the socket keeps the one it holds.
    const QString user = named.isEmpty() ? m_userName : named;
    // The change requests carry the name this socket already holds.
    if (user != m_userName && !mayActFor(user, "a session"))
        return;
    if (user != m_userName) {
        const QString previous = std::exchange(m_userName, user);
        // The old user's session ends before the new one's begins.
        if (!previous.isEmpty())
            emit finishedUserSession(previous);
        emit loggedInUserChanged(m_userName);
    }
    emit requestReceived(request);
}

void KioskSocket::onGeoLocationResp(const gpb_kiosk::GeoLocationResp& answer)
{
    if (dlog_level_enabled(DEBUG))
        dlog_impl(DEBUG, qstr("[%1] Geo location update message received (error=%2).", Q_FUNC_INFO,
                              answer.error() == gpb_kiosk::geoLocationNoError ? "no" : "yes"));
    if (answer.error() != gpb_kiosk::geoLocationNoError || !answer.has_latitude() || !answer.has_longitude()
        || !answer.has_altitude()) {
        emit geoLocationError(positionError(answer.error()));
        return;
    }
    const QGeoCoordinate coordinate(answer.latitude(), answer.longitude(), answer.altitude());
    // A coordinate out of range or not a number is no position.
    if (!coordinate.isValid()) {
        emit geoLocationError(QGeoPositionInfoSource::UnknownSourceError);
        return;
    }
    QGeoPositionInfo position(coordinate, QDateTime());
    if (answer.has_timestamp())
        position.setTimestamp(QDateTime::fromMSecsSinceEpoch(answer.timestamp(), Qt::UTC));
    if (answer.has_horizontalaccuracy() && !std::isnan(answer.horizontalaccuracy()))
        position.setAttribute(QGeoPositionInfo::HorizontalAccuracy, answer.horizontalaccuracy());
    if (answer.has_verticalaccuracy() && !std::isnan(answer.verticalaccuracy()))
        position.setAttribute(QGeoPositionInfo::VerticalAccuracy, answer.verticalaccuracy());
    emit geoLocationUpdated(position);
}

void KioskSocket::onGetUserNotificationsRequest(const gpb_kiosk::GetUserNotificationsReq& request)
{
    if (!request.has_username()) {
        if (dlog_level_enabled(FATAL))
            dlog_impl(FATAL, qstr("[%1] Missing username, ignoring request", "onGetUserNotificationsRequest"));
        return;
    }
    const QString user = QString::fromStdString(request.username());
    if (!mayActFor(user, "the notifications"))
        return;
    // A request the daemon never answered (no notifications in this mode) counts for a while.
    while (!m_notificationsWaiting.empty() && m_notificationsWaiting.front().hasExpired())
        m_notificationsWaiting.pop_front();
    if (m_notificationsWaiting.size() >= kMaxWaitingNotificationRequests) {
        qint64 leftOut = 0;
        if (dlog_level_enabled(WARN)
            && BV::LocalPeers::admitRefusalLine(qstr("kiosk|%1|notifications", peerText(m_peerUid)), leftOut))
            dlog_impl(WARN, qstr("KioskServer dropped a notifications request from the client of uid %1: %2 are "
                                 "waiting%3",
                                 peerText(m_peerUid), kMaxWaitingNotificationRequests, leftOutText(leftOut)));
        return;
    }
    m_notificationsWaiting.emplace_back(notificationAnswerWait().count());
    emit userNotificationsRequested(m_handle, request.requestid(), user);
}

void KioskSocket::onAckUserNotificationRequest(const gpb_kiosk::AckUserNotificationReq& request)
{
    const QString user = QString::fromStdString(request.username());
    if (!mayActFor(user, "a notification's acknowledgement"))
        return;
    emit userNotificationAcknowledged(request.messageid(), user);
}

void KioskSocket::onClientStatusRequest(const gpb_kiosk::ClientStatusReq& request)
{
    gpb_kiosk::ClientStatusResp response;
    response.set_requestid(request.requestid());
    const QVariantMap status = BV::BVSingleton<BV::StatusServer>::instance()->toVariantMap();
    response.set_clientstatusjson(jsonSerialize(status).toStdString());
    deliver(response);
}

void KioskSocket::onVerifyRequest(const gpb_kiosk::VerifyReq& request)
{
    BV::BVSingleton<BV::PrefManager>::instance()->verifyRequested.store(true);
    gpb_kiosk::VerifyResp response;
    response.set_requestid(request.requestid());
    deliver(response);
}

void KioskSocket::onHttpGetRequest(const gpb_kiosk::HttpGetReq& request)
{
    const QString name = QString::fromStdString(request.kind());
    const std::optional<KioskWebLookups::Kind> kind = KioskWebLookups::kindOf(name);
    if (!kind) {
        if (dlog_level_enabled(FATAL))
            dlog_impl(FATAL, qstr("Unknown request received from Kiosk: %1", printable(name)));
        return;
    }
    if (!isLocalPeer("a web look-up"))
        return;
    // The organisation's own data, fetched with the daemon's credentials.
    if (*kind != KioskWebLookups::Kind::generalInformation && !mayChange("the organisation's web look-up"))
        return;
    if (m_lookups->ask(*kind, this, request.requestid()))
        return;
    // Once per burst whoever the client is: a flood of them is one line.
    qint64 leftOut = 0;
    if (dlog_level_enabled(WARN)
        && BV::LocalPeers::admitRefusalLine(qstr("kiosk|%1|look-ups", peerText(m_peerUid)), leftOut))
        dlog_impl(WARN, qstr("KioskServer refused a web look-up from the client of uid %1: %2 are waiting%3",
                             peerText(m_peerUid), KioskWebLookups::kMaxWaitingPerClient, leftOutText(leftOut)));
    gpb_kiosk::HttpGetResp response;
    response.set_requestid(request.requestid());
    response.set_error(kLookUpsRefused);
    deliver(response);
}
