#pragma once

// A fixed set of named worker threads. Tasks dispatched with the same key run on the same
// worker, one after another in dispatch order; tasks with different keys may run in parallel.

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace BV {

class ActionDispatcher {
public:
    // One worker thread with a task queue of its own.
    class Executor : public QThread {
    public:
        Executor() = default;
        // Stops the thread and waits for it to end, however long its running task takes.
        ~Executor() override;

        // Appends the task; wakes the thread when the queue was empty.
        void dispatch(std::function<void()> task);
        // Asks the thread to end after its running task; queued tasks are not run.
        void shutdown();

        // Runs one task; a standard exception is logged and swallowed.
        static void execute(const std::function<void()>& task);

    protected:
        void run() override;

    private:
        QMutex m_mutex;
        std::deque<std::function<void()>> m_queue;
        QWaitCondition m_wakeUp;
    };

    // count executors named "<name>[i]"; the threads start with start(). A count of 0 is
    // taken as 1.
    ActionDispatcher(const std::string& name, unsigned long count);
    // Stops every executor and waits for each thread to end.
    ~ActionDispatcher();

    ActionDispatcher(const ActionDispatcher&) = delete;
    ActionDispatcher& operator=(const ActionDispatcher&) = delete;

    void start();
    // Runs the task on the executor numbered key modulo the executor count.
    void dispatch(unsigned long key, std::function<void()> task);
    // Asks every executor to stop, then waits at most 1000 ms for each in turn.
    void shutdown();

private:
    std::vector<std::unique_ptr<Executor>> m_executors;
};

} // namespace BV
