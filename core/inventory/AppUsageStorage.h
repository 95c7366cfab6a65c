#pragma once

// The application-usage database "appusage/appusage.db": one SQLite file that every user's
// agent writes launches and quits to (AppUsageWriter) and the daemon reads during the
// application scan (AppUsageStorage). The folder is world-writable with the sticky bit and the
// file 0666; every opener refuses a path that is a link or not a regular file, so no agent can
// make root open or change the mode of another file.
//
// What any user may have written there is outside input for the reader and the writers: the
// reader reads a private copy of the file, taken through one descriptor opened without
// following a link, read-only; both keep the schema untrusted, use only plain tables with the
// expected columns, and bound every statement's time.

#include "core/sql/DatabaseConnection.h"
#include "core/sql/DatabaseQuery.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

class QTemporaryDir;

// The usage figures of one application.
class AppUsageStatistics {
public:
    AppUsageStatistics() = default;
    // Valid; the average is seconds / times rounded down, 0 when times is 0.
    AppUsageStatistics(const QDateTime& firstLaunch, const QDateTime& lastLaunch, const QDateTime& lastQuit,
                       quint32 timesLaunched, quint32 totalSecondsUsed);

    bool isValid() const { return m_valid; }
    const QDateTime& firstLaunchDate() const { return m_firstLaunch; }
    const QDateTime& lastLaunchDate() const { return m_lastLaunch; }
    const QDateTime& lastQuitDate() const { return m_lastQuit; }
    quint32 timesLaunched() const { return m_timesLaunched; }
    quint32 totalSecondsUsed() const { return m_totalSecondsUsed; }
    quint32 averageUsageTime() const { return m_averageUsageTime; }

private:
    bool m_valid = false;
    QDateTime m_firstLaunch;
    QDateTime m_lastLaunch;
    QDateTime m_lastQuit;
    quint32 m_timesLaunched = 0;
    quint32 m_totalSecondsUsed = 0;
    quint32 m_averageUsageTime = 0;
};

// The reader. Each object has a connection of its own; it belongs to the thread that uses it.
class AppUsageStorage {
public:
    AppUsageStorage();
    virtual ~AppUsageStorage();

    AppUsageStorage(const AppUsageStorage&) = delete;
    AppUsageStorage& operator=(const AppUsageStorage&) = delete;

    // Creates the database (folder, rights, schema) when the file is missing or empty, then
    // opens it. False only when the creation failed.
    virtual bool connectToDB(const QString& path);

    // Nothing while the held connection is open. A path that is a link or not a regular file is
    // refused (FATAL, no connection); a failed open is logged and the connection held anyway.
    // The reader opens a private copy read-only; a file that is too large, stays locked, or
    // whose applications table is not a plain table with the columns read, is ignored (WARN,
    // no connection).
    void openDbConnection(const QString& path);
    void closeConnectionToDB();
    bool isConnected() const;
    // The application's id, 0 when unknown; false without an open connection, an id pointer or
    // a name. Database errors throw.
    bool getAppID(const QString& name, int* id);
    // Invalid when the application is unknown or reading failed. A read of the reader's that
    // runs over its time ends (WARN) and the database is closed.
    AppUsageStatistics getApplicationUsageStatistics(const QString& name);

    // The name of this object's connection.
    const QString& connectionName() const { return m_connectionName; }

    // Whether a file at the path may be opened as the database: absent, or a regular file that
    // is not a link. Logs FATAL when refused.
    static bool isSafeDatabasePath(const QString& path);

    // The reader's bounds: the time of one query and of all queries of one connection, and the
    // largest file read.
    static constexpr int kQueryTimeMs = 2000;
    static constexpr int kConnectionTimeMs = 10000;
    static constexpr qint64 kMaxDatabaseBytes = 64 * 1024 * 1024;
    // Tests: replaces both time bounds (ms); a negative value restores them.
    static void setTimeBoundForTests(int ms);
    // Tests: called after the path was checked, before the reader opens the file.
    static void setBeforeOpenHookForTests(std::function<void()> hook);

protected:
    // Whether each table is one plain table with at least those columns; false (WARN) when not.
    bool hasPlainTables(const QString& path, const QList<std::pair<QString, QStringList>>& tables);
    // A statement on the connection held, its time started; throws once a statement of the
    // connection ran over its time.
    BV::DatabaseQuery statement(const QString& sql) const;
    // After a statement ran over its time: WARN and the database is closed.
    void leaveIfOverTime();
    bool overTime() const { return m_overTime; }

    // The writer opens the file itself, read-write.
    bool m_writable = false;
    BV::DatabaseConnectionPtr m_connection;

private:
    // A private copy of the file at path, read under a shared lock; empty when refused.
    QString snapshotOf(const QString& path);
    // The guards of an open database: the schema untrusted, no schema changes, a time bound on
    // every statement (and, for the reader, on the connection); false (WARN) without a handle.
    bool guardConnection(const QString& path);
    // Starts the time of the next query.
    void startQuery() const;
    static int progress(void* storage);

    // One of the two look-ups made for each application, prepared at its first run on the
    // connection held and ended after each run.
    BV::DatabaseQuery& lookup(std::unique_ptr<BV::DatabaseQuery>& kept, const QString& sql);

    QString m_connectionName;
    QString m_path;
    std::unique_ptr<BV::DatabaseQuery> m_appIdLookup;
    std::unique_ptr<BV::DatabaseQuery> m_statisticsLookup;
    std::unique_ptr<QTemporaryDir> m_snapshot;
    mutable QDeadlineTimer m_queryDeadline;
    QDeadlineTimer m_connectionDeadline;
    mutable bool m_overTime = false;
};

// The writer of one user's agent.
class AppUsageWriter : public AppUsageStorage {
public:
    explicit AppUsageWriter(const QString& userName);
    ~AppUsageWriter() override;

    // Creates the database when the file is missing or empty, opens it and registers the user.
    bool connectToDB(const QString& path) override;

    // The folder (sticky, world-writable), the file (made exclusively, 0666) and the schema in
    // one transaction. A failure removes the file when this call made it.
    bool createDB(const QString& path);
    static bool createDBFolder(const QString& path);
    // 0666 on the file, through a descriptor opened without following links.
    static bool shareRightsToDBFile(const QString& path);
    // Closes the database and deletes the file.
    void clear();

    bool registerCurrentUser();
    quint32 getCurrentUserId() const;

    bool recordAppLaunch(const QString& name);
    void recordAppLaunch(int appId, const QDateTime& time);
    bool addApplication(const QString& name, const QDateTime& time);
    bool isAppRunningForCurrentUser(int appId) const;
    bool isAppRunningForOtherUsers(int appId) const;
    void addRunningApplication(int appId, const QDateTime& time);
    void updateLaunchStatistics(int appId, const QDateTime& time);

    bool recordAppQuit(const QString& name);
    bool recordAppQuit(int appId, const QDateTime& time);
    void recordQuitForActiveUserApps(const QDateTime& time);
    QDateTime getAppStartTime(int appId) const;
    // The number of the user's running rows of the application removed.
    int deleteRunningApplication(int appId);
    void updateQuitStatistics(int appId, const QDateTime& time);
    void updateTotalUsageStatistics(int appId, int secondsUsed);

    // Test hook: given each schema statement's index (0 to 4) and text, returns the text run.
    using SchemaStatementHook = std::function<QString(int index, const QString& sql)>;
    static void setSchemaStatementHookForTests(SchemaStatementHook hook);

private:
    quint32 m_currentUserId = 0;
    QString m_userName;
    QString m_dbPath;
};
