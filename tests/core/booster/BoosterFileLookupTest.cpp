// The look-up of forks and containers, the check of a whole-fileset list, and the comparison of a
// stored container with the stored forks.

#include "core/booster/BoosterFileLookup.h"

#include "core/booster/ServerFileMap.h"
#include "core/filesystem/CRC32.h"
#include "core/foundation/BVSingleton.h"
#include "core/system/ProcessGuard.h"
#include "core/transport/CRCFiles.h"
#include "tests/core/booster/BoosterTestSupport.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MetricValues.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RecordingBoosterContext.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using BV::ServerFileMap;
using BV::ServerWorkItem;
using boostertest::bytesOf;
using boostertest::writeFork;
using bvtest::FilesetContainerWriter;
using bvtest::RecordingBoosterContext;

double hits()
{
    return bvtest::metricValue("cache_hit_total");
}

double misses()
{
    return bvtest::metricValue("cache_miss_total");
}

class BoosterFileLookup : public testing::Test {
protected:
    void SetUp() override
    {
        boostertest::useDataFolder();
        booster.boosterContext = &context;
    }

    RecordingBoosterContext context;
    ServerWorkItem server;
    ServerWorkItem booster;
};

TEST_F(BoosterFileLookup, AForkIsFoundOnDiskWithBothForksAndCached)
{
    for (const ServerWorkItem* item : { &server, &booster }) {
        const unsigned int fileNum = item->onBooster() ? 151 : 150;
        SCOPED_TRACE(item->onBooster() ? "booster" : "server");
        ASSERT_TRUE(writeFork(fileNum, 'D', bytesOf(1000), bytesOf(24)));
        const double hitsBefore = hits();
        long long size = -1;
        EXPECT_EQ(BVBFindLocalBoosterFile(fileNum, 0, 'D', &size, true, *item), 0);
        EXPECT_EQ(size, 1024);
        qint64 cached = 0;
        EXPECT_TRUE(ServerFileMap::getFileSize(fileNum, 'D', cached));
        EXPECT_EQ(cached, 1024);
        EXPECT_EQ(hits() - hitsBefore, item->onBooster() ? 1 : 0);

        // Later the map answers, even after the file is gone.
        ASSERT_TRUE(QFile::remove(BV::getDataFilePath(fileNum, 'D', gDataFolderPath)));
        size = -1;
        EXPECT_EQ(BVBFindLocalBoosterFile(fileNum, 0, 'D', &size, true, *item), 0);
        EXPECT_EQ(size, 1024);
    }
    EXPECT_EQ(misses(), 0);
}

TEST_F(BoosterFileLookup, ForksThatAreNotThere)
{
    ASSERT_TRUE(QDir().mkpath(BV::getDataFilePath(20, 'R', gDataFolderPath)));
    struct Row {
        const char* what;
        unsigned int fileNum;
        char fork;
        bool onBooster;
    };
    const Row rows[] = {
        { "a missing fork on a server", 10, 'D', false },
        { "a missing fork on a booster", 11, 'R', true },
        { "a folder in its place", 20, 'R', true },
        { "a kind that is no fork", 21, 'X', true },
        { "a kind that is no fork on a server", 22, 'Q', false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const double missesBefore = misses();
        long long size = 77;
        EXPECT_EQ(BVBFindLocalBoosterFile(row.fileNum, 0, row.fork, &size, true, row.onBooster ? booster : server), -1);
        EXPECT_EQ(size, 77);
        EXPECT_EQ(misses() - missesBefore, row.onBooster ? 1 : 0);
    }
    EXPECT_EQ(ServerFileMap::getMapSize(), 0);
}

TEST_F(BoosterFileLookup, ABoosterSchedulesACheckForAnUnknownForkFrom200On)
{
    ASSERT_TRUE(writeFork(5000, 'D', bytesOf(12)));
    long long size = 0;
    EXPECT_EQ(BVBFindLocalBoosterFile(5000, 0, 'D', &size, true, booster), -5);
    EXPECT_EQ(misses(), 1);
    EXPECT_EQ(context.checkQueries(), (std::vector<RecordingBoosterContext::Fork> { { 5000, 'D' } }));
    const ServerFileMapWorker* worker = BV::BVSingleton<ServerFileMapWorker>::instance();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return worker->checkThread().checksDone() == 1; }));
    qint64 cached = 0;
    EXPECT_TRUE(ServerFileMap::getFileSize(5000, 'D', cached));
    EXPECT_EQ(cached, 12);

    // Without scheduling, the disk answers at once.
    ASSERT_TRUE(writeFork(5001, 'D', bytesOf(13)));
    EXPECT_EQ(BVBFindLocalBoosterFile(5001, 0, 'D', &size, false, booster), 0);
    EXPECT_EQ(size, 13);
    EXPECT_EQ(worker->checkThread().checksDone(), 1u);
}

