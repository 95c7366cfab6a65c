#pragma once

// The daemon's end of one connection from a local client (the kiosk app or the agent): reads the
// client's framed envelopes, turns each into an action or a signal, and writes the daemon's
// envelopes back. Lives on the kiosk thread, as a child of the listener.
//
// A frame is a 4-byte big-endian length and that many bytes of the envelope's protobuf JSON
// (BV::GPBUtilities' kiosk form). A length above the client's limit closes the connection:
// BV::kKioskMaxFrameSize for root's and the console user's clients, kMaxFrameOfOtherAccounts
// for any other. One frame is handled per turn of the event loop, so a client with many frames
// waiting does not hold the thread from the others, and an unfinished frame is dropped when it
// makes no progress for frameIdleLimit() or is not whole frameDeadline() after its first byte.
//
// The client's uid is learned from the kernel when the connection is accepted. A user name the
// client gives (the session's user, the user of a notification) is taken only when it is that
// uid's own account, or any local account for a root client; a request with another name is
// refused with a warning, gets no answer and emits nothing.
//
// What the client may receive and ask follows its uid's rank (LocalPeers): the state's shared
// secrets, change requests, location answers and the organisation's web look-ups (its
// information and the users to invite) are for root's and the console user's clients only; a
// change the offered item's own flag forbids, or one naming more items than the state offers, is
// refused. A logout or "start installation" report counts only from root, or from the console
// user's own client in that user's name. Refusals of clients other than root's are logged once
// per burst (LocalPeers::admitRefusalLine).
//
// Web look-ups go through the listener thread's KioskWebLookups: a request beyond the client's
// share of waiting look-ups is answered at once with kLookUpsRefused as its error. A client has
// at most kMaxWaitingNotificationRequests notification requests waiting for their answer (one
// that stays unanswered for notificationAnswerWait() no longer counts); more are dropped.

#include "QtClient/servers/LocalPeers.h"
#include "core/bus/UserNotificationMessage.h"
#include "core/transport/KioskSocketUtil.h"

#include "brevane/bv_gpb/KioskProtocol.pb.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class KioskWebLookups;
class QTcpServer;
class QTimer;
class QTcpSocket;

class KioskSocket : public QObject {
    Q_OBJECT

public:
    // Takes the listener's next pending connection. Change requests are checked against the
    // offered state, which outlives the socket; without one nothing is offered. The web
    // look-ups, which outlive the socket too, are shared with the listener's other sockets;
    // without them the socket has its own.
    explicit KioskSocket(QTcpServer* listener, const gpb_kiosk::ControllerState* offered = nullptr,
                         KioskWebLookups* lookups = nullptr);
    ~KioskSocket() override;

    // The handle by which answers from the main thread find this socket again: counted up from
    // 1 in the process and never given twice, so an answer cannot reach a later connection.
    quint64 handle() const { return m_handle; }
    // The user whose session program this is; empty until a request names one.
    const QString& userName() const { return m_userName; }
    bool isForLoggedInUser(const QString& user) const { return m_userName == user; }
    // The client's uid as the kernel gives it; nullopt when it could not be learned.
    std::optional<quint32> peerUid() const { return m_peerUid; }
    QTcpSocket* connection() const { return m_socket; }
    BV::LocalPeerRank rank() const { return BV::LocalPeers::rankOf(m_peerUid); }

    // Unsent output beyond this closes the connection: a client that does not read.
    static constexpr qint64 kMaxUnsentOutput = 8 * 1024 * 1024;
    // The largest frame of a client that may change nothing: its status requests, notifications
    // and look-ups are small.
    static constexpr quint32 kMaxFrameOfOtherAccounts = 64 * 1024;
    static quint32 frameLimit(BV::LocalPeerRank rank);
    // An unfinished frame that makes no progress for this long closes the connection; 30 s
    // unless a test sets another.
    static std::chrono::milliseconds frameIdleLimit();
    static void setFrameIdleLimitForTests(std::chrono::milliseconds limit);
    // An unfinished frame not whole this long after its first byte closes the connection; 60 s
    // unless a test sets another.
    static std::chrono::milliseconds frameDeadline();
    static void setFrameDeadlineForTests(std::chrono::milliseconds limit);
    // The error of a web look-up refused because the client has too many waiting.
    static constexpr char kLookUpsRefused[] = "Too many web look-ups waiting";
    static constexpr int kMaxWaitingNotificationRequests = 8;
    // 15 s unless a test sets another: longer than the kiosk waits for an answer.
    static std::chrono::milliseconds notificationAnswerWait();
    static void setNotificationAnswerWaitForTests(std::chrono::milliseconds wait);

