#include "tests/support/FakeTime.h"

namespace bvtest {

FakeClock::FakeClock(const QDateTime& start)
    : m_now(start)
{
    BV::Clock::setCurrent(this);
}

FakeClock::~FakeClock()
{
    BV::Clock::setCurrent(nullptr);
}

QDateTime FakeClock::now() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_now;
}

std::chrono::steady_clock::time_point FakeClock::steadyNow() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_steady;
}

void FakeClock::setNow(const QDateTime& now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_now = now;
}

void FakeClock::advance(std::chrono::milliseconds step)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_now = m_now.addMSecs(step.count());
    m_steady += step;
}

RecordingSleeper::RecordingSleeper(FakeClock* clock)
    : m_clock(clock)
{
    BV::Sleeper::setCurrent(this);
}

RecordingSleeper::~RecordingSleeper()
{
    BV::Sleeper::setCurrent(nullptr);
}

void RecordingSleeper::sleep(std::chrono::milliseconds duration)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waits.push_back(duration);
    }
    if (m_clock)
        m_clock->advance(duration);
}

std::vector<std::chrono::milliseconds> RecordingSleeper::waits() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waits;
}

} // namespace bvtest
