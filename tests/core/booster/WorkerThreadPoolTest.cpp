// The worker pool and the loader thread: the pool's size from the open-file limit, handing items
// to idle workers (also from several threads at once), the loader's callback and check, the item
// built from a request record, and a failing request that still gives its socket back.

#include "core/booster/WorkerThreadPool.h"

#include "core/net/SslSocket.h"
#include "core/transport/BoosterRecords.h"
#include "core/transport/RequestCodes.h"
#include "core/transport/ServerWorkItemNetwork.h"
#include "tests/core/booster/BoosterTestSupport.h"
#include "tests/core/booster/BoosterTlsPair.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RecordingBoosterContext.h"

#include <QDir>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using BV::ServerWorkItem;
using BV::WorkerThreadPool;

// Takes away the right to raise the hard open-file limit (root has it).
bool dropResourceCapability()
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const unsigned int bit = 1u << (CAP_SYS_RESOURCE % 32);
    data[CAP_SYS_RESOURCE / 32].effective &= ~bit;
    data[CAP_SYS_RESOURCE / 32].permitted &= ~bit;
    return syscall(SYS_capset, &header, data) == 0;
}

struct LimitRow {
    rlim_t soft;
    rlim_t hard;
    quint16 poolSize;
    const char* logged; // the pool's INFO line; null for none
};

// In the child: holds the limit, makes the pool and exits 0 when it is as the row says.
[[noreturn]] void makePoolUnderLimit(const LimitRow& row)
{
    const bvtest::LogCapture log(TRACE);
    const rlimit held { row.soft, row.hard };
    if (!dropResourceCapability() || setrlimit(RLIMIT_NOFILE, &held) != 0) {
        std::fprintf(stderr, "cannot hold the limit\n");
        std::_Exit(2);
    }
    const bool made = WorkerThreadPool::init(WorkerThreadPool::WORKER_THREAD);
    const bool again = WorkerThreadPool::init(WorkerThreadPool::WORKER_THREAD);
    QStringList poolLines;
    for (const QString& message : log.messages()) {
        if (message.contains(QLatin1String("worker pool")))
            poolLines.append(message);
    }
    const QStringList expected
        = row.logged ? QStringList { QStringLiteral("INFO|%1").arg(QLatin1String(row.logged)) } : QStringList {};
    rlimit now {};
    getrlimit(RLIMIT_NOFILE, &now);
    const bool ok = made && !again && WorkerThreadPool::poolSize() == row.poolSize
        && WorkerThreadPool::workers().size() == row.poolSize && poolLines == expected
        && WorkerThreadPool::maxFileCount() == now.rlim_cur;
    if (!ok)
        std::fprintf(stderr, "pool %d workers %d limit %llu max %u lines %s\n", int(WorkerThreadPool::poolSize()),
                     int(WorkerThreadPool::workers().size()), static_cast<unsigned long long>(now.rlim_cur),
                     WorkerThreadPool::maxFileCount(), qPrintable(poolLines.join(QLatin1Char(';'))));
    std::_Exit(ok ? 0 : 1);
}

TEST(WorkerPoolSize, FiveOpenFilesPerWorker)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    rlimit current {};
    getrlimit(RLIMIT_NOFILE, &current);
    const LimitRow rows[] = {
        { 256, 256, 51, "changed worker pool size: 51" },
        { 639, 639, 127, "changed worker pool size: 127" },
        { 640, 640, 128, nullptr },
        { 12288, 12288, 128, nullptr },
    };
    for (const LimitRow& row : rows)
        EXPECT_EXIT(makePoolUnderLimit(row), ::testing::ExitedWithCode(0), "") << "limit " << row.soft;
    // A limit that can be raised is raised to 12288 and keeps the pool.
    if (current.rlim_max >= 12288) {
        const LimitRow raised { 1024, current.rlim_max, 128, nullptr };
        EXPECT_EXIT(makePoolUnderLimit(raised), ::testing::ExitedWithCode(0), "");
    }
}

// A request handler that holds every worker until released.
QSemaphore g_release;
std::atomic<int> g_handled { 0 };
void holdingHandler(ServerWorkItem*)
{
    ++g_handled;
    g_release.acquire();
}

