// The whole-fileset transfer against the fake management server: the disk check, the HTTPS
// branch's patience, resumed and broken streams, CRC failures, resource forks, busy and fatal
// replies, empty entries and the progress reports.

#include "tests/QtClient/connection/FilesetDownloadFixture.h"

#include "QtClient/filesets/StatusServer.h"
#include "brevane/bv_gpb/HttpsFilesets.pb.h"
#include "core/bus/Subjects.h"
#include "core/foundation/BVSingleton.h"

#include "tests/support/FakeBusController.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/SmallTmpfs.h"
#include "tests/support/SyscallFault.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>

namespace {

using BV::ServerConnection;
using bvtest::FakeManagementServer;
using Fault = FakeManagementServer::FilesetAnswer::Fault;

using FilesetFileDownloads = bvtest::FilesetDownloadTest;

int statMode(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

void enableHttpsFilesets(ServerConnection& connection)
{
    gpb_server::FeatureFlags flags;
    flags.set_is_http_filesets_enabled(true);
    connection.setFeatureFlags(flags);
}

TEST(ForkMeaning, DataForDAndResourceForEveryOtherLetter)
{
    EXPECT_EQ(ServerConnection::getForkMeaning('D'), "data");
    EXPECT_EQ(ServerConnection::getForkMeaning('R'), "resource");
    EXPECT_EQ(ServerConnection::getForkMeaning('F'), "resource");
}

TEST(PassivePathForFile, ResourceForksGoToTheTemporaryCopy)
{
    BV::ServerWorkItemNetwork entry;
    entry.fileNum = 12;
    entry.fork = 'D';
    EXPECT_EQ(BV::passivePathForFile(entry), BV::PathTool::getPassivePathForFile(12));
    entry.fork = 'R';
    EXPECT_EQ(BV::passivePathForFile(entry), BV::PathTool::getPassivePathForFile(12) + "R");
}

TEST_F(FilesetFileDownloads, FreeSpaceMustCoverTheMarginAndTheNeededBytes)
{
    const struct {
        bool https;
        qint64 spare;
        qint16 result;
    } rows[] = {
        { false, 0, 0 },
        { false, -1, 9 },
        { true, 0, 0 },
        { true, -1, 9 },
    };
    const QByteArray data(1000, 'x');
    const FileMap files = mapOf({ file(1, data) });
    const Entries entries { entry(1, 'D', data.size(), crcOf(data)) };
    for (const auto& row : rows) {
        const qint64 needed = data.size() * (row.https ? 2 : 1);
        setFreeSpaceOnRootVolumeForTests(kMargin + needed + row.spare);
        if (row.https)
            enableHttpsFilesets(*connection);
        QFile::remove(passive(1));
        const int before = server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES);

        EXPECT_EQ(connection->downloadFilesetFiles(kRevision, entries, files, 1000, 1000, kVersion), row.result)
            << row.https << " " << row.spare;
        const bool wentAhead = row.result == 0;
        EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES), before + (wentAhead ? 1 : 0));
        EXPECT_EQ(log.has("FATAL", QStringLiteral("Error! Downloading fileset 700 failed, disk full! Files size: %1, "
                                                  "Free Space on root disk: %2, Free Space Margin %3")
                                       .arg(needed)
                                       .arg(kMargin + needed + row.spare)
                                       .arg(kMargin)),
                  !wentAhead);
    }
}

TEST_F(FilesetFileDownloads, HttpsUnpackingIsBoundByTheRecordedForkSizes)
{
    const FileMap files = mapOf({ file(1, QByteArray(64, 'h'), QByteArray(5, 'r')), file(2, QByteArray()) });
    const auto sizes = BV::expectedForkSizes(files, { 1, 2, 3, 1ull << 32 | 1 });
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes.at(1).data, 64u);
    EXPECT_EQ(sizes.at(1).resource, 5u);
    EXPECT_EQ(sizes.at(2).data, 0u);
    EXPECT_EQ(sizes.at(2).resource, 0u);
    // No record, or an id past the records' range: unbounded, not another file's sizes.
    EXPECT_EQ(sizes.count(3), 0u);
    EXPECT_EQ(sizes.count(1ull << 32 | 1), 0u);
}

