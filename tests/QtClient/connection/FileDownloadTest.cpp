// The legacy file download: the "dlFI" record, one attempt against the fake server, the retry
// loop with its waits and fail-over, the "gFIN" checks and the QA mocks.

#include "QtClient/connection/FileDownload.h"

#include "QtClient/connection/ServerConnection.h"
#include "brevane/bv_gpb/HttpsFilesets.pb.h"
#include "core/bus/Subjects.h"
#include "core/filesystem/CRC32.h"
#include "core/filesystem/ResourceFork.h"
#include "core/transport/RequestCodes.h"

#include "tests/QtClient/connection/RequestPathFixture.h"
#include "tests/support/FakeBusController.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/SmallTmpfs.h"

#include <QBuffer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

using BV::ServerConnection;
using BV::client::FileDownload;
using BV::client::FileDownloadMock;
using BV::client::FileDownloadRequest;
using bvtest::FakeManagementServer;

namespace {

quint32 crcOf(const QByteArray& bytes)
{
    BV::CRC32 crc;
    return crc.accumulateDataToCRC32(bytes);
}

FakeManagementServer::Answer fileAnswer(qint16 status, const QByteArray& data = {}, quint32 crc = 0,
                                        qint64 announced = -1)
{
    return FakeManagementServer::Answer::send(
        FakeManagementServer::fileReply(BV::BR_REQUEST_DOWNLOAD_FILE_2, status, data, crc, announced));
}

FileDownloadRequest requestFor(unsigned long long number, char kind, const QString& path, quint32 crc = 0)
{
    FileDownloadRequest request(number, 3, kind);
    request.targetFilePath = path;
    request.crc = crc;
    return request;
}

TEST(FileDownloadRecord, WordsFollowTheKind)
{
    const struct {
        char kind;
        quint32 manifestFlag;
        quint32 word5;
    } cases[] = {
        { 'F', 0, 7 },     // the version
        { 'M', 1, 0xabcd }, // the CRC
        { 'R', 0, 0xabcd },
    };
    for (const auto& c : cases) {
        FileDownloadRequest request((quint64(5) << 32) | 9, 7, c.kind);
        request.crc = 0xabcd;
        request.manifestFlag = c.manifestFlag;
        BoosterRequest record;
        record << request;
        EXPECT_EQ(record.requestType, BV::BR_REQUEST_DOWNLOAD_FILE_2) << c.kind;
        EXPECT_EQ(record.kind, quint8(c.kind));
        EXPECT_EQ(record.versionUserId, 0u);
        EXPECT_EQ(record.word4, 9u);
        EXPECT_EQ(record.word5, c.word5) << c.kind;
        EXPECT_EQ(record.word6, c.manifestFlag);
        EXPECT_EQ(record.word7, 5u);
        EXPECT_EQ(BoosterReply(record).size(), 44);
    }
    FileDownloadRequest request((quint64(1) << 32) | 2, 4, 'D');
    request.crc = 4294967295u;
    EXPECT_EQ(toArg(request), "FileDownloadRequest{fileNumber=4294967298, version=4, extension=D, crc=4294967295}");
    EXPECT_TRUE(FileDownloadRequest(1, 1, 'D').targetFilePath.isEmpty());
}

TEST(FileDownloadRecord, ResultTexts)
{
    EXPECT_EQ(toArg(FileDownload::undefined), "undefined");
    EXPECT_EQ(toArg(FileDownload::success), "success");
    EXPECT_EQ(toArg(FileDownload::crcError), "crcError");
    EXPECT_EQ(toArg(FileDownload::askAgain), "askAgain");
    EXPECT_TRUE(toArg(FileDownload::Result(5)).isNull());
}

class FileDownloadTest : public bvtest::RequestPathTest {
protected:
    void SetUp() override
    {
        RequestPathTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    // One attempt of a download routed by the connection's table.
    FileDownload::Result attemptOnce(ServerConnection& connection, const FileDownloadRequest& request)
    {
        FileDownload download(request, connection.requestRouting(), connection.connector());
        return download.attempt();
    }

    QString path(const QString& name) const { return folder + QLatin1Char('/') + name; }
    static QString forkOf(const QString& path) { return ResourceFork::resourceForkPathForFile(path); }

    QString folder = bvtest::testPath(QStringLiteral("downloads"));
};

TEST_F(FileDownloadTest, DataArrivesWithItsCrc)
{
    const QByteArray data(100000, 'd');
    server.script(BV::BR_REQUEST_DOWNLOAD_FILE_2, { fileAnswer(0, data, crcOf(data)) });
    ServerConnection connection(nullptr);
    const QString target = path("BV12");

    EXPECT_EQ(connection.downloadMacFileFork(12, 3, 'D', target), FileDownload::success);
    EXPECT_EQ(bvtest::readFile(target), data);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    const std::vector<FakeManagementServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].record.kind, quint8('D'));
    EXPECT_EQ(requests[0].record.word4, 12u);
    EXPECT_TRUE(log.has("TRACE", "[downloadFile] - download attempt (12, 3) result = success"));
    EXPECT_TRUE(log.text().contains("Attempting file download: upstream=127.0.0.1:"));
    EXPECT_TRUE(sleeper.waits().empty());
}

