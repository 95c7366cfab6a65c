#include "kiosk/async/Delay.h"

#include "kiosk/async/Futures.h"

#include <QTimer>

namespace kiosk {

namespace {

DelayScheduler*& testScheduler()
{
    static DelayScheduler* scheduler = nullptr;
    return scheduler;
}

} // namespace

DelayScheduler::~DelayScheduler() = default;

QFuture<void> delay(std::chrono::milliseconds duration)
{
    if (DelayScheduler* scheduler = testScheduler())
        return scheduler->delay(duration);
    CompletionSlot<void> slot;
    QTimer::singleShot(duration, [slot]() { slot.complete(); });
    return slot.future();
}

std::chrono::milliseconds monotonicNow()
{
    if (const DelayScheduler* scheduler = testScheduler())
        return scheduler->now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void setDelaySchedulerForTests(DelayScheduler* scheduler)
{
    testScheduler() = scheduler;
}

} // namespace kiosk