TEST_F(FilesetFileDownloads, AnEmptyFileMapIsDoneAtOnce)
{
    EXPECT_EQ(connection->downloadFilesetFiles(kRevision, { entry(1, 'D', 5, 0) }, {}, 5, 5, kVersion), 0);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(FilesetFileDownloads, HttpsMetadataNotYetAvailableIsAskedThreeTimesThenTheLegacyPathRuns)
{
    bvtest::FakeBusController bus;
    // Version 4 is queued; version 5 is ready and has an empty index on disk.
    bus.setHandler([](const bvtest::FakeBusController::Request& request) {
        bvtest::FakeBusController::Answer answer;
        if (request.subject != msg::kTopicHttpsFilesetMetadataRequest) {
            answer.failure = bvtest::FakeBusController::kNotConnected;
            return answer;
        }
        gpb_https_filesets::RevisionMetadataRequest asked;
        asked.ParseFromArray(request.data.constData(), int(request.data.size()));
        gpb_https_filesets::RevisionMetadataList list;
        gpb_https_filesets::RevisionMetadata* item = list.add_items();
        item->set_revision_id(asked.items(0).revision_id());
        item->set_fileset_version(asked.items(0).version());
        item->set_status(asked.items(0).version() == 5 ? gpb_https_filesets::Success : gpb_https_filesets::Queued);
        answer.data = QByteArray::fromStdString(list.SerializeAsString());
        return answer;
    });
    connection->initServer(false, 0, &bus);
    connection->setUserId(ucgid_t(9));
    enableHttpsFilesets(*connection);
    ASSERT_TRUE(bvtest::writeFile(BV::PathTool::getFilesetIndexPathFor(kRevision, 5), QByteArray()));
    const QByteArray data(64, 'h');
    const FileMap files = mapOf({ file(1, data) });
    const Entries entries { entry(1, 'D', data.size(), crcOf(data)) };
    const auto dlaf = [&] { return server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES); };
    const QString later = "[downloadFilesetFiles] The fileset metadata is not available yet via HTTP for filesetID "
                          "700, trying later";

    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(connection->downloadFilesetFiles(kRevision, entries, files, 64, 64, 4), -32) << call;
    EXPECT_EQ(dlaf(), 0);
    EXPECT_EQ(log.messagesOf("INFO").count(later), 3);

    EXPECT_EQ(connection->downloadFilesetFiles(kRevision, entries, files, 64, 64, 4), 0);
    EXPECT_EQ(dlaf(), 1);
    EXPECT_TRUE(log.has("INFO", "[downloadFilesetFiles] Failed to fetch fileset metadata for HTTP download for "
                                "filesetID 700, falling back to the old way"));

    // A success forgets the count: the next "not yet" waits again.
    EXPECT_EQ(connection->downloadFilesetFiles(kRevision, {}, files, 64, 0, 5), 0);
    EXPECT_TRUE(log.has("INFO", "[downloadFilesetFiles] Successfully downloaded all the files using HTTP filesets "
                                "for filesetID 700"));
    EXPECT_EQ(connection->downloadFilesetFiles(kRevision, entries, files, 64, 64, 4), -32);
    EXPECT_EQ(dlaf(), 1);
    EXPECT_EQ(log.messagesOf("INFO").count(later), 4);
}

TEST_F(FilesetFileDownloads, HttpsFilesThatFailTheirCrcAreFetchedOnTheLegacyPath)
{
    // The revision is ready over HTTPS; its index unpacks nothing, so what lies at the passive
    // paths is what the HTTPS path gives: file 1 of the right size with other bytes, file 2 right.
    bvtest::FakeBusController bus;
    bus.setHandler([](const bvtest::FakeBusController::Request& request) {
        bvtest::FakeBusController::Answer answer;
        gpb_https_filesets::RevisionMetadataRequest asked;
        if (request.subject != msg::kTopicHttpsFilesetMetadataRequest
            || !asked.ParseFromArray(request.data.constData(), int(request.data.size())) || asked.items_size() == 0) {
            answer.failure = bvtest::FakeBusController::kNotConnected;
            return answer;
        }
        gpb_https_filesets::RevisionMetadataList list;
        gpb_https_filesets::RevisionMetadata* item = list.add_items();
        item->set_revision_id(asked.items(0).revision_id());
        item->set_fileset_version(asked.items(0).version());
        item->set_status(gpb_https_filesets::Success);
        answer.data = QByteArray::fromStdString(list.SerializeAsString());
        return answer;
    });
    connection->initServer(false, 0, &bus);
    connection->setUserId(ucgid_t(9));
    enableHttpsFilesets(*connection);
    ASSERT_TRUE(bvtest::writeFile(BV::PathTool::getFilesetIndexPathFor(kRevision, kVersion), QByteArray()));
    const QByteArray data1(300, '1');
    const QByteArray data2(200, '2');
    const FileMap files = mapOf({ file(1, data1), file(2, data2) });
    const Entries entries { entry(1, 'D', data1.size(), crcOf(data1)), entry(2, 'D', data2.size(), crcOf(data2)) };
    ASSERT_TRUE(bvtest::writeFile(passive(1), QByteArray(300, 'x')));
    ASSERT_TRUE(bvtest::writeFile(passive(2), data2));

    EXPECT_EQ(connection->downloadFilesetFiles(kRevision, entries, files, 500, 500, kVersion), 0);
    EXPECT_EQ(askedEntries(), (std::vector<std::vector<Asked>> { { { 1, 'D', 0 } } }));
    EXPECT_EQ(bvtest::readFile(passive(1)), data1);
    EXPECT_EQ(bvtest::readFile(passive(2)), data2);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("error with data fork crc validation on fileID:1, crc in fileset: %1, "
                                               "crc on disk: %2")
                                    .arg(crcOf(data1))
                                    .arg(crcOf(QByteArray(300, 'x')))));
    EXPECT_FALSE(log.text().contains("Successfully downloaded all the files using HTTP"));
}