TEST_F(BoosterFileLookup, ABoosterSchedulesNoCheckForAKnownAbsentForkOrWhenItsContextSaysMissing)
{
    ServerFileMap::addNonExistent(6000, 'D');
    context.setMissingWithoutCheck({ { 6001, 'R' } });
    long long size = 0;
    EXPECT_EQ(BVBFindLocalBoosterFile(6000, 0, 'D', &size, true, booster), -1);
    EXPECT_EQ(BVBFindLocalBoosterFile(6001, 0, 'R', &size, true, booster), -1);
    EXPECT_EQ(context.checkQueries(), (std::vector<RecordingBoosterContext::Fork> { { 6001, 'R' } }));
    EXPECT_EQ(misses(), 2);
    EXPECT_TRUE(BV::BVSingleton<ServerFileMapWorker>::setTestInstance(nullptr)) << "no worker was made";
}

TEST_F(BoosterFileLookup, AContainerIsFoundOnlyWithItsVersion)
{
    FilesetContainerWriter seven(40, 7, 4);
    seven.properties = "props";
    ASSERT_TRUE(boostertest::writeContainer(seven, false));
    // On a booster the name carries the version asked for; the header says 7.
    ASSERT_TRUE(seven.writeTo(BV::servedFilePath(40, 'F', 8, true)));
    ASSERT_TRUE(boostertest::writeContainer(seven, true));
    const long long stored = seven.bytes().size();

    for (const ServerWorkItem* item : { &server, &booster }) {
        SCOPED_TRACE(item->onBooster() ? "booster" : "server");
        const double missesBefore = misses();
        long long size = 0;
        EXPECT_EQ(BVBFindLocalBoosterFile(40, 8, 'F', &size, false, *item), -1);
        EXPECT_EQ(misses() - missesBefore, item->onBooster() ? 1 : 0);
        EXPECT_EQ(BVBFindLocalBoosterFile(40, 7, 'F', &size, false, *item), 0);
        EXPECT_EQ(size, stored);
    }
}

TEST_F(BoosterFileLookup, ContainersThatDoNotQualify)
{
    bvtest::LogCapture log(WARN);
    long long size = 0;
    // A server looks at a missing container and says that it cannot open it.
    EXPECT_EQ(BVBFindLocalBoosterFile(41, 1, 'F', &size, false, server), -1);
    EXPECT_EQ(log.messagesOf("WARN"),
              QStringList { "BVBFilesetContainerIsVersion - Cannot open fileset container: "
                            + BV::servedFilePath(41, 'F', 1, false) });

    // A short header.
    FilesetContainerWriter one(42, 1, 4);
    ASSERT_TRUE(boostertest::writeContainer(one, false, 59));
    EXPECT_EQ(BVBFindLocalBoosterFile(42, 1, 'F', &size, false, server), -1);
    EXPECT_TRUE(log.has("WARN", "BVBFilesetContainerIsVersion - Wrong Fileset Container header size read!"));
    EXPECT_TRUE(log.has("WARN", "BVBFilesetContainerIsVersion - expected: 60 read: 59"));

    // A folder, and a link on a booster, are no containers.
    ASSERT_TRUE(QDir().mkpath(BV::servedFilePath(43, 'F', 1, false)));
    EXPECT_EQ(BVBFindLocalBoosterFile(43, 1, 'F', &size, false, server), -1);
    FilesetContainerWriter linked(44, 1, 4);
    ASSERT_TRUE(linked.writeTo(bvtest::testPath("elsewhere/container")));
    ASSERT_TRUE(QFile::link(bvtest::testPath("elsewhere/container"), BV::servedFilePath(44, 'F', 1, true)));
    EXPECT_EQ(BVBFindLocalBoosterFile(44, 1, 'F', &size, false, booster), -1);

    // A FIFO on a server is not waited on.
    ASSERT_EQ(::mkfifo(QFile::encodeName(BV::servedFilePath(45, 'F', 1, false)).constData(), 0600), 0);
    EXPECT_EQ(BVBFindLocalBoosterFile(45, 1, 'F', &size, false, server), -1);
}

