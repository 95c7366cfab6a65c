// The file map's tables, its background checker, the bounds of the absent set and of the queue,
// and the daily clearing of the absent forks.

#include "core/booster/ServerFileMap.h"

#include "core/foundation/BVSingleton.h"
#include "tests/core/booster/BoosterTestSupport.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"

#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using BV::ServerFileMap;
using boostertest::bytesOf;
using boostertest::writeFork;

// What the tables say of one fork.
struct ForkState {
    std::optional<qint64> size;
    bool absent = false;

    bool operator==(const ForkState&) const = default;
};

ForkState stateOf(unsigned int fileNum, char fork)
{
    ForkState state;
    qint64 size = -1;
    if (ServerFileMap::getFileSize(fileNum, fork, size))
        state.size = size;
    state.absent = ServerFileMap::isNonExistentFile(fileNum, fork);
    return state;
}

void PrintTo(const ForkState& state, std::ostream* out)
{
    *out << "{size " << (state.size ? std::to_string(*state.size) : "none") << ", absent " << state.absent << '}';
}

TEST(ServerFileMap, KeyHasTheLetterInTheUpperHalf)
{
    EXPECT_EQ(ServerFileMap::forkKey(1234, 'D'), (quint64('D') << 32) | 1234u);
    EXPECT_EQ(ServerFileMap::forkKey(0xFFFFFFFFu, 'R'), (quint64('R') << 32) | 0xFFFFFFFFu);
    // A negative letter is widened with its sign to 32 bits.
    EXPECT_EQ(ServerFileMap::forkKey(1, char(-1)), (quint64(0xFFFFFFFFu) << 32) | 1u);
}