TEST_F(FilesetFileDownloads, AnHttpsFailureFallsBackToTheLegacyPath)
{
    // Without a bus the metadata request throws.
    enableHttpsFilesets(*connection);
    const QByteArray data(64, 'h');
    EXPECT_EQ(download(mapOf({ file(1, data) })), 0);
    EXPECT_EQ(bvtest::readFile(passive(1)), data);
    EXPECT_TRUE(log.text().contains("[downloadFilesetFiles] Failed download HTTP fileset files for filesetId 700, "
                                    "falling back to the old way. ("));
}

TEST_F(FilesetFileDownloads, AHalfPresentDataForkIsResumedAndCheckedWhole)
{
    QByteArray data(200000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + (i >> 9));
    ASSERT_TRUE(bvtest::writeFile(passive(1), data.left(100000)));
    // Offset 0 with bytes on disk: the target is emptied first.
    const QByteArray other(3000, 'o');
    ASSERT_TRUE(bvtest::writeFile(passive(2), QByteArray(5000, 'g')));
    const FileMap files = mapOf({ file(1, data), file(2, other) });
    const Entries entries { entry(1, 'D', data.size(), crcOf(data), 100000), entry(2, 'D', other.size(), crcOf(other)) };

    EXPECT_EQ(connection->downloadFilesetFiles(kRevision, entries, files, 203000, 103000, kVersion), 0);
    EXPECT_EQ(askedEntries(), (std::vector<std::vector<Asked>> { { { 1, 'D', 100000 }, { 2, 'D', 0 } } }));
    EXPECT_EQ(bvtest::readFile(passive(1)), data);
    EXPECT_EQ(bvtest::readFile(passive(2)), other);
    EXPECT_EQ(statMode(passive(1)), 0644);
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("downloading file 1 D to %1, expected bytes 100000.").arg(passive(1))));
    EXPECT_TRUE(sleeper.waits().empty());
    EXPECT_TRUE(log.has("INFO", "finished downloadFileset files for Fileset Tools, ID 70, revision r1, ID 700"));
}

// The forks are made durable together at the end, never one by one: with every fsync failing the
// transfer still completes; with the one sync of the whole failing, the revision is not reported
// downloaded and the transfer fails. (The parent never opens the metadata store: the child does.)
TEST_F(FilesetFileDownloads, TheFilesAreMadeDurableTogetherBeforeTheDownloadedStatus)
{
    const struct {
        long failing;
        int result;
        bool downloaded;
    } table[] = {
        { SYS_fsync, 0, true },
        { SYS_fdatasync, 0, true },
        { SYS_syncfs, -32, false },
    };
    for (const auto& row : table) {
        const size_t uploadsBefore = uploads().size();
        QList<QSharedPointer<BV::File>> made;
        for (quint32 id = 1; id <= 20; ++id)
            made.append(file(id, QByteArray(100 + int(id), char('a' + id)), id % 5 == 0 ? "fork" : QByteArray()));
        const FileMap files = mapOf(made);
        const std::optional<int> result
            = bvtest::runWithFailingSyscalls({ row.failing }, EIO, [&] { return int(download(files)); });
        ASSERT_TRUE(result.has_value()) << row.failing;
        EXPECT_EQ(*result, row.result) << row.failing;
        const std::vector<std::pair<int, int>> sent = uploads();
        EXPECT_EQ(std::count(sent.begin() + qsizetype(uploadsBefore), sent.end(), std::make_pair(3, 0)) > 0,
                  row.downloaded)
            << row.failing;
        for (quint32 id = 1; id <= 20; ++id)
            QFile::remove(passive(id));
    }
}

TEST_F(FilesetFileDownloads, TheRequestCarriesTheUserIdAndTheEntries)
{
    const QByteArray data(10, 'a');
    EXPECT_EQ(download(mapOf({ file(3, data) })), 0);
    const std::vector<FakeManagementServer::Request> requests = server.requests();
    ASSERT_FALSE(requests.empty());
    const BoosterRequest& record = requests[0].record;
    EXPECT_EQ(record.requestType, BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES);
    EXPECT_EQ(record.kind, quint8('D'));
    EXPECT_EQ(record.versionUserId, 9u);
    EXPECT_EQ(record.word6, 5u);
    EXPECT_EQ(record.word4, 1u);
    const std::vector<BV::ServerWorkItemNetwork> sent = FakeManagementServer::entriesOf(requests[0]);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].fileSize, 10);
    EXPECT_EQ(sent[0].fileCRC, crcOf(data));
    EXPECT_EQ(sent[0].version, 0u);
}

