#pragma once

// The dialog of one user notification: its title, author and body, and its buttons. A tap
// outside it does not close it.

#include "kiosk/models/InformationModels.h"

#include <QFrame>
#include <QFuture>
#include <QList>
#include <QString>

class QPushButton;

namespace kiosk {

inline const QString kNotificationDialogRoute = QStringLiteral("notificationDialogRoute");

// 470 units wide: the title row (icon, title on up to two lines, close icon), the author, and the
// body, which scrolls when it is longer than the dialog.
class NotificationDialogContent : public QFrame {
public:
    NotificationDialogContent(const NotificationModel& notification, QWidget* parent);

    const NotificationModel& notification() const { return m_notification; }
    const QList<QPushButton*>& buttons() const { return m_buttons; }
    // Whether the buttons sit at the end of their row (else centred).
    bool buttonsAtEnd() const { return m_buttonsAtEnd; }
    // Takes the dialog off its page stack.
    void close();

private:
    NotificationModel m_notification;
    QList<QPushButton*> m_buttons;
    bool m_buttonsAtEnd = false;
};

// Both the link address and the link label are there.
bool hasLink(const NotificationModel& notification);

// With a link: "Close", then the link label, which opens the link (http and https only) and
// leaves the dialog open. Without one: "OK", which closes it.
QList<QPushButton*> getNotificationDialogActions(NotificationDialogContent* dialog,
                                                 const NotificationModel& notification);

// Shows the dialog in the page stack of the context once the window has a size, and completes
// when it is closed; at once when the context has left the page stack by then. A dialog opened
// while another is shown gets a transparent backdrop.
QFuture<void> showNotification(QWidget* context, const NotificationModel& notification);

// The notification dialogs being shown, in the whole process.
int notificationDialogsShown();

} // namespace kiosk
