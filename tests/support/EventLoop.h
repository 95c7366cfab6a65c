#pragma once

// Waiting in tests with the event loop running, so queued calls and sockets make progress.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace bvtest {

// Generous: the machine may be loaded; a condition that holds ends the wait at once.
inline constexpr int kGenerousWaitMs = 15000;

// Runs the event loop for the given time.
inline void runEventLoop(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the condition holds or the time is up; true when it held.
inline bool runEventLoopUntil(const std::function<bool()>& condition, int timeoutMs = kGenerousWaitMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        runEventLoop(10);
    }
    return true;
}

// Runs the events already posted, and those they post in turn, once.
inline void drainEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace bvtest
