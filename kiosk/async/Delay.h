#pragma once

// The waits of the kiosk's loops and time-outs (the reconnect pause, the response time-out).
// They run on Qt's timers; tests put a scheduler of their own in their place and move its time
// on by hand.

#include <QFuture>

#include <chrono>

namespace kiosk {

class DelayScheduler {
public:
    virtual ~DelayScheduler();
    // A future that completes once the duration has passed.
    virtual QFuture<void> delay(std::chrono::milliseconds duration) = 0;
    // The scheduler's monotonic time.
    virtual std::chrono::milliseconds now() const = 0;
};

// Completes after the duration on the calling thread's event loop, or as the test's scheduler
// says.
QFuture<void> delay(std::chrono::milliseconds duration);

// Monotonic time, as the delays count it: the steady clock, or the test's scheduler's time.
std::chrono::milliseconds monotonicNow();

// Tests: the scheduler that delay() uses from now on; nullptr restores Qt's timers. The
// scheduler stays the caller's.
void setDelaySchedulerForTests(DelayScheduler* scheduler);

} // namespace kiosk
