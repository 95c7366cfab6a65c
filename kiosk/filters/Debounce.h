#pragma once

// The search field's wait for the end of typing: each call replaces the pending action, which
// runs once 300 milliseconds pass without another call.

#include "kiosk/async/DelayedCall.h"

#include <chrono>
#include <functional>

namespace kiosk {

class Debounce {
public:
    static constexpr std::chrono::milliseconds kDelay { 300 };

    void call(std::function<void()> action) { m_timer.start(std::move(action)); }
    void dispose() { m_timer.cancel(); }
    bool isPending() const { return m_timer.isPending(); }

private:
    DelayedCall m_timer { kDelay };
};

} // namespace kiosk
