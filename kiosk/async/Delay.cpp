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

void setDelaySchedulerForTests(DelayScheduler* scheduler)
{
    testScheduler() = scheduler;
}

} // namespace kiosk
