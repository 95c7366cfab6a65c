#include "core/sql/DatabaseQuery.h"

#include "core/foundation/Qstr.h"
#include "core/sql/DatabaseExceptions.h"
#include "core/sql/DatabaseTransaction.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace BV {

qint64 AbstractDatabaseQuery::UT_SQL_exec_global_counter = 0;

AbstractDatabaseQuery::AbstractDatabaseQuery(DatabaseConnectionPtr connection, const QString& sql)
    : m_connection(std::move(connection))
    , m_query(m_connection ? std::make_unique<QSqlQuery>(m_connection->database()) : std::make_unique<QSqlQuery>())
    , m_sql(sql)
{
}

AbstractDatabaseQuery::~AbstractDatabaseQuery() = default;

bool AbstractDatabaseQuery::isValid() const
{
    return m_query->isValid();
}

bool AbstractDatabaseQuery::isActive() const
{
    return m_query->isActive();
}

int AbstractDatabaseQuery::numRowsAffected() const
{
    return m_query->numRowsAffected();
}

int AbstractDatabaseQuery::size() const
{
    return m_query->size();
}

QSqlError AbstractDatabaseQuery::lastError() const
{
    return m_query->lastError();
}

bool AbstractDatabaseQuery::isnull(int column) const
{
    return m_query->isNull(column);
}

QVariant AbstractDatabaseQuery::get(int column) const
{
    return m_query->value(column);
}

qint32 AbstractDatabaseQuery::getint(int column) const
{
    return get(column).toInt();
}

qint64 AbstractDatabaseQuery::getint64(int column) const
{
    return get(column).toLongLong();
}

quint32 AbstractDatabaseQuery::getuint(int column) const
{
    return get(column).toUInt();
}

quint64 AbstractDatabaseQuery::getuint64(int column) const
{
    return get(column).toULongLong();
}

QString AbstractDatabaseQuery::getstring(int column) const
{
    return get(column).toString();
}

std::string AbstractDatabaseQuery::getstdstring(int column) const
{
    return getstring(column).toStdString();
}

double AbstractDatabaseQuery::getdouble(int column) const
{
    return get(column).toDouble();
}

QByteArray AbstractDatabaseQuery::getbytearray(int column) const
{
    return get(column).toByteArray();
}

QDateTime AbstractDatabaseQuery::getdatetime(int column) const
{
    return get(column).toDateTime();
}

bool AbstractDatabaseQuery::getbool(int column) const
{
    return get(column).toBool();
}

bool AbstractDatabaseQuery::exec(const QString& sql)
{
    ++UT_SQL_exec_global_counter;
    if (m_query->exec(sql))
        return true;
    if (m_query->lastError().isValid())
        throw DatabaseSQLException(*m_query);
    return false;
}

DatabaseQuery::DatabaseQuery(DatabaseConnectionPtr connection, const QString& sql)
    : AbstractDatabaseQuery(std::move(connection), sql)
{
}

DatabaseQuery::~DatabaseQuery() = default;

void DatabaseQuery::prepare_or_throw(const QString& sql)
{
    setSql(sql);
    checkPrepared();
}

void DatabaseQuery::setSql(const QString& sql)
{
    if (sql == m_sql)
        return;
    m_sql = sql;
    m_prepared = false;
}

void DatabaseQuery::checkPrepared()
{
    if (m_prepared)
        return;
    if (!m_query->prepare(m_sql) && m_query->lastError().isValid())
        throw DatabaseSQLException(*m_query);
    m_prepared = true;
}

void DatabaseQuery::bindValue(const QString& placeholder, const QVariant& value)
{
    checkPrepared();
    m_query->bindValue(placeholder, value, QSql::In);
}

void DatabaseQuery::bindValue(int position, const QVariant& value)
{
    checkPrepared();
    m_query->bindValue(position, value, QSql::In);
}

void DatabaseQuery::addBindValue(const QVariant& value)
{
    checkPrepared();
    m_query->addBindValue(value, QSql::In);
}

bool DatabaseQuery::exec_or_throw()
{
    if (!m_prepared)
        return exec(m_sql);
    ++UT_SQL_exec_global_counter;
    if (m_query->exec())
        return true;
    if (m_query->lastError().isValid())
        throw DatabaseSQLException(*m_query);
    return false;
}

bool DatabaseQuery::exec_without_prepare_or_throw(const QString& sql)
{
    const bool result = exec(sql);
    setSql(sql);
    return result;
}

bool DatabaseQuery::next_or_throw()
{
    if (!m_query->isActive())
        exec_or_throw();
    return m_query->next();
}

void DatabaseQuery::finish()
{
    m_query->finish();
}

void DatabaseQuery::execFirstRow()
{
    if (!exec_or_throw() || !next_or_throw())
        throw DatabaseMgrException(DatabaseMgrException::kNoResult);
}

void DatabaseQuery::execFirstRow(const QString& sql)
{
    const bool executed = exec(sql);
    setSql(sql);
    if (!executed || !next_or_throw())
        throw DatabaseMgrException(DatabaseMgrException::kNoResult);
}

qint32 DatabaseQuery::exec_int_or_throw()
{
    execFirstRow();
    return getint(0);
}

quint32 DatabaseQuery::exec_uint_or_throw()
{
    execFirstRow();
    return getuint(0);
}

qint64 DatabaseQuery::exec_int64_or_throw()
{
    execFirstRow();
    return getint64(0);
}

quint64 DatabaseQuery::exec_uint64_or_throw()
{
    execFirstRow();
    return getuint64(0);
}

bool DatabaseQuery::exec_bool_or_throw()
{
    execFirstRow();
    return getbool(0);
}

QString DatabaseQuery::exec_string_or_throw()
{
    execFirstRow();
    return getstring(0);
}

qint32 DatabaseQuery::exec_int_or_throw(const QString& sql)
{
    execFirstRow(sql);
    return getint(0);
}

QString DatabaseQuery::exec_string_or_throw(const QString& sql)
{
    execFirstRow(sql);
    return getstring(0);
}

quint32 DatabaseQuery::lastInsertId()
{
    next_or_throw();
    return getuint(0);
}

quint64 DatabaseQuery::lastInsertUcgId()
{
    next_or_throw();
    return getuint64(0);
}

DatabaseChunkedSelect::DatabaseChunkedSelect(DatabaseConnectionPtr connection, const QString& sql, qint32 chunkSize)
    : AbstractDatabaseQuery(std::move(connection), sql)
    , m_chunkSize(chunkSize)
{
    if (m_connection && !m_connection->hasOpenTransaction())
        m_transaction = std::make_unique<DatabaseTransaction>(m_connection, true);
    exec(qstr("DECLARE %1 NO SCROLL CURSOR WITHOUT HOLD for %2", cursorName(), m_sql));
}

DatabaseChunkedSelect::~DatabaseChunkedSelect()
{
    m_query->exec(qstr("CLOSE %1", cursorName()));
    m_transaction.reset();
}

QString DatabaseChunkedSelect::cursorName() const
{
    return qstr("cursor_%1", reinterpret_cast<qintptr>(this));
}

void DatabaseChunkedSelect::fetchNext()
{
    exec(qstr("fetch forward %1 from %2", m_chunkSize, cursorName()));
}

bool DatabaseChunkedSelect::next_or_throw()
{
    if (!m_query->isActive())
        fetchNext();
    if (m_query->next())
        return true;
    fetchNext();
    return m_query->next();
}

} // namespace BV
