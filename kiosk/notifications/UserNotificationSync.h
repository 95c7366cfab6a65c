#pragma once

// The catalogue's bookkeeping of the user's notifications. Every current, unexpired notification
// of the logged-in user is shown as a system notification; one that is no longer current is
// withdrawn. A click on one shows the window and the notification's dialog; closing the dialog
// acknowledges the notification to the daemon.
//
// Updates do not overlap: requests that come while one runs cause exactly one more. A time-out
// of the daemon is asked again at once only while the kiosk's socket is up; with the socket down
// the update ends, and the userNotifications update sent when the link comes back starts the
// next.

#include "kiosk/api/ServerApi.h"
#include "kiosk/async/Futures.h"
#include "kiosk/log/KioskLog.h"
#include "kiosk/models/InformationModels.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace kiosk {

class DesktopWindowManager;
class KioskPlatformService;
class LocalNotificationsService;

class UserNotificationSync : public QObject {
public:
    // What the bookkeeping needs of the catalogue screen that owns it.
    struct Hooks {
        // Where the dialogs open: the screen.
        QWidget* context = nullptr;
        // The screen is still on the page stack.
        std::function<bool()> isPlaced;
        // The screen lists no item.
        std::function<bool()> hasNoItems;
    };

    UserNotificationSync(ServerApi& api, KioskPlatformService& platform, LocalNotificationsService& notifications,
                         DesktopWindowManager& window, Hooks hooks, QObject* parent = nullptr);

    // Reads the acknowledging user and hands the system's clicks to onNotificationClicked.
    QFuture<void> initLocalNotifications();
    // Runs an update, or asks for one more when one runs; completes when the runs it started
    // have ended (at once when it only asked).
    QFuture<void> startUpdateUserNotifications();
    // One update.
    QFuture<void> _updateUserNotifications();
    // A click on the system notification of that message id; completes once the dialog is
    // closed and the acknowledgement sent.
    QFuture<void> onNotificationClicked(const NotificationResponseModel& response);

    // The current notifications' ids, in the order the daemon gave them.
    const QList<qint64>& currentIds() const { return m_order; }
    const QHash<qint64, NotificationModel>& currentNotifications() const { return m_current; }
    const QList<qint64>& openDialogs() const { return m_openDialogs; }
    bool isRunning() const { return m_running; }
    const QString& acknowledgingUser() const { return m_acknowledgingUser; }

    // The text form of a notification in the log: its id and title.
    static QString describe(qint64 messageId, const NotificationModel& notification);

private:
    void runUpdates(CompletionSlot<void> finished);
    // The request for the user's notifications, asked again after a time-out while the socket is up.
    void fetch(const QString& userName, CompletionSlot<void> finished);
    void apply(const protocol::GetUserNotificationsResponse& response, CompletionSlot<void> finished);
    void remove(qint64 messageId);

    ServerApi& m_api;
    KioskPlatformService& m_platform;
    LocalNotificationsService& m_notifications;
    DesktopWindowManager& m_window;
    Hooks m_hooks;
    QPointer<QWidget> m_context;
    PrefixLogger m_log;

    QHash<qint64, NotificationModel> m_current;
    QList<qint64> m_order;
    QList<qint64> m_openDialogs;
    bool m_requestedAgain = false;
    bool m_running = false;
    QString m_acknowledgingUser;
};

} // namespace kiosk