TEST_F(FilesetFileDownloads, ABrokenStreamKeepsItsBytesAndTheRetryResumesThere)
{
    const QByteArray data(300000, 'd');
    const QByteArray resource(70000, 'r');
    FakeManagementServer::FilesetAnswer broken;
    broken.fault = Fault::ShortData;
    broken.cutAfter = 120000;
    server.scriptFilesetDownloads({ broken, {} });
    const FileMap files = mapOf({ file(5, data, resource) });

    EXPECT_EQ(download(files), 0);
    EXPECT_EQ(askedEntries(), (std::vector<std::vector<Asked>> { { { 5, 'D', 0 }, { 5, 'R', 0 } },
                                                                 { { 5, 'D', 120000 }, { 5, 'R', 0 } } }));
    EXPECT_EQ(waits(), std::vector<qint64>({ 1000 }));
    EXPECT_TRUE(log.has("INFO", "[downloadFilesetFiles] Operation failed (reason = Error downloading files: 13) - "
                                "sleep 1000ms and retry (1/20) - "
                                    + connection->connector().currentUpstream()));
    EXPECT_TRUE(log.text().contains("|FATAL|CLIENT|error recv'ing data in downloadFilesetFiles: "));
    expectForksInPlace(5, data, resource);
    EXPECT_EQ(ResourceFork::crc(passive(5)), crcOf(resource));
}

TEST_F(FilesetFileDownloads, OneExchangeBrokenInsideAnEntryGives13AndAdvancesTheOffset)
{
    const QByteArray data(300000, 'd');
    FakeManagementServer::FilesetAnswer broken;
    broken.fault = Fault::ShortData;
    broken.cutAfter = 120000;
    server.scriptFilesetDownloads({ broken });
    const FileMap files = mapOf({ file(5, data) });
    Entries entries { entry(5, 'D', data.size(), crcOf(data)) };
    ServerConnection::RequestStatus status = ServerConnection::RequestStatus::Completed;
    Entries failed;

    EXPECT_EQ(connection->_downloadFilesetFiles(kRevision, entries, files, 300000, 300000, status, failed), 13);
    EXPECT_EQ(status, ServerConnection::RequestStatus::Retry);
    EXPECT_EQ(entries[0].fileOffset, 120000);
    EXPECT_EQ(bvtest::readFile(passive(5)), data.left(120000));
    EXPECT_TRUE(failed.empty());
}

TEST_F(FilesetFileDownloads, ACrcFailureRefetchesBothForksOfTheFileFromTheStart)
{
    const QByteArray data7(90000, '7');
    const QByteArray resource7(40000, 'q');
    const QByteArray data3(5000, '3');
    FakeManagementServer::FilesetAnswer corrupt;
    corrupt.fault = Fault::WrongCrc;
    corrupt.faultFile = 7;
    corrupt.faultFork = 'D';
    server.scriptFilesetDownloads({ corrupt, {} });
    const FileMap files = mapOf({ file(3, data3), file(7, data7, resource7) });

    EXPECT_EQ(download(files), 0);
    EXPECT_EQ(askedEntries(), (std::vector<std::vector<Asked>> { { { 3, 'D', 0 }, { 7, 'D', 0 }, { 7, 'R', 0 } },
                                                                 { { 7, 'D', 0 }, { 7, 'R', 0 } } }));
    EXPECT_EQ(waits(), std::vector<qint64>({ 500 }));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("error with data fork crc validation on fileID:7, crc in fileset: %1, "
                                               "crc on disk: %2")
                                    .arg(crcOf(data7))
                                    .arg(crcOf(data7.left(data7.size() - 1) + char('7' ^ 0x5a)))));
    EXPECT_TRUE(log.has("INFO", "found data fork for fileID:7 in crcFailedFileList, adding resource fork to "
                                "crcFailedFileList"));
    EXPECT_TRUE(log.text().contains("(reason = CRC Check error) - sleep 500ms and retry (1/60)"));
    EXPECT_EQ(bvtest::readFile(passive(7)), data7);
    EXPECT_EQ(bvtest::readFile(forkPath(7)), resource7);
    EXPECT_EQ(bvtest::readFile(passive(3)), data3);
}

