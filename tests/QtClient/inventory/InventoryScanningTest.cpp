// Scan scheduling: which scanners a run starts, when it ends, and when its results go up.

#include "tests/QtClient/inventory/InventoryFixture.h"

#include <QSignalSpy>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using bvtest::TestScanner;
using Timer = InventoryManager::Timer;

class InventoryScanningTest : public bvtest::InventoryTest {};

TEST_F(InventoryScanningTest, InlineScannersReportDuringTheRunWhichEndsWithTheLastThreadedResult)
{
    auto* first = new TestScanner(TestScanner::inlineScan, TestScanner::standard, "cpu_count", 8);
    auto* threaded = new TestScanner(TestScanner::threadedScan, TestScanner::standard, "ram_size", 16);
    auto* last = new TestScanner(TestScanner::inlineScan, TestScanner::standard, "device_name", "Lab 12");
    auto* express = new TestScanner(TestScanner::inlineScan, TestScanner::express, "location", "ignored");
    useScanners(first, threaded, last, express);
    QSignalSpy starting(manager.get(), &InventoryManager::startingScanners);
    QSignalSpy finished(manager.get(), &InventoryManager::finishedRunningScanners);

    manager->runScanners(InventoryManager::ScanMode(InventoryManager::StandardScanners));
    EXPECT_EQ(starting.count(), 1);
    EXPECT_EQ(manager->scanMode(), 1);
    EXPECT_EQ(manager->runningScanners(), QList<InventoryScanner*>({ threaded }))
        << "both inline scanners reported, the express one was not started";
    EXPECT_EQ(express->scans, 0);
    EXPECT_EQ(manager->pendingRecord().value("cpu_count"), 8);
    EXPECT_EQ(manager->pendingRecord().value("device_name"), "Lab 12");
    EXPECT_TRUE(log.has("DEBUG", "InventoryScanner scan finished. Wait for other scanners (1) to finish."));
    EXPECT_FALSE(active(Timer::wait));
    EXPECT_EQ(finished.count(), 0);

    threaded->open();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(manager->scanMode(), 0);
    EXPECT_EQ(manager->pendingRecord().value("ram_size"), 16);
    EXPECT_TRUE(active(Timer::wait)) << "a standard run sends after the wait";
    EXPECT_EQ(service.uploadCount(), 0);

    // The wait's end sends what was gathered.
    fire(Timer::wait);
    ASSERT_TRUE(service.waitForUploads(1));
    ASSERT_TRUE(awaitAnswer());
    const QVariantMap sent = service.uploadedBodies().value(0);
    EXPECT_EQ(sent.value("cpu_count"), 8);
    EXPECT_EQ(sent.value("ram_size"), 16);
    EXPECT_EQ(sent.value("device_name"), "Lab 12");
    EXPECT_FALSE(sent.contains("location"));
    EXPECT_EQ(service.uploads().value(0).path, bvtest::FakeInventoryService::clientPath(sent.value("device_id").toString()));
}

TEST_F(InventoryScanningTest, ABusyScannerIsNotRestartedAndItsRunningScanEndsTheRun)
{
    auto* busy = new TestScanner(TestScanner::threadedScan, TestScanner::standard, "cpu_count", 4);
    useScanners(busy);
    QSignalSpy finished(manager.get(), &InventoryManager::finishedRunningScanners);
    ASSERT_TRUE(busy->startScan());
    EXPECT_FALSE(busy->startScan());

    manager->runScanners(InventoryManager::ScanMode(InventoryManager::AllScanners));
    EXPECT_EQ(manager->runningScanners().size(), 1);
    busy->open();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(busy->scans, 1);
    EXPECT_EQ(manager->pendingRecord().value("cpu_count"), 4);
    EXPECT_TRUE(manager->runningScanners().isEmpty());
}

TEST_F(InventoryScanningTest, RunsDuringARunAndModeZeroChangeNothing)
{
    auto* threaded = new TestScanner(TestScanner::threadedScan, TestScanner::express, "cpu_count");
    useScanners(threaded);
    QSignalSpy starting(manager.get(), &InventoryManager::startingScanners);
    manager->runScanners(InventoryManager::ScanMode());
    EXPECT_EQ(starting.count(), 0);
    EXPECT_EQ(manager->scanMode(), 0);

    manager->runScanners(InventoryManager::ScanMode(InventoryManager::ExpressScanners));
    manager->runVerifyNow();
    manager->resetAndRunScanners();
    EXPECT_EQ(starting.count(), 1);
    EXPECT_EQ(manager->scanMode(), 2);
    EXPECT_TRUE(threaded->isScanning()) << "started once, by the first run";
    threaded->open();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return manager->scanMode() == 0; }));
    EXPECT_EQ(threaded->scans, 1);
}

