#include "QtClient/connection/FilesetSyncProcessor.h"

#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/PathTool.h"
#include "core/bus/Subjects.h"
#include "tests/QtClient/connection/HttpsDownloadFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/FakeBusController.h"
#include "tests/support/FakeTime.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/ZstdTool.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>

using BV::client::DownloadRange;
using gpb_https_filesets::DataIndexEntry;
using gpb_https_filesets::Index;
using gpb_https_filesets::RevisionMetadata;
using gpb_https_filesets::RevisionMetadataList;
using gpb_https_filesets::RevisionMetadataRequest;
using gpb_https_filesets::Status;
using namespace std::chrono_literals;

namespace {

// Adds a data file whose files have the given (data, resource) sizes, ids counted from firstId.
void addDataFile(Index& index, unsigned suffix, unsigned long long firstId,
                 std::initializer_list<std::pair<quint64, quint64>> sizes)
{
    DataIndexEntry* data = index.add_entries();
    data->set_data_suffix(suffix);
    unsigned long long id = firstId;
    for (const auto& [dataSize, resourceSize] : sizes) {
        gpb_https_filesets::FileIndexEntry* file = data->add_entries();
        file->set_file_id(id++);
        file->set_compressed_data_size(dataSize);
        file->set_compressed_resource_size(resourceSize);
    }
}

std::vector<unsigned long long> idsOf(const DataIndexEntry& entry)
{
    std::vector<unsigned long long> ids;
    for (const auto& file : entry.entries())
        ids.push_back(file.file_id());
    return ids;
}

TEST(FilesetSyncProcessor, RangesCoverRunsOfWantedFiles)
{
    Index index;
    // Sizes 10, 0, 5, 7, 3: the empty second file does not break the first run.
    addDataFile(index, 7, 1, { { 6, 4 }, { 0, 0 }, { 5, 0 }, { 7, 0 }, { 2, 1 } });
    // A second data file starts again at offset 0; the first and the third file give two ranges.
    addDataFile(index, 8, 11, { { 4, 0 }, { 9, 0 }, { 1, 0 } });

    const auto ranges = FilesetSyncProcessor::identifyDownloadRangesPerDataSuffix(index, { 1, 2, 3, 5, 11, 13 });
    ASSERT_EQ(ranges.size(), 4u);
    const struct {
        unsigned suffix;
        std::vector<unsigned long long> ids;
        DownloadRange range;
    } expected[] = {
        { 7, { 1, 3 }, { 0, 14 } },
        { 7, { 5 }, { 22, 24 } },
        { 8, { 11 }, { 0, 3 } },
        { 8, { 13 }, { 13, 13 } },
    };
    for (size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(ranges[i].first.data_suffix(), expected[i].suffix) << i;
        EXPECT_EQ(idsOf(ranges[i].first), expected[i].ids) << i;
        EXPECT_EQ(ranges[i].second, expected[i].range) << i;
    }

    // The empty file is there; nothing else was written.
    const QFileInfo empty(BV::PathTool::getPassivePathForFile(2));
    EXPECT_TRUE(empty.exists());
    EXPECT_EQ(empty.size(), 0);
    EXPECT_FALSE(QFileInfo::exists(BV::PathTool::getPassivePathForFile(1)));
    EXPECT_TRUE(empty.absoluteFilePath().startsWith(bvtest::testRoot()));
}

// An index of 100,000 empty entries, two of them wanted: only those two files are made, and a
// passive file the index names but the download does not want keeps its bytes.
TEST(FilesetSyncProcessor, EmptyEntriesMakeOnlyTheWantedFiles)
{
    constexpr unsigned long long kEntries = 100000;
    Index index;
    DataIndexEntry* data = index.add_entries();
    data->set_data_suffix(1);
    for (unsigned long long id = 1; id <= kEntries; ++id)
        data->add_entries()->set_file_id(id);
    const QString planted = BV::PathTool::getPassivePathForFile(50000);
    ASSERT_TRUE(bvtest::writeFile(planted, "another revision's file"));

    EXPECT_TRUE(FilesetSyncProcessor::identifyDownloadRangesPerDataSuffix(index, { 7, 99999 }).empty());

    const QStringList made = QFileInfo(planted).dir().entryList({ QStringLiteral("BV*") }, QDir::Files, QDir::Name);
    EXPECT_EQ(made, QStringList({ "BV50000", "BV7", "BV99999" }));
    EXPECT_EQ(QFileInfo(BV::PathTool::getPassivePathForFile(7)).size(), 0);
    EXPECT_EQ(bvtest::readFile(planted), "another revision's file");
}

TEST(FilesetSyncProcessor, NothingWantedGivesNoRange)
{
    Index index;
    addDataFile(index, 1, 1, { { 3, 0 }, { 4, 0 } });
    EXPECT_TRUE(FilesetSyncProcessor::identifyDownloadRangesPerDataSuffix(index, { 99 }).empty());
    EXPECT_TRUE(FilesetSyncProcessor::identifyDownloadRangesPerDataSuffix(Index(), { 1 }).empty());
}

TEST(FilesetSyncProcessor, EmptyFileThatCannotBeCreatedEndsTheSync)
{
    Index index;
    addDataFile(index, 1, 40, { { 0, 0 } });
    ASSERT_TRUE(QDir().mkpath(BV::PathTool::getPassivePathForFile(40)));
    try {
        FilesetSyncProcessor::identifyDownloadRangesPerDataSuffix(index, { 40 });
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "[identifyDownloadRangesPerDataSuffix]: Unable to create file empty file for fileId 40");
    }
}