BV::ServerWorkItemNetwork wireEntry(quint32 fileNum, char fork, qint64 fileSize, quint32 version = 0)
{
    BV::ServerWorkItemNetwork entry;
    entry.fileNum = fileNum;
    entry.fork = static_cast<signed char>(fork);
    entry.fileSize = fileSize;
    entry.version = version;
    entry.fileCRC = fileNum * 3;
    entry.hton();
    return entry;
}

struct ListResult {
    qint16 status = 0;
    unsigned int fileNum = 0xAAAA;
    unsigned int version = 0xBBBB;
    char fork = '?';
    std::vector<MissingFileInfo> missing;
};

ListResult checkList(const std::vector<BV::ServerWorkItemNetwork>& entries, bool together, const ServerWorkItem& item)
{
    ListResult result;
    result.status = workerThreadFindAllFilesInList(entries, &result.fileNum, &result.version, &result.fork,
                                                   result.missing, together, item);
    return result;
}

TEST_F(BoosterFileLookup, AServerListWithTheSecondOfThreeMissing)
{
    ASSERT_TRUE(writeFork(1, 'D', bytesOf(10)));
    ASSERT_TRUE(writeFork(3, 'R', bytesOf(30)));
    const std::vector<BV::ServerWorkItemNetwork> entries { wireEntry(1, 'D', 10), wireEntry(2, 'D', 20, 5),
                                                           wireEntry(3, 'R', 30) };
    {
        bvtest::LogCapture log(WARN);
        const ListResult result = checkList(entries, false, server);
        EXPECT_EQ(result.status, -1);
        EXPECT_EQ(result.fileNum, 2u);
        EXPECT_EQ(result.version, 5u);
        EXPECT_EQ(result.fork, 'D');
        EXPECT_TRUE(result.missing.empty());
        EXPECT_EQ(log.messagesOf("WARN"), QStringList { "File BV2D not found on disk, fileset could be damaged" });
        qint64 size = 0;
        EXPECT_FALSE(ServerFileMap::getFileSize(3, 'R', size)) << "the third file is not looked at";
    }
    const ListResult together = checkList(entries, true, server);
    EXPECT_EQ(together.status, -1);
    EXPECT_EQ(together.missing, (std::vector<MissingFileInfo> { { 2, 5, 'D' } }));
    EXPECT_EQ(together.fileNum, 0xAAAAu);
    qint64 size = 0;
    EXPECT_TRUE(ServerFileMap::getFileSize(3, 'R', size));
}

TEST_F(BoosterFileLookup, AServerListOfFilesThereWithTheirSizes)
{
    ASSERT_TRUE(writeFork(1, 'D', bytesOf(10)));
    ASSERT_TRUE(writeFork(2, 'R', bytesOf(4)));
    bvtest::LogCapture log(WARN);
    // An entry of size 0 is not wanted and not looked up.
    const ListResult result = checkList({ wireEntry(1, 'D', 10), wireEntry(9, 'D', 0), wireEntry(2, 'R', 4) }, false, server);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.fileNum, 0xAAAAu);
    EXPECT_EQ(result.fork, '?');
    EXPECT_TRUE(log.messagesOf("WARN").isEmpty());

    // Present with another size: missing all the same, with its own line.
    const ListResult wrong = checkList({ wireEntry(2, 'R', 5) }, true, server);
    EXPECT_EQ(wrong.status, -1);
    EXPECT_EQ(wrong.missing, (std::vector<MissingFileInfo> { { 2, 0, 'R' } }));
    EXPECT_EQ(log.messagesOf("WARN"), QStringList { "File BV2R incorrect size on disk, fileset could be damaged" });
}

