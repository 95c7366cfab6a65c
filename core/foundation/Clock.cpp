#include "core/foundation/Clock.h"

#include <QThread>

#include <atomic>

namespace BV {

namespace {

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    // Without the local time zone (which looks at the zone file on every call).
    qint64 msecsSinceEpoch() const override { return QDateTime::currentMSecsSinceEpoch(); }
    std::chrono::steady_clock::time_point steadyNow() const override
    {
        return std::chrono::steady_clock::now();
    }
};

class ThreadSleeper final : public Sleeper {
public:
    void sleep(std::chrono::milliseconds duration) override
    {
        if (duration.count() > 0)
            QThread::msleep(static_cast<unsigned long>(duration.count()));
    }
};

std::atomic<Clock*> s_clock { nullptr };
std::atomic<Sleeper*> s_sleeper { nullptr };

} // namespace

Clock::~Clock() = default;
Sleeper::~Sleeper() = default;

Clock& Clock::current()
{
    Clock* replacement = s_clock.load(std::memory_order_acquire);
    if (replacement)
        return *replacement;
    // Never destroyed: destructors that run at exit may still log.
    static SystemClock* const systemClock = new SystemClock;
    return *systemClock;
}

void Clock::setCurrent(Clock* replacement)
{
    s_clock.store(replacement, std::memory_order_release);
}

Sleeper& Sleeper::current()
{
    Sleeper* replacement = s_sleeper.load(std::memory_order_acquire);
    if (replacement)
        return *replacement;
    static ThreadSleeper* const threadSleeper = new ThreadSleeper;
    return *threadSleeper;
}

void Sleeper::setCurrent(Sleeper* replacement)
{
    s_sleeper.store(replacement, std::memory_order_release);
}

} // namespace BV
