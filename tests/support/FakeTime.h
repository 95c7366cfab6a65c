#pragma once

// A clock that moves only when told to, and a sleeper that records each wait and moves the
// clock by it instead of blocking. Both install themselves for their lifetime.

#include "core/foundation/Clock.h"

#include <QDateTime>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace bvtest {

class FakeClock : public BV::Clock {
public:
    explicit FakeClock(const QDateTime& start = QDateTime(QDate(2025, 1, 1), QTime(12, 0)));
    ~FakeClock() override;

    QDateTime now() const override;
    std::chrono::steady_clock::time_point steadyNow() const override;

    void setNow(const QDateTime& now);
    void advance(std::chrono::milliseconds step);

private:
    mutable std::mutex m_mutex;
    QDateTime m_now;
    std::chrono::steady_clock::time_point m_steady;
};

class RecordingSleeper : public BV::Sleeper {
public:
    explicit RecordingSleeper(FakeClock* clock = nullptr);
    ~RecordingSleeper() override;

    void sleep(std::chrono::milliseconds duration) override;
    std::vector<std::chrono::milliseconds> waits() const;

private:
    mutable std::mutex m_mutex;
    FakeClock* m_clock;
    std::vector<std::chrono::milliseconds> m_waits;
};

// Records every wait and runs an action on it instead of sleeping.
class ActingSleeper : public RecordingSleeper {
public:
    explicit ActingSleeper(std::function<void()> action)
        : m_action(std::move(action))
    {
    }
    void sleep(std::chrono::milliseconds duration) override
    {
        RecordingSleeper::sleep(duration);
        m_action();
    }

private:
    std::function<void()> m_action;
};

} // namespace bvtest
