#pragma once

// One database connection of the SQL layer, shared by the queries and transactions that use
// it. A connection belongs to the thread that uses it; nothing here locks.

#include <QList>
#include <QObject>
#include <QSqlError>

#include <memory>

class QSqlDatabase;

namespace BV {

class DatabaseTransaction;

class DatabaseConnection : public QObject {
public:
    // Keeps a copy of the handle. The flag is kept and read by nothing here.
    DatabaseConnection(const QSqlDatabase& database, bool flag);
    // Closes the database and, when the handle has a connection name, removes that connection
    // from Qt's registry.
    ~DatabaseConnection() override;

    bool isOpen() const;
    bool open();
    QSqlError lastError() const;

    QSqlDatabase& database() const { return *m_database; }
    bool flag() const { return m_flag; }

    // The open transactions and savepoints, innermost last.
    const QList<DatabaseTransaction*>& transactionStack() const { return m_transactions; }
    bool hasOpenTransaction() const { return !m_transactions.isEmpty(); }

    void pushDatabaseTransaction(DatabaseTransaction* transaction);
    // Removes the transaction from the top of the stack; one that is not on top stays where it
    // is and the wrong order is logged at FATAL.
    void popDatabaseTransaction(DatabaseTransaction* transaction);
    // Removes a transaction that is being destroyed from wherever it is on the stack.
    void forgetDatabaseTransaction(DatabaseTransaction* transaction);

private:
    std::unique_ptr<QSqlDatabase> m_database;
    QList<DatabaseTransaction*> m_transactions;
    bool m_flag;
};

using DatabaseConnectionPtr = std::shared_ptr<DatabaseConnection>;

} // namespace BV
