#pragma once

// Where the agent learns which applications of its user run, and when one starts or quits.
// The default source polls /proc each second for the processes of this process's user; tests
// give a source of their own.

#include <QBasicTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// What the source knows of one running application.
struct RunningApplication {
    qint32 pid = 0;
    // The bundle's path (the ".app" folder, or the desktop entry file); empty when none.
    QString bundlePath;
    QString localizedName;
    QString bundleIdentifier;
};

class RunningApplicationSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~RunningApplicationSource() override;

    // The source this platform offers.
    static std::unique_ptr<RunningApplicationSource> createDefault();

    // The applications running now.
    virtual QList<RunningApplication> runningApplications() = 0;
    // Between these two calls the source reports launches and quits.
    virtual void startWatching() = 0;
    virtual void stopWatching() = 0;

signals:
    void applicationLaunched(const RunningApplication& application);
    void applicationTerminated(const RunningApplication& application);
};

// The applications of this process's user in /proc, diffed once a second. A process whose
// program lies in a "<name>.app/Contents/MacOS" folder belongs to that bundle (identifier and name
// from its Contents/Info.plist); one whose program a desktop entry starts belongs to that entry
// (identifier: the entry's file name less ".desktop"); others have no bundle and are no
// application, so they are not listed.
class ProcfsApplicationSource : public RunningApplicationSource {
    Q_OBJECT

public:
    explicit ProcfsApplicationSource(int intervalMs = 1000);
    ~ProcfsApplicationSource() override;

    QList<RunningApplication> runningApplications() override;
    void startWatching() override;
    void stopWatching() override;

    // What one process is; nullopt when it is gone, not of this user or no program. A process of
    // no application comes without a bundle.
    std::optional<RunningApplication> readProcess(qint32 pid);
    // Runs one poll now.
    void poll();

    // The real user id in the text of a process's status file; -1 when it holds none.
    static qint64 realUidFromStatus(const QByteArray& status);

    // The most read of each procfs file of a process.
    static constexpr qint64 kMaxProcFileSize = 64 * 1024;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    struct DesktopEntry {
        QString path;
        QString name;
        QString id;
    };
    const DesktopEntry* desktopEntryFor(const QString& program);
    void loadDesktopEntries();

    int m_intervalMs;
    QBasicTimer m_timer;
    QHash<qint32, RunningApplication> m_known;
    bool m_desktopEntriesLoaded = false;
    // By the program's absolute path and by its file name.
    QHash<QString, DesktopEntry> m_desktopByPath;
    QHash<QString, DesktopEntry> m_desktopByName;
};