TEST_F(FileDownloadTest, ReplyWithoutCrcIsNotChecked)
{
    server.script(BV::BR_REQUEST_DOWNLOAD_FILE_2, { fileAnswer(0, "contents", 0) });
    ServerConnection connection(nullptr);
    const QString target = path("BV13");
    EXPECT_EQ(attemptOnce(connection, requestFor(13, 'D', target)), FileDownload::success);
    EXPECT_EQ(bvtest::readFile(target), "contents");
}

TEST_F(FileDownloadTest, SameCrcReadsNoDataAndComparesTheSize)
{
    const QByteArray held("held copy");
    const quint32 crc = crcOf(held);
    const struct {
        char kind;
        qint64 announced;
        FileDownload::Result expected;
    } cases[] = {
        { 'D', held.size(), FileDownload::success },
        { 'D', held.size() + 1, FileDownload::minus1 },
        // For 'R' the fork holds the copy; the data fork's size does not count.
        { 'R', held.size(), FileDownload::success },
        { 'R', held.size() + 1, FileDownload::minus1 },
    };
    ServerConnection connection(nullptr);
    int number = 0;
    for (const auto& c : cases) {
        const QString target = path(QStringLiteral("same%1").arg(++number));
        const QString copy = c.kind == 'R' ? forkOf(target) : target;
        if (c.kind == 'R') {
            ASSERT_TRUE(bvtest::writeFile(target, "a data fork of another size"));
        }
        ASSERT_TRUE(bvtest::writeFile(copy, held));
        // The announced bytes never come: a read would fail.
        server.script(BV::BR_REQUEST_DOWNLOAD_FILE_2, { fileAnswer(0, {}, crc, c.announced) });

        EXPECT_EQ(attemptOnce(connection, requestFor(number, c.kind, target, crc)), c.expected) << number;
        EXPECT_EQ(bvtest::readFile(copy), held) << number;
    }
    EXPECT_TRUE(log.has("FATAL", "The file 2 on the server has the same CRC but not the same size: " + path("same2")));
    EXPECT_TRUE(log.has("DEBUG", "file 1 not changed on the server/booster and it's still stored in " + path("same1")));
}

TEST_F(FileDownloadTest, ResourceForkBytesGoToTheForkOnly)
{
    const QByteArray fork("resource bytes");
    server.script(BV::BR_REQUEST_DOWNLOAD_FILE_2, { fileAnswer(0, fork, crcOf(fork)) });
    ServerConnection connection(nullptr);
    const QString target = path("BV20");
    ASSERT_TRUE(bvtest::writeFile(target, "data fork"));

    EXPECT_EQ(attemptOnce(connection, requestFor(20, 'R', target)), FileDownload::success);
    EXPECT_EQ(bvtest::readFile(forkOf(target)), fork);
    EXPECT_EQ(bvtest::readFile(target), "data fork");
}

TEST_F(FileDownloadTest, AFullDiskFailsTheDownloadThoughEveryByteArrived)
{
    // 8 KiB of room for 12,000 bytes: the loss shows when the buffered bytes are written out.
    bvtest::SmallTmpfs disk(path(QStringLiteral("full")), 8192);
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const QByteArray data = QByteArray(12000, 'd');
    server.script(BV::BR_REQUEST_DOWNLOAD_FILE_2, { fileAnswer(0, data, crcOf(data)) });
    ServerConnection connection(nullptr);
    const QString target = path(QStringLiteral("full/BV31"));

    EXPECT_EQ(connection.downloadMacFileFork(31, 1, 'D', target), FileDownload::minus7);
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_FILE_2), 1);
    EXPECT_TRUE(log.text().contains("|FATAL|CLIENT|Could not write to file " + target.toUtf8() + ", error: "))
        << log.text().toStdString();
    EXPECT_LT(QFileInfo(target).size(), data.size());
}

