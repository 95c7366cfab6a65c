#pragma once

// A callback every period, on the kiosk's delays (kiosk/async/Delay.h), so that a test moves it
// on by hand. The first call comes one period after start.

#include <chrono>
#include <functional>
#include <memory>

namespace kiosk {

class PeriodicTimer {
public:
    PeriodicTimer() = default;
    ~PeriodicTimer();
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    // Starts again from now when it runs already.
    void start(std::chrono::milliseconds period, std::function<void()> onTick);
    // No call after this one; a callback may stop its own timer.
    void stop();
    bool isActive() const { return m_state != nullptr; }

private:
    struct State {
        std::chrono::milliseconds period;
        std::function<void()> onTick;
    };
    static void schedule(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
};

} // namespace kiosk