// The upstream sends the same wrong bytes again: the second failure of the fork ends the
// transfer with "Failed CRC Validation" instead of the whole retry budget.
TEST_F(FilesetFileDownloads, AForkThatFailsItsCrcTwiceFailsTheTransfer)
{
    const QByteArray data(9000, '9');
    FakeManagementServer::FilesetAnswer corrupt;
    corrupt.fault = Fault::WrongCrc;
    corrupt.faultFile = 9;
    corrupt.faultFork = 'D';
    server.scriptFilesetDownloads({ corrupt });

    EXPECT_EQ(download(mapOf({ file(9, data) })), -149);
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES), 2);
    EXPECT_EQ(waits(), std::vector<qint64>({ 500 }));
    EXPECT_TRUE(log.has("FATAL", "[downloadFilesetFiles] The data fork of file ID 9 failed its CRC check 2 times: "
                                 "giving up"));
    EXPECT_FALSE(QFileInfo::exists(passive(9)));
    EXPECT_FALSE(connection->connector().inLoop());
}

TEST_F(FilesetFileDownloads, AFullDiskGivesUpAndRemovesThePartialFile)
{
    // 8 KiB of room for 12,000 bytes: the loss shows at the flush. The passive path leads there
    // (the data folder itself holds the client identity).
    const QString full = bvtest::testPath(QStringLiteral("full"));
    bvtest::SmallTmpfs disk(full, 8192);
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    ASSERT_TRUE(QFile::link(full + QStringLiteral("/BV1"), passive(1)));
    const QByteArray data(12000, 'f');
    const FileMap files = mapOf({ file(1, data) });

    EXPECT_NE(download(files), 0);
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES), 1);
    EXPECT_FALSE(QFileInfo(passive(1)).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(passive(1)));
    EXPECT_TRUE(log.text().contains(" writing local datafile " + passive(1).toUtf8() + ", deleting it\n"))
        << log.text().toStdString();
    EXPECT_TRUE(log.has("FATAL", "[downloadFilesetFiles] Error downloading files: -1 - giving up"));
    for (const auto& [status, percentage] : uploads())
        EXPECT_NE(status, 3) << percentage;
    EXPECT_NE(container->status(), 3);
}

TEST_F(FilesetFileDownloads, OneExchangeWithACrcFailureRemovesTheForks)
{
    const QByteArray data7(90000, '7');
    const QByteArray resource7(40000, 'q');
    FakeManagementServer::FilesetAnswer corrupt;
    corrupt.fault = Fault::WrongCrc;
    corrupt.faultFile = 7;
    server.scriptFilesetDownloads({ corrupt });
    const FileMap files = mapOf({ file(7, data7, resource7) });
    Entries entries { entry(7, 'D', data7.size(), crcOf(data7)), entry(7, 'R', resource7.size(), crcOf(resource7)) };
    ServerConnection::RequestStatus status = ServerConnection::RequestStatus::Completed;
    Entries failed;

    EXPECT_EQ(connection->_downloadFilesetFiles(kRevision, entries, files, 130000, 130000, status, failed), -149);
    EXPECT_EQ(status, ServerConnection::RequestStatus::Retry);
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].fork, 'D');
    EXPECT_EQ(failed[1].fork, 'R');
    EXPECT_FALSE(QFileInfo::exists(passive(7)));
    EXPECT_FALSE(QFileInfo::exists(passive(7) + "R"));
    EXPECT_FALSE(QFileInfo::exists(forkPath(7)));
}

TEST_F(FilesetFileDownloads, BusyUpstreamsAreAskedSixtyOneTimesEach)
{
    FakeManagementServer::FilesetAnswer busy;
    busy.status = -5;
    server.scriptFilesetDownloads({ busy });

    EXPECT_EQ(download(mapOf({ file(1, "abc") })), -5);
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES), 61);
    EXPECT_EQ(waits(), presetWaits(60, 500, 20000));
    EXPECT_TRUE(log.has("INFO", "server is busy, ask again later for 1 files"));
    EXPECT_TRUE(log.text().contains("(reason = Error downloading files (Busy): -5) - sleep 20000ms and retry (60/60)"));
    EXPECT_TRUE(log.has("TRACE", "[resetUpstreamList] - Could not get upstream (downloadFilesetFiles); resetting the "
                                 "list"));
    EXPECT_FALSE(connection->connector().inLoop());
}

TEST_F(FilesetFileDownloads, AShutdownEndsTheTransferWith30)
{
    FakeManagementServer::FilesetAnswer busy;
    busy.status = -5;
    server.scriptFilesetDownloads({ busy });
    setShutdownRequested();

    EXPECT_EQ(download(mapOf({ file(1, "abc") })), 30);
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES), 1);
    EXPECT_FALSE(connection->connector().inLoop());
}

