#include "gui/KioskClient.h"

#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "core/system/LoggedOnUsers.h"
#include "core/transport/KioskSocketUtil.h"
#include "platform/KioskServerOwner.h"

#include <QDesktopServices>
#include <QGeoCoordinate>
#include <QHostAddress>
#include <QSignalBlocker>
#include <QUrl>

#include <google/protobuf/util/message_differencer.h>

namespace {

gpb_kiosk::GeoLocationError geoLocationError(QGeoPositionInfoSource::Error error)
{
    switch (error) {
    case QGeoPositionInfoSource::AccessError:
        return gpb_kiosk::geoLocationAccessError;
    case QGeoPositionInfoSource::ClosedError:
        return gpb_kiosk::geoLocationClosedError;
    case QGeoPositionInfoSource::NoError:
        return gpb_kiosk::geoLocationNoError;
    case QGeoPositionInfoSource::UnknownSourceError:
    default:
        return gpb_kiosk::geoLocationUnknownSourceError;
    }
}

// A URL that names something on this machine rather than a remote session.
bool namesLocalFile(const QUrl& url)
{
    return url.isLocalFile() || url.scheme().isEmpty()
        || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0;
}

} // namespace

KioskClient::KioskClient(QObject* parent)
    : QObject(parent)
{
    connect(&m_socket, &QTcpSocket::readyRead, this, &KioskClient::slotReadMessages);
    // Queued: the socket is reconnected after it has finished reporting its disconnection.
    connect(&m_socket, &QTcpSocket::disconnected, this, &KioskClient::onDisconnected, Qt::QueuedConnection);
}

KioskClient::~KioskClient()
{
    disconnect(&m_socket, &QTcpSocket::disconnected, this, &KioskClient::onDisconnected);
}

void KioskClient::onDisconnected()
{
    if (!m_enabled)
        return;
    // A daemon end that closes as soon as it accepts is retried like a failed attempt, after the
    // owner's pause, not at once and without end.
    if (BV::Clock::current().steadyNow() - m_connectedAt < kShortConnection) {
        failConnection();
        return;
    }
    connectToServer();
}

void KioskClient::readLater()
{
    QMetaObject::invokeMethod(this, &KioskClient::slotReadMessages, Qt::QueuedConnection);
}

void KioskClient::abortQuietly()
{
    const QSignalBlocker blocker(&m_socket);
    m_socket.abort();
}

void KioskClient::failConnection()
{
    abortQuietly();
    emit connectionFailed();
    m_state.Clear();
    emit newStateReceived();
}

void KioskClient::connectToServer()
{
    if (!m_enabled)
        return;
    if (m_socket.state() == QAbstractSocket::ConnectedState)
        return;
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        abortQuietly();

    m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), m_port, QIODevice::ReadWrite);
    if (!m_socket.waitForConnected(kConnectTimeoutMs)) {
        failConnection();
        return;
    }
    // Before the first byte is read or written: the end that took this very connection.
    std::optional<quint32> owner;
    if (!BV::Platform::kioskConnectionIsExpected(m_socket.localPort(), m_socket.peerPort(), &owner)) {
        if (dlog_level_enabled(FATAL)) {
            if (owner)
                dlog_impl(FATAL, qstr("[%1] Kiosk port %2 is held by uid %3, not %4", __func__, m_port, *owner,
                                      BV::Platform::expectedKioskServerUid()));
            else
                dlog_impl(FATAL, qstr("[%1] Cannot tell which user holds kiosk port %2", __func__, m_port));
        }
        failConnection();
        return;
    }
    m_connectedAt = BV::Clock::current().steadyNow();
    sendRequestToKioskServer();
}

void KioskClient::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled)
        connectToServer();
    else
        m_socket.disconnectFromHost();
}

void KioskClient::slotReadMessages()
{
    BV::KioskSocketUtil::readMessages(m_socket, [this](const gpb_kiosk::MsgWrapper& wrapper) { onMessage(wrapper); });
}

void KioskClient::onMessage(const gpb_kiosk::MsgWrapper& wrapper)
{
    // A kind the schema does not define is read as no kind at all.
    if (!wrapper.has_msgtype())
        return;
    switch (wrapper.msgtype()) {
    case gpb_kiosk::controllerState:
        onStatus(wrapper.controllerstate());
        break;
    case gpb_kiosk::geoLocationReq:
        onGeoLocationReq();
        break;
    case gpb_kiosk::startTvSessionRequest:
        onStartTvSessionRequest(wrapper.starttvsessionreq());
        break;
    case gpb_kiosk::filesetReq:
    case gpb_kiosk::geoLocationResp:
    case gpb_kiosk::uninstallReq:
    case gpb_kiosk::installReq:
    case gpb_kiosk::reinstallReq:
    case gpb_kiosk::getUserNotificationsReq:
    case gpb_kiosk::getUserNotificationsResp:
    case gpb_kiosk::ackUserNotificationReq:
    case gpb_kiosk::newUserNotifications:
    case gpb_kiosk::clientStatusReq:
    case gpb_kiosk::clientStatusResp:
    case gpb_kiosk::verifyReq:
    case gpb_kiosk::verifyResp:
    case gpb_kiosk::httpGetReq:
    case gpb_kiosk::httpGetResp:
        DLOG(WARN, "KioskClient received unexpected message type: %1", static_cast<int>(wrapper.msgtype()));
        break;
    }
}

