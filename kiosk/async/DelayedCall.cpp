#include "kiosk/async/DelayedCall.h"

#include "kiosk/async/Delay.h"
#include "kiosk/async/Futures.h"

namespace kiosk {

DelayedCall::DelayedCall(std::chrono::milliseconds duration)
    : m_duration(duration)
    , m_state(std::make_shared<State>())
{
}

DelayedCall::~DelayedCall()
{
    cancel();
}

void DelayedCall::start(std::function<void()> action)
{
    const quint64 generation = ++m_state->generation;
    m_state->pending = true;
    std::weak_ptr<State> weak = m_state;
    whenFinished(delay(m_duration), [weak, generation, action = std::move(action)](QFuture<void>) {
        const std::shared_ptr<State> state = weak.lock();
        if (!state || state->generation != generation)
            return;
        state->pending = false;
        action();
    });
}

void DelayedCall::cancel()
{
    ++m_state->generation;
    m_state->pending = false;
}

bool DelayedCall::isPending() const
{
    return m_state->pending;
}

} // namespace kiosk
