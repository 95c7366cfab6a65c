#include "core/foundation/ClockTimer.h"

#include "core/foundation/Clock.h"

#include <QPointer>
#include <QThread>

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace BV {
namespace {

std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::set<ClockTimer*>& registry()
{
    static std::set<ClockTimer*> timers;
    return timers;
}

} // namespace

ClockTimer::ClockTimer(QObject* parent)
    : QObject(parent)
{
    m_wake.setSingleShot(true);
    connect(&m_wake, &QTimer::timeout, this, &ClockTimer::wake);
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().insert(this);
}

ClockTimer::~ClockTimer()
{
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().erase(this);
}

void ClockTimer::start(std::chrono::milliseconds delay)
{
    m_deadline = Clock::current().steadyNow() + std::max(delay, std::chrono::milliseconds(0));
    arm();
}

void ClockTimer::stop()
{
    m_deadline.reset();
    m_wake.stop();
}

std::chrono::milliseconds ClockTimer::remainingTime() const
{
    if (!m_deadline)
        return std::chrono::milliseconds(0);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*m_deadline - Clock::current().steadyNow());
    return std::max(left, std::chrono::milliseconds(0));
}

ClockTimer* ClockTimer::singleShot(std::chrono::milliseconds delay, QObject* context, std::function<void()> function)
{
    auto* timer = new ClockTimer(context);
    connect(timer, &ClockTimer::timeout, context, [timer, function = std::move(function)] {
        timer->deleteLater();
        function();
    });
    timer->start(delay);
    return timer;
}

void ClockTimer::fireDue()
{
    std::vector<std::pair<std::chrono::steady_clock::time_point, QPointer<ClockTimer>>> due;
    {
        const auto now = Clock::current().steadyNow();
        std::lock_guard<std::mutex> lock(registryMutex());
        for (ClockTimer* timer : registry()) {
            if (timer->thread() == QThread::currentThread() && timer->m_deadline && *timer->m_deadline <= now)
                due.emplace_back(*timer->m_deadline, timer);
        }
    }
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [deadline, timer] : due) {
        // A timer stopped, restarted or destroyed by an earlier one is left alone.
        if (timer && timer->m_deadline == deadline)
            timer->wake();
    }
}

void ClockTimer::wake()
{
    if (!m_deadline)
        return;
    if (Clock::current().steadyNow() < *m_deadline) {
        arm();
        return;
    }
    stop();
    emit timeout();
}

void ClockTimer::arm()
{
    const qint64 left = remainingTime().count();
    m_wake.start(int(std::min<qint64>(left, std::numeric_limits<int>::max())));
}

} // namespace BV
