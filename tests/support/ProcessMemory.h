#pragma once

// The resident memory of a process as the kernel tells it (VmRSS of /proc/<pid>/status), for
// tests that bound what a peer can make a server hold.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace bvtest {

// In KiB; pid 0 is this process. -1 when it cannot be read.
inline qint64 residentKiB(qint64 pid = 0)
{
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace bvtest
