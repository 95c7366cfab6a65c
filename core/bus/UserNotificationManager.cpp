#include "core/bus/UserNotificationManager.h"

#include "core/bus/MessagingControllerBase.h"
#include "core/bus/Subjects.h"
#include "core/bus/UserNotificationStore.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

namespace notifications {

UserNotificationManager::UserNotificationManager(msg::MessagingControllerBase* controller, QString storePath,
                                                 ucgid_t clientId, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
    , m_storePath(std::move(storePath))
    , m_clientId(clientId)
{
    subscribeToStream();
}

UserNotificationManager::~UserNotificationManager() = default;

UserNotificationManager::FileIdentity UserNotificationManager::identityOfFile() const
{
    struct stat info {};
    if (::lstat(QFile::encodeName(m_storePath).constData(), &info) != 0)
        return {};
    return FileIdentity { true,
                          static_cast<quint64>(info.st_dev),
                          static_cast<quint64>(info.st_ino),
                          static_cast<qint64>(info.st_size),
                          qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec,
                          qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec };
}

UserNotificationStore& UserNotificationManager::store() const
{
    const FileIdentity file = identityOfFile();
    if (!m_store || !(file == m_storeFile)) {
        m_store = std::make_unique<UserNotificationStore>(m_storePath);
        m_storeFile = file;
    }
    return *m_store;
}

void UserNotificationManager::commit()
{
    m_store->commit();
    m_storeFile = identityOfFile();
}

void UserNotificationManager::updateClientId(ucgid_t id)
{
    if (id.value() == m_clientId.value())
        return;
    m_clientId = id;
    subscribeToStream();
}

void UserNotificationManager::subscribeToStream()
{
    if (m_clientId.value() == 0) {
        m_subscription.reset();
        DLOG(DEBUG, "[UserNotificationManager] Client is not part of a model, not subscribing to a stream");
        return;
    }
    if (!m_controller)
        return;
    // The old consumer's subscription ends before the new one starts.
    m_subscription.reset();
    msg::Subscription* subscription = m_controller->subscribeToStream(
        msg::kUserNotificationStream, this, &UserNotificationManager::handleMessage,
        msg::clientStreamConsumer(m_clientId));
    // Owned here, not as a child.
    subscription->setParent(nullptr);
    m_subscription.reset(subscription);
}

void UserNotificationManager::handleMessage(const msg::Message& message)
{
    if (tryStoreMessage(message))
        emit messageReceived();
}

bool UserNotificationManager::tryStoreMessage(const msg::Message& message)
{
    if (message.data.size() > kMaxMessageSize) {
        DLOG(FATAL, "[UserNotificationManager] Ignoring a message of %1 bytes, more than %2", message.data.size(),
             kMaxMessageSize);
        return false;
    }
    QJsonObject object = QJsonDocument::fromJson(message.data).object();
    const QString uuid = object.value(QStringLiteral("uuid")).toString();
    if (!object.contains(expiresAtKey)) {
        DLOG(FATAL, "[UserNotificationManager] Ignoring invalid message: Field 'expires_at' is missing");
        return false;
    }
    const QString expiresAt = object.value(expiresAtKey).toString();
    const QDateTime expiry = QDateTime::fromString(expiresAt, Qt::ISODate);
    if (!expiry.isValid()) {
        DLOG(FATAL, "[UserNotificationManager] Ignoring invalid message: Field 'expires_at' is invalid");
        return false;
    }
    const QJsonArray deviceIds = object.value(QStringLiteral("device_ids")).toArray();
    bool addressed = false;
    const qsizetype walked = std::min<qsizetype>(deviceIds.size(), kMaxDeviceIds);
    for (qsizetype i = 0; i < walked && !addressed; ++i)
        addressed = ucgid_t::fromJsonValue(deviceIds.at(i)).value() == m_clientId.value();
    if (!addressed) {
        DLOG(DEBUG, "[UserNotificationManager] Client is not in the list of recipients, ignoring message");
        return false;
    }
    object.remove(QStringLiteral("device_ids"));

    UserNotificationStore& stored = store();
    if (!stored.readable()) {
        DLOG(FATAL, "[UserNotificationManager] The store cannot be read, message not saved (UUID=%1)", uuid);
        return false;
    }
    if (!uuid.isEmpty() && stored.contains(uuid)) {
        DLOG(DEBUG, "[UserNotificationManager] Store already contains message with UUID=%1", uuid);
        return false;
    }
    const int id = stored.addMessage(object, uuid, expiry);
    commit();
    DLOG(INFO, "[UserNotificationManager] Message saved to the store, expiration date=%1, UUID=%2, ID=%3", expiresAt,
         uuid, id);
    return true;
}

Messages UserNotificationManager::getMessagesForUser(const QString& userName) const
{
    return store().getMessagesForUser(userName, BV::Clock::current().now());
}

void UserNotificationManager::ackMessage(int id, const QString& userName)
{
    store().ackMessage(id, userName);
    commit();
}

void UserNotificationManager::deleteExpiredNotifications()
{
    const int removed = store().removeExpired(BV::Clock::current().now());
    commit();
    if (removed > 0)
        emit notificationsDeleted();
    DLOG(DEBUG, "[UserNotificationManager] Removed %1 expired message(s) from the store", removed);
}

} // namespace notifications
