#include "kiosk/desktop/LocalNotifications.h"

#include "kiosk/async/Errors.h"
#include "kiosk/async/Futures.h"
#include "kiosk/log/KioskLog.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace kiosk {

QFuture<void> RecordingLocalNotificationsService::showNotification(qint64 id, const QString& title, const QString& body)
{
    m_shown.append(Shown { id, title, body });
    return readyFuture();
}

QFuture<void> RecordingLocalNotificationsService::cancelNotification(qint64 id)
{
    m_shown.removeIf([id](const Shown& shown) { return shown.id == id; });
    return readyFuture();
}

QFuture<QList<qint64>> RecordingLocalNotificationsService::getActiveNotifications()
{
    QList<qint64> ids;
    for (const Shown& shown : std::as_const(m_shown))
        ids.append(shown.id);
    return readyFuture(ids);
}

void RecordingLocalNotificationsService::click(qint64 id)
{
    if (m_onClick)
        m_onClick(NotificationResponseModel { id });
}

DbusLocalNotificationsService::DbusLocalNotificationsService(QDBusConnection connection, QObject* parent)
    : QObject(parent)
    , m_connection(std::move(connection))
{
}

bool DbusLocalNotificationsService::isAvailable(QDBusConnection connection)
{
    return connection.isConnected() && connection.interface()
        && connection.interface()->isServiceRegistered(QString::fromLatin1(kService)).value();
}

void DbusLocalNotificationsService::init(ClickHandler onClick)
{
    m_onClick = std::move(onClick);
    const QString service = QString::fromLatin1(kService);
    const QString path = QString::fromLatin1(kPath);
    m_connection.connect(service, path, service, QStringLiteral("ActionInvoked"), this,
                         SLOT(onActionInvoked(uint, QString)));
    m_connection.connect(service, path, service, QStringLiteral("NotificationClosed"), this,
                         SLOT(onNotificationClosed(uint, uint)));
}

QFuture<void> DbusLocalNotificationsService::showNotification(qint64 id, const QString& title, const QString& body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kService), QStringLiteral("Notify"));
    call << QCoreApplication::applicationName() << uint(0) << QString() << title << body
         << QStringList { QStringLiteral("default"), QString() } << QVariantMap() << int(-1);
    CompletionSlot<void> slot;
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, slot, id]() {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            slot.fail(std::make_exception_ptr(KioskException(reply.error().message())));
            return;
        }
        const uint serverId = reply.value();
        forget(serverId);
        m_active.append({ serverId, id });
        while (m_active.size() > kMaxActive)
            m_active.removeFirst();
        slot.complete();
    });
    return slot.future();
}

QFuture<void> DbusLocalNotificationsService::cancelNotification(qint64 id)
{
    for (const auto& [serverId, messageId] : std::as_const(m_active)) {
        if (messageId != id)
            continue;
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                           QString::fromLatin1(kService),
                                                           QStringLiteral("CloseNotification"));
        call << serverId;
        m_connection.asyncCall(call);
        forget(serverId);
        break;
    }
    return readyFuture();
}

QFuture<QList<qint64>> DbusLocalNotificationsService::getActiveNotifications()
{
    QList<qint64> ids;
    for (const auto& entry : std::as_const(m_active))
        ids.append(entry.second);
    return readyFuture(ids);
}

void DbusLocalNotificationsService::onActionInvoked(uint serverId, const QString& actionKey)
{
    if (actionKey != QLatin1String("default"))
        return;
    for (const auto& [known, messageId] : std::as_const(m_active)) {
        if (known == serverId) {
            if (m_onClick)
                m_onClick(NotificationResponseModel { messageId });
            return;
        }
    }
}

void DbusLocalNotificationsService::onNotificationClosed(uint serverId, uint)
{
    forget(serverId);
}

void DbusLocalNotificationsService::forget(uint serverId)
{
    m_active.removeIf([serverId](const QPair<uint, qint64>& entry) { return entry.first == serverId; });
}

std::shared_ptr<LocalNotificationsService> createRealLocalNotificationsService()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (DbusLocalNotificationsService::isAvailable(bus))
        return std::make_shared<DbusLocalNotificationsService>(bus);
    return std::make_shared<RecordingLocalNotificationsService>();
}

} // namespace kiosk