TEST(FilesetSyncProcessor, IndexFiles)
{
    const QString emptyPath = bvtest::testPath("empty.index");
    ASSERT_TRUE(bvtest::writeFile(emptyPath, QByteArray()));
    EXPECT_EQ(FilesetSyncProcessor::loadIndexFromFile(emptyPath.toStdString()).entries_size(), 0);

    Index index;
    addDataFile(index, 3, 5, { { 1, 2 } });
    const QString path = bvtest::testPath("one.index");
    ASSERT_TRUE(bvtest::writeFile(path, QByteArray::fromStdString(index.SerializeAsString())));
    EXPECT_EQ(FilesetSyncProcessor::loadIndexFromFile(path.toStdString()).SerializeAsString(), index.SerializeAsString());

    const std::string missing = bvtest::testPath("missing.index").toStdString();
    EXPECT_THROW(
        {
            try {
                FilesetSyncProcessor::loadIndexFromFile(missing);
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(std::string(error.what()), "Failed to open index file: " + missing);
                throw;
            }
        },
        std::runtime_error);

    const QString garbage = bvtest::testPath("garbage.index");
    ASSERT_TRUE(bvtest::writeFile(garbage, QByteArray("\xff\xff\xff", 3)));
    EXPECT_THROW(FilesetSyncProcessor::loadIndexFromFile(garbage.toStdString()), std::runtime_error);
}

TEST(DownloadRange, HeaderValue)
{
    EXPECT_EQ(DownloadRange {}.toHttpHeader(), QByteArray());
    EXPECT_EQ((DownloadRange { 0, 99 }).toHttpHeader(), "bytes=0-99");
    EXPECT_EQ((DownloadRange { 100, std::nullopt }).toHttpHeader(), "bytes=100-");
}

RevisionMetadata metadataOf(unsigned int revision, unsigned int version, Status status)
{
    RevisionMetadata item;
    item.set_status(status);
    item.set_revision_id(revision);
    item.set_fileset_version(version);
    return item;
}

QByteArray listOf(std::initializer_list<RevisionMetadata> items)
{
    RevisionMetadataList list;
    for (const RevisionMetadata& item : items)
        *list.add_items() = item;
    return QByteArray::fromStdString(list.SerializeAsString());
}

