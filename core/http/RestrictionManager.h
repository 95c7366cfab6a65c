#pragma once

// The client side of the server's object locks: a reference-counted list of the locks this
// process holds (created and deleted through the MDM web service), and the list of every running
// lock the server reports, learnt from a bulk load and from two bus subjects. Also the texts of
// the negative result codes of server answers.

#include "core/http/ObjectKey.h"

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>

#include <map>
#include <utility>

class NetworkReply;

namespace msg {
class MessagingControllerBase;
class Message;
} // namespace msg

// One user of a lock.
class RestrictionUser {
public:
    RestrictionUser() = default;
    explicit RestrictionUser(const QJsonObject& object)
        : m_object(object)
    {
    }

    // A JSON number as it is; any other value parsed as decimal text; 0 when that fails.
    quint64 get_user_id() const;
    QString get_session_key_hash() const;
    bool isValid() const { return get_user_id() != 0; }

private:
    QJsonObject m_object;
};

// One lock as the server describes it.
class RestrictionOperation {
public:
    RestrictionOperation() = default;
    explicit RestrictionOperation(const QJsonObject& object)
        : m_object(object)
    {
    }

    QString get_resource() const;
    // Type 0, id 0 when the resource names no object.
    ObjectKey resourceKey() const;
    bool has_owner() const;
    RestrictionUser get_owner() const;
    QList<RestrictionUser> get_watchers() const;
    bool isLocked() const;

    const QJsonObject& object() const { return m_object; }

private:
    QJsonObject m_object;
};

Q_DECLARE_METATYPE(RestrictionOperation)

class RestrictionManager : public QObject {
    Q_OBJECT

public:
    // With followServiceStatus, every time the MDM web service comes up the running locks are
    // loaded. With a bus controller, the started and stopped subjects are followed.
    RestrictionManager(bool followServiceStatus, msg::MessagingControllerBase* controller);

    // Takes or shares the edit lock; the first share asks the server. False when that fails.
    bool startOperation(const ObjectKey& key);
    // Gives back one share; the last deletes the lock on the server (true even when that fails).
    // False for a key this process does not hold.
    bool stopOperation(const ObjectKey& key);

    // For the manager's own thread.
    bool isObjectKeyLocked(const ObjectKey& key) const;
    RestrictionOperation operation(const ObjectKey& key) const;
    // Whether a lock of another session lies on an object that blocks a model update.
    bool hasActiveLocksBlockingModelUpdate(const QString& sessionKeyHash) const;

    void updateRunningOperation(const RestrictionOperation& operation);
    void updateRunningOperationFromMsg(const msg::Message& message);

    // The locks this process holds: key to (operation id, count).
    std::map<ObjectKey, std::pair<quint64, int>> startedOperations() const;

signals:
    void operationChanged(const RestrictionOperation& operation);

private:
    void loadRunningOperations();
    void runningOperationsLoaded(const NetworkReply& reply);

    mutable QMutex m_mutex;
    std::map<ObjectKey, std::pair<quint64, int>> m_startedOperations;
    std::map<ObjectKey, RestrictionOperation> m_runningOperations;
};

class ServerAnswerErrorStrings {
public:
    static QString errorString(int code);
};
