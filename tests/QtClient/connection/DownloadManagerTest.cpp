// HTTPS downloads: whole files and ranges from nginx, resumes and refusals on the fault server,
// and the booster path with its fallback.

#include "QtClient/connection/DownloadManager.h"
#include "QtClient/connection/ServerConnection.h"
#include "core/foundation/DLog.h"
#include "tests/QtClient/connection/HttpsDownloadFixture.h"
#include "tests/QtClient/connection/RecordingNeighbours.h"
#include "tests/support/FakeBusController.h"
#include "tests/support/ZstdTool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using BV::client::DownloadRange;
using BV::client::RequestMetaData;
using bvtest::RecordedRequest;
using bvtest::ScriptedReply;
using namespace std::chrono_literals;

namespace {

class DownloadManagerTest : public bvtest::HttpsDownloadTest {
protected:
    void download(const QUrl& url, const std::shared_ptr<QFileDevice>& device, const DownloadRange& range = {},
                  int maxRetries = 10, bool fallback = true)
    {
        const RequestMetaData meta { url, device, 10s, maxRetries, range };
        DownloadManager().downloadUrl(meta, fallback);
    }

    QList<QByteArray> rangesSent() const
    {
        QList<QByteArray> ranges;
        for (const RecordedRequest& request : faultServer.requests())
            ranges.append(request.header("Range"));
        return ranges;
    }

    const QByteArray content = bvtest::randomBytes(20000, 7);
};

TEST_F(DownloadManagerTest, WholeFileAndRangeFromNginx)
{
    ASSERT_TRUE(serve(QStringLiteral("/files/a.bin"), content));
    auto whole = outputFile(QStringLiteral("whole"));
    download(nginx.url(QStringLiteral("/files/a.bin")), whole);
    whole->close();
    EXPECT_EQ(bvtest::readFile(whole->fileName()), content);

    auto part = outputFile(QStringLiteral("part"));
    download(nginx.url(QStringLiteral("/files/a.bin")), part, { 1000, 1999 });
    part->close();
    EXPECT_EQ(bvtest::readFile(part->fileName()), content.mid(1000, 1000));

    ASSERT_TRUE(nginx.waitForAccessCount(2));
    const auto log = nginx.accessLog();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].status, 200);
    EXPECT_TRUE(log[0].range.isEmpty());
    EXPECT_EQ(log[1].status, 206);
    EXPECT_EQ(log[1].range, "bytes=1000-1999");
    EXPECT_TRUE(sleeper.waits().empty());
}

TEST_F(DownloadManagerTest, CutRangeResumesAfterTheBytesWritten)
{
    std::atomic<int> served { 0 };
    faultServer.route("GET", "/a.bin", [&](const RecordedRequest& request) {
        ScriptedReply reply = bvtest::rangeAnswer(content, request);
        if (served++ == 0)
            reply.cutBodyAfter = 300;
        return reply;
    });
    auto device = outputFile();
    download(faultServer.url(QStringLiteral("/a.bin")), device, { 1000, 1999 });
    device->close();
    EXPECT_EQ(rangesSent(), (QList<QByteArray> { "bytes=1000-1999", "bytes=1300-1999" }));
    EXPECT_EQ(bvtest::readFile(device->fileName()), content.mid(1000, 1000));
    EXPECT_EQ(sleeper.waits(), (std::vector<std::chrono::milliseconds> { 3000ms }));
}

TEST_F(DownloadManagerTest, ResumedWholeFileAnsweredWholeEndsExact)
{
    // Cut after 5000 bytes; the resume is answered with the whole file, which must not be
    // appended; the attempt after it asks for the whole file again.
    ScriptedReply cut = ScriptedReply::text(200, content, "application/octet-stream");
    cut.cutBodyAfter = 5000;
    faultServer.route("GET", "/a.bin",
                      QList<ScriptedReply> { cut, ScriptedReply::text(200, content, "application/octet-stream") });
    auto device = outputFile();
    download(faultServer.url(QStringLiteral("/a.bin")), device);
    device->close();
    EXPECT_EQ(rangesSent(), (QList<QByteArray> { QByteArray(), "bytes=5000-", QByteArray() }));
    EXPECT_EQ(bvtest::readFile(device->fileName()), content);
}

