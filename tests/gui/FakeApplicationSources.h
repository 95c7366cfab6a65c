#pragma once

// Running applications and windows that the agent's tests set by hand.

#include "gui/RunningApplicationSource.h"
#include "gui/WindowListSource.h"

class FakeApplicationSource : public RunningApplicationSource {
    Q_OBJECT

public:
    QList<RunningApplication> running;
    int enumerations = 0;
    int starts = 0;
    bool watching = false;

    QList<RunningApplication> runningApplications() override
    {
        ++enumerations;
        return running;
    }
    void startWatching() override
    {
        ++starts;
        watching = true;
    }
    void stopWatching() override { watching = false; }

    void launch(const RunningApplication& application) { emit applicationLaunched(application); }
    void quit(const RunningApplication& application) { emit applicationTerminated(application); }
};

class FakeWindowSource : public WindowListSource {
public:
    explicit FakeWindowSource(QList<WindowEntry>* entries)
        : m_entries(entries)
    {
    }
    QList<WindowEntry> windows() const override { return *m_entries; }

private:
    QList<WindowEntry>* m_entries;
};

inline RunningApplication app(qint32 pid, const QString& bundlePath, const QString& name, const QString& id)
{
    return RunningApplication{pid, bundlePath, name, id};
}