TEST_F(BoosterFileLookup, ABoosterListAsksItsContextAndLoadsWhatIsNotMissingUpstream)
{
    ASSERT_TRUE(writeFork(1, 'D', bytesOf(10)));
    booster.fileCRC = 99;
    booster.hostWord1 = 17;
    context.setMissingUpstream({ { 2, 'D' } });
    // 2 is missing upstream, 3 is loaded, 4 (from 200 on) is checked in the background.
    const std::vector<BV::ServerWorkItemNetwork> entries { wireEntry(1, 'D', 10), wireEntry(2, 'D', 20, 6),
                                                           wireEntry(3, 'R', 30), wireEntry(400, 'D', 40) };
    const ListResult apart = checkList(entries, false, booster);
    EXPECT_EQ(apart.status, -5) << "a later background check turns missing into ask again later";
    EXPECT_EQ(apart.fileNum, 2u);
    EXPECT_EQ(apart.version, 6u);
    EXPECT_EQ(apart.fork, 'D');

    const std::vector<ServerWorkItem> queries = context.missingQueries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[1].fileNum, 3u);
    EXPECT_EQ(queries[1].kindLetter, 'R');
    EXPECT_EQ(queries[1].fileSize, 30u);
    EXPECT_EQ(queries[1].fileCRC, 9u);
    EXPECT_EQ(queries[1].replyForm, 20);
    EXPECT_EQ(queries[1].hostWord1, 17u);
    EXPECT_EQ(queries[1].boosterContext, &context);
    ASSERT_EQ(context.loads().size(), 1u);
    EXPECT_EQ(context.loads()[0].fileNum, 3u);

    const ListResult together = checkList({ wireEntry(2, 'D', 20, 6), wireEntry(3, 'R', 30) }, true, booster);
    EXPECT_EQ(together.status, -1);
    EXPECT_EQ(together.missing, (std::vector<MissingFileInfo> { { 2, 6, 'D' } }));
    EXPECT_EQ(context.loads().size(), 2u);

    // Present with another size: the context learns the size on disk.
    context.setMissingUpstream({});
    EXPECT_EQ(checkList({ wireEntry(1, 'D', 11) }, false, booster).status, -5);
    EXPECT_EQ(context.missingQueries().back().fileSize, 10u);
}

// A container of two files, and the forks the data folder holds for them.
class BoosterContainerCheck : public BoosterFileLookup {
protected:
    void SetUp() override
    {
        BoosterFileLookup::SetUp();
        setFreeSpaceAtPathForTests(qint64(1) << 40);
        dataOne = bytesOf(100, 'a');
        resourceOne = bytesOf(50, 'b');
        dataTwo = bytesOf(70, 'c');
        bvtest::ContainerFile one = bvtest::containerFile(1, 99, "one");
        one.dataSize = dataOne.size();
        one.resourceSize = resourceOne.size();
        one.dataCrc = crcOf(dataOne);
        one.resourceCrc = crcOf(resourceOne);
        bvtest::ContainerFile two = bvtest::containerFile(2, 99, "two");
        two.dataSize = dataTwo.size();
        two.dataCrc = crcOf(dataTwo);
        container.addFile(one).addFile(two);
        container.properties = "<plist/>";
    }
    void TearDown() override { setFreeSpaceAtPathForTests(std::nullopt); }

    static quint32 crcOf(const QByteArray& bytes)
    {
        BV::CRC32 crc;
        return crc.accumulateDataToCRC32(bytes);
    }

    void storeForks()
    {
        ASSERT_TRUE(writeFork(1, 'D', dataOne));
        ASSERT_TRUE(writeFork(1, 'R', resourceOne));
        ASSERT_TRUE(writeFork(2, 'D', dataTwo));
        for (const auto& [id, fork, bytes] : { std::tuple { 1u, 'D', dataOne }, { 1u, 'R', resourceOne }, { 2u, 'D', dataTwo } })
            ASSERT_EQ(addCRCFileForFileID(id, crcOf(bytes), fork, gDataFolderPath), 4);
    }