TEST_F(FilesetFileDownloads, RepliesThatEndTheTransfer)
{
    BoosterReply wrongCode(BoosterReply::REPLY_V2);
    wrongCode.requestType = BV::BR_REQUEST_DOWNLOAD_FILE_2;
    FakeManagementServer::FilesetAnswer missing;
    missing.status = -1;
    missing.missingFile = 4;
    missing.missingFork = 'R';
    const struct {
        const char* name;
        std::optional<FakeManagementServer::Answer> scripted;
        FakeManagementServer::FilesetAnswer answer;
        qint16 result;
        const char* line;
    } rows[] = {
        { "not dLAF", FakeManagementServer::Answer::send(FakeManagementServer::reply(wrongCode)), {}, -32,
          "DEBUG|error validating return code from server" },
        { "not found", std::nullopt, missing, 12, "INFO|fileID: 4 fork: R not found on server" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.script(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES,
                      row.scripted ? QList<FakeManagementServer::Answer> { *row.scripted }
                                   : QList<FakeManagementServer::Answer> {});
        server.scriptFilesetDownloads({ row.answer });
        const int before = server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES);

        EXPECT_EQ(download(mapOf({ file(4, "four", "fork") })), row.result);
        EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES), before + 1);
        EXPECT_TRUE(sleeper.waits().empty());
        EXPECT_TRUE(log.messages().contains(QString::fromLatin1(row.line)));
        EXPECT_TRUE(log.has("FATAL", QStringLiteral("[downloadFilesetFiles] Error downloading files: %1 - giving up")
                                         .arg(row.result == 12 ? 12 : -1)));
    }
}

TEST_F(FilesetFileDownloads, AnUpstreamWithoutDiskSpaceIsRetriedThenTheTransferFails)
{
    FakeManagementServer::FilesetAnswer full;
    full.status = -6;
    server.scriptFilesetDownloads({ full });

    EXPECT_EQ(download(mapOf({ file(1, "abc") })), -32);
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES), 21);
    EXPECT_EQ(waits(), presetWaits(20, 1000, 10000));
    EXPECT_TRUE(log.has("FATAL", "Fileset Tools, ID 70, revision r1, ID 700 not downloaded from server because that "
                                 "server/booster has no disk space left"));
}

TEST_F(FilesetFileDownloads, NoUpstreamGivesANetworkError)
{
    server.stop();
    EXPECT_EQ(download(mapOf({ file(1, "abc") })), -32);
    EXPECT_FALSE(connection->connector().inLoop());
}

TEST_F(FilesetFileDownloads, EntriesOfSizeZeroMakeEmptyFilesAndTheRevisionDownloaded)
{
    ASSERT_TRUE(bvtest::writeFile(passive(2), "stale"));
    const FileMap files = mapOf({ file(1, {}), file(2, {}) });
    const Entries entries { entry(1, 'D', 0, 0), entry(2, 'D', 0, 0) };

    EXPECT_EQ(connection->downloadFilesetFiles(kRevision, entries, files, 0, 0, kVersion), 0);
    for (quint32 id : { 1u, 2u }) {
        EXPECT_TRUE(QFileInfo::exists(passive(id)));
        EXPECT_EQ(QFileInfo(passive(id)).size(), 0);
        EXPECT_EQ(statMode(passive(id)), 0644);
    }
    EXPECT_EQ(uploads(), (std::vector<std::pair<int, int>> { { 3, 0 } }));
    EXPECT_EQ(container->status(), 3);

    // An active revision becomes Active; an empty list still makes one exchange.
    container->setActiveFlag(true);
    const int before = server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES);
    EXPECT_EQ(connection->downloadFilesetFiles(kRevision, {}, files, 0, 0, kVersion), 0);
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES), before + 1);
    EXPECT_TRUE(askedEntries().back().empty());
    EXPECT_EQ(container->status(), 4);
    EXPECT_EQ(uploads().back(), std::make_pair(4, 0));
}