// The revision ids of one recorded metadata request.
std::vector<unsigned int> askedFor(const bvtest::FakeBusController::Request& request)
{
    RevisionMetadataRequest parsed;
    EXPECT_TRUE(parsed.ParseFromArray(request.data.constData(), static_cast<int>(request.data.size())));
    std::vector<unsigned int> ids;
    for (const auto& item : parsed.items())
        ids.push_back(item.revision_id());
    return ids;
}

mode_t targetModeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

class FilesetMetadataTest : public ::testing::Test {
protected:
    void SetUp() override { processor.init(&bus); }

    bvtest::FakeClock clock;
    bvtest::FakeBusController bus;
    FilesetSyncProcessor processor;
};

TEST_F(FilesetMetadataTest, RequestGoesOverTheBus)
{
    bus.queueReply(listOf({ metadataOf(5, 2, gpb_https_filesets::Success) }));
    const RevisionMetadata found = processor.fetchMetadata(5, 2);
    EXPECT_EQ(found.status(), gpb_https_filesets::Success);
    EXPECT_EQ(found.revision_id(), 5u);
    ASSERT_EQ(bus.requestCount(), 1);
    const auto sent = bus.requests()[0];
    EXPECT_EQ(sent.subject, msg::kTopicHttpsFilesetMetadataRequest);
    EXPECT_EQ(sent.timeout, 3000ms);
    EXPECT_TRUE(sent.headers.empty());
    EXPECT_EQ(askedFor(sent), (std::vector<unsigned int> { 5 }));
}

TEST_F(FilesetMetadataTest, QueuedIsNotCached)
{
    bus.queueReply(listOf({ metadataOf(5, 2, gpb_https_filesets::Queued) }));
    bus.queueReply(listOf({ metadataOf(5, 2, gpb_https_filesets::Queued) }));
    EXPECT_EQ(processor.processFilesetFiles(5, 2, { 1 }), 3);
    EXPECT_EQ(processor.processFilesetFiles(5, 2, { 1 }), 3);
    EXPECT_EQ(bus.requestCount(), 2);
}

TEST_F(FilesetMetadataTest, SuccessIsServedFor24HoursThenAskedAgain)
{
    RevisionMetadata first = metadataOf(5, 2, gpb_https_filesets::Success);
    first.set_index_url("https://a.invalid/first");
    RevisionMetadata second = first;
    second.set_index_url("https://a.invalid/second");
    bus.queueReply(listOf({ first }));
    bus.queueReply(listOf({ second }));

    EXPECT_EQ(processor.fetchMetadata(5, 2).index_url(), "https://a.invalid/first");
    clock.advance(std::chrono::hours(24) - 1ms);
    EXPECT_EQ(processor.fetchMetadata(5, 2).index_url(), "https://a.invalid/first");
    EXPECT_EQ(bus.requestCount(), 1);
    clock.advance(1ms);
    EXPECT_EQ(processor.fetchMetadata(5, 2).index_url(), "https://a.invalid/second");
    EXPECT_EQ(bus.requestCount(), 2);
    // The new answer replaced the entry.
    EXPECT_EQ(processor.fetchMetadata(5, 2).index_url(), "https://a.invalid/second");
    EXPECT_EQ(bus.requestCount(), 2);
}

