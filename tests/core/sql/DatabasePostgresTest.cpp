// The PostgreSQL statements of the SQL layer against a server of the test's own: chunked
// selects through a cursor and transaction-level advisory locks.

#include "core/sql/DatabaseExceptions.h"
#include "core/sql/DatabaseQuery.h"
#include "core/sql/DatabaseTransaction.h"
#include "core/sql/NoConcurrentRun.h"
#include "tests/core/sql/SqlTestSupport.h"

#include <gtest/gtest.h>

using namespace BV;

namespace {

class PostgresLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString problem = m_server.start();
        if (!problem.isEmpty())
            GTEST_SKIP() << "PostgreSQL not available: " << problem.toStdString();
        m_connection = m_server.connection(QStringLiteral("first"));
        ASSERT_TRUE(m_connection->isOpen()) << m_connection->lastError().text().toStdString();
    }

    void TearDown() override
    {
        m_other.reset();
        m_connection.reset();
        m_server.stop();
    }

    QStringList openCursors(const DatabaseConnectionPtr& connection)
    {
        QStringList names;
        DatabaseQuery query(connection, QStringLiteral("SELECT name FROM pg_cursors ORDER BY name"));
        while (query.next_or_throw())
            names.append(query.getstring(0));
        return names;
    }

    bvtest::LogCapture m_log;
    bvtest::PostgresServer m_server;
    DatabaseConnectionPtr m_connection;
    DatabaseConnectionPtr m_other;
};

TEST_F(PostgresLayerTest, ChunkedSelectReadsEveryRowThroughItsCursorInItsOwnTransaction)
{
    const QString select = QStringLiteral("SELECT n FROM generate_series(1, 25) AS n ORDER BY n");
    QString cursor;
    const qsizetype earlier = m_server.loggedStatements().size();
    {
        DatabaseChunkedSelect rows(m_connection, select, 10);
        cursor = rows.cursorName();
        EXPECT_EQ(m_connection->transactionStack().size(), 1);
        EXPECT_EQ(openCursors(m_connection), QStringList { cursor });
        QList<int> values;
        while (rows.next_or_throw())
            values.append(rows.getint(0));
        QList<int> expected;
        for (int n = 1; n <= 25; ++n)
            expected.append(n);
        EXPECT_EQ(values, expected);
    }
    EXPECT_TRUE(m_connection->transactionStack().isEmpty());
    EXPECT_TRUE(cursor.startsWith(QStringLiteral("cursor_")));

    const QString fetch = QStringLiteral("fetch forward 10 from %1").arg(cursor);
    ASSERT_TRUE(m_server.waitForStatement(QStringLiteral("COMMIT;")));
    QStringList statements = m_server.loggedStatements().mid(earlier);
    statements.removeAll(QStringLiteral("SELECT name FROM pg_cursors ORDER BY name"));
    EXPECT_EQ(statements,
              (QStringList { QStringLiteral("BEGIN TRANSACTION"),
                             QStringLiteral("DECLARE %1 NO SCROLL CURSOR WITHOUT HOLD for %2").arg(cursor, select), fetch,
                             fetch, fetch, fetch, QStringLiteral("CLOSE %1").arg(cursor), QStringLiteral("COMMIT;") }));
}

TEST_F(PostgresLayerTest, ChunkedSelectInsideAnOpenTransactionLeavesItOpen)
{
    DatabaseTransaction transaction(m_connection, false);
    {
        DatabaseChunkedSelect rows(m_connection, QStringLiteral("SELECT 1 UNION ALL SELECT 2"), 1);
        ASSERT_TRUE(rows.next_or_throw());
        ASSERT_TRUE(rows.next_or_throw());
        EXPECT_FALSE(rows.next_or_throw());
        EXPECT_EQ(m_connection->transactionStack().size(), 1);
    }
    EXPECT_EQ(m_connection->transactionStack(), QList<DatabaseTransaction*> { &transaction });
    EXPECT_TRUE(openCursors(m_connection).isEmpty());
    EXPECT_EQ(transaction.level(), 1u);

    // A select the server rejects throws from the constructor.
    DatabaseTransaction inner(m_connection, false);
    EXPECT_THROW(DatabaseChunkedSelect(m_connection, QStringLiteral("SELECT * FROM missing"), 5),
                 DatabaseSQLException);
}

TEST_F(PostgresLayerTest, AdvisoryLocksHoldUntilTheTransactionEnds)
{
    m_other = m_server.connection(QStringLiteral("second"));
    ASSERT_TRUE(m_other->isOpen());
    constexpr qint64 key = 4242;
    using Flags = NoConcurrentRun::ConcurrentFlags;
    const Flags tryLock(NoConcurrentRun::TryLock);
    const Flags tryShared = NoConcurrentRun::TryLock | NoConcurrentRun::SharedLock;

    {
        DatabaseTransaction holder(m_connection, true);
        EXPECT_FALSE(NoConcurrentRun::advisoryLockExists(m_other, key));
        EXPECT_TRUE(NoConcurrentRun::transactionLevelLock(m_connection, key, tryLock));
        EXPECT_TRUE(NoConcurrentRun::advisoryLockExists(m_other, key));

        DatabaseTransaction contender(m_other, true);
        EXPECT_FALSE(NoConcurrentRun::transactionLevelLock(m_other, key, tryLock));
        EXPECT_FALSE(NoConcurrentRun::transactionLevelLock(m_other, key, tryShared));
    }
    EXPECT_FALSE(NoConcurrentRun::advisoryLockExists(m_other, key));

    {
        // Shared locks go together; an exclusive one waits for them.
        DatabaseTransaction first(m_connection, true);
        DatabaseTransaction second(m_other, true);
        EXPECT_TRUE(NoConcurrentRun::transactionLevelLock(m_connection, key, tryShared));
        EXPECT_TRUE(NoConcurrentRun::transactionLevelLock(m_other, key, tryShared));
        EXPECT_FALSE(NoConcurrentRun::transactionLevelLock(m_other, key, tryLock));
    }
    {
        DatabaseTransaction waiting(m_connection, true);
        EXPECT_TRUE(NoConcurrentRun::transactionLevelLock(m_connection, key, Flags()));
        EXPECT_TRUE(NoConcurrentRun::transactionLevelLock(m_connection, key + 1, Flags(NoConcurrentRun::SharedLock)));
    }

    const QStringList statements = m_server.loggedStatements();
    for (const char* statement : { "select pg_try_advisory_xact_lock(4242)", "select pg_try_advisory_xact_lock_shared(4242)",
                                   "select pg_advisory_xact_lock(4242)", "select pg_advisory_xact_lock_shared(4243)" })
        EXPECT_TRUE(statements.contains(QString::fromLatin1(statement))) << statement;
    EXPECT_TRUE(m_log.messagesOf(QStringLiteral("FATAL")).isEmpty());

    // Outside a transaction the lock is still asked for, and the mistake is logged.
    EXPECT_TRUE(NoConcurrentRun::transactionLevelLock(m_connection, key, tryLock));
    EXPECT_EQ(m_log.messagesOf(QStringLiteral("FATAL")),
              QStringList { QStringLiteral("Trying a transaction level lock outside of a transaction for key 4242") });
}

} // namespace