TEST_F(FilesetFileDownloads, ProgressGoesToServerContainerAndStatusServer)
{
    BV::StatusServer* statusServer = BV::BVSingleton<BV::StatusServer>::instance();
    // The status text as each upload arrives: the connection waits for the answer meanwhile.
    QStringList textsAtUploads;
    server.script(BV::BR_SERVER_SEND_FS_STATUS, {});
    server.setHandler([&](const FakeManagementServer::Request& request) {
        textsAtUploads.append(statusServer->getCurrentStatusText());
        BoosterRequest record;
        record.requestType = request.record.requestType;
        return FakeManagementServer::Answer::send(FakeManagementServer::serverReplyBytes(serverReply(record)));
    });
    QSignalSpy updates(container.data(), &BV::FilesetContainer::statusUpdated);
    const QByteArray data(5 << 20, 'p');

    EXPECT_EQ(download(mapOf({ file(1, data) })), 0);
    EXPECT_EQ(uploads(),
              (std::vector<std::pair<int, int>> { { 2, 0 }, { 2, 20 }, { 2, 40 }, { 2, 60 }, { 2, 80 }, { 2, 100 },
                                                  { 3, 0 } }));
    const QString a = "Downloading Fileset Tools, revision r1";
    const QString b = "Downloading...";
    EXPECT_EQ(textsAtUploads, (QStringList { "Sending download request to server...", a, b, a, b, a, b }));
    // Ten chunks of 10 % each, then the final status.
    ASSERT_EQ(updates.count(), 11);
    EXPECT_FLOAT_EQ(updates[0][3].toFloat(), 0.1f);
    EXPECT_FLOAT_EQ(updates[9][3].toFloat(), 1.0f);
    EXPECT_EQ(updates[10][1].value<FilesetStatusValue>(), 3);
    EXPECT_EQ(statusServer->progressMaximum(), 5);
    EXPECT_EQ(statusServer->progressCurrent.load(), 5);
    EXPECT_EQ(statusServer->getFileName(), "file1");
}

TEST_F(FilesetFileDownloads, AResumedTransferReportsFromThePresentShare)
{
    const QByteArray data(5 << 20, 'p');
    ASSERT_TRUE(bvtest::writeFile(passive(1), data.left(3 << 20)));
    EXPECT_EQ(download(mapOf({ file(1, data) })), 0);
    EXPECT_EQ(uploads(), (std::vector<std::pair<int, int>> { { 2, 60 }, { 2, 80 }, { 2, 100 }, { 3, 0 } }));
}

// The download action's transfer waits in place up to 30 s per call; the wait that would pass
// it puts the transfer off (-5), and the calls that follow go on with the tries made, so the
// upstream is asked as often as without the budget and the last call ends as the transfer did.
TEST_F(FilesetFileDownloads, APutOffTransferGoesOnWithItsTriesAndEndsAsBefore)
{
    const FakeManagementServer::FilesetAnswer busy = answerWithStatus(-5);
    const struct {
        const char* name;
        FakeManagementServer::FilesetAnswer answer;
        qint16 result;
        int requests;
        std::size_t calls;
        unsigned int waits;
        const char* firstPutOff;
    } rows[] = {
        // 10 waits make 27.5 s; the 11th (5.5 s) would pass the budget.
        { "busy", busy, -5, 61, 22, 60, "waited 27500ms, 5500ms more would pass 30000ms: put off, retry (11/60) later" },
        // 7 waits make 28 s; the 8th (8 s) would pass it.
        { "no disk space upstream", answerWithStatus(-6), -32, 21, 5, 20,
          "waited 28000ms, 8000ms more would pass 30000ms: put off, retry (8/20) later" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.scriptFilesetDownloads({ row.answer });
        const int before = server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES);
        const std::size_t waitsBefore = sleeper.waits().size();

        const PutOffCalls calls = downloadPuttingOff(mapOf({ file(1, "abc") }));
        ASSERT_EQ(calls.results.size(), row.calls);
        EXPECT_EQ(calls.results.back(), row.result);
        for (std::size_t call = 0; call + 1 < calls.results.size(); ++call)
            EXPECT_EQ(calls.results[call], -5) << call;
        for (const qint64 waited : calls.waited)
            EXPECT_LE(waited, ServerConnection::kRetryWaitBudgetMs);
        EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES) - before, row.requests);
        // Each put-off stands for one wait of the preset.
        EXPECT_EQ(sleeper.waits().size() - waitsBefore, row.waits - (row.calls - 1));
        EXPECT_TRUE(log.text().contains(row.firstPutOff)) << log.text().toStdString();
        EXPECT_FALSE(connection->transferPutOff(kRevision));
        EXPECT_FALSE(connection->connector().inLoop());
    }
    // The transfer without the budget still waits the whole preset in one call.
    server.scriptFilesetDownloads({ busy });
    const std::size_t waitsBefore = sleeper.waits().size();
    EXPECT_EQ(download(mapOf({ file(1, "abc") })), -5);
    EXPECT_EQ(sleeper.waits().size() - waitsBefore, 60u);
}