TEST_F(DownloadManagerTest, RangeAlwaysAnsweredWholeFailsAndKeepsNoWrongByte)
{
    faultServer.route("GET", "/a.bin", ScriptedReply::text(200, content, "application/octet-stream"));
    auto device = outputFile();
    ASSERT_EQ(device->write("kept"), 4);
    EXPECT_THROW(download(faultServer.url(QStringLiteral("/a.bin")), device, { 1000, 1999 }, 2), std::runtime_error);
    device->close();
    EXPECT_EQ(bvtest::readFile(device->fileName()), "kept");
    // The device's 4 bytes move the start on; every attempt asks for the same range.
    EXPECT_EQ(rangesSent(), (QList<QByteArray> { "bytes=1004-1999", "bytes=1004-1999", "bytes=1004-1999" }));
}

TEST_F(DownloadManagerTest, TenRetriesMakeElevenRequestsThreeSecondsApart)
{
    faultServer.route("GET", "/missing.bin", ScriptedReply::text(404, "no such file"));
    auto device = outputFile();
    try {
        download(faultServer.url(QStringLiteral("/missing.bin?sig=1")), device);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "[DownloadManager::executeDownloadRequest] Max retries reached. Failed to download missing.bin.");
    }
    EXPECT_EQ(faultServer.requestCount(), 11);
    EXPECT_EQ(sleeper.waits(), std::vector<std::chrono::milliseconds>(10, 3000ms));
}

TEST_F(DownloadManagerTest, ShutdownEndsTheRetriesWithinOneWait)
{
    faultServer.route("GET", "/missing.bin", ScriptedReply::text(404, "no such file"));
    bvtest::ActingSleeper quitting([] { setShutdownRequested(); });
    auto device = outputFile();
    try {
        download(faultServer.url(QStringLiteral("/missing.bin?sig=1")), device);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "[DownloadManager::executeDownloadRequest] Shutting down. Failed to download "
                                   "missing.bin.");
    }
    EXPECT_EQ(faultServer.requestCount(), 1);
    EXPECT_EQ(quitting.waits().size(), 1u);
}

TEST_F(DownloadManagerTest, StalledAnswerTimesOutAndIsRetried)
{
    faultServer.route("GET", "/a.bin",
                      QList<ScriptedReply> { ScriptedReply::stalling(),
                                             ScriptedReply::text(200, content, "application/octet-stream") });
    auto device = outputFile();
    const QUrl url = faultServer.url(QStringLiteral("/a.bin"));
    const RequestMetaData meta { url, device, 1s, 3, {} };
    DownloadManager().downloadUrl(meta, true);
    device->close();
    EXPECT_EQ(faultServer.requestCount(), 2);
    EXPECT_EQ(bvtest::readFile(device->fileName()), content);
}

TEST_F(DownloadManagerTest, ABodyThatKeepsComingOutlastsTheTransferTimeOut)
{
    // Sixteen pieces 200 ms apart: longer than the time-out in all, never as long between two.
    ScriptedReply slow = ScriptedReply::text(200, content, "application/octet-stream");
    slow.pieceSize = content.size() / 16;
    slow.pieceIntervalMs = 200;
    faultServer.route("GET", "/a.bin", slow);
    auto device = outputFile();
    const QUrl url = faultServer.url(QStringLiteral("/a.bin"));
    DownloadManager().downloadUrl({ url, device, 2s, 3, {} }, true);
    device->close();
    EXPECT_EQ(faultServer.requestCount(), 1);
    EXPECT_EQ(bvtest::readFile(device->fileName()), content);
}