TEST(WorkerPoolDispatch, EveryWorkerBusyRefusesAndAFinishedOneIsReused)
{
    WorkerThreadPool::disableImplicitFileLimitManagement();
    WorkerThreadPool::setRequestHandler(&holdingHandler);
    ServerWorkItem item;
    for (int started = 0; started < WorkerThreadPool::kDefaultPoolSize; ++started)
        ASSERT_EQ(WorkerThreadPool::dispatchWorkItem(item, WorkerThreadPool::WORKER_THREAD), WorkerThreadPool::DISPATCH_OK);
    ASSERT_TRUE(bvtest::runEventLoopUntil([] { return g_handled.load() == WorkerThreadPool::kDefaultPoolSize; }));
    EXPECT_EQ(WorkerThreadPool::getRunningThreadCount(), WorkerThreadPool::kDefaultPoolSize);

    BV::WorkerThread* worker = nullptr;
    EXPECT_EQ(WorkerThreadPool::getWorker(worker), WorkerThreadPool::DISPATCH_NO_IDLE_WORKER);
    EXPECT_EQ(worker, nullptr);
    EXPECT_EQ(WorkerThreadPool::dispatchWorkItem(item, WorkerThreadPool::WORKER_THREAD),
              WorkerThreadPool::DISPATCH_NO_IDLE_WORKER);

    g_release.release(1);
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [] { return WorkerThreadPool::getRunningThreadCount() == WorkerThreadPool::kDefaultPoolSize - 1; }));
    ASSERT_EQ(WorkerThreadPool::getWorker(worker), WorkerThreadPool::DISPATCH_OK);
    EXPECT_EQ(WorkerThreadPool::dispatchWorkItem(item, WorkerThreadPool::WORKER_THREAD), WorkerThreadPool::DISPATCH_OK);
    EXPECT_TRUE(bvtest::runEventLoopUntil([] { return g_handled.load() == WorkerThreadPool::kDefaultPoolSize + 1; }));
    EXPECT_EQ(g_handled.load(), WorkerThreadPool::kDefaultPoolSize + 1) << "nothing ran for the refused item";
    EXPECT_EQ(WorkerThreadPool::workers().size(), WorkerThreadPool::kDefaultPoolSize) << "the pool is made once";

    g_release.release(WorkerThreadPool::kDefaultPoolSize);
    ASSERT_TRUE(bvtest::runEventLoopUntil([] { return WorkerThreadPool::getRunningThreadCount() == 0; }));
    EXPECT_EQ(WorkerThreadPool::workers().front()->objectName(), QStringLiteral("Worker[0]"));
}

// A request handler that counts the runs of each item by its file number.
constexpr int kDispatchers = 5;
constexpr int kDispatchesEach = 4000;
std::atomic<int> g_runs[kDispatchers * kDispatchesEach];
void countingHandler(ServerWorkItem* item)
{
    ++g_runs[item->fileNum];
}

TEST(WorkerPoolDispatch, ConcurrentDispatchesRunEveryAcceptedItemOnce)
{
    WorkerThreadPool::disableImplicitFileLimitManagement();
    WorkerThreadPool::setRequestHandler(&countingHandler);
    std::atomic<bool> accepted[kDispatchers * kDispatchesEach] {};
    std::vector<std::unique_ptr<QThread>> dispatchers;
    QSemaphore go;
    for (int thread = 0; thread < kDispatchers; ++thread) {
        dispatchers.emplace_back(QThread::create([thread, &accepted, &go] {
            go.acquire();
            for (int one = 0; one < kDispatchesEach; ++one) {
                ServerWorkItem item;
                item.fileNum = quint32(thread * kDispatchesEach + one);
                accepted[item.fileNum] = WorkerThreadPool::dispatchWorkItem(item, WorkerThreadPool::WORKER_THREAD)
                    == WorkerThreadPool::DISPATCH_OK;
            }
        }));
        dispatchers.back()->start();
    }
    go.release(kDispatchers);
    for (const auto& thread : dispatchers)
        thread->wait();
    ASSERT_TRUE(bvtest::runEventLoopUntil([] { return WorkerThreadPool::getRunningThreadCount() == 0; }));
    WorkerThreadPool::setRequestHandler(nullptr);

    int acceptedCount = 0;
    int wrong = 0;
    for (int index = 0; index < kDispatchers * kDispatchesEach; ++index) {
        acceptedCount += accepted[index] ? 1 : 0;
        if (g_runs[index].load() != (accepted[index] ? 1 : 0) && ++wrong <= 5)
            ADD_FAILURE() << "item " << index << " accepted " << accepted[index] << " ran " << g_runs[index].load();
    }
    EXPECT_EQ(wrong, 0) << "of " << acceptedCount << " accepted items";
    EXPECT_GT(acceptedCount, 0);
    EXPECT_EQ(WorkerThreadPool::workers().size(), WorkerThreadPool::kDefaultPoolSize) << "the pool is made once";
}

