#pragma once

// The one clock and the one sleeper of the process. Every retry wait, back-off and expiry
// check reads time and sleeps through them, so that tests can replace both and check the
// waits without waiting.

#include <QDateTime>

#include <chrono>

namespace BV {

class Clock {
public:
    virtual ~Clock();

    // Local wall-clock time.
    virtual QDateTime now() const = 0;
    // Monotonic time, for measuring time-outs and intervals.
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;

    virtual qint64 msecsSinceEpoch() const { return now().toMSecsSinceEpoch(); }
    qint64 secsSinceEpoch() const { return msecsSinceEpoch() / 1000; }

    // The clock in use: the system clock unless a replacement is installed.
    static Clock& current();
    // Installs a replacement (not owned); nullptr restores the system clock.
    static void setCurrent(Clock* replacement);
};

class Sleeper {
public:
    virtual ~Sleeper();

    // Blocks the calling thread for the given time.
    virtual void sleep(std::chrono::milliseconds duration) = 0;

    // The sleeper in use: the thread sleep unless a replacement is installed.
    static Sleeper& current();
    // Installs a replacement (not owned); nullptr restores the thread sleep.
    static void setCurrent(Sleeper* replacement);
};

} // namespace BV
