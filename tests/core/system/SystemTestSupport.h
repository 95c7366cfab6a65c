#pragma once

// Helpers of the system tests: the messages of a log file and waiting with the event loop
// running.

#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QList>
#include <QTimer>

#include <functional>

namespace bvtest {

// "LEVEL|text" of every line of the log file; lines that continue a multi-line message are
// appended to it after a line feed.
inline QList<QByteArray> logMessages(const QString& path)
{
    QList<QByteArray> messages;
    for (const QByteArray& line : readFile(path).split('\n')) {
        const QList<QByteArray> fields = line.split('|');
        if (fields.size() >= 5)
            messages.append(fields[2] + '|' + fields.mid(4).join('|'));
        else if (!messages.isEmpty())
            messages.last().append('\n' + line);
    }
    if (!messages.isEmpty() && messages.last().endsWith('\n'))
        messages.last().chop(1);
    return messages;
}

// Runs the event loop for the given time.
inline void runEventLoop(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the condition holds or the time is up; true when it held.
inline bool runEventLoopUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        runEventLoop(20);
    }
    return true;
}

} // namespace bvtest
