// The SQL layer on SQLite: transactions and savepoints, retries, exceptions, queries.

#include "core/sql/DatabaseExceptions.h"
#include "core/sql/DatabaseQuery.h"
#include "core/sql/DatabaseTransaction.h"
#include "tests/core/sql/SqlTestSupport.h"

#include <gtest/gtest.h>

#include <QSqlQuery>

using namespace BV;
using namespace std::chrono_literals;

namespace {

class SqliteLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_connection = bvtest::sqliteConnection(QStringLiteral("main"));
        ASSERT_TRUE(m_connection->isOpen()) << m_connection->lastError().text().toStdString();
        QSqlQuery create(m_connection->database());
        ASSERT_TRUE(create.exec(QStringLiteral("CREATE TABLE t (v INTEGER)")));
        ASSERT_TRUE(create.exec(QStringLiteral("CREATE TABLE r (v INTEGER)")));
        ASSERT_TRUE(create.exec(QStringLiteral("INSERT INTO r (v) VALUES (1), (2)")));
        m_trace = std::make_unique<bvtest::StatementTrace>(m_connection->database());
        ASSERT_TRUE(m_trace->isValid());
    }

    void TearDown() override
    {
        m_trace.reset();
        m_connection.reset();
    }

    // Rows of t as seen by a second connection, so only committed rows count.
    QList<int> committedValues()
    {
        QList<int> values;
        {
            QSqlDatabase other = bvtest::openSqlite(QStringLiteral("check"));
            QSqlQuery query(other);
            query.exec(QStringLiteral("SELECT v FROM t ORDER BY v"));
            while (query.next())
                values.append(query.value(0).toInt());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
        return values;
    }

    // A reader in the middle of a select holds a shared lock until it finishes.
    void startReader(QSqlQuery& reader)
    {
        ASSERT_TRUE(reader.exec(QStringLiteral("SELECT v FROM r")));
        ASSERT_TRUE(reader.next());
    }

    void insert(int value)
    {
        DatabaseQuery query(m_connection, QStringLiteral("INSERT INTO t (v) VALUES (:v)"));
        query.bindValue(QStringLiteral(":v"), value);
        query.exec_or_throw();
    }

    bvtest::LogCapture m_log;
    bvtest::ScriptedSleeper m_sleeper;
    DatabaseConnectionPtr m_connection;
    std::unique_ptr<bvtest::StatementTrace> m_trace;
};

TEST_F(SqliteLayerTest, NestedTransactionsBeginWithSavepointAndCommitInnermostFirst)
{
    QString savepoint;
    {
        DatabaseTransaction outer(QStringLiteral("outer"), m_connection, true);
        DatabaseTransaction inner(QStringLiteral("inner"), m_connection, true);
        savepoint = inner.savepointName();
        EXPECT_EQ(outer.level(), 1u);
        EXPECT_EQ(inner.level(), 2u);
        EXPECT_EQ(m_connection->transactionStack(), (QList<DatabaseTransaction*> { &outer, &inner }));
        insert(1);
    }
    EXPECT_TRUE(savepoint.startsWith(QStringLiteral("savepoint_")));
    EXPECT_EQ(m_trace->statements,
              (QStringList { QStringLiteral("BEGIN IMMEDIATE"), QStringLiteral("savepoint %1;").arg(savepoint),
                             QStringLiteral("INSERT INTO t (v) VALUES (:v)"),
                             QStringLiteral("release savepoint %1;").arg(savepoint), QStringLiteral("COMMIT;") }));
    EXPECT_TRUE(m_connection->transactionStack().isEmpty());
    EXPECT_EQ(committedValues(), QList<int> { 1 });
    const QStringList traces = m_log.messagesOf(QStringLiteral("TRACE"));
    EXPECT_EQ(traces, (QStringList { QStringLiteral("begin - outer"), QStringLiteral("begin - inner"),
                                     QStringLiteral("commit - inner"), QStringLiteral("commit - outer") }));
}

TEST_F(SqliteLayerTest, RollbackUndoesTheSavepointOnlyAndDestroyWithoutCommitRollsBack)
{
    {
        DatabaseTransaction outer(m_connection, false);
        insert(1);
        {
            DatabaseTransaction inner(m_connection, true);
            insert(2);
            inner.rollback();
            EXPECT_EQ(inner.level(), 0u);
            EXPECT_EQ(m_connection->transactionStack(), QList<DatabaseTransaction*> { &outer });
        }
        outer.commit();
    }
    EXPECT_EQ(committedValues(), QList<int> { 1 });

    m_trace->statements.clear();
    {
        DatabaseTransaction discarded(m_connection, false);
        insert(3);
    }
    EXPECT_EQ(m_trace->statements.last(), QStringLiteral("ROLLBACK;"));
    EXPECT_EQ(committedValues(), QList<int> { 1 });
}

