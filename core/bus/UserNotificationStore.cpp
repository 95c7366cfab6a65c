#include "core/bus/UserNotificationStore.h"

#include "core/filesystem/FileSystem.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace notifications {

namespace {

// Whether the open file can be read: a regular file within the cap.
bool readableFile(const QFile& file, const QString& path, struct stat& info)
{
    if (::fstat(file.handle(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > UserNotificationStore::kMaxFileSize) {
        DLOG(FATAL, "[UserNotificationStore] %1 is no regular file of at most %2 bytes, not read", path,
             UserNotificationStore::kMaxFileSize);
        return false;
    }
    return true;
}

// Whether the file may be trusted: the process's own, writable by nobody else.
bool trustedFile(const struct stat& info, const QString& path)
{
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        DLOG(FATAL, "[UserNotificationStore] %1 is not the daemon's own or may be written by others, not read", path);
        return false;
    }
    return true;
}

// The length of one message object in the compact file, with the comma that separates it.
qint64 writtenSize(const QJsonObject& element)
{
    return QJsonDocument(element).toJson(QJsonDocument::Compact).size() + 1;
}

} // namespace

UserNotificationStore::UserNotificationStore(QString path)
    : m_path(std::move(path))
{
    load(m_path);
}

UserNotificationStore::~UserNotificationStore()
{
    if (m_changed)
        save(m_path);
}

void UserNotificationStore::load(const QString& path)
{
    m_readable = true;
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        DLOG(DEBUG, "[UserNotificationManager] File %1 doesn't exist yet, it will be created", path);
        return;
    }
    QFile file;
    QString error;
    if (!BV::FileSystem::openRegularFileForReading(file, path, error, false)) {
        DLOG(FATAL, "[UserNotificationManager] Cannot open file for reading: %1", path);
        // A link is replaced, never followed; anything else may hold messages.
        m_readable = QFileInfo(path).isSymLink();
        return;
    }
    struct stat info {};
    if (!readableFile(file, path, info)) {
        m_readable = false;
        return;
    }
    if (!trustedFile(info, path))
        return;
    fromJson(file.read(kMaxFileSize));
}

void UserNotificationStore::save(const QString& path)
{
    if (!m_readable) {
        DLOG(FATAL, "[UserNotificationStore] %1 could not be read, it is not replaced", path);
        return;
    }
    fitWithinReadCap();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder);
    if (!BV::FileSystem::writeFileAtomically(path, toJson(), 0600))
        DLOG(FATAL, "[UserNotificationManager] Cannot open file for writing: %1", m_path);
}

void UserNotificationStore::commit()
{
    if (!m_changed)
        return;
    m_changed = false;
    save(m_path);
}

bool UserNotificationStore::fromJson(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        DLOG(FATAL, "[UserNotificationStore] Failed to parse JSON: %1", error.errorString());
        return false;
    }
    const QJsonObject top = document.object();
    m_messages.clear();
    int highestId = 0;
    for (const QJsonValue& value : top.value(messagesKey).toArray()) {
        const QJsonObject element = value.toObject();
        StoredMessage stored;
        stored.id = element.value(messageIdKey).toInt(0);
        // No id follows the top of the range: such an id is damage.
        if (stored.id == std::numeric_limits<int>::max()) {
            DLOG(FATAL, "[UserNotificationStore] Invalid 'message_id' value, skipping message (ID=%1)", stored.id);
            continue;
        }
        stored.uuid = element.value(messageUUIDKey).toString();
        stored.message = element.value(messageKey).toObject();
        stored.expiry = QDateTime::fromString(element.value(expiresAtKey).toString(), Qt::ISODate);
        if (!stored.expiry.isValid()) {
            DLOG(FATAL, "[UserNotificationStore] Invalid 'expiresAt' value, skipping message (ID=%1)", stored.id);
            continue;
        }
        for (const QJsonValue& user : element.value(ackedUsersKey).toArray())
            stored.ackedUsers.push_back(user.toString());
        highestId = std::max(highestId, stored.id);
        m_messages.push_back(std::move(stored));
    }
    // Never below an id already given out, so new ids do not collide with stored ones.
    m_nextMessageId = std::max({ top.value(nextMessageIdKey).toInt(0), highestId + 1, 1 });
    return true;
}