void KioskClient::onStatus(const gpb_kiosk::ControllerState& state)
{
    // The state is never logged: its settings carry the shared secrets.
    if (!google::protobuf::util::MessageDifferencer::Equals(state, m_state)) {
        DLOG(INFO, "[%1] New state received from kiosk server", __func__);
        m_state = state;
        emit newStateReceived();
    }
    if (m_socket.bytesAvailable() > 0)
        return;
    if (m_requestPending) {
        m_requestPending = false;
        sendRequestToKioskServer();
    }
    // Also after a request: states come only on change, so a waiting answer could wait for ever.
    if (m_locationPending) {
        if (m_lastPositionError == QGeoPositionInfoSource::NoError)
            sendLocationToKioskServer(m_lastPosition);
        else
            sendLocationErrorToKioskServer(m_lastPositionError);
    }
}

void KioskClient::onGeoLocationReq()
{
    m_lastPosition = QGeoPositionInfo();
    m_lastPositionError = QGeoPositionInfoSource::NoError;
    m_locationPending = false;
    emit geoLocationUpdateRequested();
}

void KioskClient::onStartTvSessionRequest(const gpb_kiosk::StartTvSessionRequest& request)
{
    const QUrl url(QString::fromStdString(request.url()), QUrl::TolerantMode);
    // The daemon asks for a remote session; a path on this machine is no such thing.
    if (namesLocalFile(url)) {
        DLOG(WARN, "[%1] refusing to open a local file url: %2", __func__, url.toString());
        return;
    }
    if (!QDesktopServices::openUrl(url))
        DLOG(FATAL, "[%1] error opening url: %2", __func__, url.toString());
}

void KioskClient::addFilesetForModification(const gpb_kiosk::KioskFileset& fileset)
{
    DLOG(INFO, "[%1] Adding fileset %2 for modification, expected state = [%3]", __func__,
         fileset.fileset_revision_id(), static_cast<int>(fileset.status()));
    m_filesetsForModification.insert(fileset.fileset_revision_id(), fileset);
    sendRequestToKioskServer();
}

void KioskClient::sendRequestToKioskServer()
{
    if (m_socket.bytesAvailable() > 0) {
        // Read from the event loop, never here: the caller may be handling a state, and the
        // next one must not be handled inside it.
        readLater();
        DLOG(INFO, "Wait for incoming requests before sending message");
        m_requestPending = true;
        return;
    }

    gpb_kiosk::Request request;
    for (const gpb_kiosk::KioskFileset& fileset : std::as_const(m_filesetsForModification))
        *request.add_filesets_to_modify() = fileset;
    if (m_hasLoggedOut)
        request.set_has_logged_out(true);
    if (!BV::Utilities::isUnixRoot())
        request.set_logged_in_user_name(BV::LoggedOnUsers::currentUser().toStdString());

    if (BV::KioskSocketUtil::sendMessage(m_socket, request))
        m_filesetsForModification.clear();
    else
        DLOG(INFO, "Error sending request to the kiosk server");
}

void KioskClient::sendLocationToKioskServer(const QGeoPositionInfo& positionInfo)
{
    static const char* const kFunction = "void KioskClient::sendLocationToKioskServer(const QGeoPositionInfo &)";
    // Only a valid position already sent is not sent again: an invalid one may answer a fresh
    // request, which has just reset the last position to an invalid one.
    if (!m_locationPending && positionInfo.isValid() && positionInfo == m_lastPosition)
        return;
    m_locationPending = true;
    m_lastPosition = positionInfo;
    m_lastPositionError = QGeoPositionInfoSource::NoError;

    if (m_socket.bytesAvailable() > 0) {
        DLOG(INFO, "[%1] Bytes still available on the socket... reading messages.", kFunction);
        readLater();
        return;
    }

    gpb_kiosk::GeoLocationResp response;
    response.set_error(gpb_kiosk::geoLocationNoError);
    if (positionInfo.isValid()) {
        const QGeoCoordinate coordinate = positionInfo.coordinate();
        response.set_latitude(coordinate.latitude());
        response.set_longitude(coordinate.longitude());
        response.set_altitude(coordinate.altitude());
        response.set_timestamp(positionInfo.timestamp().toMSecsSinceEpoch());
        response.set_horizontalaccuracy(positionInfo.attribute(QGeoPositionInfo::HorizontalAccuracy));
        response.set_verticalaccuracy(positionInfo.attribute(QGeoPositionInfo::VerticalAccuracy));
    }
    if (BV::KioskSocketUtil::sendMessage(m_socket, response)) {
        DLOG(INFO, "[%1] New geo location sent to the kiosk server.", kFunction);
        m_locationPending = false;
    } else {
        DLOG(FATAL, "Error sending geo location response to the kiosk server.");
    }
}

void KioskClient::sendLocationErrorToKioskServer(QGeoPositionInfoSource::Error error)
{
    static const char* const kFunction =
        "void KioskClient::sendLocationErrorToKioskServer(QGeoPositionInfoSource::Error)";
    m_locationPending = true;
    m_lastPosition = QGeoPositionInfo();
    m_lastPositionError = error;

    if (m_socket.bytesAvailable() > 0) {
        DLOG(INFO, "[%1] Bytes still available on the socket... reading messages.", kFunction);
        readLater();
        return;
    }

    gpb_kiosk::GeoLocationResp response;
    response.set_error(geoLocationError(error));
    if (BV::KioskSocketUtil::sendMessage(m_socket, response)) {
        DLOG(TRACE, "[%1] Geo location error sent to the kiosk server.", kFunction);
        m_locationPending = false;
    } else {
        DLOG(FATAL, "Error sending geo location response to the kiosk server.");
    }
}
