#pragma once

// Blocks the calling thread until a sender living on another thread delivers a result through
// a signal, checking the process-wide shutdown flag every second.

#include "core/foundation/DLog.h"

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

// The result came after the wait's time-out.
class TimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Connects to the sender's signal (delivered directly on the sender's thread), runs start while
// the wait's lock is held, and returns the signal's value. Throws std::runtime_error when
// shutdown is requested first. With a time-out, onTimeout runs at every check once the time has
// passed, and a result that arrives after it throws TimeoutError.
// Once start has run, the sender is left alone: it may delete itself on its own thread as soon as
// it has emitted. The connection is single-shot, taken apart by the sender's thread as it
// delivers; one that never delivered goes with the sender.
template <class Result, class Sender, class Signal>
Result waitForResult(Sender* sender, Signal signal, const std::function<void()>& start,
                     std::optional<std::chrono::seconds> timeout = std::nullopt,
                     const std::function<void()>& onTimeout = {})
{
    // Shared with the handler, which may still run on the sender's thread after the wait ended.
    struct State {
        std::mutex mutex;
        std::condition_variable condition;
        Result result = Result();
        bool done = false;
    };
    const auto started = std::chrono::steady_clock::now();
    const auto state = std::make_shared<State>();
    QObject::connect(
        sender, signal, sender,
        [state](const Result& result) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->result = result;
            state->done = true;
            state->condition.notify_all();
        },
        Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));

    std::unique_lock<std::mutex> lock(state->mutex);
    start();
    const auto timeIsUp = [&] { return timeout && std::chrono::steady_clock::now() - started >= *timeout; };
    while (!state->condition.wait_for(lock, std::chrono::seconds(1), [&] { return state->done; })) {
        if (isShutdownRequested()) {
            lock.unlock();
            throw std::runtime_error("waitForResult cancelled to allow client to shut down");
        }
        if (timeIsUp() && onTimeout) {
            lock.unlock();
            onTimeout();
            lock.lock();
        }
    }
    // Moved out, so that what the result holds (an output device) is let go on this thread.
    Result result = std::move(state->result);
    state->result = Result();
    lock.unlock();
    if (timeIsUp())
        throw TimeoutError("waitForResult timed out.");
    return result;
}
