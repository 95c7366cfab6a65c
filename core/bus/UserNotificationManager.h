#pragma once

// Consumes the server's user-notification stream through this client's durable consumer, keeps
// the notifications addressed to this client in the store file and answers the per-user
// queries. Lives in one thread: the subscription, the cleanup timer and the kiosk requests all
// reach it there.
//
// The store is read once and kept in memory; every change is written through to the file at
// once. The file is read again only when it is no longer the one read or written last (another
// file in its place, or other contents).

#include "core/bus/UserNotificationMessage.h"
#include "core/foundation/Ucgid.h"

#include <QObject>
#include <QString>

#include <memory>

namespace msg {
class Message;
class MessagingControllerBase;
class Subscription;
} // namespace msg

namespace notifications {

class UserNotificationStore;

class UserNotificationManager : public QObject {
    Q_OBJECT

public:
    // Larger stream messages are dropped.
    static constexpr qsizetype kMaxMessageSize = 1024 * 1024;
    // Recipients beyond this many are not looked at.
    static constexpr int kMaxDeviceIds = 100000;

    UserNotificationManager(msg::MessagingControllerBase* controller, QString storePath, ucgid_t clientId,
                            QObject* parent = nullptr);
    ~UserNotificationManager() override;

    void updateClientId(ucgid_t id);
    // Not expired and not acknowledged by the user, in store order.
    Messages getMessagesForUser(const QString& userName) const;
    void ackMessage(int id, const QString& userName);
    void deleteExpiredNotifications();

    void subscribeToStream();
    void handleMessage(const msg::Message& message);
    bool tryStoreMessage(const msg::Message& message);

    ucgid_t clientId() const { return m_clientId; }
    msg::Subscription* subscription() const { return m_subscription.get(); }

signals:
    void messageReceived();
    void notificationsDeleted();

private:
    // What tells one file at the path from another: whether it is there, device and inode, size,
    // change and modification times.
    struct FileIdentity {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 changedNs = 0;
        qint64 modifiedNs = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    FileIdentity identityOfFile() const;
    // The store as the file holds it.
    UserNotificationStore& store() const;
    // Writes the store's changes to the file.
    void commit();

    msg::MessagingControllerBase* m_controller;
    QString m_storePath;
    ucgid_t m_clientId;
    std::unique_ptr<msg::Subscription> m_subscription;
    mutable std::unique_ptr<UserNotificationStore> m_store;
    mutable FileIdentity m_storeFile;
};

} // namespace notifications
