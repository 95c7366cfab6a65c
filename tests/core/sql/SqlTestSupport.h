#pragma once

// Helpers of the SQL tests: SQLite connections with a record of the statements they run, a
// sleeper that acts on its waits, and a PostgreSQL server of the test's own.

#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/sql/DatabaseConnection.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bvtest {

// A sleeper that records each wait and runs a step instead of blocking.
class ScriptedSleeper : public BV::Sleeper {
public:
    ScriptedSleeper() { BV::Sleeper::setCurrent(this); }
    ~ScriptedSleeper() override { BV::Sleeper::setCurrent(nullptr); }

    void sleep(std::chrono::milliseconds duration) override
    {
        waits.push_back(duration);
        if (onWait)
            onWait(static_cast<int>(waits.size()));
    }

    std::vector<std::chrono::milliseconds> waits;
    // Called with the number of the wait, from 1.
    std::function<void(int)> onWait;
};

// An SQLite database file in the test root, opened under its own connection name, that does
// not wait when another connection holds a lock.
inline QSqlDatabase openSqlite(const QString& connectionName, const QString& file = QStringLiteral("test.sqlite"))
{
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    database.setDatabaseName(testPath(file));
    database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    database.open();
    return database;
}

inline BV::DatabaseConnectionPtr sqliteConnection(const QString& connectionName,
                                                  const QString& file = QStringLiteral("test.sqlite"))
{
    return std::make_shared<BV::DatabaseConnection>(openSqlite(connectionName, file), false);
}

// Records the text of every statement an SQLite connection starts to run.
class StatementTrace {
public:
    explicit StatementTrace(const QSqlDatabase& database)
    {
        const QVariant handle = database.driver()->handle();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
            m_handle = *static_cast<sqlite3* const*>(handle.constData());
        if (m_handle)
            sqlite3_trace_v2(m_handle, SQLITE_TRACE_STMT, &StatementTrace::callback, this);
    }
    ~StatementTrace()
    {
        if (m_handle)
            sqlite3_trace_v2(m_handle, 0, nullptr, nullptr);
    }
    bool isValid() const { return m_handle != nullptr; }
    QStringList statements;

private:
    static int callback(unsigned, void* context, void*, void* text)
    {
        static_cast<StatementTrace*>(context)->statements.append(QString::fromUtf8(static_cast<const char*>(text)));
        return 0;
    }
    sqlite3* m_handle = nullptr;
};

// A PostgreSQL 15 server in a folder of the test root, reachable only on a Unix socket
// there, with every statement in its log. Run as "nobody" when the test runs as root.
class PostgresServer {
public:
    static constexpr const char* kBinaries = "/usr/lib/postgresql/15/bin";
    static constexpr int kPort = 5432;
    inline static const QString kUser = QStringLiteral("bvtest");

    ~PostgresServer() { stop(); }