// A loader callback that keeps what it is given.
class RecordingLoader : public BV::BvFunctorBase {
public:
    int invoke(int kind, void* argument) override
    {
        if (kind == 0) {
            void** pointers = static_cast<void**>(argument);
            items.push_back(*static_cast<ServerWorkItem*>(pointers[0]));
            loaderThreads.push_back(pointers[1]);
            return result;
        }
        tickThread.store(QThread::currentThread());
        ++ticks;
        return 0;
    }

    int result = WorkerThreadPool::DISPATCH_OK;
    std::vector<ServerWorkItem> items;
    std::vector<void*> loaderThreads;
    std::atomic<int> ticks { 0 };
    std::atomic<QThread*> tickThread { nullptr };
};

BoosterRequest requestOf(quint32 code, char kind)
{
    BoosterRequest request;
    request.requestType = code;
    request.kind = static_cast<quint8>(kind);
    request.word4 = 812;
    request.word5 = 0xC0FFEE;
    request.word6 = 0x10;
    request.word7 = 0x2;
    return request;
}

TEST(WorkerPoolLoader, WithoutCallbackRefusedByTheCheckAndPassedThrough)
{
    const BoosterRequest request = requestOf(BV::BR_REQUEST_DOWNLOAD_FILE_2, 'D');
    EXPECT_EQ(WorkerThreadPool::prepareForDispatch(request, nullptr, true, ServerWorkItem()), WorkerThreadPool::DISPATCH_OK)
        << "no loader callback: nothing to hand the item to";

    RecordingLoader loader;
    loader.result = 7;
    WorkerThreadPool::setLoaderFunctor(&loader);
    int checked = 0;
    WorkerThreadPool::setLoaderDispatchCheck([&checked](const ServerWorkItem& item) {
        ++checked;
        return item.kindLetter != 'D';
    });
    EXPECT_EQ(WorkerThreadPool::prepareForDispatch(request, nullptr, true, ServerWorkItem()),
              WorkerThreadPool::DISPATCH_REFUSED);
    EXPECT_TRUE(loader.items.empty());

    EXPECT_EQ(WorkerThreadPool::prepareForDispatch(requestOf(BV::BR_REQUEST_DOWNLOAD_FILE_2, 'F'), nullptr, true,
                                                   ServerWorkItem()),
              7)
        << "the callback's result passes through";
    EXPECT_EQ(checked, 2);
    ASSERT_EQ(loader.items.size(), 1u);
    EXPECT_EQ(loader.loaderThreads.front(), WorkerThreadPool::loaderThread());
    EXPECT_EQ(loader.items.front().kindLetter, 'F');
    EXPECT_TRUE(WorkerThreadPool::workers().isEmpty()) << "loader items make no workers";
    WorkerThreadPool::setLoaderFunctor(nullptr);
}

TEST(WorkerPoolLoader, TicksEveryTwoSecondsOnTheLoaderThread)
{
    RecordingLoader loader;
    WorkerThreadPool::setLoaderFunctor(&loader);
    EXPECT_TRUE(WorkerThreadPool::init(WorkerThreadPool::LOADER_THREAD));
    EXPECT_FALSE(WorkerThreadPool::init(WorkerThreadPool::LOADER_THREAD));
    EXPECT_FALSE(WorkerThreadPool::init(2));
    BV::LoaderThread* thread = WorkerThreadPool::loaderThread();
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->objectName(), QStringLiteral("Loader"));
    EXPECT_EQ(thread->getFunctor(), &loader);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&loader] { return loader.ticks.load() >= 1; }, 6000));
    EXPECT_EQ(loader.tickThread.load(), thread);
    thread->quit();
    thread->wait();
}