TEST_F(FilesetMetadataTest, OnlyUncachedRevisionsAreAskedAndCachedComeFirst)
{
    bus.queueReply(listOf({ metadataOf(2, 1, gpb_https_filesets::Success) }));
    processor.fetchMetadata(2, 1);
    bus.queueReply(listOf({ metadataOf(3, 1, gpb_https_filesets::NotFound), metadataOf(1, 1, gpb_https_filesets::Success) }));

    RevisionMetadataRequest request;
    for (unsigned int id : { 1u, 2u, 3u }) {
        auto* item = request.add_items();
        item->set_revision_id(id);
        item->set_version(1);
    }
    const RevisionMetadataList result = processor.fetchMetadata(request);
    ASSERT_EQ(bus.requestCount(), 2);
    EXPECT_EQ(askedFor(bus.requests()[1]), (std::vector<unsigned int> { 1, 3 }));
    ASSERT_EQ(result.items_size(), 3);
    EXPECT_EQ(result.items(0).revision_id(), 2u);
    EXPECT_EQ(result.items(1).revision_id(), 3u);
    EXPECT_EQ(result.items(2).revision_id(), 1u);
}

TEST_F(FilesetMetadataTest, FoundOnStorageServiceUnlessNotFound)
{
    const struct {
        Status status;
        bool found;
    } cases[] = {
        { gpb_https_filesets::Success, true },
        { gpb_https_filesets::NotFound, false },
        { gpb_https_filesets::Error, true },
        { gpb_https_filesets::Queued, true },
    };
    unsigned int revision = 10;
    for (const auto& c : cases) {
        bus.queueReply(listOf({ metadataOf(revision, 1, c.status) }));
        EXPECT_EQ(processor.filesetFoundOnStorageService(revision, 1), c.found) << c.status;
        ++revision;
    }
}

TEST_F(FilesetMetadataTest, ReplyWithoutTheRevisionGivesError)
{
    bus.queueReply(listOf({ metadataOf(99, 1, gpb_https_filesets::Success) }));
    bus.queueReply(listOf({ metadataOf(99, 1, gpb_https_filesets::Success) }));
    EXPECT_EQ(processor.fetchMetadata(5, 1).status(), gpb_https_filesets::Error);
    EXPECT_EQ(processor.processFilesetFiles(5, 1, { 1 }), gpb_https_filesets::Error);
}

TEST_F(FilesetMetadataTest, FailuresOfTheRequest)
{
    const std::string text = "FilesetSyncProcessor::fetchFilesetMetaInfoFromNats failing to request http fileset metadata via nats";
    // An empty or unparsable reply.
    bus.queueReply(QByteArray());
    bus.queueReply(QByteArray("\xff\xff\xff", 3));
    for (int i = 0; i < 2; ++i) {
        try {
            processor.fetchMetadata(5, 1);
            FAIL() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), text);
        }
    }
    // The controller's own failure passes through.
    EXPECT_THROW(processor.processFilesetFiles(5, 1, { 1 }), std::logic_error);
    // No controller.
    FilesetSyncProcessor unbound;
    try {
        unbound.fetchMetadata(5, 1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), text);
    }
}

TEST(ServerConnectionSync, OwnsTheProcessorAndBindsTheController)
{
    ASSERT_TRUE(QDir().mkpath(FilesetSyncProcessor::tempDataFolder().path()));
    ASSERT_TRUE(bvtest::writeFile(FilesetSyncProcessor::tempDataFolder().filePath(QStringLiteral("data-old")), "x"));
    bvtest::FakeBusController bus;
    {
        BV::ServerConnection connection(nullptr);
        EXPECT_TRUE(FilesetSyncProcessor::tempDataFolder().isEmpty());
        ASSERT_NE(connection.filesetSyncProcessor(), nullptr);
        EXPECT_EQ(BV::ServerConnection::registeredMessagingController(), nullptr);

        connection.bindMessagingController(&bus);
        EXPECT_EQ(connection.messagingController(), &bus);
        EXPECT_EQ(BV::ServerConnection::registeredMessagingController(), &bus);
        bus.queueReply(listOf({ metadataOf(5, 1, gpb_https_filesets::NotFound) }));
        EXPECT_FALSE(connection.filesetSyncProcessor()->filesetFoundOnStorageService(5, 1));
        EXPECT_EQ(bus.requestCount(), 1);
    }
    EXPECT_EQ(BV::ServerConnection::registeredMessagingController(), nullptr);
}