TEST_F(SqliteLayerTest, PopInTheWrongOrderLogsFatalAndKeepsTheStack)
{
    DatabaseTransaction outer(m_connection, true);
    DatabaseTransaction inner(m_connection, true);
    m_connection->popDatabaseTransaction(&outer);
    EXPECT_EQ(m_connection->transactionStack(), (QList<DatabaseTransaction*> { &outer, &inner }));
    EXPECT_EQ(m_log.messagesOf(QStringLiteral("FATAL")),
              QStringList { QStringLiteral("Trying to stop a transaction in the wrong order.") });
}

TEST_F(SqliteLayerTest, CommitRetriedAfterALockEndsWithoutThrowing)
{
    DatabaseTransaction transaction(QStringLiteral("writer"), m_connection, true);
    insert(7);

    // The reader's shared lock keeps the commit from finishing until the first wait ends it.
    QSqlDatabase readerDatabase = bvtest::openSqlite(QStringLiteral("reader"));
    QSqlQuery reader(readerDatabase);
    startReader(reader);
    m_sleeper.onWait = [&reader](int) { reader.finish(); };

    EXPECT_NO_THROW(transaction.commit());
    EXPECT_EQ(transaction.level(), 0u);
    EXPECT_TRUE(m_connection->transactionStack().isEmpty());
    EXPECT_EQ(m_trace->statements.count(QStringLiteral("COMMIT;")), 2);
    EXPECT_EQ(m_sleeper.waits, std::vector<std::chrono::milliseconds> { 200ms });
    EXPECT_EQ(m_log.messagesOf(QStringLiteral("FATAL")),
              (QStringList { QStringLiteral("[void BV::DatabaseTransaction::commit()] Info: - writer"),
                             QStringLiteral("[void BV::DatabaseTransaction::commit()] error: database is locked") }));
    EXPECT_EQ(committedValues(), QList<int> { 7 });
}

TEST_F(SqliteLayerTest, CommitThatKeepsFailingThrowsTheRecordedErrorOnce)
{
    auto transaction = std::make_unique<DatabaseTransaction>(m_connection, true);
    insert(7);
    QSqlDatabase readerDatabase = bvtest::openSqlite(QStringLiteral("reader"));
    QSqlQuery reader(readerDatabase);
    startReader(reader);

    try {
        transaction->commit();
        FAIL() << "commit did not throw";
    } catch (const DatabaseSQLException& error) {
        EXPECT_EQ(error.query(), QStringLiteral("COMMIT;"));
        EXPECT_STREQ(error.what(), "SQL exception code: 5, msg: database is locked Unable to fetch row, "
                                   "Driver msg: Unable to fetch row, DB msg: database is locked, query: COMMIT;");
    }
    // Every attempt ran once; none was repeated to build the exception.
    EXPECT_EQ(m_trace->statements.count(QStringLiteral("COMMIT;")), DatabaseTransaction::kMaxAttempts);
    EXPECT_EQ(m_sleeper.waits.size(), static_cast<size_t>(DatabaseTransaction::kMaxAttempts - 1));
    EXPECT_EQ(transaction->level(), 1u);

    // Once the reader is done the transaction still commits when it is destroyed.
    reader.finish();
    transaction.reset();
    EXPECT_EQ(committedValues(), QList<int> { 7 });
}

TEST_F(SqliteLayerTest, BeginRetriesWhileAnotherWriterHoldsTheLockAndGivesUpWithItsError)
{
    auto other = bvtest::sqliteConnection(QStringLiteral("other"));
    auto holder = std::make_unique<DatabaseTransaction>(other, true);

    m_sleeper.onWait = [&holder](int wait) {
        if (wait == 2)
            holder.reset();
    };
    {
        DatabaseTransaction transaction(QStringLiteral("late"), m_connection, true);
        EXPECT_EQ(transaction.level(), 1u);
    }
    EXPECT_EQ(m_trace->statements.count(QStringLiteral("BEGIN IMMEDIATE")), 3);
    EXPECT_EQ(m_sleeper.waits, (std::vector<std::chrono::milliseconds> { 200ms, 200ms }));
    const QString beginFunction = QStringLiteral(
        "BV::DatabaseTransaction::DatabaseTransaction(const QString &, const DatabaseConnectionPtr &, bool)");
    EXPECT_EQ(m_log.messagesOf(QStringLiteral("FATAL")).mid(0, 2),
              (QStringList { QStringLiteral("[%1] Info: late").arg(beginFunction),
                             QStringLiteral("[%1] error: database is locked").arg(beginFunction) }));

    // A lock that is never released: the begin gives up and nothing is left open.
    holder = std::make_unique<DatabaseTransaction>(other, true);
    m_sleeper.onWait = nullptr;
    m_sleeper.waits.clear();
    m_trace->statements.clear();
    try {
        DatabaseTransaction transaction(m_connection, true);
        FAIL() << "begin did not throw";
    } catch (const DatabaseSQLException& error) {
        EXPECT_EQ(error.query(), QStringLiteral("BEGIN IMMEDIATE"));
        EXPECT_TRUE(QByteArray(error.what()).contains("DB msg: database is locked"));
    }
    EXPECT_EQ(m_trace->statements.count(QStringLiteral("BEGIN IMMEDIATE")), DatabaseTransaction::kMaxAttempts);
    EXPECT_EQ(m_sleeper.waits.size(), static_cast<size_t>(DatabaseTransaction::kMaxAttempts - 1));
    EXPECT_TRUE(m_connection->transactionStack().isEmpty());
}

