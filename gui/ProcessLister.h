#pragma once

// The list of running applications that the user should quit before a reboot installation:
// those that own a window at a normal or floating layer, less system agents, helpers and two
// ignore lists (a built-in one and "ignoredApplications" in the custom folder's "settings.ini").

#include "gui/ProcessInfo.h"
#include "gui/WindowListSource.h"

#include <QBasicTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>

class MacAppNotifier;

class AbstractProcessLister : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual int processCount() const = 0;
    virtual ProcessInfo processAt(int row) const = 0;
    virtual bool killProcessAt(int row) = 0;
    virtual bool killAllProcesses() = 0;

    // Reads "ignoredApplications" of "settings.ini" in the agent's custom folder; a missing,
    // unreadable or oversized file, or anything but a regular file, gives an empty list.
    void readDynamicListFile();
    bool dynamicIgnoredListContains(const QString& bundleId) const;

    static constexpr qint64 kMaxSettingsFileSize = 256 * 1024;

signals:
    void processTerminated(const ProcessInfo& info, int prevIndex);
    void newProcessFound(const ProcessInfo& info, int index);
    void processInfoChanged(const ProcessInfo& info, int index);
    void listRefreshed();

protected:
    QStringList m_dynamicIgnoredList;
};

// The key of the dynamic ignore list in "settings.ini".
extern const QString kSettings_IgnoredApps;

class MacProcessLister : public AbstractProcessLister {
    Q_OBJECT

public:
    // Without a notifier the list stays empty; without a window source the platform's own
    // is used.
    MacProcessLister(QObject* parent, MacAppNotifier* notifier, std::unique_ptr<WindowListSource> windows = {},
                     int intervalMs = 3000);

    // The bundle identifiers never listed; the first two are the agent's and the kiosk's.
    static const QStringList& ignoredBundles();

    void refreshRunningProcesses();
    // Process id to the lowest layer (0 to 4) of its windows.
    QHash<quint32, quint32> refreshWindowLevels() const;
    bool shouldAddProcess(const ProcessInfo& info, const QHash<quint32, quint32>& levels) const;
    void addProcessInfo(const ProcessInfo& info);
    void removeProcess(const ProcessInfo& info);
    bool killProcess(const ProcessInfo& info);

    int processCount() const override;
    ProcessInfo processAt(int row) const override;
    bool killProcessAt(int row) override;
    bool killAllProcesses() override;

    // Asks a process of this user to quit (SIGTERM); false when there is no such process.
    static bool terminateProcess(qint32 pid);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QBasicTimer m_timer;
    QList<ProcessInfo> m_processes;
    MacAppNotifier* m_notifier;
    std::unique_ptr<WindowListSource> m_windows;
};
