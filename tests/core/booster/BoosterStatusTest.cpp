// The status counters: applying a status text, counting served files, and the start of the
// module with the restore from the status file and the "Status" thread.

#include "core/booster/BoosterStatus.h"

#include "core/booster/ServerWorkItem.h"
#include "core/system/ProcessGuard.h"
#include "core/transport/DataPathSetup.h"
#include "core/transport/MiniXML.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeTime.h"
#include "tests/support/TestEnvironment.h"

#include <QMutexLocker>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

namespace {

// A status text of UINT64 and UINT32 entries.
struct StatusText {
    QByteArray text;

    StatusText() { miniXMLCreate(text); }
    StatusText& u64(const char* name, quint64 value)
    {
        miniXMLAddUint64(text, name, value);
        return *this;
    }
    StatusText& u32(const char* name, quint32 value)
    {
        miniXMLAddUint32(text, name, value);
        return *this;
    }
    QByteArray done()
    {
        QByteArray complete = text;
        miniXMLEndCreation(complete);
        return complete;
    }
};

TEST(BoosterStatus, ApplyingAStatusText)
{
    struct Row {
        const char* what;
        int threads;
        QByteArray text;
        std::function<void()> check;
    };
    const Row rows[] = {
        { "no files remaining zeroes the kilobytes remaining", 1,
          StatusText().u64("numFilesRemaining", 0).u64("numKBRemaining", 500).done(),
          [] {
              EXPECT_EQ(gStatusNumFilesRemaining, 0u);
              EXPECT_EQ(gStatusKBRemaining, 0u);
          } },
        { "files remaining keep the kilobytes remaining", 1,
          StatusText().u64("numFilesRemaining", 3).u64("numKBRemaining", 500).done(),
          [] {
              EXPECT_EQ(gStatusNumFilesRemaining, 3u);
              EXPECT_EQ(gStatusKBRemaining, 500u);
          } },
        { "threads beyond the module's are ignored", 3,
          StatusText()
              .u64("numFilesLoaded", 11).u64("numKBLoaded", 12).u32("lastServerConnectTime", 13)
              .u64("num2FilesLoaded", 21).u64("num2KBLoaded", 22).u32("last2ServerConnectTime", 23)
              .u64("num3FilesLoaded", 31).u64("num3KBLoaded", 32).u32("last3ServerConnectTime", 33)
              .u64("num4FilesLoaded", 41).u64("num4KBLoaded", 42).u32("last4ServerConnectTime", 43)
              .done(),
          [] {
              EXPECT_EQ(gStatusNumFilesLoaded, (std::vector<quint64> { 11, 21, 31 }));
              EXPECT_EQ(gStatusKBLoaded, (std::vector<quint64> { 12, 22, 32 }));
              EXPECT_EQ(gLastServerConnectionTime, (std::vector<qint64> { 13, 23, 33 }));
          } },
        { "the server status keeps its low 16 bits", 1, StatusText().u32("serverStatus", 70000).done(),
          [] { EXPECT_EQ(gServerStatus, 4464); } },
        { "each counter from its element", 1,
          StatusText()
              .u64("numFilesServed", 1).u64("numKBServed", 2).u64("httpDataTransferred", 3)
              .u64("httpDataCacheSize", 4).u32("numfileID", 5).u32("serverRejectedSslConnectionCount", 6)
              .done(),
          [] {
              EXPECT_EQ(gStatusNumFilesServed, 1u);
              EXPECT_EQ(gStatusKBServed, 2u);
              EXPECT_EQ(gStatusHttpDataTransferred, 3u);
              EXPECT_EQ(gStatusHttpDataCacheSize, 4u);
              EXPECT_EQ(gServerFileID, 5u);
              EXPECT_EQ(gServerRejectedSslConnectionCount, 6u);
          } },
        { "an element of another type or missing leaves its counter alone", 1,
          StatusText().u32("numFilesServed", 99).u64("numfileID", 99).done(),
          [] {
              EXPECT_EQ(gStatusNumFilesServed, 0u);
              EXPECT_EQ(gServerFileID, 0u);
              EXPECT_EQ(gStatusKBServed, 0u);
          } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        initStatusModule(row.threads, false, nullptr);
        QByteArray text = row.text;
        EXPECT_EQ(statusSetFullStatus(&text), 0);
        row.check();
    }
}

TEST(BoosterStatus, AServedFileAddsOneFileAndItsWholeKilobytes)
{
    initStatusModule(1, false, nullptr);
    statusAddFileServed(1023);
    EXPECT_EQ(gStatusNumFilesServed, 1u);
    EXPECT_EQ(gStatusKBServed, 0u);
    statusAddFileServed(2048);
    EXPECT_EQ(gStatusNumFilesServed, 2u);
    EXPECT_EQ(gStatusKBServed, 2u);
}

TEST(BoosterStatus, InitialisationResetsTheCountersButNotTheHttpFigures)
{
    bvtest::FakeClock clock(QDateTime::fromSecsSinceEpoch(1'700'000'000));
    QByteArray text = StatusText()
                          .u64("numFilesServed", 8).u64("httpDataTransferred", 9).u32("numfileID", 10)
                          .u64("numFilesRemaining", 2).u64("numKBRemaining", 3).done();
    initStatusModule(2, false, nullptr);
    statusSetFullStatus(&text);
    initStatusModule(4, false, nullptr);
    EXPECT_EQ(gStatusNumFilesServed, 0u);
    EXPECT_EQ(gServerFileID, 0u);
    EXPECT_EQ(gStatusNumFilesRemaining, 0u);
    EXPECT_EQ(gStatusKBRemaining, 0u);
    EXPECT_EQ(gStatusHttpDataTransferred, 9u);
    EXPECT_EQ(NUMBER_OF_THREADS, 4);
    EXPECT_EQ(gStatusNumFilesLoaded.size(), 4u);
    EXPECT_EQ(gStatusFreeBytesOnRoot.size(), 4u);
    EXPECT_EQ(gBoosterLaunchTime, 1'700'000'000);
}

std::atomic<int> updates { 0 };
std::atomic<bool> updateOnStatusThread { false };

int countUpdate()
{
    updateOnStatusThread = QThread::currentThread()->objectName() == QStringLiteral("Status");
    ++updates;
    return 0;
}

TEST(BoosterStatus, StartRestoresTheStatusFileAndCallsTheUpdateOnTheStatusThread)
{
    gDataFolderPath = bvtest::testPath("data");
    BOOSTER_STATUS_FILE = bvtest::testPath("etc/bvboosterStatus.txt");
    ASSERT_TRUE(bvtest::writeFile(BOOSTER_STATUS_FILE,
                                  StatusText().u64("numFilesServed", 40).u64("num2KBLoaded", 7).done()));
    setFreeSpaceAtPathForTests(123'456);
    setStatusUpdateIntervalForTests(std::chrono::milliseconds(20));

    initStatusModule(2, true, &countUpdate);
    {
        const QMutexLocker lock(&gStatusMutex);
        EXPECT_EQ(gStatusNumFilesServed, 40u);
        EXPECT_EQ(gStatusKBLoaded, (std::vector<quint64> { 0, 7 }));
        EXPECT_EQ(gStatusMyFreeBytesOnRoot, 123'456u);
    }
    ASSERT_TRUE(bvtest::runEventLoopUntil([] { return updates >= 3; }));
    EXPECT_TRUE(updateOnStatusThread);

    // A second start keeps the running thread and restores again.
    initStatusModule(2, true, &countUpdate);
    const QMutexLocker lock(&gStatusMutex);
    EXPECT_EQ(gStatusNumFilesServed, 40u);
    setFreeSpaceAtPathForTests(std::nullopt);
}

TEST(BoosterStatus, AStatusFileThatIsNotMiniXmlRestoresNothing)
{
    gDataFolderPath = bvtest::testPath("data");
    BOOSTER_STATUS_FILE = bvtest::testPath("etc/bvboosterStatus.txt");
    // The element's bytes without the miniXML header around them.
    QByteArray entries = StatusText().u64("numFilesServed", 40).done();
    entries.remove(0, MINIXML_HEADER.size());
    ASSERT_TRUE(bvtest::writeFile(BOOSTER_STATUS_FILE, entries));
    initStatusModule(1, true, nullptr);
    const QMutexLocker lock(&gStatusMutex);
    EXPECT_EQ(gStatusNumFilesServed, 0u);
}

TEST(BoosterStatus, WithoutStartNoUpdateRuns)
{
    setStatusUpdateIntervalForTests(std::chrono::milliseconds(10));
    initStatusModule(1, false, &countUpdate);
    bvtest::runEventLoop(100);
    EXPECT_EQ(updates, 0);
}

} // namespace