TEST_F(FileDownloadTest, CrcErrorRemovesOnlyWhatWasWritten)
{
    server.script(BV::BR_REQUEST_DOWNLOAD_FILE_2, { fileAnswer(0, "bytes", crcOf("other")) });
    ServerConnection connection(nullptr);
    const QString dataTarget = path("BV30");
    EXPECT_EQ(attemptOnce(connection, requestFor(30, 'D', dataTarget)), FileDownload::crcError);
    EXPECT_FALSE(QFileInfo::exists(dataTarget));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("invalid crc: %1 for file: %2, delete and redownload")
                                    .arg(crcOf("other"))
                                    .arg(dataTarget)));

    const QString forkTarget = path("BV31");
    ASSERT_TRUE(bvtest::writeFile(forkTarget, "data fork"));
    EXPECT_EQ(attemptOnce(connection, requestFor(31, 'R', forkTarget)), FileDownload::crcError);
    EXPECT_FALSE(QFileInfo::exists(forkOf(forkTarget)));
    EXPECT_EQ(bvtest::readFile(forkTarget), "data fork");
}

TEST_F(FileDownloadTest, FinalResultsEndTheLoopAtOnce)
{
    const struct {
        FakeManagementServer::Answer answer;
        const char* file;
        FileDownload::Result expected;
    } cases[] = {
        { fileAnswer(-6), "BV40", FileDownload::cannotLoadData },
        { fileAnswer(-1), "BV41", FileDownload::cannotLoadData },
        { fileAnswer(3), "BV42", FileDownload::minus9 },
        // Short data: 600 of 1000 bytes, then the server closes.
        { [] {
              FakeManagementServer::Answer cut = fileAnswer(0, QByteArray(600, 's'), 0, 1000);
              cut.closeAfter = true;
              return cut;
          }(),
          "BV43", FileDownload::minus6 },
        { fileAnswer(0, "x"), "missing/BV44", FileDownload::minus7 },
    };
    ServerConnection connection(nullptr);
    int requests = 0;
    for (const auto& c : cases) {
        server.script(BV::BR_REQUEST_DOWNLOAD_FILE_2, { c.answer });
        EXPECT_EQ(connection.downloadMacFileFork(40, 1, 'D', path(c.file)), c.expected) << c.file;
        EXPECT_EQ(server.requestCount(), ++requests) << c.file;
    }
    EXPECT_TRUE(sleeper.waits().empty());
    EXPECT_TRUE(log.has("FATAL", "file 40 D not retrieved because that server/booster has no disk space left"));
    EXPECT_TRUE(log.has("FATAL", "file 40 D not found on booster/server. Has this file been deleted from the Server?"));
    EXPECT_TRUE(log.has("INFO", "booster/server failed to provide file 40 D, giving up"));
    EXPECT_TRUE(log.has("FATAL", "error receiving data in getFileFromBooster, return -6"));
    EXPECT_TRUE(log.text().contains("|FATAL|CLIENT|Could not write to file " + path("missing/BV44").toUtf8()));
}

TEST_F(FileDownloadTest, BusyUpstreamIsAskedAgainAfterWaits)
{
    const QByteArray data("after waiting");
    server.script(BV::BR_REQUEST_DOWNLOAD_FILE_2, { fileAnswer(-5), fileAnswer(-5), fileAnswer(0, data, crcOf(data)) });
    ServerConnection connection(nullptr);
    QSignalSpy lost(&connection, &ServerConnection::connectionLost);
    const QString target = path("BV50");

    EXPECT_EQ(connection.downloadMacFileFork(50, 1, 'D', target), FileDownload::success);
    EXPECT_EQ(waits(), std::vector<qint64>({ 750, 1500 }));
    EXPECT_EQ(lost.count(), 2);
    EXPECT_EQ(server.connectionCount(), 3);
    EXPECT_EQ(bvtest::readFile(target), data);
    EXPECT_TRUE(log.has("INFO", "[downloadFile] Operation failed (reason = upstream answered 'Ask Again' (booster "
                                "downloading or max client limit hit)) - sleep 750ms and retry (1/30) - "
                                + connection.connector().currentUpstream()));
}

