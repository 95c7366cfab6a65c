#include "platform/ProcessTable.h"

#include "platform/PlatformRoot.h"
#include "platform/SystemFiles.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <unistd.h>

namespace BV::Platform {

namespace {

// "Uid:\t<real>\t<effective>\t<saved>\t<file system>"
std::optional<quint32> effectiveUidOf(const QByteArray& status)
{
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        bool ok = false;
        const quint32 uid = ids.value(1).toUInt(&ok);
        return ok ? std::optional<quint32>(uid) : std::nullopt;
    }
    return std::nullopt;
}

// nullopt when the process has ended.
std::optional<QByteArray> commandNameOf(const QString& processFolder)
{
    const std::optional<QByteArray> arguments = readSystemFile(processFolder + QStringLiteral("/cmdline"));
    if (!arguments)
        return std::nullopt;
    // Each argument ends in a zero byte.
    const qsizetype end = arguments->indexOf('\0');
    QByteArray name = end < 0 ? *arguments : arguments->left(end);
    if (!name.isEmpty()) {
        name = name.mid(name.lastIndexOf('/') + 1);
    } else {
        // Kernel threads and ended processes have no arguments; their kernel name is no path.
        name = readSystemFile(processFolder + QStringLiteral("/comm")).value_or(QByteArray());
        if (name.endsWith('\n'))
            name.chop(1);
    }
    name.truncate(kProcessCommandNameLength);
    return name;
}

// A process of the sandbox: its environment names the same platform root.
bool startedUnder(const QString& processFolder, const QString& platformRoot)
{
    const std::optional<QByteArray> environment = readSystemFile(processFolder + QStringLiteral("/environ"));
    if (!environment)
        return false;
    const QByteArray prefix = QByteArray(kRootEnvironmentVariable) + '=';
    for (const QByteArray& entry : environment->split('\0')) {
        if (entry.startsWith(prefix))
            return QDir::cleanPath(QFile::decodeName(entry.mid(prefix.size()))) == platformRoot;
    }
    return false;
}

// "<pid> (<command>) <state> <parent> <group> ...": the state and the group; nullopt when the
// process has ended.
std::optional<std::pair<char, quint32>> stateAndGroupOf(const QString& processFolder)
{
    const std::optional<QByteArray> stat = readSystemFile(processFolder + QStringLiteral("/stat"));
    if (!stat)
        return std::nullopt;
    // The command may hold spaces and parentheses: the fields start after the last ')'.
    const qsizetype close = stat->lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat->mid(close + 1).simplified().split(' ');
    bool ok = false;
    const quint32 group = fields.value(2).toUInt(&ok);
    if (!ok || fields.value(0).size() != 1)
        return std::nullopt;
    return std::make_pair(fields.value(0).at(0), group);
}

} // namespace

bool processGroupRuns(quint32 group)
{
    const QDir proc(systemFilePath(QStringLiteral("/proc")));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        entry.toUInt(&numeric);
        if (!numeric)
            continue;
        const std::optional<std::pair<char, quint32>> process = stateAndGroupOf(QStringLiteral("/proc/") + entry);
        if (process && process->second == group && process->first != 'Z' && process->first != 'X')
            return true;
    }
    return false;
}

std::optional<QList<ProcessRecord>> processTable()
{
    const QDir proc(systemFilePath(QStringLiteral("/proc")));
    if (!proc.exists())
        return std::nullopt;
    // A sandbox is a machine of its own: its processes are those started in it, not another
    // sandbox's on the same computer.
    const QString platformRoot = root();
    const bool sandboxed = platformRoot != QLatin1String("/") && proc.path() == QLatin1String("/proc");
    const quint32 self = static_cast<quint32>(::getpid());
    QList<ProcessRecord> table;
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const quint32 pid = entry.toUInt(&numeric);
        if (!numeric)
            continue;
        const QString folder = QStringLiteral("/proc/") + entry;
        const std::optional<QByteArray> status = readSystemFile(folder + QStringLiteral("/status"));
        const std::optional<quint32> uid = status ? effectiveUidOf(*status) : std::nullopt;
        const std::optional<QByteArray> command = uid ? commandNameOf(folder) : std::nullopt;
        // This process is of its own sandbox whatever environment it started with.
        if (command && (!sandboxed || pid == self || startedUnder(folder, platformRoot)))
            table.append({ pid, *uid, *command });
    }
    std::sort(table.begin(), table.end(), [](const ProcessRecord& a, const ProcessRecord& b) { return a.pid < b.pid; });
    return table;
}

} // namespace BV::Platform
