#pragma once

// Queries of the SQL layer: typed getters of the current row, statements that throw on driver
// errors, prepared statements prepared on first use, and selects read in chunks through a
// server-side cursor (PostgreSQL).

#include "core/sql/DatabaseConnection.h"

#include <QByteArray>
#include <QDateTime>
#include <QSqlError>
#include <QString>
#include <QVariant>

#include <memory>
#include <string>

class QSqlQuery;

namespace BV {

class DatabaseTransaction;

class AbstractDatabaseQuery {
public:
    // A query on the connection's database, or on the application's default database when
    // the connection is empty.
    AbstractDatabaseQuery(DatabaseConnectionPtr connection, const QString& sql);
    virtual ~AbstractDatabaseQuery();

    AbstractDatabaseQuery(const AbstractDatabaseQuery&) = delete;
    AbstractDatabaseQuery& operator=(const AbstractDatabaseQuery&) = delete;

    bool isValid() const;
    bool isActive() const;
    int numRowsAffected() const;
    int size() const;
    QSqlError lastError() const;

    // Columns of the current row; a value that does not convert gives 0, false or empty.
    bool isnull(int column) const;
    QVariant get(int column) const;
    qint32 getint(int column) const;
    qint64 getint64(int column) const;
    quint32 getuint(int column) const;
    quint64 getuint64(int column) const;
    QString getstring(int column) const;
    std::string getstdstring(int column) const;
    double getdouble(int column) const;
    QByteArray getbytearray(int column) const;
    QDateTime getdatetime(int column) const;
    bool getbool(int column) const;

    // Runs the text directly. Throws DatabaseSQLException on a failure with a valid error; a
    // failure without one gives false.
    bool exec(const QString& sql);

    void checkCorrectThread() const {}

    // Every execution through exec or a prepared exec_or_throw.
    static qint64 UT_SQL_exec_global_counter;

protected:
    DatabaseConnectionPtr m_connection;
    std::unique_ptr<QSqlQuery> m_query;
    QString m_sql;
};

class DatabaseQuery : public AbstractDatabaseQuery {
public:
    DatabaseQuery(DatabaseConnectionPtr connection, const QString& sql);
    ~DatabaseQuery() override;

    void prepare_or_throw(const QString& sql);
    // A new text clears the prepared state; the same text keeps it.
    void setSql(const QString& sql);
    // Prepares the stored text unless it is prepared already.
    void checkPrepared();
    bool isPrepared() const { return m_prepared; }

    void bindValue(const QString& placeholder, const QVariant& value);
    void bindValue(int position, const QVariant& value);
    void addBindValue(const QVariant& value);

    // The prepared statement, or else the stored text directly.
    bool exec_or_throw();
    bool exec_without_prepare_or_throw(const QString& sql);
    // Executes the query when it is not active, then moves to the next row.
    bool next_or_throw();
    // Ends the current run, so that its values can be bound and it can run again; the
    // statement stays prepared.
    void finish();

    // Column 0 of the first row; DatabaseMgrException (no result) when there is no row.
    qint32 exec_int_or_throw();
    quint32 exec_uint_or_throw();
    qint64 exec_int64_or_throw();
    quint64 exec_uint64_or_throw();
    bool exec_bool_or_throw();
    QString exec_string_or_throw();
    qint32 exec_int_or_throw(const QString& sql);
    QString exec_string_or_throw(const QString& sql);

    // Column 0 of the next row, for statements that return the new key as a row.
    quint32 lastInsertId();
    quint64 lastInsertUcgId();

private:
    // Runs the stored statement and moves to its first row; DatabaseMgrException (no result)
    // when either fails.
    void execFirstRow();
    // The same for the text, which is stored.
    void execFirstRow(const QString& sql);

    bool m_prepared = false;
};

// A select read chunk by chunk through a cursor, inside the connection's open transaction or
// else one of its own that commits when the select is destroyed.
class DatabaseChunkedSelect : public AbstractDatabaseQuery {
public:
    DatabaseChunkedSelect(DatabaseConnectionPtr connection, const QString& sql, qint32 chunkSize);
    ~DatabaseChunkedSelect() override;

    // "cursor_" and the object's address.
    QString cursorName() const;
    void fetchNext();
    // The next row, fetching the next chunk when the current one is used up.
    bool next_or_throw();

private:
    qint32 m_chunkSize;
    std::unique_ptr<DatabaseTransaction> m_transaction;
};

} // namespace BV