TEST_F(DownloadManagerTest, ABodyThatStopsMidwayTimesOutAndIsResumed)
{
    std::atomic<int> served { 0 };
    faultServer.route("GET", "/a.bin", [&](const RecordedRequest& request) {
        ScriptedReply reply = bvtest::rangeAnswer(content, request);
        if (served++ == 0) {
            reply.pieceSize = 100;
            reply.pieceIntervalMs = 10;
            reply.stallBodyAfter = 300;
        }
        return reply;
    });
    auto device = outputFile();
    const QUrl url = faultServer.url(QStringLiteral("/a.bin"));
    DownloadManager().downloadUrl({ url, device, 1s, 3, { 1000, 1999 } }, true);
    device->close();
    EXPECT_EQ(rangesSent(), (QList<QByteArray> { "bytes=1000-1999", "bytes=1300-1999" }));
    EXPECT_EQ(bvtest::readFile(device->fileName()), content.mid(1000, 1000));
}

TEST_F(DownloadManagerTest, MissingOrClosedDeviceIsRefused)
{
    const QUrl url = faultServer.url(QStringLiteral("/a.bin"));
    try {
        download(url, nullptr);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Failed to download file None: File was not specified");
    }
    auto unwritable = std::make_shared<QFile>(bvtest::testPath(QStringLiteral("no/such/folder/out")));
    try {
        download(url, unwritable);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(QByteArray(error.what()).startsWith("Failed to download file " + unwritable->fileName().toUtf8() + ": "))
            << error.what();
    }
    EXPECT_EQ(faultServer.requestCount(), 0);
}

class BoosterDownloadTest : public DownloadManagerTest {
protected:
    void SetUp() override
    {
        DownloadManagerTest::SetUp();
        connection.bindMessagingController(&bus);
    }

    void TearDown() override
    {
        connection.bindMessagingController(nullptr);
        DownloadManagerTest::TearDown();
    }

    bvtest::FakeBusController bus;
    BV::ServerConnection connection { nullptr };
};

// A catalog with a check-in due every second.
class DueEverySecond : public bvtest::RecordingNeighbours {
public:
    qint64 checkInIfDue() override
    {
        ++checkIns;
        return 1000;
    }
    std::atomic<int> checkIns { 0 };
};

// The pauses between the tries are retry waits of the connection that bound the bus: on its
// thread the check-ins due within them go out and the pauses still come to 30 s; on another
// thread each pause is one sleep of 3 s and nothing checks in.
TEST_F(BoosterDownloadTest, PausesLetDueCheckInsGoOnOnlyOnTheConnectionsThread)
{
    faultServer.route("GET", "/missing.bin", ScriptedReply::text(404, "no such file"));
    bus.setCurrentMessagingUpstream("tls://127.0.0.1:20022");
    DueEverySecond neighbours;
    struct Case {
        bool onConnectionThread;
        int checkIns;
        std::vector<std::chrono::milliseconds> waits;
    };
    for (const Case& row : { Case { true, 30, std::vector(30, 1000ms) }, Case { false, 0, std::vector(10, 3000ms) } }) {
        SCOPED_TRACE(row.onConnectionThread ? "the connection's thread" : "another thread");
        const int checkInsBefore = neighbours.checkIns;
        const std::size_t waitsBefore = sleeper.waits().size();
        const int requestsBefore = faultServer.requestCount();
        auto device = outputFile();
        const auto run = [&] {
            try {
                download(faultServer.url(QStringLiteral("/missing.bin")), device);
            } catch (const std::runtime_error&) {
            }
        };
        if (row.onConnectionThread)
            run();
        else
            std::thread(run).join();
        EXPECT_EQ(faultServer.requestCount() - requestsBefore, 11);
        EXPECT_EQ(neighbours.checkIns - checkInsBefore, row.checkIns);
        const std::vector<std::chrono::milliseconds> waits = sleeper.waits();
        EXPECT_EQ(std::vector(waits.begin() + std::ptrdiff_t(waitsBefore), waits.end()), row.waits);
    }
}

TEST_F(BoosterDownloadTest, WithoutBoosterAndWithoutFallbackNothingIsAsked)
{
    bus.setCurrentMessagingUpstream("tls://127.0.0.1:20022");
    auto device = outputFile();
    try {
        download(faultServer.url(QStringLiteral("/a.bin")), device, {}, 10, false);
        FAIL() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Client is not connected to NATS via booster");
    }
    EXPECT_EQ(faultServer.requestCount(), 0);
}

