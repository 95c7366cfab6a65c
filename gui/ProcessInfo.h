#pragma once

// One running application as the agent sees it: its process, its bundle (or desktop entry)
// path, its shown name, its bundle identifier and its icon. Records are equal when their
// process ids are; lists of records are searched by process id alone.

#include <QIcon>
#include <QList>
#include <QMetaType>
#include <QString>

class ProcessInfo {
public:
    ProcessInfo() = default;
    ProcessInfo(qint32 pid, const QString& name, const QString& windowName, const QString& bundleId,
                const QIcon& icon);
    ProcessInfo(const ProcessInfo&) = default;
    ProcessInfo& operator=(const ProcessInfo&) = default;
    virtual ~ProcessInfo();

    bool operator==(const ProcessInfo& other) const { return pid == other.pid; }

    // The icon shown when a bundle has none.
    static const QString lsPath;

    qint32 pid = 0;
    QString name;
    QString windowName;
    QString bundleId;
    QIcon icon;
};

Q_DECLARE_METATYPE(ProcessInfo)

// Registers the record with the meta-type system as "ProcessInfo" (once).
void registerProcessInfoMetaType();

// The index of the first record with the pid, -1 when none.
qsizetype indexOfPid(const QList<ProcessInfo>& list, qint32 pid);
