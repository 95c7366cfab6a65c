#pragma once

// The daemon's local service for the programs in the users' sessions. It owns the kiosk
// server controller, whose state it serves, and the listener thread (KioskServerThread); it
// keeps the user-login records and relays location, remote-support and user-notification
// traffic between the main thread and the listener thread. Main thread.
//
// The user logins are kept in the local settings store under "KioskServerUserLogins" as the
// compact JSON of an array of the records' field maps, only while user data may be collected.

#include "QtClient/servers/KioskServerController.h"
#include "core/bus/UserNotificationMessage.h"
#include "records/BVIUserLogin.h"
#include "records/JsonObjectList.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QObject>
#include <QUrl>

#include <memory>

class KioskServerThread;
class QSettings;

namespace BV {
class LocalServerNeighbours;
} // namespace BV

class KioskServer : public QObject {
    Q_OBJECT

public:
    static const QString kUserLoginsKey;

    explicit KioskServer(BV::LocalServerNeighbours* catalog);
    // With a controller of the caller's and no catalog.
    explicit KioskServer(std::unique_ptr<KioskServerController>&& controller);
    // Stops the listener thread, then saves the user logins.
    ~KioskServer() override;

    KioskServerController& controller() { return *m_controller; }
    const KioskServerController& controller() const { return *m_controller; }
    BV::LocalServerNeighbours* catalog() const { return m_catalog; }

    // Starts the listener thread; again does nothing.
    void startServer();
    // Ends the listener thread (its connections close) and delivers the logouts that brings.
    // A thread that does not end within 3 s is logged and left running.
    void stopServer();
    bool isStarted() const { return m_thread != nullptr; }
    // The listener thread; null before startServer and after stopServer.
    KioskServerThread* serverThread() const { return m_thread.get(); }

    // Writes the user logins to the store while there are any and user data may be collected;
    // otherwise removes them from the store.
    void saveData();
    // Removes the user logins from the store; the list in memory stays.
    void clearUserLogins();
    // The user logins while user data may be collected (a catalog is needed to know); otherwise
    // none.
    JsonObjectList<BVIUserLogin> userLoginList() const;
    // Logged-in users first, the longest logged in first; then the others, the most recently
    // logged out first.
    JsonObjectList<BVIUserLogin> userLoginListSortedByLoginTime() const;

    // Hands the listener thread's location answers and login counts to the source (which has
    // the slots geoLocationError, updateGeoLocation, userLogin and userLogout). Without a
    // listener thread nothing is connected.
    void connectGeoPositionInfoSource(QGeoPositionInfoSource* source);
    // Asks every client for the location; without a listener thread nothing happens.
    void requestGeoLocationUpdate();

signals:
    void loggedInUserDataChanged();
    void geoLocationError(QGeoPositionInfoSource::Error error);
    void geoLocationUpdated(QGeoPositionInfo position);
    void tvSessionRequested(QUrl url);
    // The client is the handle of the socket that asked (KioskSocket::handle).
    void userNotificationsRequested(quint64 client, int requestId, QString user);
    void userNotificationAcknowledged(int messageId, QString user);
    void sendUserNotifications(quint64 client, int requestId, notifications::Messages messages);
    void sendNewUserNotifications();

public slots:
    void slotUserLogin(QString name);
    void slotUserLogout(QString name);

private:
    void loadUserLogins();
    bool mayCollectUserData() const;

    std::unique_ptr<KioskServerController> m_controller;
    JsonObjectList<BVIUserLogin> m_userLogins;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<KioskServerThread> m_thread;
    BV::LocalServerNeighbours* m_catalog = nullptr;
};