TEST_F(FileDownloadTest, ShutdownEndsTheRetriesWithinOneWait)
{
    server.script(BV::BR_REQUEST_DOWNLOAD_FILE_2, { fileAnswer(-5) });
    bvtest::ActingSleeper quitting([] { setShutdownRequested(); });
    ServerConnection connection(nullptr);

    EXPECT_EQ(connection.downloadMacFileFork(50, 1, 'D', path("BV50")), FileDownload::undefined);
    EXPECT_EQ(quitting.waits().size(), 1u);
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_FILE_2), 1);
    // Once quitting, neither a request nor a wait.
    EXPECT_EQ(connection.downloadMacFileFork(51, 1, 'D', path("BV51")), FileDownload::undefined);
    EXPECT_EQ(quitting.waits().size(), 1u);
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_FILE_2), 1);
}

TEST_F(FileDownloadTest, ClosingUpstreamsAreWalkedThenTheListIsReset)
{
    FakeManagementServer booster(certificates, FakeManagementServer::Role::Booster);
    ASSERT_TRUE(booster.start());
    const FakeManagementServer::Answer closing = FakeManagementServer::Answer::withFault(FakeManagementServer::Fault::CloseAfterRecord);
    booster.script(BV::BR_REQUEST_DOWNLOAD_FILE_2, { closing });
    server.script(BV::BR_REQUEST_DOWNLOAD_FILE_2, { closing });
    setBooster(1, booster.settingsPort());
    ServerConnection connection(nullptr);
    const QString first = connection.connector().currentUpstream();
    ASSERT_EQ(first, QStringLiteral("127.0.0.1:%1").arg(booster.port()));

    EXPECT_EQ(connection.downloadMacFileFork(60, 1, 'D', path("BV60")), FileDownload::undefined);
    EXPECT_EQ(booster.requestCount(BV::BR_REQUEST_DOWNLOAD_FILE_2), 31);
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_FILE_2), 31);
    std::vector<qint64> expected = presetWaits(30, 750, 10000);
    const std::vector<qint64> one = expected;
    expected.insert(expected.end(), one.begin(), one.end());
    EXPECT_EQ(waits(), expected);
    EXPECT_EQ(connection.connector().currentUpstream(), first);
    EXPECT_FALSE(connection.connector().inLoop());
    EXPECT_TRUE(log.has("TRACE", "[downloadFile] - download attempt (60, 1) result = connectionClosed"));
    EXPECT_TRUE(log.has("TRACE", "[resetUpstreamList] - Could not get upstream (downloadFile); resetting the list"));
}

TEST_F(FileDownloadTest, FileOnBoosterAnswersFromTheUpstream)
{
    server.script(BV::BR_REQUEST_FILE_INFO_2, { FakeManagementServer::Answer::send(FakeManagementServer::fileReply(
                                                    BV::BR_REQUEST_FILE_INFO_2, -5)),
                                                FakeManagementServer::Answer::send(FakeManagementServer::fileReply(
                                                    BV::BR_REQUEST_FILE_INFO_2, -1)) });
    ServerConnection connection(nullptr);
    QSignalSpy contacted(&connection, &ServerConnection::serverContacted);

    EXPECT_EQ(connection.fileOnBooster(70, 'F', 2), -1);
    EXPECT_EQ(waits(), std::vector<qint64>({ 500 }));
    EXPECT_EQ(contacted.count(), 2);
    const std::vector<FakeManagementServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].record.requestType, BV::BR_REQUEST_FILE_INFO_2);
    EXPECT_EQ(requests[0].record.kind, quint8('F'));
    EXPECT_EQ(requests[0].record.word4, 70u);
    EXPECT_EQ(requests[0].record.word5, 2u);
    EXPECT_TRUE(log.has("TRACE", "ServerConnection::fileOnBooster(): result=-5 replyResult=44"));

    qint16 status = 99;
    server.script(BV::BR_REQUEST_FILE_INFO_2, { FakeManagementServer::Answer::send(FakeManagementServer::fileReply(
                                                    BV::BR_REQUEST_FILE_INFO_2, 0)) });
    EXPECT_TRUE(connection.filesetOnBooster(71, 4, status));
    EXPECT_EQ(status, 0);
}

