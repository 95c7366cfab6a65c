#pragma once

// The file of the user notifications meant for this device: one compact JSON object with the
// messages and the id the next one gets. A store object reads the file when made and writes it
// back, atomically, on commit() or when destroyed after a change.
//
// The file holds what the kiosk shows (titles and links), so it is written 0600 and read only
// when it is a regular file of the process's own user that neither group nor others may write.
// What is written stays within what is read: the oldest expired messages, then the oldest, are
// dropped first. A file that is there but could not be read is never replaced.

#include "core/bus/UserNotificationMessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <vector>

namespace notifications {

inline const QString messagesKey = QStringLiteral("messages");
inline const QString nextMessageIdKey = QStringLiteral("next_message_id");
inline const QString messageIdKey = QStringLiteral("message_id");
inline const QString messageUUIDKey = QStringLiteral("message_uuid");
inline const QString messageKey = QStringLiteral("message");
inline const QString expiresAtKey = QStringLiteral("expires_at");
inline const QString ackedUsersKey = QStringLiteral("acked_users");

class UserNotificationStore {
public:
    // Larger files are not read.
    static constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

    struct StoredMessage {
        int id = 0;
        QString uuid;
        QJsonObject message;
        QDateTime expiry;
        std::vector<QString> ackedUsers;
    };

    explicit UserNotificationStore(QString path);
    ~UserNotificationStore();

    UserNotificationStore(const UserNotificationStore&) = delete;
    UserNotificationStore& operator=(const UserNotificationStore&) = delete;

    void load(const QString& path);
    // Drops messages until the file fits kMaxFileSize, then writes it; nothing when the file
    // loaded could not be read.
    void save(const QString& path);
    // Writes the file when something changed since it was read or last written.
    void commit();
    // False (the store left as it was) when the bytes are no JSON object.
    bool fromJson(const QByteArray& bytes);
    QByteArray toJson() const;

    bool contains(const QString& uuid) const;
    int addMessage(const QJsonObject& message, const QString& uuid, const QDateTime& expiry);
    // Removes what expired before now; always counts as a change.
    int removeExpired(const QDateTime& now);
    Messages getMessagesForUser(const QString& userName, const QDateTime& now) const;
    void ackMessage(int id, const QString& userName);

    const std::vector<StoredMessage>& messages() const { return m_messages; }
    // False when a file was there but could not be read (too large, no regular file, no access).
    bool readable() const { return m_readable; }
    int nextMessageId() const { return m_nextMessageId; }

private:
    void fitWithinReadCap();
    // The smallest positive id no stored message has.
    int lowestFreeId() const;

    QString m_path;
    std::vector<StoredMessage> m_messages;
    int m_nextMessageId = 1;
    bool m_changed = false;
    bool m_readable = true;
};

} // namespace notifications