TEST(ServerFileMap, TableOperations)
{
    struct Row {
        const char* what;
        unsigned int fileNum;
        std::function<void(unsigned int)> act;
        ForkState data;
        ForkState resource;
    };
    const Row rows[] = {
        { "a second add keeps the first size", 1234,
          [](unsigned int n) {
              ServerFileMap::add(n, 'D', 100);
              ServerFileMap::add(n, 'D', 200);
          },
          { 100, false }, { std::nullopt, false } },
        { "the absent set is per fork and leaves the sizes alone", 1235,
          [](unsigned int n) { ServerFileMap::addNonExistent(n, 'R'); },
          { std::nullopt, false }, { std::nullopt, true } },
        { "a fork can be sized and absent at once", 1236,
          [](unsigned int n) {
              ServerFileMap::add(n, 'D', 7);
              ServerFileMap::addNonExistent(n, 'D');
          },
          { 7, true }, { std::nullopt, false } },
        { "remove of a fork only in the absent set takes it out and answers false", 1237,
          [](unsigned int n) {
              ServerFileMap::addNonExistent(n, 'D');
              EXPECT_FALSE(ServerFileMap::remove(n, 'D'));
          },
          { std::nullopt, false }, { std::nullopt, false } },
        { "remove of a sized fork empties both tables for it and answers true", 1238,
          [](unsigned int n) {
              ServerFileMap::add(n, 'R', 5);
              ServerFileMap::addNonExistent(n, 'R');
              ServerFileMap::add(n, 'D', 9);
              EXPECT_TRUE(ServerFileMap::remove(n, 'R'));
          },
          { 9, false }, { std::nullopt, false } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.act(row.fileNum);
        EXPECT_EQ(stateOf(row.fileNum, 'D'), row.data);
        EXPECT_EQ(stateOf(row.fileNum, 'R'), row.resource);
    }
    EXPECT_EQ(ServerFileMap::getMapSize(), 3);
    EXPECT_EQ(ServerFileMap::getNonExistentMapSize(), 2);
    ServerFileMap::clearNonExistentCache();
    EXPECT_EQ(ServerFileMap::getNonExistentMapSize(), 0);
    EXPECT_EQ(ServerFileMap::getMapSize(), 3);
}

TEST(ServerFileMap, TheAbsentSetIsBoundedAndForgetsTheOldestFirst)
{
    const bvtest::LogCapture log(WARN);
    ServerFileMap::clearNonExistentCache();
    constexpr unsigned int kFirst = 1'000'000;
    const unsigned int beyond = ServerFileMap::kMaxNonExistent + 500;
    ServerFileMap::addNonExistent(kFirst + 1, 'D'); // again later: keeps its first place
    for (unsigned int fileNum = kFirst; fileNum < kFirst + beyond; ++fileNum)
        ServerFileMap::addNonExistent(fileNum, 'D');
    ServerFileMap::remove(kFirst + 900, 'D'); // a removed fork leaves the order too
    ServerFileMap::addNonExistent(kFirst + beyond, 'D');

    EXPECT_EQ(ServerFileMap::getNonExistentMapSize(), ServerFileMap::kMaxNonExistent);
    EXPECT_FALSE(ServerFileMap::isNonExistentFile(kFirst, 'D'));
    EXPECT_FALSE(ServerFileMap::isNonExistentFile(kFirst + 1, 'D'));
    EXPECT_FALSE(ServerFileMap::isNonExistentFile(kFirst + 499, 'D'));
    EXPECT_TRUE(ServerFileMap::isNonExistentFile(kFirst + 500, 'D'));
    EXPECT_FALSE(ServerFileMap::isNonExistentFile(kFirst + 900, 'D'));
    EXPECT_TRUE(ServerFileMap::isNonExistentFile(kFirst + beyond, 'D'));
    EXPECT_EQ(log.newMessagesOf(QStringLiteral("WARN")),
              QStringList { QStringLiteral("the absent file set holds %1 forks: the oldest are forgotten first")
                                .arg(ServerFileMap::kMaxNonExistent) });
    ServerFileMap::clearNonExistentCache();
    EXPECT_EQ(ServerFileMap::getNonExistentMapSize(), 0);
}

TEST(ServerFileMap, PendingChecksAreTheSameByFileAndFork)
{
    const PendingServerFile first { 7, 'D', QStringLiteral("/a") };
    EXPECT_EQ(first, (PendingServerFile { 7, 'D', QStringLiteral("/b") }));
    EXPECT_FALSE(first == (PendingServerFile { 7, 'R', QStringLiteral("/a") }));
    EXPECT_FALSE(first == (PendingServerFile { 8, 'D', QStringLiteral("/a") }));
    EXPECT_EQ(qHash(first), qHash(PendingServerFile { 7, 'D', QStringLiteral("/b") }));
}

// Runs the queued checks on a thread of the test's own and waits until it has done `count`.
void runChecks(ServerFileMapWorkerThread& thread, quint64 count)
{
    thread.start();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return thread.checksDone() >= count; }));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return thread.pendingCount() == 0; }));
}

TEST(ServerFileMapWorkerThread, RecordsWhatTheStatusReadFinds)
{
    const QString data = boostertest::useDataFolder();
    ASSERT_TRUE(writeFork(10, 'D', bytesOf(10), bytesOf(5)));
    ASSERT_TRUE(writeFork(11, 'R', QByteArray()));
    ASSERT_TRUE(QDir().mkpath(BV::getDataFilePath(12, 'D', data)));

    ServerFileMapWorkerThread thread;
    for (const auto& [fileNum, fork] : { std::pair { 10u, 'D' }, { 11u, 'R' }, { 12u, 'D' }, { 13u, 'D' } })
        thread.scheduleServerFileCheck({ fileNum, fork, data });
    runChecks(thread, 4);

    EXPECT_EQ(stateOf(10, 'D'), (ForkState { 15, false })); // data and resource fork together
    EXPECT_EQ(stateOf(11, 'R'), (ForkState { 0, false }));
    EXPECT_EQ(stateOf(12, 'D'), (ForkState { std::nullopt, true })); // a folder
    EXPECT_EQ(stateOf(13, 'D'), (ForkState { std::nullopt, true })); // nothing there
}

