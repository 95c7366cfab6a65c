#include "core/foundation/ActionDispatcher.h"

#include "core/foundation/DLog.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

#include <algorithm>
#include <exception>

namespace BV {

ActionDispatcher::Executor::~Executor()
{
    // Destroying a QThread that still runs aborts the process: wait for the task in hand.
    shutdown();
    wait();
}

void ActionDispatcher::Executor::dispatch(std::function<void()> task)
{
    bool wasEmpty = false;
    {
        QMutexLocker locker(&m_mutex);
        wasEmpty = m_queue.empty();
        m_queue.push_back(std::move(task));
    }
    if (wasEmpty)
        m_wakeUp.wakeOne();
}

void ActionDispatcher::Executor::shutdown()
{
    // Under the mutex, so that the request cannot fall between the thread's test and its wait.
    QMutexLocker locker(&m_mutex);
    requestInterruption();
    m_wakeUp.wakeAll();
}

void ActionDispatcher::Executor::execute(const std::function<void()>& task)
{
    try {
        task();
    } catch (const std::exception& e) {
        DLOG(FATAL, "Exception propogated out to ActionDispatcher loop: what=%1", e.what());
    }
}

void ActionDispatcher::Executor::run()
{
    QMutexLocker locker(&m_mutex);
    for (;;) {
        if (isInterruptionRequested())
            return;
        while (m_queue.empty() && !isInterruptionRequested())
            m_wakeUp.wait(&m_mutex);
        while (!isInterruptionRequested() && !m_queue.empty()) {
            std::function<void()> task = std::move(m_queue.front());
            m_queue.pop_front();
            locker.unlock();
            execute(task);
            // Released outside the lock: its captures may dispatch or log.
            task = nullptr;
            locker.relock();
        }
    }
}

ActionDispatcher::ActionDispatcher(const std::string& name, unsigned long count)
{
    const unsigned long executors = std::max(count, 1UL);
    m_executors.reserve(executors);
    for (unsigned long i = 0; i < executors; ++i) {
        auto executor = std::make_unique<Executor>();
        executor->setObjectName(qstr("%1[%2]", name, i));
        m_executors.push_back(std::move(executor));
    }
}

ActionDispatcher::~ActionDispatcher()
{
    // Every thread is asked first, so that they end in parallel; each executor then waits
    // for its own thread as it is destroyed.
    for (const auto& executor : m_executors)
        executor->shutdown();
    m_executors.clear();
}

void ActionDispatcher::start()
{
    for (const auto& executor : m_executors)
        executor->start(QThread::InheritPriority);
}

void ActionDispatcher::dispatch(unsigned long key, std::function<void()> task)
{
    m_executors[key % m_executors.size()]->dispatch(std::move(task));
}

void ActionDispatcher::shutdown()
{
    for (const auto& executor : m_executors)
        executor->shutdown();
    for (const auto& executor : m_executors)
        executor->wait(QDeadlineTimer(1000));
}

} // namespace BV
