#include "core/sql/DatabaseTransaction.h"

#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/sql/DatabaseExceptions.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace BV {

namespace {

const QString kBeginFunction = QStringLiteral(
    "BV::DatabaseTransaction::DatabaseTransaction(const QString &, const DatabaseConnectionPtr &, bool)");
const QString kCommitFunction = QStringLiteral("void BV::DatabaseTransaction::commit()");

void waitBeforeRetry()
{
    Sleeper::current().sleep(std::chrono::milliseconds(DatabaseTransaction::kRetryWaitMs));
}

} // namespace

DatabaseTransaction::DatabaseTransaction(const QString& name, const DatabaseConnectionPtr& connection,
                                         bool commitOnDestroy)
    : m_connection(connection)
    , m_name(name.isEmpty() ? QString() : QStringLiteral("- ") + name)
    , m_commitOnDestroy(commitOnDestroy)
{
    begin(name);
}

DatabaseTransaction::DatabaseTransaction(const DatabaseConnectionPtr& connection, bool commitOnDestroy)
    : DatabaseTransaction(QString(), connection, commitOnDestroy)
{
}

DatabaseTransaction::~DatabaseTransaction()
{
    try {
        if (m_commitOnDestroy)
            commit();
        else
            rollback();
    } catch (const DatabaseSQLException&) {
    }
    // A commit that failed for good leaves the transaction open in the database, where it
    // would hold its lock and turn the next top-level begin into a savepoint or a failure.
    if (m_level != 0 && m_commitOnDestroy) {
        try {
            rollback();
        } catch (const DatabaseSQLException&) {
        }
    }
    // Whatever failed, the connection keeps no pointer to a destroyed transaction.
    m_connection->forgetDatabaseTransaction(this);
}

QString DatabaseTransaction::savepointName() const
{
    return qstr("savepoint_%1", reinterpret_cast<quintptr>(this));
}

void DatabaseTransaction::runRetried(const std::function<QString()>& statement, const QString& function,
                                     const QString& info)
{
    for (int attempt = 1;; ++attempt) {
        QSqlQuery query(m_connection->database());
        if (query.exec(statement()))
            return;
        DLOG(FATAL, "[%1] Info: %2", function, info);
        DLOG(FATAL, "[%1] error: %2", function, query.lastError().databaseText());
        if (attempt >= kMaxAttempts)
            throw DatabaseSQLException(query);
        waitBeforeRetry();
    }
}

void DatabaseTransaction::begin(const QString& name)
{
    DLOG(TRACE, "begin %1", m_name);
    runRetried(
        [this] {
            if (m_connection->hasOpenTransaction())
                return qstr("savepoint %1;", savepointName());
            if (m_connection->database().driverName() == QLatin1String("QSQLITE"))
                return QStringLiteral("BEGIN IMMEDIATE");
            return QStringLiteral("BEGIN TRANSACTION");
        },
        kBeginFunction, name);
    m_level = m_connection->hasOpenTransaction() ? 2 : 1;
    m_connection->pushDatabaseTransaction(this);
}

void DatabaseTransaction::commit()
{
    DLOG(TRACE, "commit %1", m_name);
    if (m_level == 0)
        return;
    runRetried(
        [this] { return m_level == 1 ? QStringLiteral("COMMIT;") : qstr("release savepoint %1;", savepointName()); },
        kCommitFunction, m_name);
    m_level = 0;
    m_connection->popDatabaseTransaction(this);
}

void DatabaseTransaction::rollback()
{
    if (m_level == 0)
        return;
    DLOG(TRACE, "rollback %1", m_name);
    const QString statement
        = m_level == 1 ? QStringLiteral("ROLLBACK;") : qstr("ROLLBACK TO savepoint %1;", savepointName());
    QSqlQuery query(m_connection->database());
    if (!query.exec(statement)) {
        DLOG(FATAL, "ROLLBACK: last error is: %1", query.lastError().databaseText());
        throw DatabaseSQLException(query);
    }
    m_level = 0;
    m_connection->popDatabaseTransaction(this);
}

} // namespace BV