TEST_F(SqliteLayerTest, FailedRollbackThrowsWithoutRunningItAgainAndStaysOpen)
{
    DatabaseTransaction outer(m_connection, true);
    auto inner = std::make_unique<DatabaseTransaction>(m_connection, false);
    const QString rollback = QStringLiteral("ROLLBACK TO savepoint %1;").arg(inner->savepointName());
    // The savepoint goes away behind the transaction's back.
    QSqlQuery(m_connection->database()).exec(QStringLiteral("RELEASE %1").arg(inner->savepointName()));

    try {
        inner->rollback();
        FAIL() << "rollback did not throw";
    } catch (const DatabaseSQLException& error) {
        EXPECT_EQ(error.query(), rollback);
        EXPECT_TRUE(QByteArray(error.what()).contains("DB msg: no such savepoint"));
    }
    EXPECT_EQ(m_trace->statements.count(rollback), 1);
    EXPECT_EQ(inner->level(), 2u);
    EXPECT_EQ(m_log.messagesOf(QStringLiteral("FATAL")),
              QStringList { QStringLiteral("ROLLBACK: last error is: no such savepoint: %1")
                                .arg(inner->savepointName()) });
    // Destroying it tries once more, lets nothing escape and leaves the stack.
    EXPECT_NO_THROW(inner.reset());
    EXPECT_EQ(m_connection->transactionStack(), QList<DatabaseTransaction*> { &outer });
}

TEST_F(SqliteLayerTest, CommitThatFailsWhenDestroyedRollsBackAndLeavesTheStack)
{
    QSqlQuery setup(m_connection->database());
    ASSERT_TRUE(setup.exec(QStringLiteral("PRAGMA foreign_keys = ON")));
    ASSERT_TRUE(setup.exec(QStringLiteral("CREATE TABLE parent (id INTEGER PRIMARY KEY)")));
    ASSERT_TRUE(setup.exec(
        QStringLiteral("CREATE TABLE child (parent INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED)")));
    {
        // The deferred foreign key fails every commit.
        DatabaseTransaction orphan(QStringLiteral("orphan"), m_connection, true);
        insert(3);
        ASSERT_TRUE(QSqlQuery(m_connection->database()).exec(QStringLiteral("INSERT INTO child (parent) VALUES (99)")));
    }
    EXPECT_EQ(m_trace->statements.count(QStringLiteral("COMMIT;")), DatabaseTransaction::kMaxAttempts);
    EXPECT_EQ(m_trace->statements.count(QStringLiteral("ROLLBACK;")), 1);
    EXPECT_TRUE(m_connection->transactionStack().isEmpty());
    EXPECT_TRUE(committedValues().isEmpty());

    // The next transaction is a top-level one again, and commits.
    m_trace->statements.clear();
    {
        DatabaseTransaction next(m_connection, true);
        EXPECT_EQ(next.level(), 1u);
        insert(5);
    }
    ASSERT_FALSE(m_trace->statements.isEmpty());
    EXPECT_EQ(m_trace->statements.first(), QStringLiteral("BEGIN IMMEDIATE"));
    EXPECT_EQ(committedValues(), QList<int> { 5 });
}

