#include "core/sql/DatabaseConnection.h"

#include "core/foundation/DLog.h"

#include <QSqlDatabase>

namespace BV {

DatabaseConnection::DatabaseConnection(const QSqlDatabase& database, bool flag)
    : m_database(std::make_unique<QSqlDatabase>(database))
    , m_flag(flag)
{
}

DatabaseConnection::~DatabaseConnection()
{
    const QString name = m_database->connectionName();
    m_database->close();
    // The registry keeps the connection while any handle to it lives.
    m_database.reset();
    if (!name.isEmpty())
        QSqlDatabase::removeDatabase(name);
}

bool DatabaseConnection::isOpen() const
{
    return m_database->isOpen();
}

bool DatabaseConnection::open()
{
    return m_database->open();
}

QSqlError DatabaseConnection::lastError() const
{
    return m_database->lastError();
}

void DatabaseConnection::pushDatabaseTransaction(DatabaseTransaction* transaction)
{
    m_transactions.append(transaction);
}

void DatabaseConnection::popDatabaseTransaction(DatabaseTransaction* transaction)
{
    if (m_transactions.isEmpty() || m_transactions.last() != transaction) {
        DLOG(FATAL, "Trying to stop a transaction in the wrong order.");
        return;
    }
    m_transactions.removeLast();
}

void DatabaseConnection::forgetDatabaseTransaction(DatabaseTransaction* transaction)
{
    m_transactions.removeAll(transaction);
}

} // namespace BV