namespace {

QJsonObject toElement(const UserNotificationStore::StoredMessage& stored)
{
    QJsonArray users;
    for (const QString& user : stored.ackedUsers)
        users.append(user);
    return QJsonObject {
        { messageIdKey, stored.id },
        { messageUUIDKey, stored.uuid },
        { messageKey, stored.message },
        { expiresAtKey, stored.expiry.toString(Qt::ISODate) },
        { ackedUsersKey, users },
    };
}

} // namespace

QByteArray UserNotificationStore::toJson() const
{
    QJsonArray messages;
    for (const StoredMessage& stored : m_messages)
        messages.append(toElement(stored));
    return QJsonDocument(QJsonObject { { messagesKey, messages }, { nextMessageIdKey, m_nextMessageId } })
        .toJson(QJsonDocument::Compact);
}

void UserNotificationStore::fitWithinReadCap()
{
    std::vector<qint64> sizes;
    sizes.reserve(m_messages.size());
    qint64 total = QJsonDocument(QJsonObject { { messagesKey, QJsonArray() }, { nextMessageIdKey, m_nextMessageId } })
                       .toJson(QJsonDocument::Compact)
                       .size();
    for (const StoredMessage& stored : m_messages) {
        sizes.push_back(writtenSize(toElement(stored)));
        total += sizes.back();
    }
    if (total <= kMaxFileSize)
        return;
    const QDateTime now = BV::Clock::current().now();
    std::vector<bool> dropped(m_messages.size(), false);
    // The oldest expired first, then the oldest of the rest.
    for (const bool expiredOnly : { true, false }) {
        for (std::size_t i = 0; i < m_messages.size() && total > kMaxFileSize; ++i) {
            if (dropped[i] || (expiredOnly && !(m_messages[i].expiry < now)))
                continue;
            dropped[i] = true;
            total -= sizes[i];
            DLOG(WARN, "[UserNotificationStore] The store would exceed %1 bytes, dropping message (ID=%2, UUID=%3)",
                 kMaxFileSize, m_messages[i].id, m_messages[i].uuid);
        }
    }
    std::size_t index = 0;
    std::erase_if(m_messages, [&](const StoredMessage&) { return dropped[index++]; });
}

int UserNotificationStore::lowestFreeId() const
{
    std::vector<int> used;
    used.reserve(m_messages.size());
    for (const StoredMessage& stored : m_messages)
        used.push_back(stored.id);
    std::sort(used.begin(), used.end());
    int id = 1;
    for (const int taken : used) {
        if (taken > id)
            break;
        if (taken == id)
            ++id;
    }
    return id;
}

bool UserNotificationStore::contains(const QString& uuid) const
{
    return std::any_of(m_messages.begin(), m_messages.end(),
                       [&uuid](const StoredMessage& stored) { return stored.uuid == uuid; });
}

int UserNotificationStore::addMessage(const QJsonObject& message, const QString& uuid, const QDateTime& expiry)
{
    // The top of the range is never given out: ids go on from the lowest free one.
    int id = m_nextMessageId;
    if (id == std::numeric_limits<int>::max()
        || std::any_of(m_messages.begin(), m_messages.end(), [id](const StoredMessage& stored) { return stored.id == id; }))
        id = lowestFreeId();
    m_nextMessageId = id + 1;
    m_messages.push_back(StoredMessage { id, uuid, message, expiry, {} });
    m_changed = true;
    return id;
}

int UserNotificationStore::removeExpired(const QDateTime& now)
{
    const auto before = m_messages.size();
    std::erase_if(m_messages, [&now](const StoredMessage& stored) { return stored.expiry < now; });
    m_changed = true;
    return static_cast<int>(before - m_messages.size());
}

Messages UserNotificationStore::getMessagesForUser(const QString& userName, const QDateTime& now) const
{
    Messages found;
    for (const StoredMessage& stored : m_messages) {
        if (stored.expiry < now
            || std::find(stored.ackedUsers.begin(), stored.ackedUsers.end(), userName) != stored.ackedUsers.end())
            continue;
        found.emplace_back(stored.id, stored.message);
    }
    return found;
}

void UserNotificationStore::ackMessage(int id, const QString& userName)
{
    const auto stored = std::find_if(m_messages.begin(), m_messages.end(),
                                     [id](const StoredMessage& message) { return message.id == id; });
    if (stored == m_messages.end()
        || std::find(stored->ackedUsers.begin(), stored->ackedUsers.end(), userName) != stored->ackedUsers.end())
        return;
    stored->ackedUsers.push_back(userName);
    m_changed = true;
}

} // namespace notifications