TEST(ServerFileMapWorkerThread, AForkQueuedTwiceBeforeItsCheckIsReadOnceWhateverTheFolder)
{
    const QString first = boostertest::useDataFolder(QStringLiteral("first"));
    ASSERT_TRUE(writeFork(7, 'D', bytesOf(10)));
    const QString second = boostertest::useDataFolder(QStringLiteral("second"));
    ASSERT_TRUE(writeFork(7, 'D', bytesOf(20)));

    ServerFileMapWorkerThread thread;
    thread.scheduleServerFileCheck({ 7, 'D', first });
    thread.scheduleServerFileCheck({ 7, 'D', second });
    EXPECT_EQ(thread.pendingCount(), 1);
    runChecks(thread, 1);
    bvtest::runEventLoop(50);
    EXPECT_EQ(thread.checksDone(), 1u);
    EXPECT_EQ(stateOf(7, 'D').size, 10);

    // Once taken, the fork can be queued again.
    ServerFileMap::remove(7, 'D');
    thread.scheduleServerFileCheck({ 7, 'D', second });
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return thread.checksDone() == 2; }));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return stateOf(7, 'D').size.has_value(); }));
    EXPECT_EQ(stateOf(7, 'D').size, 20);
}

TEST(ServerFileMapWorkerThread, TheQueueIsBoundedAndDropsTheOldestFirst)
{
    const bvtest::LogCapture log(WARN);
    const QString data = boostertest::useDataFolder();
    constexpr unsigned int kFirst = 2'000'000;
    const unsigned int queued = ServerFileMapWorkerThread::kMaxPending + 100;
    ASSERT_TRUE(writeFork(kFirst + queued - 1, 'D', bytesOf(4)));
    ServerFileMapWorkerThread thread;
    for (unsigned int fileNum = kFirst; fileNum < kFirst + queued; ++fileNum)
        thread.scheduleServerFileCheck({ fileNum, 'D', data });
    EXPECT_EQ(thread.pendingCount(), ServerFileMapWorkerThread::kMaxPending);
    EXPECT_EQ(log.newMessagesOf(QStringLiteral("WARN")),
              QStringList { QStringLiteral("%1 file checks are waiting: the oldest are dropped first")
                                .arg(ServerFileMapWorkerThread::kMaxPending) });

    runChecks(thread, quint64(ServerFileMapWorkerThread::kMaxPending));
    EXPECT_FALSE(stateOf(kFirst + 99, 'D').absent) << "dropped unchecked";
    EXPECT_TRUE(stateOf(kFirst + 100, 'D').absent);
    EXPECT_EQ(stateOf(kFirst + queued - 1, 'D').size, 4);
    ServerFileMap::clearNonExistentCache();
}

TEST(ServerFileMapWorkerThread, DestructionEndsAWaitingThread)
{
    auto thread = std::make_unique<ServerFileMapWorkerThread>();
    thread->start();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return thread->isRunning(); }));
    thread.reset();
    SUCCEED();
}

TEST(ServerFileMapWorker, MadeOnAnotherThreadItChecksAndClearsTheAbsentForksDailyOnTheMainThread)
{
    const QString data = boostertest::useDataFolder();
    ASSERT_TRUE(writeFork(300, 'D', bytesOf(3)));
    ServerFileMapWorker::setClearingIntervalForTests(std::chrono::milliseconds(300));

    // The first use on a worker thread makes the singleton; it moves to the main thread.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        ServerFileMapWorker::scheduleServerFileCheck(300, 'D', data);
        ServerFileMapWorker::scheduleServerFileCheck(301, 'D', data);
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(bvtest::kGenerousWaitMs));
    ServerFileMapWorker* singleton = BV::BVSingleton<ServerFileMapWorker>::instance();
    EXPECT_EQ(singleton->thread(), QCoreApplication::instance()->thread());

    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return singleton->checkThread().checksDone() == 2; }));
    EXPECT_EQ(stateOf(300, 'D'), (ForkState { 3, false }));
    EXPECT_TRUE(stateOf(301, 'D').absent);

    ServerFileMap::add(302, 'R', 44);
    ServerFileMap::addNonExistent(303, 'R');
    ASSERT_TRUE(bvtest::runEventLoopUntil([] { return ServerFileMap::getNonExistentMapSize() == 0; }));
    EXPECT_EQ(stateOf(300, 'D').size, 3);
    EXPECT_EQ(stateOf(302, 'R').size, 44);
}

} // namespace
