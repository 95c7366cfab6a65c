// The list of forks to download, built from what the passive paths hold, and the two entry
// points the fileset container calls.

#include "tests/QtClient/connection/FilesetDownloadFixture.h"

#include "QtClient/filesets/StatusServer.h"
#include "core/foundation/BVSingleton.h"

#include "tests/support/QtPrinters.h"

#include <QDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using bvtest::FakeManagementServer;

class FilesetDownloadLists : public bvtest::FilesetDownloadTest {
protected:
    static QByteArray pattern(int size, int seed)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = char(i * seed + (i >> 7));
        return bytes;
    }
    static QByteArray changed(QByteArray bytes)
    {
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
        return bytes;
    }
    static QString temporary(quint32 id) { return passive(id) + "R"; }
    static void writeFork(quint32 id, const QByteArray& bytes)
    {
        ASSERT_TRUE(bvtest::writeFile(ResourceFork::resourceForkPathForFile(passive(id)), bytes));
    }
    static void clear(quint32 id)
    {
        QFile::remove(forkPath(id));
        QFile::remove(passive(id));
        QFile::remove(temporary(id));
    }

    void answerFileInfo(qint16 status)
    {
        server.script(BV::BR_REQUEST_FILE_INFO_2, { FakeManagementServer::Answer::send(
                                                      FakeManagementServer::fileReply(BV::BR_REQUEST_FILE_INFO_2, status)) });
    }

    const QByteArray data = pattern(1000, 7);
    const QByteArray resource = pattern(600, 13);
};