TEST_F(BoosterDownloadTest, ServerUpstreamGoesDirect)
{
    bus.setCurrentMessagingUpstream("tls://127.0.0.1:20022");
    DownloadManager::setBoosterHttpsPortForTests(faultServer.port());
    ASSERT_TRUE(serve(QStringLiteral("/a.bin"), content));
    auto device = outputFile();
    download(nginx.url(QStringLiteral("/a.bin")), device);
    device->close();
    EXPECT_EQ(bvtest::readFile(device->fileName()), content);
    EXPECT_EQ(faultServer.requestCount(), 0);
    EXPECT_TRUE(nginx.waitForAccessCount(1));
    EXPECT_EQ(nginx.accessLog().size(), 1);
}

TEST_F(BoosterDownloadTest, BoosterGetsTheAddressOnItsPortWithHostAndScheme)
{
    const auto identity = makeIdentity();
    bus.setCurrentMessagingUpstream("tls://127.0.0.1:20026");
    // The booster requires client certificates of the CA for clients.
    bvtest::NginxServer booster(bvtest::testPath(QStringLiteral("booster")),
                                { .serverCertificate = certificates.localhostServer(),
                                  .clientCaPath = certificates.clientCa()->files.certPath, .port = 0 });
    ASSERT_TRUE(booster.start()) << booster.errorLog().constData();
    DownloadManager::setBoosterHttpsPortForTests(booster.port());
    ASSERT_TRUE(bvtest::writeFile(booster.documentRoot() + QStringLiteral("/a.bin"), content));

    auto device = outputFile();
    download(QUrl(QStringLiteral("https://files.example.invalid:8443/a.bin?sig=abc&x=1")), device, { 100, 199 });
    device->close();
    EXPECT_EQ(bvtest::readFile(device->fileName()), content.mid(100, 100));

    ASSERT_TRUE(booster.waitForAccessCount(1));
    const auto log = booster.accessLog();
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].target, "/a.bin?sig=abc&x=1");
    EXPECT_EQ(log[0].host, "files.example.invalid:8443");
    EXPECT_EQ(log[0].forwardedProto, "https");
    EXPECT_EQ(log[0].clientVerify, "SUCCESS");
    EXPECT_EQ(log[0].status, 206);
    booster.stop();
}

TEST_F(BoosterDownloadTest, HostWithoutPortAndPlainScheme)
{
    const auto identity = makeIdentity();
    bus.setCurrentMessagingUpstream("tls://127.0.0.1:20026");
    DownloadManager::setBoosterHttpsPortForTests(faultServer.port());
    faultServer.route("GET", "/d/a.bin", ScriptedReply::text(200, content, "application/octet-stream"));
    auto device = outputFile();
    download(QUrl(QStringLiteral("http://files.example.invalid/d/a.bin?q=2")), device);
    ASSERT_EQ(faultServer.requestCount(), 1);
    const RecordedRequest sent = faultServer.requests()[0];
    EXPECT_EQ(sent.path, "/d/a.bin");
    EXPECT_EQ(sent.query, "q=2");
    EXPECT_EQ(sent.header("Host"), "files.example.invalid");
    EXPECT_EQ(sent.header("X-Forwarded-Proto"), "http");
    EXPECT_EQ(sent.clientCertificate, bvtest::certificateOf(certificates.client()));
}

TEST_F(BoosterDownloadTest, BoosterFailureFallsBackToTheAddress)
{
    const auto identity = makeIdentity();
    bus.setCurrentMessagingUpstream("tls://127.0.0.1:20026");
    DownloadManager::setBoosterHttpsPortForTests(faultServer.port());
    faultServer.route("GET", "/a.bin", ScriptedReply::text(503, "busy"));
    ASSERT_TRUE(serve(QStringLiteral("/a.bin"), content));
    auto device = outputFile();
    download(nginx.url(QStringLiteral("/a.bin")), device);
    device->close();
    EXPECT_EQ(bvtest::readFile(device->fileName()), content);
    EXPECT_EQ(faultServer.requestCount(), 11);
    EXPECT_EQ(sleeper.waits().size(), 10u);
    EXPECT_TRUE(nginx.waitForAccessCount(1));
    EXPECT_EQ(nginx.accessLog().size(), 1);
}

} // namespace
