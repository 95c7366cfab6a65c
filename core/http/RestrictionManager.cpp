#include "core/http/RestrictionManager.h"

#include "core/bus/MessagingControllerBase.h"
#include "core/bus/Subjects.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/http/DjangoService.h"
#include "core/http/JsonHelpers.h"
#include "core/http/NetworkManager.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMutexLocker>

#include <array>

namespace {

const QString kOperationsPath = QStringLiteral("restrictions/operations/");
const QString kEditAction = QStringLiteral("edit");

} // namespace

quint64 RestrictionUser::get_user_id() const
{
    const QJsonValue value = m_object.value(QStringLiteral("user_id"));
    if (value.isDouble())
        return static_cast<quint64>(value.toInteger());
    bool ok = false;
    const qint64 id = value.toVariant().toString().toLongLong(&ok);
    return ok ? static_cast<quint64>(id) : 0;
}

QString RestrictionUser::get_session_key_hash() const
{
    return m_object.value(QStringLiteral("session_key_hash")).toVariant().toString();
}

QString RestrictionOperation::get_resource() const
{
    return m_object.value(QStringLiteral("resource")).toVariant().toString();
}

ObjectKey RestrictionOperation::resourceKey() const
{
    return ObjectKey::fromRestrictionResource(get_resource());
}

bool RestrictionOperation::has_owner() const
{
    return m_object.contains(QStringLiteral("owner"));
}

RestrictionUser RestrictionOperation::get_owner() const
{
    return RestrictionUser(m_object.value(QStringLiteral("owner")).toObject());
}

QList<RestrictionUser> RestrictionOperation::get_watchers() const
{
    QList<RestrictionUser> watchers;
    for (const QJsonValue& watcher : m_object.value(QStringLiteral("watchers")).toArray())
        watchers.append(RestrictionUser(watcher.toObject()));
    return watchers;
}

bool RestrictionOperation::isLocked() const
{
    return has_owner() && get_owner().get_user_id() != 0;
}

RestrictionManager::RestrictionManager(bool followServiceStatus, msg::MessagingControllerBase* controller)
{
    qRegisterMetaType<ObjectKey>("ObjectKey");
    qRegisterMetaType<RestrictionOperation>("RestrictionOperation");
    if (followServiceStatus) {
        connect(BV::BVSingleton<BV::DjangoService>::instance(), &BV::DjangoService::serviceStatusChanged, this,
                [this](bool isUp, const bv_rest_server::HealthCheck&) {
                    if (isUp)
                        loadRunningOperations();
                });
    }
    if (controller) {
        controller->subscribe(msg::kTopicRestrictionStarted, this, &RestrictionManager::updateRunningOperationFromMsg);
        controller->subscribe(msg::kTopicRestrictionStopped, this, &RestrictionManager::updateRunningOperationFromMsg);
    }
}

bool RestrictionManager::startOperation(const ObjectKey& key)
{
    QMutexLocker locker(&m_mutex);
    if (m_startedOperations[key].second++ > 0)
        return true;
    locker.unlock();
    const NetworkReply reply = BV::BVSingleton<BV::DjangoService>::instance()->blockingStartOperation(key, kEditAction);
    locker.relock();

    // A stop may have removed the entry while the request was out: find it again.
    const auto entry = m_startedOperations.find(key);
    if (!reply.errorString.isEmpty()) {
        DLOG(FATAL, "Error starting operation %1", reply.errorMessage());
        if (entry != m_startedOperations.end() && --entry->second.second <= 0)
            m_startedOperations.erase(entry);
        return false;
    }
    const quint64 id = reply.json.toMap().value(QStringLiteral("id")).toULongLong();
    if (entry == m_startedOperations.end()) {
        // Given back while the request was out: the lock just made goes again.
        locker.unlock();
        if (id != 0)
            BV::BVSingleton<BV::DjangoService>::instance()->blockingStopOperation(id);
        return true;
    }
    entry->second.first = id;
    return true;
}

bool RestrictionManager::stopOperation(const ObjectKey& key)
{
    QMutexLocker locker(&m_mutex);
    const auto entry = m_startedOperations.find(key);
    if (entry == m_startedOperations.end()) {
        DLOG(FATAL, "%1 failed on key %2 %3, because it had not been locked before", "stopOperation",
             key.objectTypeToString(), QString::number(key.id()));
        return false;
    }
    if (--entry->second.second > 0)
        return true;
    const quint64 id = entry->second.first;
    m_startedOperations.erase(entry);
    locker.unlock();
    // Id 0: the start is still out and deletes its lock itself once it is answered.
    if (id == 0)
        return true;
    const NetworkReply reply = BV::BVSingleton<BV::DjangoService>::instance()->blockingStopOperation(id);
    if (!reply.errorString.isEmpty())
        DLOG(FATAL, "Error stopping operation %1", reply.errorDetails);
    return true;
}

bool RestrictionManager::isObjectKeyLocked(const ObjectKey& key) const
{
    const auto entry = m_runningOperations.find(key);
    return entry != m_runningOperations.end() && entry->second.isLocked();
}

RestrictionOperation RestrictionManager::operation(const ObjectKey& key) const
{
    const auto entry = m_runningOperations.find(key);
    return entry != m_runningOperations.end() ? entry->second : RestrictionOperation();
}