    // Writes the message; a client whose unsent output grows past the bound is disconnected.
    template <typename T>
    bool deliver(const T& message);

    bool sendUserNotifications(int requestId, const notifications::Messages& messages);
    bool sendNewUserNotifications();
    // The state, without its secrets unless this client may receive them.
    bool writeState(const gpb_kiosk::ControllerState& state);
    bool send(const gpb_kiosk::GeoLocationReq& request);
    bool send(const gpb_kiosk::StartTvSessionRequest& request);

signals:
    void requestReceived(gpb_kiosk::Request request);
    void loggedInUserChanged(QString user);
    void finished(KioskSocket* socket);
    void finishedUserSession(QString user);
    void geoLocationError(QGeoPositionInfoSource::Error error);
    void geoLocationUpdated(QGeoPositionInfo position);
    void userNotificationsRequested(quint64 client, int requestId, QString user);
    void userNotificationAcknowledged(int messageId, QString user);

public slots:
    void handleSocketError(QAbstractSocket::SocketError error);
    void readMessages();

private:
    void onMessage(const gpb_kiosk::MsgWrapper& envelope);
    void onChangeRequest(const google::protobuf::RepeatedPtrField<gpb_kiosk::KioskFileset>& filesets,
                         gpb_kiosk::KioskFileset_Status target);
    void onFilesetRequest(const gpb_kiosk::Request& request);
    void onRequest(const gpb_kiosk::Request& request);
    void onGeoLocationResp(const gpb_kiosk::GeoLocationResp& answer);
    void onGetUserNotificationsRequest(const gpb_kiosk::GetUserNotificationsReq& request);
    void onAckUserNotificationRequest(const gpb_kiosk::AckUserNotificationReq& request);
    void onClientStatusRequest(const gpb_kiosk::ClientStatusReq& request);
    void onVerifyRequest(const gpb_kiosk::VerifyReq& request);
    void onHttpGetRequest(const gpb_kiosk::HttpGetReq& request);

    // Whether the client may act for the user; logs the refusal.
    bool mayActFor(const QString& user, const char* what) const;
    // Whether the client runs as root or as a local account; logs the refusal.
    bool isLocalPeer(const char* what) const;
    // Whether the client's rank allows changes; logs the refusal.
    bool mayChange(const char* what) const;
    // Whether the client may report that the user logged out (or asked to start the
    // installations) in the name of user; logs the refusal.
    bool mayReportLogout(const QString& user) const;
    // Whether a refusal line of that kind is to be logged now: always for root's client, once per
    // burst for any other; leftOut is the number of such refusals not logged since.
    bool admitRefusal(const char* what, qint64& leftOut) const;
    // The entries the offered items' flags allow, each refusal logged; nullopt (logged) when the
    // request names more items than the state offers.
    std::optional<gpb_kiosk::Request> allowedChanges(const google::protobuf::RepeatedPtrField<gpb_kiosk::KioskFileset>& filesets,
                                                     std::optional<gpb_kiosk::KioskFileset_Status> target) const;
    void finish();
    bool checkOutput(bool written);
    void dropStalledFrame(const char* reason);

    QTcpSocket* m_socket = nullptr;
    quint64 m_handle = 0;
    QString m_userName;
    std::optional<quint32> m_peerUid;
    const gpb_kiosk::ControllerState* m_offered;
    KioskWebLookups* m_lookups;
    bool m_finished = false;
    QTimer* m_frameTimer = nullptr;
    QTimer* m_frameDeadline = nullptr;
    qint64 m_bufferedAtLastProgress = 0;
    // When each notification request still waiting for its answer was passed on, oldest first.
    std::deque<QDeadlineTimer> m_notificationsWaiting;
    // The kind of the envelope being handled, for the refusal lines.
    int m_kind = 0;
    bool m_readScheduled = false;
};

template <typename T>
bool KioskSocket::deliver(const T& message)
{
    return checkOutput(BV::KioskSocketUtil::sendMessage(*m_socket, message));
}