    FilesetContainerWriter container { 30, 4, 3 };
    QByteArray dataOne;
    QByteArray resourceOne;
    QByteArray dataTwo;
};

TEST_F(BoosterContainerCheck, EverythingStoredListsBlocksWithHostOrderRecords)
{
    ASSERT_TRUE(boostertest::writeContainer(container, true));
    storeForks();
    std::vector<InfoBlock> blocks;
    EXPECT_EQ(BVBProcessFilesetContainer(30, 4, blocks, true, booster), 0);
    EXPECT_TRUE(blocks.empty());
    EXPECT_EQ(BVBProcessFilesetContainer(30, 4, blocks, false, booster), 0);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_FALSE(blocks[0].fetchDataFork || blocks[0].fetchResourceFork);
    EXPECT_EQ(blocks[0].record.fileId, 1u);
    EXPECT_EQ(blocks[0].record.dataForkSize, 100);
    EXPECT_EQ(blocks[0].record.resourceForkSize, 50);
    EXPECT_EQ(blocks[0].record.dataForkCRC, crcOf(dataOne));
    EXPECT_EQ(blocks[0].record.resourceForkCRC, crcOf(resourceOne));
    EXPECT_EQ(blocks[1].record.fileId, 2u);
    EXPECT_TRUE(std::memcmp(&blocks[1].record.magic, "BVfs", 4) == 0) << "other fields stay as stored";
}

TEST_F(BoosterContainerCheck, MissingAndMisSizedForksAreToBeFetched)
{
    ASSERT_TRUE(boostertest::writeContainer(container, false));
    ASSERT_TRUE(writeFork(1, 'D', dataOne));
    ASSERT_TRUE(writeFork(2, 'D', bytesOf(69)));
    std::vector<InfoBlock> blocks;
    EXPECT_EQ(BVBProcessFilesetContainer(30, 4, blocks, true, server), 0);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_FALSE(blocks[0].fetchDataFork);
    EXPECT_TRUE(blocks[0].fetchResourceFork);
    EXPECT_TRUE(blocks[1].fetchDataFork);
    EXPECT_FALSE(blocks[1].fetchResourceFork);
}

TEST_F(BoosterContainerCheck, AForkWithAnotherCrcIsDeletedWithItsSideFileAndForgotten)
{
    ASSERT_TRUE(boostertest::writeContainer(container, true));
    storeForks();
    ASSERT_TRUE(writeFork(2, 'D', bytesOf(70, 'z')));
    bvtest::LogCapture log(INFO);
    std::vector<InfoBlock> blocks;
    EXPECT_EQ(BVBProcessFilesetContainer(30, 4, blocks, true, booster), 0);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].record.fileId, 2u);
    EXPECT_TRUE(blocks[0].fetchDataFork);
    EXPECT_FALSE(QFileInfo::exists(BV::getDataFilePath(2, 'D', gDataFolderPath)));
    EXPECT_FALSE(QFileInfo::exists(BV::getCRCFilePath(2, 'D', gDataFolderPath)));
    EXPECT_TRUE(QFileInfo::exists(BV::getCRCFilePath(1, 'D', gDataFolderPath)));
    EXPECT_TRUE(log.has("INFO", "deleted data fork fileID: 2 because of invalid crc"));
    qint64 size = 0;
    EXPECT_FALSE(ServerFileMap::getFileSize(2, 'D', size)) << "the deleted fork is not reported as stored";
    EXPECT_TRUE(ServerFileMap::getFileSize(1, 'D', size));
}

TEST_F(BoosterContainerCheck, AResourceForkWithAnotherCrcIsDeletedWhenTheDataForkIsGood)
{
    ASSERT_TRUE(boostertest::writeContainer(container, true));
    storeForks();
    ASSERT_TRUE(writeFork(1, 'R', bytesOf(50, 'z')));
    bvtest::LogCapture log(INFO);
    std::vector<InfoBlock> blocks;
    EXPECT_EQ(BVBProcessFilesetContainer(30, 4, blocks, true, booster), 0);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_FALSE(blocks[0].fetchDataFork);
    EXPECT_TRUE(blocks[0].fetchResourceFork);
    EXPECT_FALSE(QFileInfo::exists(BV::getDataFilePath(1, 'R', gDataFolderPath)));
    EXPECT_FALSE(QFileInfo::exists(BV::getCRCFilePath(1, 'R', gDataFolderPath)));
    EXPECT_TRUE(log.has("INFO", "deleted resource fork fileID: 1 because of invalid crc"));
}