// One file of a revision: its id and its forks.
struct SampleFile {
    unsigned long long id;
    QByteArray data;
    QByteArray resource;
};

class FilesetProcessingTest : public bvtest::HttpsDownloadTest {
protected:
    void SetUp() override
    {
        HttpsDownloadTest::SetUp();
        FilesetSyncProcessor::initTempStorage();
        processor.init(&bus);
    }

    // Writes the data file of the files (frames made with the command line) to nginx's
    // folder as "data<suffix>" and adds its index entry.
    void addData(unsigned int suffix, const std::vector<SampleFile>& files)
    {
        QByteArray bytes;
        DataIndexEntry* entry = index.add_entries();
        entry->set_data_suffix(suffix);
        for (const SampleFile& file : files) {
            const QByteArray data = file.data.isEmpty() ? QByteArray() : bvtest::zstdFrame(file.data);
            const QByteArray resource = file.resource.isEmpty() ? QByteArray() : bvtest::zstdFrame(file.resource);
            auto* record = entry->add_entries();
            record->set_file_id(file.id);
            record->set_compressed_data_size(data.size());
            record->set_compressed_resource_size(resource.size());
            bytes += data + resource;
        }
        ASSERT_TRUE(serve(QStringLiteral("/data%1").arg(suffix), bytes));
        metadata.mutable_data_url()->insert({ suffix, nginx.url(QStringLiteral("/data%1").arg(suffix)).toString().toStdString() });
    }

    // Serves the compressed index and answers the metadata request once.
    void publish(const QByteArray& compressedIndex = {})
    {
        ASSERT_TRUE(serve(QStringLiteral("/index.zst"),
                          compressedIndex.isNull() ? bvtest::zstdFrame(QByteArray::fromStdString(index.SerializeAsString()))
                                                   : compressedIndex));
        metadata.set_index_url(nginx.url(QStringLiteral("/index.zst")).toString().toStdString());
        bus.queueReply(listOf({ metadata }));
    }

    QList<QByteArray> nginxTargets() const
    {
        QList<QByteArray> targets;
        for (const auto& access : nginx.accessLog())
            targets.append(access.target + ' ' + access.range);
        return targets;
    }

    static QString passive(unsigned long long id) { return BV::PathTool::getPassivePathForFile(static_cast<unsigned>(id)); }
    QString indexPath() const { return BV::PathTool::getFilesetIndexPathFor(7, 3); }

    bvtest::FakeBusController bus;
    FilesetSyncProcessor processor;
    Index index;
    RevisionMetadata metadata = metadataOf(7, 3, gpb_https_filesets::Success);
    const QByteArray a = bvtest::sampleText(5000, "a");
    const QByteArray b = bvtest::randomBytes(3000, 2);
    const QByteArray c = bvtest::sampleText(4000, "c");
};

