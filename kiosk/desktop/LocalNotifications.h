#pragma once

// The operating system's notifications: org.freedesktop.Notifications on the user's D-Bus when a
// notification service is there, else a recorder that keeps them in memory. A click on the
// "default" action of one of the kiosk's notifications reaches the click handler with the id the
// kiosk gave it; the active list follows the service's NotificationClosed signals.

#include "kiosk/models/InformationModels.h"

#include <QDBusConnection>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace kiosk {

class LocalNotificationsService {
public:
    using ClickHandler = std::function<void(const NotificationResponseModel&)>;

    virtual ~LocalNotificationsService() = default;
    virtual void init(ClickHandler onClick) = 0;
    virtual QFuture<void> showNotification(qint64 id, const QString& title, const QString& body) = 0;
    virtual QFuture<void> cancelNotification(qint64 id) = 0;
    // The ids of the kiosk's notifications still shown.
    virtual QFuture<QList<qint64>> getActiveNotifications() = 0;
};

// Keeps the notifications shown in memory; click() stands for a user's click.
class RecordingLocalNotificationsService : public LocalNotificationsService {
public:
    struct Shown {
        qint64 id;
        QString title;
        QString body;
    };

    void init(ClickHandler onClick) override { m_onClick = std::move(onClick); }
    QFuture<void> showNotification(qint64 id, const QString& title, const QString& body) override;
    QFuture<void> cancelNotification(qint64 id) override;
    QFuture<QList<qint64>> getActiveNotifications() override;

    const QList<Shown>& shown() const { return m_shown; }
    void click(qint64 id);

private:
    ClickHandler m_onClick;
    QList<Shown> m_shown;
};

class DbusLocalNotificationsService : public QObject, public LocalNotificationsService {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    // The most entries kept in the active list; the oldest goes first.
    static constexpr qsizetype kMaxActive = 1000;

    explicit DbusLocalNotificationsService(QDBusConnection connection, QObject* parent = nullptr);

    // A notification service is registered on the connection.
    static bool isAvailable(QDBusConnection connection);

    void init(ClickHandler onClick) override;
    QFuture<void> showNotification(qint64 id, const QString& title, const QString& body) override;
    QFuture<void> cancelNotification(qint64 id) override;
    QFuture<QList<qint64>> getActiveNotifications() override;

private slots:
    void onActionInvoked(uint serverId, const QString& actionKey);
    void onNotificationClosed(uint serverId, uint reason);

private:
    void forget(uint serverId);

    QDBusConnection m_connection;
    ClickHandler m_onClick;
    // The service's ids to the kiosk's, in the order shown.
    QList<QPair<uint, qint64>> m_active;
};

// The D-Bus service when the session bus has a notification service, else the recorder.
std::shared_ptr<LocalNotificationsService> createRealLocalNotificationsService();

} // namespace kiosk