TEST_F(FilesetDownloadLists, EachForkIsListedFromWhatItsPassivePathHolds)
{
    struct Row {
        const char* name;
        bool withResource;
        bool withCrc;
        std::function<void()> prepare;
        std::vector<Asked> listed;
        qint64 remaining;
        QStringList gone;
        QString fatal;
    };
    const Row rows[] = {
        { "data present", false, true, [&] { bvtest::writeFile(passive(1), data); }, {}, 0, {}, {} },
        { "data CRC wrong", false, true, [&] { bvtest::writeFile(passive(1), changed(data)); }, { { 1, 'D', 0 } },
          1000, { passive(1) }, {} },
        { "data larger", false, true, [&] { bvtest::writeFile(passive(1), data + "xx"); }, { { 1, 'D', 0 } }, 1000,
          { passive(1) }, QStringLiteral("Error in file:%1 expected size: 1000, actual file size: 1002").arg(passive(1)) },
        { "data half", false, true, [&] { bvtest::writeFile(passive(1), data.left(500)); }, { { 1, 'D', 500 } }, 500,
          {}, {} },
        { "data half without CRC", false, false, [&] { bvtest::writeFile(passive(1), data.left(500)); },
          { { 1, 'D', 0 } }, 1000, {}, {} },
        { "data missing", false, true, [] {}, { { 1, 'D', 0 } }, 1000, {}, {} },
        { "fork present, whatever the copy holds", true, true,
          [&] {
              bvtest::writeFile(passive(1), data);
              writeFork(1, resource);
              bvtest::writeFile(temporary(1), "junk");
          },
          {}, 0, {}, {} },
        { "fork CRC wrong", true, true,
          [&] {
              bvtest::writeFile(passive(1), data);
              writeFork(1, changed(resource));
          },
          { { 1, 'R', 0 } }, 600, { forkPath(1) }, {} },
        { "fork of another size, copy half", true, true,
          [&] {
              bvtest::writeFile(passive(1), data);
              writeFork(1, resource.left(100));
              bvtest::writeFile(temporary(1), resource.left(300));
          },
          { { 1, 'R', 300 } }, 300, { forkPath(1) }, {} },
        { "copy complete, data file present", true, true,
          [&] {
              bvtest::writeFile(passive(1), data);
              bvtest::writeFile(temporary(1), resource);
          },
          { { 1, 'R', 0 } }, 600, {}, {} },
        { "copy complete, data file missing", true, true, [&] { bvtest::writeFile(temporary(1), resource); },
          { { 1, 'D', 0 } }, 1000, {}, {} },
        { "copy CRC wrong", true, true,
          [&] {
              bvtest::writeFile(passive(1), data);
              bvtest::writeFile(temporary(1), changed(resource));
          },
          { { 1, 'R', 0 } }, 600, { temporary(1) }, {} },
        { "copy larger", true, true,
          [&] {
              bvtest::writeFile(passive(1), data);
              bvtest::writeFile(temporary(1), resource + "zz");
          },
          { { 1, 'R', 0 } }, 600, { temporary(1) },
          QStringLiteral("Error in res file:%1 expected size: 600, actual file size: 602").arg(temporary(1)) },
        { "copy half without CRC", true, false,
          [&] {
              bvtest::writeFile(passive(1), data);
              bvtest::writeFile(temporary(1), resource.left(300));
          },
          { { 1, 'R', 0 } }, 600, {}, {} },
        { "both missing", true, true, [] {}, { { 1, 'D', 0 }, { 1, 'R', 0 } }, 1600, {}, {} },
        // A data file removed for its CRC or its size takes its fork with it.
        { "data CRC wrong, fork present", true, true,
          [&] {
              bvtest::writeFile(passive(1), changed(data));
              writeFork(1, resource);
          },
          { { 1, 'D', 0 }, { 1, 'R', 0 } }, 1600, { passive(1), forkPath(1) }, {} },
        { "data larger, fork present", true, true,
          [&] {
              bvtest::writeFile(passive(1), data + "xx");
              writeFork(1, resource);
          },
          { { 1, 'D', 0 }, { 1, 'R', 0 } }, 1600, { passive(1), forkPath(1) }, {} },
        { "data half, fork present", true, true,
          [&] {
              bvtest::writeFile(passive(1), data.left(500));
              writeFork(1, resource);
          },
          { { 1, 'D', 500 } }, 500, {}, {} },
        { "data CRC wrong, copy complete", true, true,
          [&] {
              bvtest::writeFile(passive(1), changed(data));
              bvtest::writeFile(temporary(1), resource);
          },
          { { 1, 'D', 0 } }, 1000, { passive(1) }, {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        clear(1);
        const QSharedPointer<BV::File> one = file(1, data, row.withResource ? resource : QByteArray(), row.withCrc);
        row.prepare();
        Entries entries;
        qint64 total = 0;
        qint64 remaining = 0;
        connection->_buildListOfFilesToDownload(entries, mapOf({ one }), total, remaining);

        std::vector<Asked> listed;
        for (const BV::ServerWorkItemNetwork& item : entries) {
            listed.push_back({ item.fileNum, char(item.fork), item.fileOffset });
            EXPECT_EQ(item.fileSize, item.fork == 'D' ? 1000 : 600);
            EXPECT_EQ(item.fileCRC, row.withCrc ? crcOf(item.fork == 'D' ? data : resource) : 0u);
        }
        EXPECT_EQ(listed, row.listed);
        EXPECT_EQ(total, row.withResource ? 1600 : 1000);
        EXPECT_EQ(remaining, row.remaining);
        for (const QString& path : row.gone)
            EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
        if (!row.fatal.isEmpty()) {
            EXPECT_TRUE(log.has("FATAL", row.fatal));
        }
    }
}

TEST_F(FilesetDownloadLists, FilesAreListedInIdOrderWithTheProgressStepped)
{
    const FileMap files = mapOf({ file(9, "nine"), file(2, "two", "fork"), file(5, {}) });
    Entries entries;
    qint64 total = -1;
    qint64 remaining = -1;
    connection->_buildListOfFilesToDownload(entries, files, total, remaining);
    std::vector<std::pair<quint32, char>> order;
    for (const BV::ServerWorkItemNetwork& item : entries)
        order.emplace_back(item.fileNum, char(item.fork));
    EXPECT_EQ(order, (std::vector<std::pair<quint32, char>> { { 2, 'D' }, { 2, 'R' }, { 5, 'D' }, { 9, 'D' } }));
    EXPECT_EQ(total, 11);
    EXPECT_EQ(remaining, 11);
    BV::StatusServer* statusServer = BV::BVSingleton<BV::StatusServer>::instance();
    EXPECT_EQ(statusServer->getCurrentStatusText(), "Building list of files to download...");
    EXPECT_EQ(statusServer->progressMaximum(), 3);
    EXPECT_EQ(statusServer->progressCurrent.load(), 3);
}

TEST_F(FilesetDownloadLists, ASubsetWhoseFilesArePresentSendsNothing)
{
    answerFileInfo(0);
    const QSharedPointer<BV::File> one = file(1, data);
    ASSERT_TRUE(bvtest::writeFile(passive(1), data));
    BV::BVSingleton<BV::StatusServer>::instance()->setFileName("earlier");

    EXPECT_EQ(connection->downloadSubsetofFilesetFiles(kRevision, kVersion, mapOf({ one })), 0);
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_FILE_INFO_2), 1);
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES), 0);
    EXPECT_TRUE(uploads().empty());
    EXPECT_TRUE(log.has("INFO", "about to download subset of files for Fileset Tools, ID 70, revision r1, ID 700"));
    EXPECT_TRUE(BV::BVSingleton<BV::StatusServer>::instance()->getFileName().isEmpty());
}

