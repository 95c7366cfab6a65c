#pragma once

// Helpers of the system tests: the messages of a log file and waiting with the event loop
// running.

#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QList>
#include <QTimer>

#include <functional>

namespace bvtest {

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
