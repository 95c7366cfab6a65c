#pragma once

// The resident memory of a process as the kernel tells it (VmRSS of /proc/<pid>/status), for
// tests that bound what a peer can make a server hold.

#include "tests/support/EventLoop.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <functional>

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

// The resident memory of a process at rest and at its peak since, sampled while a test waits.
class MemorySampler {
public:
    // Takes the rest figure now.
    explicit MemorySampler(qint64 pid)
        : m_pid(pid)
        , m_rest(residentKiB(pid))
        , m_peak(m_rest)
    {
    }

    void sample() { m_peak = std::max(m_peak, residentKiB(m_pid)); }
    // Runs the event loop, sampling, until the condition holds; true when it did in time.
    bool sampleUntil(const std::function<bool()>& condition, int timeoutMs)
    {
        return runEventLoopUntil(
            [&] {
                sample();
                return condition();
            },
            timeoutMs);
    }
    void sampleFor(int milliseconds) { sampleUntil([] { return false; }, milliseconds); }

    qint64 restKiB() const { return m_rest; }
    qint64 peakKiB() const { return m_peak; }
    qint64 growthKiB() const { return m_peak - m_rest; }

private:
    qint64 m_pid;
    qint64 m_rest;
    qint64 m_peak;
};

} // namespace bvtest