TEST_F(SqliteLayerTest, FailedStatementsThrowWithTheirErrorTexts)
{
    DatabaseQuery query(m_connection, QString());
    EXPECT_TRUE(query.exec(QStringLiteral("SELECT 1")));
    try {
        query.exec(QStringLiteral("SELECT * FROM missing"));
        FAIL() << "exec did not throw";
    } catch (const DatabaseSQLException& error) {
        EXPECT_STREQ(error.what(), "SQL exception code: 1, msg: no such table: missing Unable to execute statement, "
                                   "Driver msg: Unable to execute statement, DB msg: no such table: missing, "
                                   "query: SELECT * FROM missing");
        // Carried across threads as a copy.
        std::unique_ptr<QException> copy(error.clone());
        EXPECT_STREQ(copy->what(), error.what());
        EXPECT_THROW(copy->raise(), DatabaseSQLException);
    }
    EXPECT_THROW(query.prepare_or_throw(QStringLiteral("SELEC 1")), DatabaseSQLException);

    try {
        DatabaseQuery(m_connection, QStringLiteral("SELECT v FROM t")).exec_int_or_throw();
        FAIL() << "exec_int_or_throw did not throw";
    } catch (const DatabaseMgrException& error) {
        EXPECT_EQ(error.code(), 3u);
        EXPECT_STREQ(error.what(), "The code expected to retrieve a value/result from it's SQL and got none");
    }
    EXPECT_THROW(query.exec_string_or_throw(QStringLiteral("SELECT v FROM t")), DatabaseMgrException);

    const std::vector<std::pair<quint32, const char*>> codes = {
        { 0, "The database could not be initialised" },
        { 1, "The database could not be opened" },
        { 2, "There was a problem with type conversion" },
        { 3, "The code expected to retrieve a value/result from it's SQL and got none" },
        { 4, "Unknown exception code type" },
        { 4000000000u, "Unknown exception code type" },
    };
    for (const auto& [code, text] : codes)
        EXPECT_STREQ(DatabaseMgrException(code).what(), text) << code;
    EXPECT_STREQ(DatabaseTextException(QStringLiteral("plain text")).what(), "plain text");
}

TEST_F(SqliteLayerTest, PreparedQueriesArePreparedOnceAndRunOnFirstNext)
{
    DatabaseQuery query(m_connection, QStringLiteral("INSERT INTO t (v) VALUES (:v)"));
    EXPECT_FALSE(query.isPrepared());
    query.bindValue(QStringLiteral(":v"), 5);
    EXPECT_TRUE(query.isPrepared());
    const qint64 before = AbstractDatabaseQuery::UT_SQL_exec_global_counter;
    EXPECT_TRUE(query.exec_or_throw());
    query.setSql(QStringLiteral("INSERT INTO t (v) VALUES (:v)"));
    EXPECT_TRUE(query.isPrepared());
    query.bindValue(QStringLiteral(":v"), 3);
    EXPECT_TRUE(query.exec_or_throw());
    query.setSql(QStringLiteral("INSERT INTO t (v) VALUES (:v + 10)"));
    EXPECT_FALSE(query.isPrepared());
    query.bindValue(QStringLiteral(":v"), 1);
    EXPECT_TRUE(query.isPrepared());
    EXPECT_TRUE(query.exec_or_throw());
    EXPECT_EQ(AbstractDatabaseQuery::UT_SQL_exec_global_counter - before, 3);

    DatabaseQuery select(m_connection, QString());
    select.prepare_or_throw(QStringLiteral("SELECT v, 'x' || v, v * 1.5, v > 4 FROM t ORDER BY v"));
    m_trace->statements.clear();
    QList<int> values;
    while (select.next_or_throw())
        values.append(select.getint(0));
    EXPECT_EQ(values, (QList<int> { 3, 5, 11 }));
    EXPECT_EQ(m_trace->statements.size(), 1);

    DatabaseQuery typed(m_connection, QStringLiteral("SELECT 42, 'text', 2.5, NULL, -1"));
    ASSERT_TRUE(typed.next_or_throw());
    EXPECT_EQ(typed.getint64(0), 42);
    EXPECT_EQ(typed.getstdstring(1), "text");
    EXPECT_DOUBLE_EQ(typed.getdouble(2), 2.5);
    EXPECT_TRUE(typed.isnull(3));
    EXPECT_EQ(typed.getint(3), 0);
    EXPECT_EQ(typed.getint(1), 0);
    EXPECT_EQ(typed.getint(4), -1);

    DatabaseQuery single(m_connection, QStringLiteral("SELECT COUNT(*) FROM t"));
    EXPECT_EQ(single.exec_int_or_throw(), 3);
    EXPECT_EQ(single.exec_string_or_throw(QStringLiteral("SELECT 'a' || 'b'")), QStringLiteral("ab"));
    EXPECT_FALSE(single.isPrepared());
    EXPECT_EQ(DatabaseQuery(m_connection, QStringLiteral("SELECT MAX(v) FROM t")).exec_uint64_or_throw(), 11u);
    EXPECT_TRUE(DatabaseQuery(m_connection, QStringLiteral("SELECT 1")).exec_bool_or_throw());
}

} // namespace