TEST_F(BoosterContainerCheck, DamagedOrWrongContainers)
{
    struct Row {
        const char* what;
        std::function<void(FilesetContainerWriter&)> damage;
        std::optional<qsizetype> length;
        int expected;
        const char* line; // %1: the container's path
    };
    const Row rows[] = {
        { "no container", {}, 0, -1, "can't open local Fileset Container %1" },
        { "a damaged second magic", [](FilesetContainerWriter& w) { w.trailingMagic = "BVuX"; }, std::nullopt, -4,
          "local Fileset Container %1 has damaged header" },
        { "a damaged first magic", [](FilesetContainerWriter& w) { w.magic = "XVum"; }, std::nullopt, -4,
          "local Fileset Container %1 has damaged header" },
        { "a short header", {}, 40, -4, "local Fileset Container %1 has damaged header" },
        { "another revision id", [](FilesetContainerWriter& w) { w.revisionId = 31; }, std::nullopt, -2,
          "local Fileset Container %1 has wrong filesetID" },
        { "another version", [](FilesetContainerWriter& w) { w.version = 5; }, std::nullopt, -3,
          "local Fileset Container %1 has wrong version" },
        { "a record with another magic", [](FilesetContainerWriter& w) { w.files[1].overrides.magic = "BVxx"; },
          std::nullopt, -5, "error reading from local Fileset Container %1" },
        { "fewer records than the header says", [](FilesetContainerWriter& w) { w.fileCount = 3; }, std::nullopt, -5,
          "error reading from local Fileset Container %1" },
        { "a record length shorter than a record", [](FilesetContainerWriter& w) { w.files[0].overrides.recordLength = 0; },
          std::nullopt, -5, "error reading from local Fileset Container %1" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FilesetContainerWriter writer = container;
        if (row.damage)
            row.damage(writer);
        const QString path = BV::servedFilePath(30, 'F', 4, false);
        QFile::remove(path);
        if (row.length != 0) {
            ASSERT_TRUE(writer.writeTo(path, row.length));
        }
        bvtest::LogCapture log(INFO);
        std::vector<InfoBlock> blocks;
        EXPECT_EQ(BVBProcessFilesetContainer(30, 4, blocks, true, server), row.expected);
        EXPECT_TRUE(log.has("INFO", QString::fromLatin1(row.line).arg(path))) << log.text().toStdString();
    }
}

TEST_F(BoosterContainerCheck, TheForksToFetchMustFitBelowTheFreeSpace)
{
    ASSERT_TRUE(boostertest::writeContainer(container, true));
    // Everything to fetch: 100 + 50 + 70 bytes.
    struct Row {
        qint64 free;
        int expected;
    };
    for (const Row& row : { Row { 220, -5 }, Row { 219, -5 }, Row { 221, 0 } }) {
        SCOPED_TRACE(row.free);
        setFreeSpaceAtPathForTests(row.free);
        bvtest::LogCapture log(WARN);
        std::vector<InfoBlock> blocks;
        EXPECT_EQ(BVBProcessFilesetContainer(30, 4, blocks, true, booster), row.expected);
        EXPECT_EQ(blocks.size(), 2u);
        EXPECT_EQ(log.has("WARN", QStringLiteral("aborting download of fileset container 30, version 4 because its "
                                                 "too big (space required = 0 kb, space left = 0 kb")),
                  row.expected != 0);
    }
}

TEST(BoosterFileCrc, OfAStoredForkOrZero)
{
    boostertest::useDataFolder();
    ASSERT_TRUE(writeFork(8, 'R', "abc"));
    BV::CRC32 crc;
    EXPECT_EQ(BVBGetFileCRC(8, 'R'), crc.accumulateDataToCRC32(QByteArray("abc")));
    EXPECT_EQ(BVBGetFileCRC(8, 'D'), 0u);
}

} // namespace
