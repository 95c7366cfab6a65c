#pragma once

// An application-usage database that the agent's writer made and a user then rewrote with
// statements of her own, as any user may: the file is shared by all users.

#include "core/inventory/AppUsageStorage.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

namespace bvtest {

// A query whose rows never end, in the columns app_id, app_name, first_launch, last_launch,
// last_quit, launch_count, total_usage, app_launch: app's row first.
inline QString endlessApplicationRows(const QString& app)
{
    return QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i, CASE i WHEN 1 "
                          "THEN '%1' ELSE 'x' || i END, '2026-03-02T10:00:00.000', NULL, NULL, 1, 0, NULL FROM n")
        .arg(app);
}

// The applications table replaced by a view over endless rows.
inline QStringList recursiveViewStatements(const QString& app)
{
    return { QStringLiteral("DROP TABLE applications"),
             QStringLiteral("CREATE VIEW applications(app_id, app_name, first_launch, last_launch, last_quit, "
                            "launch_count, total_usage, app_launch) AS %1")
                 .arg(endlessApplicationRows(app)) };
}

// The table kept, with triggers that would run endless queries or empty it on any change.
inline QStringList triggerStatements(const QString& app)
{
    return { QStringLiteral("CREATE TABLE log(x)"),
             QStringLiteral("CREATE VIEW endless AS %1").arg(endlessApplicationRows(app)),
             QStringLiteral("CREATE TRIGGER spy AFTER UPDATE ON applications BEGIN INSERT INTO log SELECT count(*) "
                            "FROM endless; END"),
             QStringLiteral("CREATE TRIGGER spy2 AFTER INSERT ON users BEGIN DELETE FROM applications; END") };
}

// Makes the database at file with one launch of app by "alice", then runs the statements on it.
// Empty when done, else what failed.
inline QString plantUsageDatabase(const QString& file, const QString& app, const QStringList& statements)
{
    {
        AppUsageWriter writer(QStringLiteral("alice"));
        if (!writer.connectToDB(file) || !writer.recordAppLaunch(app))
            return QStringLiteral("the writer could not record a launch in ") + file;
    }
    const QString connection = QStringLiteral("planter");
    QString failure;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(file);
        if (!database.open())
            failure = database.lastError().text();
        for (const QString& statement : statements) {
            QSqlQuery query(database);
            if (failure.isEmpty() && !query.exec(statement))
                failure = statement + QStringLiteral(": ") + query.lastError().text();
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return failure;
}

} // namespace bvtest