TEST_F(InventoryScanningTest, AnExpressRunUploadsAtOnceAndCompletesAfterTheAnswer)
{
    auto* express = new TestScanner(TestScanner::inlineScan, TestScanner::express, "current_ip_address", "10.0.0.7");
    auto* standard = new TestScanner(TestScanner::inlineScan, TestScanner::standard, "cpu_count", 2);
    useScanners(express, standard);
    QSignalSpy completed(manager.get(), &InventoryManager::expressScannersCompleted);

    manager->runVerifyNow();
    EXPECT_TRUE(manager->customFieldRerun());
    EXPECT_FALSE(active(Timer::wait));
    EXPECT_EQ(standard->scans, 0);
    EXPECT_EQ(completed.count(), 0) << "the run completes with the answer";
    EXPECT_FALSE(manager->inFlightRecord().isEmpty()) << "sent at once";
    ASSERT_TRUE(service.waitForUploads(1));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return completed.count() == 1; }));
    EXPECT_EQ(completed.at(0).at(0).toMap().value("current_ip_address"), "10.0.0.7")
        << "with what was in flight";
    EXPECT_EQ(manager->scanMode(), 0);
}

TEST_F(InventoryScanningTest, AnAllRunSendsAtOnceOnlyForAMissingDeviceWhoseLastScannerIsExpress)
{
    const struct {
        BVIClient::EState state;
        bool lastIsExpress;
        bool atOnce;
    } cases[] = {
        { BVIClient::EState::Missing, true, true },
        { BVIClient::EState::Missing, false, false },
        { BVIClient::EState::Tracked, true, false },
        { BVIClient::EState::Untracked, false, false },
    };
    for (const auto& c : cases) {
        const std::string name = "state " + std::to_string(int(c.state)) + (c.lastIsExpress ? ", express last" : ", standard last");
        manager = std::make_unique<InventoryManager>(nullptr);
        settings().deviceState = c.state;
        auto* express = new TestScanner(TestScanner::inlineScan, TestScanner::express, "location", name.c_str());
        auto* standard = new TestScanner(TestScanner::inlineScan, TestScanner::standard, "building", name.c_str());
        if (c.lastIsExpress)
            useScanners(standard, express);
        else
            useScanners(express, standard);
        QSignalSpy finished(manager.get(), &InventoryManager::finishedRunningScanners);

        manager->runScanners(InventoryManager::ScanMode(InventoryManager::AllScanners));
        EXPECT_EQ(finished.count(), 1) << name;
        EXPECT_EQ(manager->scanMode(), 0) << name;
        EXPECT_EQ(active(Timer::wait), !c.atOnce) << name;
        EXPECT_EQ(manager->inFlightRecord().isEmpty(), !c.atOnce) << name;
        ASSERT_TRUE(awaitAnswer()) << name;
    }
}

TEST_F(InventoryScanningTest, ScansOfTheirOwnDoNotPutOffTheWaitingUpload)
{
    auto* network = new TestScanner(TestScanner::inlineScan, TestScanner::standard, "current_ip_address", "10.0.0.7");
    useScanners(network);
    // A flapping link: each change starts a scan of the scanner's own.
    ASSERT_TRUE(network->startScan());
    ASSERT_TRUE(active(Timer::wait));
    const InventoryManager::TimerState first = manager->timerState(Timer::wait);
    for (const char* address : { "10.0.0.8", "10.0.0.9" }) {
        network->setValue(address);
        ASSERT_TRUE(network->startScan());
    }
    const InventoryManager::TimerState now = manager->timerState(Timer::wait);
    EXPECT_TRUE(now.active);
    EXPECT_EQ(now.id, first.id);
    EXPECT_EQ(now.intervalMs, first.intervalMs);
    EXPECT_EQ(log.text().count("scan finished. No other scanner is running, wait "), 1);
    EXPECT_EQ(log.text().count("scan finished. No other scanner is running, the data waits with the earlier results."), 2);

    fire(Timer::wait);
    ASSERT_TRUE(service.waitForUploads(1));
    ASSERT_TRUE(awaitAnswer());
    EXPECT_EQ(service.uploadedBodies().value(0).value("current_ip_address"), "10.0.0.9");
}