TEST_F(FilesetProcessingTest, WantedRangesAreDownloadedAndUnpacked)
{
    addData(0, { { 1, a, "fork of a" }, { 2, b, {} }, { 4, {}, {} }, { 3, c, {} } });
    publish();
    ASSERT_EQ(processor.processFilesetFiles(7, 3, { 1, 3, 4 }), 0);

    EXPECT_EQ(bvtest::readFile(passive(1)), a);
    EXPECT_EQ(bvtest::readFile(passive(3)), c);
    EXPECT_FALSE(QFileInfo::exists(passive(2)));
    EXPECT_TRUE(QFileInfo::exists(passive(4)));
    EXPECT_EQ(QFileInfo(passive(4)).size(), 0);
    const quint64 firstEnd = index.entries(0).entries(0).compressed_data_size()
        + index.entries(0).entries(0).compressed_resource_size() - 1;
    const quint64 thirdStart = firstEnd + 1 + index.entries(0).entries(1).compressed_data_size();
    const quint64 thirdEnd = thirdStart + index.entries(0).entries(3).compressed_data_size() - 1;
    ASSERT_TRUE(nginx.waitForAccessCount(3));
    EXPECT_EQ(nginxTargets(), (QList<QByteArray> { "/index.zst ",
                                                  "/data0 bytes=0-" + QByteArray::number(firstEnd),
                                                  "/data0 bytes=" + QByteArray::number(thirdStart) + '-'
                                                      + QByteArray::number(thirdEnd) }));

    // Modes: passive files and the index 0644, "tmp_data" 0700 and empty again.
    EXPECT_EQ(targetModeOf(passive(1)), 0644u);
    EXPECT_EQ(targetModeOf(passive(3)), 0644u);
    EXPECT_EQ(targetModeOf(passive(4)), 0644u);
    EXPECT_EQ(targetModeOf(indexPath()), 0644u);
    EXPECT_EQ(targetModeOf(FilesetSyncProcessor::tempDataFolder().path()), 0700u);
    EXPECT_TRUE(FilesetSyncProcessor::tempDataFolder().isEmpty());

    // The index stays and is used again, even when its address changes.
    std::filesystem::remove(passive(1).toStdString());
    metadata.set_index_url("https://127.0.0.1:1/gone");
    clock.advance(std::chrono::hours(25));
    bus.queueReply(listOf({ metadata }));
    ASSERT_EQ(processor.processFilesetFiles(7, 3, { 1 }), 0);
    EXPECT_EQ(bvtest::readFile(passive(1)), a);
    EXPECT_TRUE(nginx.waitForAccessCount(4));
    EXPECT_EQ(nginx.accessLog().size(), 4);
}

TEST_F(FilesetProcessingTest, FilesNeverGrowPastTheirRecordedSizes)
{
    addData(0, { { 1, a, {} } });
    publish();
    EXPECT_EQ(processor.processFilesetFiles(7, 3, { 1 }, { { 1, { quint64(a.size()) - 1, 0 } } }), -1);
    EXPECT_FALSE(QFileInfo::exists(passive(1)));
    EXPECT_EQ(processor.processFilesetFiles(7, 3, { 1 }, { { 1, { quint64(a.size()), 0 } } }), 0);
    EXPECT_EQ(bvtest::readFile(passive(1)), a);
}

TEST_F(FilesetProcessingTest, TempStorageStartsEmpty)
{
    ASSERT_TRUE(bvtest::writeFile(FilesetSyncProcessor::tempDataFolder().filePath(QStringLiteral("data-left")), "x"));
    FilesetSyncProcessor::initTempStorage();
    EXPECT_TRUE(FilesetSyncProcessor::tempDataFolder().isEmpty());
    EXPECT_EQ(targetModeOf(FilesetSyncProcessor::tempDataFolder().path()), 0700u);
}

TEST_F(FilesetProcessingTest, DamagedIndexIsRemovedAndFetchedAgain)
{
    addData(0, { { 1, a, {} } });
    ASSERT_TRUE(bvtest::writeFile(indexPath(), QByteArray("\xff\xff\xff", 3)));
    publish();
    EXPECT_EQ(processor.processFilesetFiles(7, 3, { 1 }), -1);
    EXPECT_FALSE(QFileInfo::exists(indexPath()));
    EXPECT_TRUE(nginx.accessLog().isEmpty());

    // Cached metadata; the index comes again.
    EXPECT_EQ(processor.processFilesetFiles(7, 3, { 1 }), 0);
    EXPECT_EQ(bvtest::readFile(passive(1)), a);
    EXPECT_TRUE(nginx.waitForAccessCount(2));
    EXPECT_EQ(nginx.accessLog().size(), 2);
}

