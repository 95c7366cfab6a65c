#include "core/sql/DatabaseExceptions.h"

#include "core/foundation/Qstr.h"

#include <QSqlError>
#include <QSqlQuery>

namespace BV {

// The text of the failed statement: after a failed run the driver's executed query is still
// the previous successful one.
DatabaseSQLException::DatabaseSQLException(const QSqlQuery& query)
    : m_query(query.lastQuery())
{
    const QSqlError error = query.lastError();
    m_message = qstr("SQL exception code: %1, msg: %2, Driver msg: %3, DB msg: %4, query: %5",
                     error.nativeErrorCode(), error.text(), error.driverText(), error.databaseText(), m_query)
                    .toLocal8Bit();
}

DatabaseSQLException::~DatabaseSQLException() = default;

const char* DatabaseSQLException::what() const noexcept
{
    return m_message.constData();
}

void DatabaseSQLException::raise() const
{
    throw *this;
}

DatabaseSQLException* DatabaseSQLException::clone() const
{
    return new DatabaseSQLException(*this);
}

DatabaseTextException::DatabaseTextException(const QString& text)
    : m_message(text.toLocal8Bit())
{
}

DatabaseTextException::~DatabaseTextException() = default;

const char* DatabaseTextException::what() const noexcept
{
    return m_message.constData();
}

void DatabaseTextException::raise() const
{
    throw *this;
}

DatabaseTextException* DatabaseTextException::clone() const
{
    return new DatabaseTextException(*this);
}

DatabaseMgrException::DatabaseMgrException(quint32 code)
    : m_code(code)
{
}

DatabaseMgrException::~DatabaseMgrException() = default;

const char* DatabaseMgrException::what() const noexcept
{
    switch (m_code) {
    case kInitialisationFailed:
        return "The database could not be initialised";
    case kOpenFailed:
        return "The database could not be opened";
    case kTypeConversion:
        return "There was a problem with type conversion";
    case kNoResult:
        return "The code expected to retrieve a value/result from it's SQL and got none";
    default:
        return "Unknown exception code type";
    }
}

void DatabaseMgrException::raise() const
{
    throw *this;
}

DatabaseMgrException* DatabaseMgrException::clone() const
{
    return new DatabaseMgrException(*this);
}

} // namespace BV
