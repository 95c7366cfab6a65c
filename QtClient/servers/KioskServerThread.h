#pragma once

// The kiosk server's listener thread ("KioskServer"): listens on 127.0.0.1 at the kioskPort
// setting, keeps one KioskSocket per connection, a copy of the last controller state and the
// push timer that sends it to every client at most once per 500 ms, and the web look-ups the
// sockets share (KioskWebLookups). The object moves itself into the thread it runs, so its
// slots run there however they are invoked; everything from and to the main thread crosses in
// queued signals.
//
// A listen that fails (the port is taken) keeps the thread and its connections: listening is
// tried again on the next settings change and every listenRetryInterval(), with one FATAL line
// per port that keeps failing.

#include "core/bus/UserNotificationMessage.h"

#include "brevane/bv_gpb/KioskProtocol.pb.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QList>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <chrono>

class KioskSocket;
class KioskWebLookups;
class QTcpServer;
class QTimer;

class KioskServerThread : public QThread {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPushDelay { 500 };
    // Clients held at once, in all and per uid; the next is closed when accepted.
    static constexpr qsizetype kMaxConnections = 64;
    static constexpr qsizetype kMaxConnectionsPerUid = 8;

    KioskServerThread();
    // Waits for a running thread to end; KioskServer stops it first.
    ~KioskServerThread() override;

    // How long a failed listen waits before the next try; 30 s unless a test sets another.
    static std::chrono::milliseconds listenRetryInterval();
    static void setListenRetryInterval(std::chrono::milliseconds interval);

    // The port listened on now; 0 while not listening. Any thread.
    quint16 listeningPort() const { return m_listeningPort.load(); }

signals:
    void requestReceived(gpb_kiosk::Request request);
    void userLogin(QString user);
    void userLogout(QString user);
    void geoLocationError(QGeoPositionInfoSource::Error error);
    void geoLocationUpdated(QGeoPositionInfo position);
    // The client is the socket's handle (KioskSocket::handle).
    void userNotificationsRequested(quint64 client, int requestId, QString user);
    void userNotificationAcknowledged(int messageId, QString user);

public slots:
    void slotUpdateState(gpb_kiosk::ControllerState state);
    void geoLocationReq();
    void startTVSession(QUrl url);
    void sendUserNotifications(quint64 client, int requestId, notifications::Messages messages);
    void sendNewUserNotifications();
    void slotNewConnection();
    void slotKioskSocketFinished(KioskSocket* socket);
    void changeListeningPort();
    void slotTimeoutSend();

protected:
    void run() override;

private:
    void listenOn(quint16 port);
    void retryListening();

    gpb_kiosk::ControllerState m_state;
    QTcpServer* m_listener = nullptr;
    // The sockets' web look-ups; exist while the thread runs.
    KioskWebLookups* m_lookups = nullptr;
    QList<KioskSocket*> m_sockets;
    QTimer* m_pushTimer;
    QTimer* m_retryTimer;
    // The port of the failure already reported; 0 when the last listen succeeded.
    quint16 m_failedPort = 0;
    std::atomic<quint16> m_listeningPort { 0 };
};
