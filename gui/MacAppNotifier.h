#pragma once

// Keeps the list of the user's running applications and records each launch and quit in the
// application-usage database. Monitoring is switched on and off by the owner (with the daemon's
// permission to collect user data) and by the running-application lister.

#include "gui/ProcessInfo.h"
#include "gui/RunningApplicationSource.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class AppUsageWriter;

class MacAppNotifier : public QObject {
    Q_OBJECT

public:
    // The writer is made for the user running this process; dbPath empty means the usage
    // database in the daemon's data folder; source null means the platform's own.
    explicit MacAppNotifier(QObject* parent, const QString& dbPath = {},
                            std::unique_ptr<RunningApplicationSource> source = {});
    ~MacAppNotifier() override;

    // "appusage/appusage.db" in the daemon's data folder.
    static QString defaultDatabasePath();

    void startMonitoring();
    // With clear, the database is closed and its file deleted; else every running application
    // of the user is recorded as quit now.
    void stopMonitoring(bool clear);
    bool isMonitoring() const { return m_observing; }
    QList<ProcessInfo> runningApplications() const { return m_runningApplications; }

    void enumerateRunningApplications();
    void appLaunchNotification(const ProcessInfo& info);
    void appQuitNotification(const ProcessInfo& info);

    static ProcessInfo getProcessInfoFromRunningApplication(const RunningApplication& application);

    RunningApplicationSource* source() const { return m_source.get(); }

signals:
    void appLaunched(const ProcessInfo& processInfo);
    void appQuit(const ProcessInfo& processInfo);

private:
    void subscribe();
    void unsubscribe();

    std::unique_ptr<RunningApplicationSource> m_source;
    std::unique_ptr<AppUsageWriter> m_writer;
    QString m_dbPath;
    bool m_observing = false;
    QList<ProcessInfo> m_runningApplications;
};
