#include "kiosk/notifications/UserNotificationSync.h"

#include "kiosk/desktop/LocalNotifications.h"
#include "kiosk/desktop/PlatformService.h"
#include "kiosk/desktop/WindowManager.h"
#include "kiosk/notifications/NotificationDialog.h"

#include <QDateTime>

namespace kiosk {

namespace {

QString messageOf(const ServerApiException& error)
{
    return error.message();
}

} // namespace

UserNotificationSync::UserNotificationSync(ServerApi& api, KioskPlatformService& platform,
                                           LocalNotificationsService& notifications, DesktopWindowManager& window,
                                           Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_api(api)
    , m_platform(platform)
    , m_notifications(notifications)
    , m_window(window)
    , m_hooks(std::move(hooks))
    , m_context(m_hooks.context)
    , m_log(getPrefixLogger(QStringLiteral("[Desktop Home Screen] ")))
{
}

QString UserNotificationSync::describe(qint64 messageId, const NotificationModel& notification)
{
    return QStringLiteral("%1 \"%2\"").arg(messageId).arg(notification.title);
}

QFuture<void> UserNotificationSync::initLocalNotifications()
{
    CompletionSlot<void> done;
    QPointer<UserNotificationSync> self(this);
    whenFinished(m_platform.getLoggedInUserName(), [self, done](QFuture<QString> named) {
        if (!self) {
            done.complete();
            return;
        }
        try {
            self->m_acknowledgingUser = named.result();
        } catch (...) {
            if (self->m_log.isLoggable(LogLevel::severe))
                self->m_log.e(QStringLiteral("Cannot read the logged-in user: ") + errorText(std::current_exception()));
        }
        self->m_notifications.init([self](const NotificationResponseModel& response) {
            if (self)
                self->onNotificationClicked(response);
        });
        done.complete();
    });
    return done.future();
}

QFuture<void> UserNotificationSync::startUpdateUserNotifications()
{
    if (m_requestedAgain)
        return readyFuture();
    m_requestedAgain = true;
    if (m_running)
        return readyFuture();
    m_running = true;
    CompletionSlot<void> finished;
    runUpdates(finished);
    return finished.future();
}

void UserNotificationSync::runUpdates(CompletionSlot<void> finished)
{
    m_requestedAgain = false;
    QPointer<UserNotificationSync> self(this);
    whenFinished(_updateUserNotifications(), [self, finished](QFuture<void>) {
        if (!self) {
            finished.complete();
            return;
        }
        if (self->m_requestedAgain) {
            self->runUpdates(finished);
            return;
        }
        self->m_running = false;
        finished.complete();
    });
}

QFuture<void> UserNotificationSync::_updateUserNotifications()
{
    CompletionSlot<void> finished;
    QPointer<UserNotificationSync> self(this);
    whenFinished(m_platform.getLoggedInUserName(), [self, finished](QFuture<QString> named) {
        if (!self) {
            finished.complete();
            return;
        }
        QString userName;
        try {
            userName = named.result();
        } catch (...) {
            if (self->m_log.isLoggable(LogLevel::severe))
                self->m_log.e(QStringLiteral("Cannot read the logged-in user: ") + errorText(std::current_exception()));
            finished.complete();
            return;
        }
        self->fetch(userName, finished);
    });
    return finished.future();
}

void UserNotificationSync::fetch(const QString& userName, CompletionSlot<void> finished)
{
    QPointer<UserNotificationSync> self(this);
    whenFinished(m_api.getUserNotifications(userName),
                 [self, userName, finished](QFuture<protocol::GetUserNotificationsResponse> answered) {
                     if (!self) {
                         finished.complete();
                         return;
                     }
                     protocol::GetUserNotificationsResponse response;
                     try {
                         response = answered.result();
                     } catch (const ServerApiException& error) {
                         if (self->m_log.isLoggable(LogLevel::severe))
                             self->m_log.e(QStringLiteral("Failed to fetch user notifications: ") + messageOf(error));
                         // A silent daemon is asked again only while the kiosk reaches it; the
                         // link's return brings a userNotifications update otherwise.
                         if (dynamic_cast<const ServerApiTimeoutException*>(&error) && self->m_api.socketConnected())
                             self->fetch(userName, finished);
                         else
                             finished.complete();
                         return;
                     } catch (...) {
                         if (self->m_log.isLoggable(LogLevel::severe))
                             self->m_log.e(QStringLiteral("Failed to fetch user notifications: ")
                                           + errorText(std::current_exception()));
                         finished.complete();
                         return;
                     }
                     self->apply(response, finished);
                 });
}

void UserNotificationSync::apply(const protocol::GetUserNotificationsResponse& response,
                                 CompletionSlot<void> finished)
{
    m_current.clear();
    m_order.clear();
    for (const protocol::UserNotificationMessage& message : response.notifications) {
        NotificationModel notification;
        try {
            notification = NotificationModel::fromMessageText(message.jsonMessage);
        } catch (const KioskException& error) {
            if (m_log.isLoggable(LogLevel::severe))
                m_log.e(QStringLiteral("Discarding unreadable notification %1: %2").arg(message.messageId).arg(error.message()));
            continue;
        }
        // Without an expiry the notification expires as it is read: not later than now.
        if (notification.expiresAt.toUTC() <= QDateTime::currentDateTimeUtc()) {
            if (m_log.isLoggable(LogLevel::info))
                m_log.i(QStringLiteral("Discarding expired notification ") + describe(message.messageId, notification));
            continue;
        }
        if (!m_current.contains(message.messageId))
            m_order.append(message.messageId);
        m_current.insert(message.messageId, notification);
    }

    QPointer<UserNotificationSync> self(this);
    whenFinished(m_notifications.getActiveNotifications(), [self, finished](QFuture<QList<qint64>> listed) {
        if (!self) {
            finished.complete();
            return;
        }
        QList<qint64> active;
        try {
            active = listed.result();
        } catch (...) {
            if (self->m_log.isLoggable(LogLevel::severe))
                self->m_log.e(QStringLiteral("Cannot list the system notifications: ") + errorText(std::current_exception()));
        }
        for (const qint64 id : std::as_const(active)) {
            if (!self->m_current.contains(id))
                self->m_notifications.cancelNotification(id);
        }
        for (const qint64 id : std::as_const(self->m_order)) {
            if (active.contains(id) || self->m_openDialogs.contains(id))
                continue;
            const NotificationModel& notification = self->m_current.value(id);
            self->m_notifications.showNotification(id, notification.author, notification.body);
        }
        finished.complete();
    });
}

void UserNotificationSync::remove(qint64 messageId)
{
    m_current.remove(messageId);
    m_order.removeAll(messageId);
    m_openDialogs.removeOne(messageId);
}

QFuture<void> UserNotificationSync::onNotificationClicked(const NotificationResponseModel& response)
{
    const qint64 id = response.messageId;
    if (!m_current.contains(id))
        return readyFuture();
    const NotificationModel notification = m_current.value(id);
    m_window.show();
    m_window.focus();
    m_openDialogs.append(id);

    CompletionSlot<void> handled;
    QPointer<UserNotificationSync> self(this);
    whenFinished(showNotification(m_context, notification), [self, id, handled](QFuture<void>) {
        if (!self) {
            handled.complete();
            return;
        }
        self->remove(id);
        const bool placed = !self->m_hooks.isPlaced || self->m_hooks.isPlaced();
        const bool noItems = self->m_hooks.hasNoItems && self->m_hooks.hasNoItems();
        // The window was opened only for the notification.
        if (noItems && placed && self->m_openDialogs.isEmpty())
            self->m_window.close();

        const QString user = self->m_acknowledgingUser;
        whenFinished(self->m_api.ackUserNotification(user, id), [self, id, user, handled](QFuture<void> sent) {
            try {
                sent.waitForFinished();
            } catch (const ServerApiException& error) {
                if (self && self->m_log.isLoggable(LogLevel::severe))
                    self->m_log.e(QStringLiteral("Failed to ack message ID %1 for user %2: %3")
                                      .arg(id)
                                      .arg(user, messageOf(error)));
            } catch (...) {
            }
            handled.complete();
        });
    });
    return handled.future();
}

} // namespace kiosk
