#pragma once

// A transaction, or a savepoint when the connection has one open already. It begins when it
// is made and ends by commit or rollback, or when it is destroyed; transactions end innermost
// first.

#include "core/sql/DatabaseConnection.h"

#include <QString>

#include <functional>

namespace BV {

class DatabaseTransaction {
public:
    // Begins: "BEGIN IMMEDIATE" on SQLite, else "BEGIN TRANSACTION", or a savepoint inside an
    // open transaction. A failing statement is retried every 200 ms; when the last attempt
    // fails too, throws DatabaseSQLException built from that attempt.
    DatabaseTransaction(const QString& name, const DatabaseConnectionPtr& connection, bool commitOnDestroy);
    DatabaseTransaction(const DatabaseConnectionPtr& connection, bool commitOnDestroy);
    // Commits or rolls back as commitOnDestroy says; a DatabaseSQLException of that is dropped.
    // A commit that fails is followed by a rollback; the transaction leaves the connection's
    // stack whatever failed.
    ~DatabaseTransaction();

    DatabaseTransaction(const DatabaseTransaction&) = delete;
    DatabaseTransaction& operator=(const DatabaseTransaction&) = delete;

    // Commits the transaction or releases the savepoint, retried like the begin; throws
    // DatabaseSQLException built from the last attempt only when every attempt failed.
    // Nothing happens when it is not open.
    void commit();
    // Rolls back the transaction or to the savepoint; throws DatabaseSQLException when that
    // fails, and stays open. Nothing happens when it is not open.
    void rollback();

    // 0 not open, 1 a transaction, 2 a savepoint.
    quint32 level() const { return m_level; }
    // "savepoint_" and the object's address.
    QString savepointName() const;

    // How often a begin or commit statement is tried, and the wait between two tries.
    static constexpr int kMaxAttempts = 10;
    static constexpr int kRetryWaitMs = 200;

private:
    void begin(const QString& name);
    // Runs the statement until it succeeds, logging each failure at FATAL and waiting between
    // tries; throws the last failure when every try failed.
    void runRetried(const std::function<QString()>& statement, const QString& function, const QString& info);

    DatabaseConnectionPtr m_connection;
    quint32 m_level = 0;
    QString m_name;
    bool m_commitOnDestroy;
};

} // namespace BV