TEST_F(FilesetDownloadLists, ASubsetOfAnActiveRevisionReportsDownloadingAndFetchesTheMissingFiles)
{
    answerFileInfo(0);
    container->setActiveFlag(true);
    const QByteArray other = pattern(3000, 3);
    const FileMap files = mapOf({ file(1, data), file(2, other) });
    ASSERT_TRUE(bvtest::writeFile(passive(1), data));

    EXPECT_EQ(connection->downloadSubsetofFilesetFiles(kRevision, kVersion, files), 0);
    EXPECT_EQ(askedEntries(), (std::vector<std::vector<Asked>> { { { 2, 'D', 0 } } }));
    EXPECT_EQ(bvtest::readFile(passive(2)), other);
    EXPECT_EQ(uploads().front(), std::make_pair(2, 0));
    EXPECT_EQ(uploads().back(), std::make_pair(4, 0));
}

// A subset download of an active revision kept to the retry budget, whose container check or
// whose files meet a server busy 11 times: the first call waits in place up to 30 s and is put
// off (-5) with the revision still Active, the second goes on with the tries made and fetches
// the file. In place, the same download waits through them in one call.
TEST_F(FilesetDownloadLists, ASubsetDownloadPutOffGoesOnWithItsTriesAndLeavesTheRevisionActive)
{
    const FakeManagementServer::FilesetAnswer busy = answerWithStatus(-5);
    const FakeManagementServer::Answer busyCheck
        = FakeManagementServer::Answer::send(FakeManagementServer::fileReply(BV::BR_REQUEST_FILE_INFO_2, -5));
    const FakeManagementServer::Answer found
        = FakeManagementServer::Answer::send(FakeManagementServer::fileReply(BV::BR_REQUEST_FILE_INFO_2, 0));
    const struct {
        const char* name;
        bool checkBusy;
        quint32 code;
        const char* operation;
    } rows[] = {
        { "the files busy", false, BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES, "downloadFilesetFiles" },
        { "the container check busy", true, BV::BR_REQUEST_FILE_INFO_2, "fileOnBooster" },
    };
    for (const auto& row : rows) {
        for (const auto longWaits : { BV::ServerConnection::LongWaits::PutOff, BV::ServerConnection::LongWaits::InPlace }) {
            const bool putOff = longWaits == BV::ServerConnection::LongWaits::PutOff;
            SCOPED_TRACE(std::string(row.name) + (putOff ? ", put off" : ", in place"));
            clear(1);
            container->setActiveFlag(true);
            container->setStatus(4, 0);
            server.script(BV::BR_REQUEST_FILE_INFO_2,
                          row.checkBusy ? QList<FakeManagementServer::Answer>(11, busyCheck) << found
                                        : QList<FakeManagementServer::Answer> { found });
            server.scriptFilesetDownloads(row.checkBusy ? QList<FakeManagementServer::FilesetAnswer> { {} }
                                                        : QList<FakeManagementServer::FilesetAnswer>(11, busy)
                                                  << FakeManagementServer::FilesetAnswer {});
            const int before = server.requestCount(row.code);
            const FileMap files = mapOf({ file(1, data) });
            const QByteArray going = QStringLiteral("[%1] Going on with the transfer of fileset 700 put off before "
                                                    "retry 11")
                                         .arg(QLatin1String(row.operation))
                                         .toUtf8();
            const qsizetype goingBefore = log.text().count(going);

            std::vector<int> results;
            do
                results.push_back(connection->downloadSubsetofFilesetFiles(kRevision, kVersion, files, longWaits));
            while (connection->transferPutOff(kRevision) && results.size() < 10);

            EXPECT_EQ(results, putOff ? (std::vector<int> { -5, 0 }) : (std::vector<int> { 0 }));
            EXPECT_EQ(server.requestCount(row.code) - before, 12);
            EXPECT_EQ(bvtest::readFile(passive(1)), data);
            EXPECT_EQ(container->status(), 4);
            EXPECT_FALSE(connection->transferPutOff(kRevision));
            EXPECT_EQ(log.text().count(going) - goingBefore, putOff ? 1 : 0);
        }
    }
}

