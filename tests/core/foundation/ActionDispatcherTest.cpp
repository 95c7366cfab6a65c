#include "core/foundation/ActionDispatcher.h"

#include "core/foundation/DLog.h"

#include "tests/support/TestEnvironment.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

using BV::ActionDispatcher;
using namespace std::chrono_literals;

namespace {

// What one task saw: its own tag and the name of the thread it ran on.
struct TaskRun {
    int tag;
    QString thread;
    bool operator==(const TaskRun&) const = default;
};

class Recorder {
public:
    std::function<void()> task(int tag)
    {
        return [this, tag] {
            std::lock_guard lock(m_mutex);
            m_runs.push_back({ tag, QThread::currentThread()->objectName() });
        };
    }
    std::vector<TaskRun> runs() const
    {
        std::lock_guard lock(m_mutex);
        return m_runs;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<TaskRun> m_runs;
};

// A task that blocks its executor until released.
class Gate {
public:
    std::function<void()> task()
    {
        return [this] {
            m_entered.set_value();
            m_release.get_future().wait();
            m_finished.store(true);
        };
    }
    void waitEntered() { m_entered.get_future().wait(); }
    void release() { m_release.set_value(); }
    bool finished() const { return m_finished.load(); }

private:
    std::promise<void> m_entered;
    std::promise<void> m_release;
    std::atomic<bool> m_finished { false };
};

// A marker task that fulfils its promise when it runs; the dispatcher's queue order then
// guarantees that every task dispatched before it with the same key has run.
void drain(ActionDispatcher& dispatcher, unsigned long key)
{
    std::promise<void> done;
    dispatcher.dispatch(key, [&done] { done.set_value(); });
    done.get_future().wait();
}

TEST(ActionDispatcher, SameKeyModuloCountRunsInOrderOnOneNamedExecutor)
{
    Recorder recorder;
    ActionDispatcher dispatcher("worker", 3);
    dispatcher.start();
    for (int round = 0; round < 20; ++round) {
        dispatcher.dispatch(0, recorder.task(round * 10 + 0));
        dispatcher.dispatch(3, recorder.task(round * 10 + 3));
        dispatcher.dispatch(6, recorder.task(round * 10 + 6));
        dispatcher.dispatch(4, recorder.task(round * 10 + 4));
    }
    drain(dispatcher, 0);
    drain(dispatcher, 1);

    std::vector<int> onWorker0;
    std::vector<int> onWorker1;
    for (const TaskRun& run : recorder.runs()) {
        const int key = run.tag % 10;
        if (key == 4) {
            EXPECT_EQ(run.thread, QStringLiteral("worker[1]")) << run.tag;
            onWorker1.push_back(run.tag);
        } else {
            EXPECT_EQ(run.thread, QStringLiteral("worker[0]")) << run.tag;
            onWorker0.push_back(run.tag);
        }
    }
    std::vector<int> expected0;
    std::vector<int> expected1;
    for (int round = 0; round < 20; ++round) {
        expected0.insert(expected0.end(), { round * 10 + 0, round * 10 + 3, round * 10 + 6 });
        expected1.push_back(round * 10 + 4);
    }
    EXPECT_EQ(onWorker0, expected0);
    EXPECT_EQ(onWorker1, expected1);
    dispatcher.shutdown();
}

TEST(ActionDispatcher, TasksOfDifferentKeysRunInParallel)
{
    ActionDispatcher dispatcher("pool", 2);
    dispatcher.start();
    Gate gate;
    dispatcher.dispatch(0, gate.task());
    gate.waitEntered();
    // Executor 1 is free although executor 0 is blocked.
    drain(dispatcher, 1);
    gate.release();
    drain(dispatcher, 0);
    EXPECT_TRUE(gate.finished());
    dispatcher.shutdown();
}

TEST(ActionDispatcher, ThrowingTaskIsLoggedOnceAndTheNextTaskRuns)
{
    const QString path = bvtest::testPath("dispatcher.log");
    dlog_init(path, INFO, false, "CLIENT");
    Recorder recorder;
    ActionDispatcher dispatcher("jobs", 1);
    dispatcher.start();
    dispatcher.dispatch(7, [] { throw std::runtime_error("disk on fire"); });
    dispatcher.dispatch(7, recorder.task(1));
    drain(dispatcher, 7);
    dispatcher.shutdown();

    EXPECT_EQ(recorder.runs(), (std::vector<TaskRun> { { 1, QStringLiteral("jobs[0]") } }));
    QList<QByteArray> fatal;
    for (const QByteArray& line : bvtest::readFile(path).split('\n')) {
        const QList<QByteArray> fields = line.split('|');
        if (fields.size() >= 5 && fields[2] == "FATAL")
            fatal.append(fields[1] + '|' + fields.mid(4).join('|'));
    }
    EXPECT_EQ(fatal, QList<QByteArray> { "jobs[0]|Exception propogated out to ActionDispatcher loop: what=disk on fire" });
}

TEST(ActionDispatcher, TaskDispatchedBeforeStartRunsAfterStart)
{
    Recorder recorder;
    ActionDispatcher dispatcher("early", 2);
    dispatcher.dispatch(1, recorder.task(5));
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(recorder.runs().empty());
    dispatcher.start();
    drain(dispatcher, 1);
    EXPECT_EQ(recorder.runs(), (std::vector<TaskRun> { { 5, QStringLiteral("early[1]") } }));
    dispatcher.shutdown();
}

TEST(ActionDispatcher, QueuedTasksDoNotRunAfterShutdown)
{
    Recorder recorder;
    Gate gate;
    auto dispatcher = std::make_unique<ActionDispatcher>("stop", 1);
    dispatcher->start();
    dispatcher->dispatch(0, gate.task());
    gate.waitEntered();
    dispatcher->dispatch(0, recorder.task(1));
    // The running task holds its thread past the 1000 ms that shutdown waits.
    dispatcher->shutdown();
    dispatcher->dispatch(0, recorder.task(2));
    EXPECT_FALSE(gate.finished());

    gate.release();
    dispatcher.reset();
    EXPECT_TRUE(gate.finished());
    EXPECT_TRUE(recorder.runs().empty());
}

TEST(ActionDispatcher, DestructorWaitsForARunningTask)
{
    Gate gate;
    std::thread releaser;
    {
        ActionDispatcher dispatcher("busy", 2);
        dispatcher.start();
        dispatcher.dispatch(1, gate.task());
        gate.waitEntered();
        releaser = std::thread([&gate] {
            std::this_thread::sleep_for(200ms);
            gate.release();
        });
        // No shutdown: destroying the dispatcher while its thread runs must neither abort
        // the process nor cut the task short.
    }
    EXPECT_TRUE(gate.finished());
    releaser.join();
}

TEST(ActionDispatcher, TaskMayDispatchToItsOwnExecutor)
{
    Recorder recorder;
    ActionDispatcher dispatcher("self", 1);
    dispatcher.start();
    std::promise<void> done;
    dispatcher.dispatch(0, [&] {
        dispatcher.dispatch(0, recorder.task(2));
        dispatcher.dispatch(0, [&done] { done.set_value(); });
        recorder.task(1)();
    });
    done.get_future().wait();
    EXPECT_EQ(recorder.runs(), (std::vector<TaskRun> { { 1, QStringLiteral("self[0]") }, { 2, QStringLiteral("self[0]") } }));
    dispatcher.shutdown();
}

} // namespace