TEST(WorkerPoolPrepare, ItemFromTheRequestRecordAndTheTemplate)
{
    RecordingLoader loader;
    WorkerThreadPool::setLoaderFunctor(&loader);
    bvtest::RecordingBoosterContext context;
    ServerWorkItem templateItem;
    templateItem.hostWord1 = 11;
    templateItem.hostWord2 = 22;
    templateItem.fileVersion = 33;
    templateItem.fileCRC = 44;
    templateItem.fileSize = 55;
    templateItem.boosterContext = &context;

    struct Row {
        quint32 code;
        char kind;
        quint8 replyForm;
        quint32 crc;
        quint32 version;
    };
    const Row rows[] = {
        { BV::BR_REQUEST_DOWNLOAD_FILE_2, 'D', ServerWorkItem::kReplyForm2, 0xC0FFEE, 33 },
        { BV::BR_REQUEST_DOWNLOAD_FILE_2, 'R', ServerWorkItem::kReplyForm2, 0xC0FFEE, 33 },
        { BV::BR_REQUEST_DOWNLOAD_FILE_2, 'F', ServerWorkItem::kReplyForm2, 44, 0xC0FFEE },
        { BV::BR_REQUEST_DOWNLOAD_FILE, 'D', ServerWorkItem::kReplyForm1, 0xC0FFEE, 33 },
        { BV::BR_REQUEST_DOWNLOAD_FILE, 'M', ServerWorkItem::kReplyForm1, 44, 0xC0FFEE },
    };
    for (const Row& row : rows) {
        loader.items.clear();
        ASSERT_EQ(WorkerThreadPool::prepareForDispatch(requestOf(row.code, row.kind), nullptr, true, templateItem), 1);
        ASSERT_EQ(loader.items.size(), 1u);
        const ServerWorkItem& item = loader.items.front();
        SCOPED_TRACE(std::string(1, row.kind) + " " + std::to_string(row.code));
        EXPECT_EQ(item.requestType, row.code);
        EXPECT_EQ(item.kindLetter, row.kind);
        EXPECT_EQ(item.fileNum, 812u);
        EXPECT_EQ(item.replyForm, row.replyForm);
        EXPECT_EQ(item.fileCRC, row.crc);
        EXPECT_EQ(item.fileVersion, row.version);
        EXPECT_EQ(item.fileOffset, 0x2'0000'0010ull);
        EXPECT_EQ(item.hostWord1, 11u);
        EXPECT_EQ(item.hostWord2, 22u);
        EXPECT_EQ(item.fileSize, 55u);
        EXPECT_EQ(item.boosterContext, &context);
    }
    WorkerThreadPool::setLoaderFunctor(nullptr);
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

TEST(WorkerPoolFailure, AThrowingRequestClosesAndDeletesItsSocket)
{
    const bvtest::LogCapture log(WARN);
    WorkerThreadPool::disableImplicitFileLimitManagement();
    WorkerThreadPool::init(WorkerThreadPool::WORKER_THREAD);
    boostertest::useDataFolder();
    bvtest::TestCertificates certificates(bvtest::testPath(QStringLiteral("certs")));
    bvtest::RecordingBoosterContext context;
    context.setReportMissingScript(
        [](const ServerWorkItem&) -> bool { throw std::runtime_error("upstream lookup failed"); });
    ServerWorkItem templateItem;
    templateItem.boosterContext = &context;

    // One missing file of a fileset asks the booster context, which throws.
    BoosterRequest request;
    request.requestType = BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES;
    request.kind = 'D';
    request.word4 = 1;
    BV::ServerWorkItemNetwork entry;
    entry.fileNum = 77;
    entry.fork = 'D';
    entry.fileSize = 100;

    // The worker's own thread stays for its next item, with the descriptors it holds: started by
    // an item without a socket before the count.
    ASSERT_EQ(WorkerThreadPool::dispatchWorkItem(ServerWorkItem {}, WorkerThreadPool::WORKER_THREAD),
              WorkerThreadPool::DISPATCH_OK);
    ASSERT_TRUE(bvtest::runEventLoopUntil([] { return WorkerThreadPool::getRunningThreadCount() == 0; }));
    const int descriptorsBefore = openDescriptors();
    {
        boostertest::BoosterTlsPair pair(certificates);
        ASSERT_TRUE(pair.open(boostertest::requestBytes(request, entry.wireBytes())));
        const BoosterRequest read = pair.readRequest();
        ASSERT_EQ(BV::SslSocket::socketCount(), 1);
        EXPECT_EQ(WorkerThreadPool::prepareForDispatch(read, pair.releaseServer(), false, templateItem),
                  WorkerThreadPool::DISPATCH_OK);
        ASSERT_TRUE(bvtest::runEventLoopUntil([] { return WorkerThreadPool::getRunningThreadCount() == 0; }));
        EXPECT_TRUE(pair.finish().isEmpty()) << "the client sees the connection end without a reply";
    }
    EXPECT_EQ(BV::SslSocket::socketCount(), 0);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    EXPECT_EQ(log.messagesOf(QStringLiteral("FATAL")),
              QStringList { QStringLiteral("WorkerThread caught an exception: upstream lookup failed") });
    EXPECT_EQ(context.missingQueries().size(), 1u);
}

} // namespace
