#pragma once

// The kiosk's asynchronous results are QFutures, completed on its one event loop. Qt keeps one
// continuation per future, so a result that several parties wait for lives in a
// CompletionSlot, which hands each waiter a future of its own.
//
// Continuations run synchronously, inside the call that completes the future.

#include <QFuture>
#include <QPromise>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kiosk {

template <typename T>
QFuture<std::decay_t<T>> readyFuture(T&& value)
{
    return QtFuture::makeReadyFuture(std::forward<T>(value));
}

inline QFuture<void> readyFuture()
{
    return QtFuture::makeReadyFuture();
}

template <typename T>
QFuture<T> failedFuture(std::exception_ptr error)
{
    return QtFuture::makeExceptionalFuture<T>(std::move(error));
}

template <typename T, typename E>
QFuture<T> failedFuture(const E& exception)
{
    return failedFuture<T>(std::make_exception_ptr(exception));
}

// Calls back once the future has finished, with the finished future: its result(), or
// waitForFinished() for QFuture<void>, gives the value or throws the exception. Takes the
// future's one continuation.
template <typename T, typename Callback>
void whenFinished(QFuture<T> future, Callback&& callback)
{
    future.then(QtFuture::Launch::Sync,
                [callback = std::forward<Callback>(callback)](QFuture<T> finished) mutable { callback(finished); });
}

// A one-shot slot: filled once with a value or an exception, waited for by any number of
// futures. Copies share the slot.
template <typename T>
class CompletionSlot {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    CompletionSlot()
        : m_state(std::make_shared<State>())
    {
    }

    bool isCompleted() const { return m_state->value.has_value() || m_state->error != nullptr; }

    // A future of the slot for one waiter; every call gives a new one.
    QFuture<T> future() const
    {
        if (m_state->error)
            return failedFuture<T>(m_state->error);
        if (m_state->value) {
            if constexpr (std::is_void_v<T>)
                return readyFuture();
            else
                return readyFuture(*m_state->value);
        }
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        m_state->waiters.push_back(promise);
        return promise->future();
    }

    // Fills the slot; true when this call did. Waiters' continuations run before it returns.
    // A waiter may destroy this slot object: the state is held for the length of the call.
    template <typename U = T>
        requires(!std::is_void_v<U>)
    bool complete(U value) const
    {
        const std::shared_ptr<State> state = m_state;
        if (isCompleted())
            return false;
        state->value = std::move(value);
        for (const auto& promise : std::exchange(state->waiters, {})) {
            promise->addResult(*state->value);
            promise->finish();
        }
        return true;
    }

    template <typename U = T>
        requires std::is_void_v<U>
    bool complete() const
    {
        const std::shared_ptr<State> state = m_state;
        if (isCompleted())
            return false;
        state->value = std::monostate();
        for (const auto& promise : std::exchange(state->waiters, {}))
            promise->finish();
        return true;
    }

    bool fail(std::exception_ptr error) const
    {
        const std::shared_ptr<State> state = m_state;
        if (isCompleted() || !error)
            return false;
        state->error = error;
        for (const auto& promise : std::exchange(state->waiters, {})) {
            promise->setException(error);
            promise->finish();
        }
        return true;
    }

    // Completes the slot as the finished future did, with its value or its exception.
    bool settleFrom(QFuture<T> finished) const
    {
        try {
            if constexpr (std::is_void_v<T>) {
                finished.waitForFinished();
                return complete();
            } else {
                return complete(finished.result());
            }
        } catch (...) {
            return fail(std::current_exception());
        }
    }

private:
    struct State {
        std::optional<Value> value;
        std::exception_ptr error;
        std::vector<std::shared_ptr<QPromise<T>>> waiters;
    };

    std::shared_ptr<State> m_state;
};

// Whichever of the two futures finishes first, with its value or its exception. The other
// keeps running; its outcome is dropped.
template <typename T>
QFuture<T> firstOf(QFuture<T> first, QFuture<T> second)
{
    CompletionSlot<T> slot;
    whenFinished(first, [slot](QFuture<T> finished) { slot.settleFrom(finished); });
    whenFinished(second, [slot](QFuture<T> finished) { slot.settleFrom(finished); });
    return slot.future();
}

// The future that next() returns once the first future has completed; the first's exception
// skips next() and fails the result.
template <typename T, typename First, typename Next>
QFuture<T> afterFuture(QFuture<First> first, Next&& next)
{
    CompletionSlot<T> slot;
    whenFinished(first, [slot, next = std::forward<Next>(next)](QFuture<First> finished) mutable {
        try {
            if constexpr (std::is_void_v<First>) {
                finished.waitForFinished();
                whenFinished(next(), [slot](QFuture<T> result) { slot.settleFrom(result); });
            } else {
                whenFinished(next(finished.result()), [slot](QFuture<T> result) { slot.settleFrom(result); });
            }
        } catch (...) {
            slot.fail(std::current_exception());
        }
    });
    return slot.future();
}

} // namespace kiosk