TEST_F(FilesetProcessingTest, BrokenIndexDownloadLeavesNoIndex)
{
    addData(0, { { 1, a, {} } });
    const QByteArray frame = bvtest::zstdFrame(QByteArray::fromStdString(index.SerializeAsString()));
    publish(frame.left(frame.size() - 3));
    EXPECT_EQ(processor.processFilesetFiles(7, 3, { 1 }), -1);
    EXPECT_FALSE(QFileInfo::exists(indexPath()));
    EXPECT_TRUE(FilesetSyncProcessor::tempDataFolder().isEmpty());

    // An index that cannot be downloaded at all: -1 as well, after the download's retries.
    metadata.set_index_url(nginx.url(QStringLiteral("/missing.zst")).toString().toStdString());
    clock.advance(std::chrono::hours(25));
    bus.queueReply(listOf({ metadata }));
    EXPECT_EQ(processor.processFilesetFiles(7, 3, { 1 }), -1);
    EXPECT_FALSE(QFileInfo::exists(indexPath()));
}

TEST_F(FilesetProcessingTest, AnIndexUnpackingPastTheCapIsRefused)
{
    addData(0, { { 1, a, {} } });
    // Zeros one byte past the cap, a frame of a few kilobytes.
    QProcess zstd;
    zstd.start(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("head -c %1 /dev/zero | zstd -q -c")
                                                               .arg(FilesetSyncProcessor::kMaxUnpackedMetadataBytes + 1) });
    ASSERT_TRUE(zstd.waitForFinished(60000));
    const QByteArray frame = zstd.readAllStandardOutput();
    ASSERT_LT(frame.size(), 1 << 20);
    publish(frame);
    bvtest::LogCapture log;
    EXPECT_EQ(processor.processFilesetFiles(7, 3, { 1 }), -1);
    EXPECT_FALSE(QFileInfo::exists(indexPath()));
    EXPECT_TRUE(FilesetSyncProcessor::tempDataFolder().isEmpty());
    EXPECT_TRUE(log.text().contains("the output exceeds its expected size")) << log.text().toStdString();
}

TEST_F(FilesetProcessingTest, MissingDataAddressSkipsItsRange)
{
    addData(0, { { 1, a, {} } });
    addData(1, { { 2, b, {} } });
    metadata.mutable_data_url()->erase(0);
    publish();
    EXPECT_EQ(processor.processFilesetFiles(7, 3, { 1, 2 }), 0);
    EXPECT_FALSE(QFileInfo::exists(passive(1)));
    EXPECT_EQ(bvtest::readFile(passive(2)), b);
}

TEST_F(FilesetProcessingTest, FileIdBeyond32BitsFailsItsRange)
{
    const unsigned long long tooLarge = (1ull << 32) + 1;
    addData(0, { { 1, a, {} }, { tooLarge, b, {} } });
    publish();
    EXPECT_EQ(processor.processFilesetFiles(7, 3, { 1, tooLarge }), -1);
    // Its low word names file 1, which keeps its own bytes.
    EXPECT_EQ(bvtest::readFile(passive(1)), a);

    // A wanted empty file with such an id fails before any range.
    Index empty;
    addDataFile(empty, 0, tooLarge, { { 0, 0 } });
    EXPECT_THROW(FilesetSyncProcessor::identifyDownloadRangesPerDataSuffix(empty, { tooLarge }), std::runtime_error);
    EXPECT_EQ(bvtest::readFile(passive(1)), a);
}

TEST_F(FilesetProcessingTest, FailedRangeDownloadGivesMinusOne)
{
    addData(0, { { 1, a, {} } });
    metadata.mutable_data_url()->at(0) = nginx.url(QStringLiteral("/nothing")).toString().toStdString();
    publish();
    EXPECT_EQ(processor.processFilesetFiles(7, 3, { 1 }), -1);
    EXPECT_FALSE(QFileInfo::exists(passive(1)));
    EXPECT_EQ(sleeper.waits().size(), 10u);
    EXPECT_TRUE(FilesetSyncProcessor::tempDataFolder().isEmpty());
}

} // namespace