TEST_F(FileDownloadTest, FileOnBoosterWithoutListenerGivesMinusOneAfterRetries)
{
    server.stop();
    ServerConnection connection(nullptr);
    EXPECT_EQ(connection.fileOnBooster(80, 'D', 1), -1);
    EXPECT_EQ(waits(), presetWaits(20, 1000, 10000));
    EXPECT_TRUE(log.has("INFO", "[fileOnBooster] reached max retry count - try next booster if possible"));
    EXPECT_FALSE(connection.connector().inLoop());
}

// The container check of the download action keeps its waits to 30 s per call: past that it is
// put off (-5), and the calls that follow go on with its tries, so it ends as it did in one
// call: a busy server asked 61 times gives -5, no listener -1 after 20 waits.
TEST_F(FileDownloadTest, AContainerCheckPutOffGoesOnWithItsTries)
{
    const struct {
        const char* name;
        bool listening;
        qint16 result;
        int requests;
        std::size_t calls;
        unsigned int waits;
    } rows[] = {
        { "busy", true, -5, 61, 22, 60 },
        { "no listener", false, -1, 0, 5, 20 },
    };
    server.script(BV::BR_REQUEST_FILE_INFO_2, { FakeManagementServer::Answer::send(FakeManagementServer::fileReply(
                                                    BV::BR_REQUEST_FILE_INFO_2, -5)) });
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.listening)
            server.stop();
        ServerConnection connection(nullptr);
        const int before = server.requestCount(BV::BR_REQUEST_FILE_INFO_2);
        const std::size_t waitsBefore = sleeper.waits().size();
        const QByteArray going = "[fileOnBooster] Going on with the transfer of fileset 72 put off before retry";
        const qsizetype goingBefore = log.text().count(going);
        std::vector<qint16> results;
        do
            results.push_back(connection.fileOnBooster(72, 'F', 3, ServerConnection::LongWaits::PutOff));
        while (connection.transferPutOff(72) && results.size() < 100);

        EXPECT_EQ(results.size(), row.calls);
        EXPECT_EQ(results.back(), row.result);
        EXPECT_EQ(server.requestCount(BV::BR_REQUEST_FILE_INFO_2) - before, row.requests);
        EXPECT_EQ(sleeper.waits().size() - waitsBefore, row.waits - (row.calls - 1));
        EXPECT_EQ(log.text().count(going) - goingBefore, qsizetype(row.calls - 1));
        EXPECT_FALSE(connection.connector().inLoop());
    }
}

// The legacy container download of the requirements check keeps its waits to 30 s per call:
// past that it gives -5 and leaves no file, and the calls that follow go on with its tries, so
// an upstream busy throughout is asked 31 times and the last call gives "cannot load data" as
// the download in place does; one busy 12 times is served on the call after the first.
TEST_F(FileDownloadTest, AContainerDownloadPutOffGoesOnWithItsTries)
{
    const QByteArray container("container bytes");
    const struct {
        const char* name;
        int busyAnswers;
        std::vector<int> results;
        int requests;
    } rows[] = {
        { "busy throughout", 40, { -5, -5, -5, -5, -5, -5, 13 }, 31 },
        { "busy 12 times", 12, { -5, 0 }, 13 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QList<FakeManagementServer::Answer> answers;
        for (int busy = 0; busy < row.busyAnswers; ++busy)
            answers.append(fileAnswer(-5));
        answers.append(fileAnswer(0, container, crcOf(container)));
        server.script(BV::BR_REQUEST_DOWNLOAD_FILE_2, answers);
        ServerConnection connection(nullptr);
        const QString target = path("Fileset73v3");
        const int before = server.requestCount(BV::BR_REQUEST_DOWNLOAD_FILE_2);
        const std::size_t waitsBefore = sleeper.waits().size();

        std::vector<int> results;
        std::vector<qint64> waited;
        do {
            const std::size_t callStart = sleeper.waits().size();
            results.push_back(
                connection.downloadFilesetContainerFile(73, 3, target, "r73", ServerConnection::LongWaits::PutOff));
            qint64 sum = 0;
            for (std::size_t index = callStart; index < sleeper.waits().size(); ++index)
                sum += sleeper.waits()[index].count();
            waited.push_back(sum);
            if (results.back() == -5) {
                EXPECT_FALSE(QFileInfo::exists(target));
            }
        } while (connection.transferPutOff(73) && results.size() < 20);

        EXPECT_EQ(results, row.results);
        EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_FILE_2) - before, row.requests);
        for (const qint64 sum : waited)
            EXPECT_LE(sum, ServerConnection::kRetryWaitBudgetMs);
        EXPECT_EQ(sleeper.waits().size() - waitsBefore, std::size_t(row.requests - 1) - (results.size() - 1));
        EXPECT_EQ(bvtest::readFile(target), results.back() == 0 ? container : QByteArray());
        EXPECT_FALSE(QFileInfo::exists(target + ".tmp"));
        EXPECT_TRUE(log.text().contains("[downloadFile] Going on with the transfer of fileset 73 put off before retry 9"));
        EXPECT_FALSE(connection.connector().inLoop());
        QFile::remove(target);
    }
    // In place, the same download waits through the preset in one call.
    server.script(BV::BR_REQUEST_DOWNLOAD_FILE_2, { fileAnswer(-5) });
    ServerConnection connection(nullptr);
    const std::size_t waitsBefore = sleeper.waits().size();
    EXPECT_EQ(connection.downloadFilesetContainerFile(73, 3, path("Fileset73v3"), "r73"), 13);
    EXPECT_EQ(sleeper.waits().size() - waitsBefore, 30u);
}