    // Empty when the server runs; otherwise why it could not be started.
    QString start()
    {
        const QString initdb = QStringLiteral("%1/initdb").arg(QLatin1String(kBinaries));
        const QString postgres = QStringLiteral("%1/postgres").arg(QLatin1String(kBinaries));
        if (!QFileInfo(initdb).isExecutable() || !QFileInfo(postgres).isExecutable())
            return QStringLiteral("the PostgreSQL 15 binaries are not installed");
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            return QStringLiteral("the QPSQL driver is not installed");
        const bool asRoot = geteuid() == 0;
        if (asRoot && !QFileInfo(QStringLiteral("/usr/bin/setpriv")).isExecutable())
            return QStringLiteral("setpriv is missing");

        m_folder = testPath(QStringLiteral("postgres"));
        m_data = m_folder + QStringLiteral("/data");
        m_log = m_folder + QStringLiteral("/server.log");
        if (!QDir().mkpath(m_folder))
            return QStringLiteral("cannot create ") + m_folder;
        if (asRoot) {
            // The unprivileged server must reach its folder through the test root.
            const QByteArray rootPath = QFile::encodeName(testRoot());
            const QByteArray folderPath = QFile::encodeName(m_folder);
            if (::chmod(rootPath.constData(), 0711) != 0 || ::chown(folderPath.constData(), 65534, 65534) != 0)
                return QStringLiteral("cannot hand the server folder to nobody");
        }
        ::chmod(QFile::encodeName(m_folder).constData(), 0700);

        QProcess init;
        prepare(init, initdb,
                { QStringLiteral("-D"), m_data, QStringLiteral("-U"), kUser, QStringLiteral("-A"),
                  QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                  QStringLiteral("--no-sync"), QStringLiteral("--no-instructions") });
        init.start();
        if (!init.waitForFinished(120000) || init.exitStatus() != QProcess::NormalExit || init.exitCode() != 0)
            return QStringLiteral("initdb failed: ") + QString::fromLocal8Bit(init.readAll());

        prepare(m_server, postgres,
                { QStringLiteral("-D"), m_data, QStringLiteral("-k"), m_folder, QStringLiteral("-p"),
                  QString::number(kPort), QStringLiteral("-c"), QStringLiteral("listen_addresses="),
                  QStringLiteral("-c"), QStringLiteral("fsync=off"), QStringLiteral("-c"),
                  QStringLiteral("log_statement=all") });
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        m_server.setStandardErrorFile(m_log);
        m_server.setStandardOutputFile(QProcess::nullDevice());
        m_server.start();
        if (!m_server.waitForStarted(10000))
            return QStringLiteral("postgres did not start");

        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            if (m_server.state() != QProcess::Running)
                return QStringLiteral("postgres ended: ") + QString::fromLocal8Bit(readFile(m_log));
            {
                QSqlDatabase probe = connect(QStringLiteral("probe"));
                const bool open = probe.isOpen();
                probe.close();
                probe = QSqlDatabase();
                QSqlDatabase::removeDatabase(QStringLiteral("probe"));
                if (open)
                    return {};
            }
            QThread::msleep(100);
        }
        return QStringLiteral("postgres did not accept connections");
    }

    // Fast shutdown, then waits for the server to end.
    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(m_server.processId()), SIGINT);
        if (!m_server.waitForFinished(30000)) {
            m_server.kill();
            m_server.waitForFinished(10000);
        }
    }

    // An open database handle on the server's "postgres" database.
    QSqlDatabase connect(const QString& connectionName) const
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
        database.setHostName(m_folder);
        database.setPort(kPort);
        database.setUserName(kUser);
        database.setDatabaseName(QStringLiteral("postgres"));
        database.open();
        return database;
    }

    BV::DatabaseConnectionPtr connection(const QString& connectionName) const
    {
        return std::make_shared<BV::DatabaseConnection>(connect(connectionName), false);
    }

    // The statements the server has logged so far.
    QStringList loggedStatements() const
    {
        QStringList statements;
        for (const QByteArray& line : readFile(m_log).split('\n')) {
            const qsizetype at = line.indexOf("LOG:  statement: ");
            if (at >= 0)
                statements.append(QString::fromUtf8(line.mid(at + 17)));
        }
        return statements;
    }

    // Waits until the server has logged the statement; true when it did.
    bool waitForStatement(const QString& statement, int timeoutMs = 5000) const
    {
        const QDeadlineTimer deadline(timeoutMs);
        do {
            if (loggedStatements().contains(statement))
                return true;
            QThread::msleep(20);
        } while (!deadline.hasExpired());
        return false;
    }

private:
    void prepare(QProcess& process, const QString& program, const QStringList& arguments) const
    {
        process.setWorkingDirectory(m_folder);
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (geteuid() == 0) {
            process.setProgram(QStringLiteral("/usr/bin/setpriv"));
            process.setArguments(QStringList { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                               QStringLiteral("--clear-groups"), QStringLiteral("--") }
                                 + QStringList { program } + arguments);
        } else {
            process.setProgram(program);
            process.setArguments(arguments);
        }
    }

    QString m_folder;
    QString m_data;
    QString m_log;
    QProcess m_server;
};

} // namespace bvtest
