#pragma once

// The exceptions of the SQL layer. They derive QException so that they can cross threads:
// raise throws a copy, clone returns a copy that the caller owns.

#include <QByteArray>
#include <QException>
#include <QString>

class QSqlQuery;

namespace BV {

// A driver error of a statement.
class DatabaseSQLException : public QException {
public:
    // From a query after its failure: "SQL exception code: %1, msg: %2, Driver msg: %3,
    // DB msg: %4, query: %5" (native code, error text, driver text, database text, the query).
    explicit DatabaseSQLException(const QSqlQuery& query);
    ~DatabaseSQLException() override;

    const char* what() const noexcept override;
    void raise() const override;
    DatabaseSQLException* clone() const override;

    const QString& query() const { return m_query; }

private:
    QString m_query;
    QByteArray m_message;
};

class DatabaseTextException : public QException {
public:
    explicit DatabaseTextException(const QString& text);
    ~DatabaseTextException() override;

    const char* what() const noexcept override;
    void raise() const override;
    DatabaseTextException* clone() const override;

private:
    QByteArray m_message;
};

class DatabaseMgrException : public QException {
public:
    enum Code : quint32 {
        kInitialisationFailed = 0,
        kOpenFailed = 1,
        kTypeConversion = 2,
        kNoResult = 3,
    };

    explicit DatabaseMgrException(quint32 code);
    ~DatabaseMgrException() override;

    const char* what() const noexcept override;
    void raise() const override;
    DatabaseMgrException* clone() const override;

    quint32 code() const { return m_code; }

private:
    quint32 m_code;
};

} // namespace BV