bool RestrictionManager::hasActiveLocksBlockingModelUpdate(const QString& sessionKeyHash) const
{
    for (const auto& [key, operation] : m_runningOperations) {
        if (key.blocksModelUpdateWhenLocked() && operation.isLocked()
            && operation.get_owner().get_session_key_hash() != sessionKeyHash)
            return true;
    }
    return false;
}

void RestrictionManager::updateRunningOperation(const RestrictionOperation& operation)
{
    const ObjectKey key = operation.resourceKey();
    const bool wasLocked = isObjectKeyLocked(key);
    if (operation.get_owner().get_user_id() != 0 || !operation.get_watchers().isEmpty())
        m_runningOperations[key] = operation;
    else
        m_runningOperations.erase(key);
    if (isObjectKeyLocked(key) != wasLocked)
        emit operationChanged(operation);
}

void RestrictionManager::updateRunningOperationFromMsg(const msg::Message& message)
{
    const QJsonDocument document = QJsonDocument::fromJson(message.data);
    if (!document.isObject()) {
        DLOG(WARN, "[%1] Ignoring a message on %2 that is no JSON object", "updateRunningOperationFromMsg",
             QString::fromUtf8(message.subject));
        return;
    }
    const RestrictionOperation operation(jsonParseMessage(message));
    const ObjectKey key = operation.resourceKey();
    if (key.type() == ObjectKey::kNone || key.id() == 0) {
        DLOG(WARN, "[%1] Ignoring a message on %2 whose resource names no object: %3",
             "updateRunningOperationFromMsg", QString::fromUtf8(message.subject), operation.get_resource());
        return;
    }
    updateRunningOperation(operation);
}

std::map<ObjectKey, std::pair<quint64, int>> RestrictionManager::startedOperations() const
{
    const QMutexLocker locker(&m_mutex);
    return m_startedOperations;
}

void RestrictionManager::loadRunningOperations()
{
    const QNetworkRequest request = BV::BVSingleton<BV::DjangoService>::instance()->request(
        kOperationsPath, QByteArray(), CertAndPKey(), AdminInfo());
    NetworkManager::get(request, this, &RestrictionManager::runningOperationsLoaded);
}

void RestrictionManager::runningOperationsLoaded(const NetworkReply& reply)
{
    const QVariantList results = reply.json.toMap().value(QStringLiteral("results")).toList();
    for (const QVariant& element : results) {
        const RestrictionOperation operation(QJsonObject::fromVariantMap(element.toMap()));
        const ObjectKey key = operation.resourceKey();
        if (key.type() != ObjectKey::kNone && key.id() != 0 && !m_runningOperations.contains(key))
            updateRunningOperation(operation);
    }
}

QString ServerAnswerErrorStrings::errorString(int code)
{
    struct Entry {
        int code;
        const char* text;
    };
    static constexpr std::array kTexts {
        Entry { -1, QT_TRANSLATE_NOOP("QObject", "Illegal admin request.") },
        Entry { -2, QT_TRANSLATE_NOOP("QObject", "Unknown admin session") },
        Entry { -3, QT_TRANSLATE_NOOP("QObject", "Admin busy: action already in progress.") },
        Entry { -4, QT_TRANSLATE_NOOP("QObject", "Permission denied.") },
        Entry { -6, QT_TRANSLATE_NOOP("QObject", "Lock or unlock command failed.") },
        Entry { -7, QT_TRANSLATE_NOOP("QObject", "Revert model occurred.") },
        Entry { -8, QT_TRANSLATE_NOOP("QObject", "Invalid CRC.") },
        Entry { -10, QT_TRANSLATE_NOOP("QObject", "Not enough disk space.") },
        Entry { -12, QT_TRANSLATE_NOOP("QObject", "Model update running.") },
        Entry { -101, QT_TRANSLATE_NOOP("QObject", "Unknown admin.") },
        Entry { -104, QT_TRANSLATE_NOOP("QObject", "Invalid mobile association.") },
        Entry { -105, QT_TRANSLATE_NOOP("QObject", "One of the parameters of the request is wrong.") },
        Entry { -106, QT_TRANSLATE_NOOP("QObject", "The same item (or an item with the same name) already exists.") },
        Entry { -107, QT_TRANSLATE_NOOP("QObject", "Item not found.") },
        Entry { -109, QT_TRANSLATE_NOOP("QObject", "Fileset is not complete.") },
        Entry { -110, QT_TRANSLATE_NOOP("QObject", "The group is not a smart group.") },
        Entry { -111, QT_TRANSLATE_NOOP("QObject", "Invalid Fileset container") },
        Entry { -118, QT_TRANSLATE_NOOP("QObject",
                                        "The smart group cannot be deleted/modified because is managed by a deployment.") },
        Entry { -200, QT_TRANSLATE_NOOP("QObject", "Database Exception occurred.") },
        Entry { -301, QT_TRANSLATE_NOOP("QObject", "Restarting apache timed out.") },
        Entry { -302, QT_TRANSLATE_NOOP("QObject", "Inventory server seems to be offline.") },
        Entry { -1000, QT_TRANSLATE_NOOP("QObject", "One of the parameters is invalid.") },
    };
    for (const Entry& entry : kTexts) {
        if (entry.code == code)
            return QCoreApplication::translate("QObject", entry.text);
    }
    return QCoreApplication::translate("QObject", "Internal error (%1).").arg(code);
}
