#pragma once

// One action that runs once a duration has passed, on the kiosk's delays (kiosk/async/Delay.h),
// so that tests move its time on by hand. Starting it again replaces the pending action;
// cancelling, or the object going away, drops it.

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

namespace kiosk {

class DelayedCall {
public:
    explicit DelayedCall(std::chrono::milliseconds duration);
    ~DelayedCall();

    DelayedCall(const DelayedCall&) = delete;
    DelayedCall& operator=(const DelayedCall&) = delete;

    std::chrono::milliseconds duration() const { return m_duration; }
    // Drops the pending action and runs this one after the duration.
    void start(std::function<void()> action);
    void cancel();
    bool isPending() const;

private:
    struct State {
        quint64 generation = 0;
        bool pending = false;
    };

    std::chrono::milliseconds m_duration;
    std::shared_ptr<State> m_state;
};

} // namespace kiosk
