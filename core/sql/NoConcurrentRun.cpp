#include "core/sql/NoConcurrentRun.h"

#include "core/foundation/DLog.h"
#include "core/sql/DatabaseQuery.h"

namespace BV {

bool NoConcurrentRun::transactionLevelLock(const DatabaseConnectionPtr& connection, qint64 key, ConcurrentFlags flags)
{
    if (!connection->hasOpenTransaction())
        DLOG(FATAL, "Trying a transaction level lock outside of a transaction for key %1", key);

    QString function = flags.testFlag(TryLock) ? QStringLiteral("pg_try_advisory_xact_lock")
                                               : QStringLiteral("pg_advisory_xact_lock");
    if (flags.testFlag(SharedLock))
        function += QStringLiteral("_shared");

    DatabaseQuery query(connection, qstr("select %1(%2)", function, key));
    if (flags.testFlag(TryLock))
        return query.exec_int_or_throw() != 0;
    return query.exec_or_throw();
}

bool NoConcurrentRun::advisoryLockExists(const DatabaseConnectionPtr& connection, qint64 key)
{
    DatabaseQuery query(connection,
                        qstr("SELECT EXISTS(SELECT 1 FROM pg_locks WHERE locktype='advisory' AND objid=%1)", key));
    return query.exec_bool_or_throw();
}

} // namespace BV
