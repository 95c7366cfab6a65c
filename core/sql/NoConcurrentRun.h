#pragma once

// Transaction-level advisory locks (PostgreSQL): a key held until the transaction ends.

#include "core/sql/DatabaseConnection.h"

#include <QFlags>

namespace BV {

class NoConcurrentRun {
public:
    enum ConcurrentFlag {
        TryLock = 1,     // do not wait for the lock
        SharedLock = 2,  // a shared lock in place of an exclusive one
    };
    Q_DECLARE_FLAGS(ConcurrentFlags, ConcurrentFlag)

    NoConcurrentRun() = delete;

    // Takes the lock on the key for the connection's open transaction (logged at FATAL when
    // there is none). With TryLock: whether the lock was free and is now held. Without: waits
    // for it and returns whether the statement ran.
    static bool transactionLevelLock(const DatabaseConnectionPtr& connection, qint64 key, ConcurrentFlags flags);
    // Whether any session holds an advisory lock on the key.
    static bool advisoryLockExists(const DatabaseConnectionPtr& connection, qint64 key);
};

Q_DECLARE_OPERATORS_FOR_FLAGS(NoConcurrentRun::ConcurrentFlags)

} // namespace BV