TEST_F(FileDownloadTest, FilesetOnBoosterAsksTheStorageServiceWithHttpsFilesets)
{
    bvtest::FakeBusController bus;
    gpb_https_filesets::RevisionMetadataList list;
    gpb_https_filesets::RevisionMetadata* item = list.add_items();
    item->set_status(gpb_https_filesets::NotFound);
    item->set_revision_id(90);
    item->set_fileset_version(2);
    bus.queueReply(list.SerializeAsString());
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, &bus);
    gpb_server::FeatureFlags flags;
    flags.set_is_http_filesets_enabled(true);
    connection.setFeatureFlags(flags);

    qint16 status = 42;
    EXPECT_FALSE(connection.filesetOnBooster(90, 2, status));
    EXPECT_EQ(status, 42);
    EXPECT_EQ(bus.requestCount(), 1);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(FileDownloadTest, QAMocksAnswerInRegistrationOrder)
{
    const QString target = path("BV100");
    FileDownloadMock first(100, 3, 'D', FileDownload::minus9);
    FileDownloadMock second(100, 3, 'D', FileDownload::cannotLoadData);
    auto* empty = new QBuffer;
    FileDownloadMock copying(FileDownloadRequest(101, 1, 'D'), FileDownloadMock::Device(empty));
    ASSERT_TRUE(FileDownload::qaMode());
    ServerConnection connection(nullptr);

    EXPECT_EQ(attemptOnce(connection, requestFor(100, 'D', target)), FileDownload::minus9);
    EXPECT_EQ(first.downloadCount(), 1u);
    EXPECT_EQ(second.downloadCount(), 0u);

    ASSERT_TRUE(bvtest::writeFile(target, "old"));
    FileDownloadRequest request(101, 1, 'D');
    request.targetFilePath = target;
    request.crc = 77;
    EXPECT_EQ(connection.downloadFile(request), FileDownload::success);
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(bvtest::readFile(target), QByteArray());

    const unsigned int unknown = FileDownload::qaUnknownMocks();
    EXPECT_EQ(connection.downloadMacFileFork(102, 1, 'D', target), FileDownload::cannotLoadData);
    EXPECT_EQ(FileDownload::qaUnknownMocks(), unknown + 1);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(FileDownloadTest, QAMockCopiesAFile)
{
    const QString source = path("source");
    ASSERT_TRUE(bvtest::writeFile(source, "from the mock"));
    FileDownloadMock mock(7, 2, source);
    ServerConnection connection(nullptr);
    EXPECT_EQ(connection.downloadMacFileFork(7, 2, 'F', path("container")), FileDownload::success);
    EXPECT_EQ(connection.downloadMacFileFork(7, 2, 'F', path("again")), FileDownload::success);
    EXPECT_EQ(bvtest::readFile(path("again")), "from the mock");
    EXPECT_EQ(mock.downloadCount(), 2u);
}

} // namespace