// Put off while the second of two boosters is busy, the transfer goes on there and then asks the
// server: each upstream is asked 61 times, none again.
TEST_F(FilesetFileDownloads, APutOffTransferGoesOnWithItsWalkOfTheUpstreams)
{
    const FakeManagementServer::FilesetAnswer busy = answerWithStatus(-5);
    FakeManagementServer first(certificates, FakeManagementServer::Role::Booster);
    FakeManagementServer second(certificates, FakeManagementServer::Role::Booster);
    for (FakeManagementServer* upstream : { &first, &second, &server }) {
        ASSERT_TRUE(upstream == &server || upstream->start());
        upstream->scriptFilesetDownloads({ busy });
    }
    setBooster(1, first.settingsPort());
    setBooster(2, second.settingsPort());
    connection = std::make_unique<ServerConnection>(nullptr);
    connection->setUserId(ucgid_t((quint64(5) << 32) | 9));

    const PutOffCalls calls = downloadPuttingOff(mapOf({ file(1, "abc") }));
    EXPECT_EQ(calls.results.back(), -5);
    EXPECT_GT(calls.results.size(), 3u);
    for (FakeManagementServer* upstream : { &first, &second, &server })
        EXPECT_EQ(upstream->requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES), 61);
    EXPECT_FALSE(connection->transferPutOff(kRevision));
}

// The broken stream left the data fork whole and 30,000 bytes of the resource fork's copy; put
// off by the busy answers after it, the next call asks for the rest of the copy only.
TEST_F(FilesetFileDownloads, APutOffTransferGoesOnFromTheBytesOnDisk)
{
    const QByteArray data(300000, 'd');
    const QByteArray resource(70000, 'r');
    FakeManagementServer::FilesetAnswer broken;
    broken.fault = Fault::ShortData;
    broken.cutAfter = 330000;
    const FakeManagementServer::FilesetAnswer busy = answerWithStatus(-5);
    server.scriptFilesetDownloads(QList<FakeManagementServer::FilesetAnswer> { broken }
                                  << QList<FakeManagementServer::FilesetAnswer>(10, busy)
                                  << FakeManagementServer::FilesetAnswer {});
    const FileMap files = mapOf({ file(5, data, resource) });

    const PutOffCalls calls = downloadPuttingOff(files);
    EXPECT_EQ(calls.results, (std::vector<qint16> { -5, 0 }));
    const std::vector<std::vector<Asked>> asked = askedEntries();
    ASSERT_EQ(asked.size(), 12u);
    EXPECT_EQ(asked[10], (std::vector<Asked> { { 5, 'D', 300000 }, { 5, 'R', 30000 } }));
    EXPECT_EQ(asked[11], (std::vector<Asked> { { 5, 'R', 30000 } }));
    EXPECT_TRUE(log.has("INFO", "[downloadFilesetFiles] Going on with the transfer of fileset 700 put off before retry "
                                "11 - " + connection->connector().currentUpstream()));
    expectForksInPlace(5, data, resource);
}

// A fork that failed its CRC once before the transfer was put off fails it for the second time
// after: the transfer ends with "Failed CRC Validation", not with another try.
TEST_F(FilesetFileDownloads, APutOffTransferKeepsItsCrcFailures)
{
    const QByteArray data(9000, '9');
    FakeManagementServer::FilesetAnswer corrupt;
    corrupt.fault = Fault::WrongCrc;
    corrupt.faultFile = 9;
    const FakeManagementServer::FilesetAnswer busy = answerWithStatus(-5);
    server.scriptFilesetDownloads(QList<FakeManagementServer::FilesetAnswer> { corrupt }
                                  << QList<FakeManagementServer::FilesetAnswer>(10, busy) << corrupt);

    const PutOffCalls calls = downloadPuttingOff(mapOf({ file(9, data) }));
    EXPECT_EQ(calls.results, (std::vector<qint16> { -5, -149 }));
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES), 12);
    EXPECT_TRUE(log.has("FATAL", "[downloadFilesetFiles] The data fork of file ID 9 failed its CRC check 2 times: "
                                 "giving up"));
    EXPECT_FALSE(QFileInfo::exists(passive(9)));
    EXPECT_FALSE(connection->transferPutOff(kRevision));
}

// What was put off for another version is dropped: the transfer of this one starts afresh.
TEST_F(FilesetFileDownloads, APutOffTransferOfAnotherVersionStartsAfresh)
{
    const FakeManagementServer::FilesetAnswer busy = answerWithStatus(-5);
    server.scriptFilesetDownloads(QList<FakeManagementServer::FilesetAnswer>(11, busy)
                                  << FakeManagementServer::FilesetAnswer {});
    const FileMap files = mapOf({ file(1, "abc") });
    ASSERT_EQ(downloadPuttingOff(files, 1).results, std::vector<qint16> { -5 });
    ASSERT_TRUE(connection->transferPutOff(kRevision));

    Entries entries { entry(1, 'D', 3, crcOf("abc")) };
    EXPECT_EQ(connection->downloadFilesetFiles(kRevision, entries, files, 3, 3, kVersion + 1,
                                               ServerConnection::LongWaits::PutOff),
              0);
    EXPECT_FALSE(log.text().contains("Going on with the transfer"));
    EXPECT_FALSE(connection->transferPutOff(kRevision));
}

} // namespace
