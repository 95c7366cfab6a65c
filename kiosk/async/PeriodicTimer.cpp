#include "kiosk/async/PeriodicTimer.h"

#include "kiosk/async/Delay.h"
#include "kiosk/async/Futures.h"

namespace kiosk {

PeriodicTimer::~PeriodicTimer()
{
    stop();
}

void PeriodicTimer::start(std::chrono::milliseconds period, std::function<void()> onTick)
{
    m_state = std::make_shared<State>(State { period, std::move(onTick) });
    schedule(m_state);
}

void PeriodicTimer::stop()
{
    m_state.reset();
}

void PeriodicTimer::schedule(const std::shared_ptr<State>& state)
{
    // A stopped timer's pending delay still completes, and finds no state.
    whenFinished(delay(state->period), [weak = std::weak_ptr<State>(state)](QFuture<void>) {
        const std::shared_ptr<State> current = weak.lock();
        if (!current)
            return;
        schedule(current);
        // The callback may stop the timer and so release the state: it runs from a copy.
        const std::function<void()> onTick = current->onTick;
        if (onTick)
            onTick();
    });
}

} // namespace kiosk