TEST_F(InventoryScanningTest, TheWaitBeforeSendingIsJitteredAroundTheTickleInterval)
{
    const struct {
        int tickle;
        int low;
        int high;
    } cases[] = { { 1, 2250, 3750 }, { 3, 2250, 3750 }, { 120, 90000, 150000 } };
    for (const auto& c : cases) {
        settings().tickleInterval = c.tickle;
        int lowest = c.high;
        int highest = 0;
        for (int draw = 0; draw < 5000; ++draw) {
            const int delay = manager->getWaitDelay();
            lowest = qMin(lowest, delay);
            highest = qMax(highest, delay);
        }
        EXPECT_GE(lowest, c.low) << "tickle " << c.tickle;
        EXPECT_LT(highest, c.high) << "tickle " << c.tickle;
        EXPECT_LT(lowest, c.low + (c.high - c.low) / 10) << "the draws spread over the range";
        EXPECT_GT(highest, c.high - (c.high - c.low) / 10) << "the draws spread over the range";
    }
}

TEST_F(InventoryScanningTest, AClearedCacheMakesTheNextResultNewUnlessItIsEmpty)
{
    TestScanner scanner(TestScanner::inlineScan, TestScanner::standard, "cpu_count", 8);
    QSignalSpy scanned(&scanner, &InventoryScanner::dataScanned);
    const auto scan = [&] {
        scanner.startScan();
        return scanned.takeLast().at(1).toBool();
    };
    EXPECT_TRUE(scan());
    EXPECT_FALSE(scan()) << "the same result again";
    scanner.clearCache();
    EXPECT_TRUE(scan());
    scanner.setValue(QVariant());
    EXPECT_TRUE(scan()) << "the slice went away";
    scanner.clearCache();
    EXPECT_FALSE(scan()) << "an empty result after a cleared cache";
}

TEST_F(InventoryScanningTest, TheRunAllTimerFiresOnceADayAfterTheSettingsChange)
{
    auto* scanner = new TestScanner(TestScanner::inlineScan, TestScanner::standard, "cpu_count");
    useScanners(scanner);
    gpb_server::DjangoServerData data;
    data.set_host("127.0.0.1");
    data.set_server_ssl_port(service.port());
    settings().server.value = QStringLiteral("127.0.0.1");
    manager->inventorySettingsChanged(data);
    EXPECT_EQ(scanner->scans, 1) << "the settings run all scanners";
    ASSERT_TRUE(active(Timer::runAll));
    EXPECT_EQ(interval(Timer::runAll), 86400 * 1000);

    fire(Timer::wait);
    ASSERT_TRUE(awaitAnswer());
    fire(Timer::runAll);
    EXPECT_EQ(scanner->scans, 2);
    EXPECT_TRUE(manager->customFieldRerun()) << "the custom fields follow the upload";
    EXPECT_FALSE(active(Timer::runAll)) << "firing does not restart it";
}

// A threaded scanner that, as most do, does not wait for its scan in a destructor of its own.
class UnwaitedScanner : public InventoryScanner {
public:
    explicit UnwaitedScanner(std::atomic<int>& scans)
        : InventoryScanner(nullptr)
        , m_scans(scans)
    {
    }
    BVIMacOSClient runScanner() override
    {
        ++m_scans;
        return {};
    }

private:
    std::atomic<int>& m_scans;
};

TEST_F(InventoryScanningTest, AScanStillQueuedWhenTheManagerGoesNeverRuns)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    std::atomic<int> queuedScans { 0 };
    auto* queued = new UnwaitedScanner(queuedScans);
    auto* running = new TestScanner(TestScanner::threadedScan, TestScanner::standard, "cpu_count");
    // The queued scanner goes first; its scan waits for the one thread, which the running scan
    // holds until it is let go.
    useScanners(queued, running);
    ASSERT_TRUE(running->startScan());
    ASSERT_TRUE(queued->startScan());
    std::thread release([running] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        running->open();
    });
    manager.reset();
    release.join();
    pool->waitForDone();
    pool->setMaxThreadCount(threads);
    EXPECT_EQ(queuedScans.load(), 0);
}

} // namespace