TEST_F(FilesetDownloadLists, AllFilesDownloadAndTheRevisionBecomesDownloaded)
{
    answerFileInfo(0);
    const QByteArray other = pattern(3000, 3);
    container->files() = mapOf({ file(1, data, resource), file(2, other) });

    EXPECT_EQ(connection->downloadAllFilesetFiles(kRevision), 0);
    EXPECT_EQ(askedEntries(), (std::vector<std::vector<Asked>> { { { 1, 'D', 0 }, { 1, 'R', 0 }, { 2, 'D', 0 } } }));
    EXPECT_EQ(bvtest::readFile(passive(1)), data);
    EXPECT_EQ(bvtest::readFile(forkPath(1)), resource);
    EXPECT_EQ(bvtest::readFile(passive(2)), other);
    EXPECT_EQ(container->status(), 3);
    EXPECT_EQ(uploads().front(), std::make_pair(2, 0));
    EXPECT_EQ(uploads().back(), std::make_pair(3, 0));
    EXPECT_TRUE(log.has("INFO", "about to downloadAllFileset files for Fileset Tools, ID 70, revision r1, ID 700"));
    EXPECT_TRUE(log.has("DEBUG", "ServerConnection::downloadAllFilesetFiles(): exit"));
}

TEST_F(FilesetDownloadLists, FilesMatchingTheirActiveCopiesAreLinkedAndNothingIsFetched)
{
    answerFileInfo(0);
    const QString targets = bvtest::testPath("targets");
    ASSERT_TRUE(QDir().mkpath(targets));
    FileMap files = mapOf({ file(1, data), file(2, pattern(2000, 5)) });
    for (const QSharedPointer<BV::File>& one : files) {
        one->targetPath = targets + QStringLiteral("/f%1").arg(one->fileId);
        ASSERT_TRUE(bvtest::writeFile(one->targetPath, one->fileId == 1 ? data : pattern(2000, 5)));
    }
    container->files() = files;

    EXPECT_EQ(connection->downloadAllFilesetFiles(kRevision), 0);
    EXPECT_TRUE(log.has("INFO", "Skipped download of 2 files (100 percent of data) for Fileset Tools, ID 70, revision "
                                "r1, ID 700 because they match existing copies on this machine."));
    EXPECT_EQ(bvtest::readFile(passive(1)), data);
    EXPECT_EQ(QFileInfo(passive(2)).size(), 2000);
    // Nothing is left to transfer: no exchange, and the catalog completes the status.
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES), 0);
    EXPECT_EQ(uploads(), (std::vector<std::pair<int, int>> { { 2, 0 } }));
    EXPECT_EQ(container->status(), 2);
}

TEST_F(FilesetDownloadLists, AllFilesAlreadyPassiveStillMakeOneEmptyExchange)
{
    answerFileInfo(0);
    container->files() = mapOf({ file(1, data) });
    ASSERT_TRUE(bvtest::writeFile(passive(1), data));

    EXPECT_EQ(connection->downloadAllFilesetFiles(kRevision), 0);
    EXPECT_EQ(askedEntries(), (std::vector<std::vector<Asked>> { {} }));
    EXPECT_EQ(uploads(), (std::vector<std::pair<int, int>> { { 2, 0 }, { 2, 100 }, { 3, 0 } }));
    EXPECT_EQ(container->status(), 3);
}

TEST_F(FilesetDownloadLists, ARevisionTheUpstreamDoesNotHoldReturnsTheBoosterStatus)
{
    answerFileInfo(-1);
    container->files() = mapOf({ file(1, data) });
    EXPECT_EQ(connection->downloadAllFilesetFiles(kRevision), -1);
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES), 0);
    EXPECT_EQ(container->status(), 2);
    EXPECT_EQ(connection->downloadSubsetofFilesetFiles(kRevision, kVersion, container->files()), -1);
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES), 0);
}

} // namespace
