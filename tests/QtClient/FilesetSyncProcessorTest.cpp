#include "QtClient/FilesetSyncProcessor.h"

#include "QtClient/PathTool.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <stdexcept>

using BV::client::DownloadRange;
using gpb_https_filesets::DataIndexEntry;
using gpb_https_filesets::Index;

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

    const auto ranges = FilesetSyncProcessor::identifyDownloadRangesPerDataSuffix(index, { 1, 3, 5, 11, 13 });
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

    // The empty file is there, though it was not wanted; nothing else was written.
    const QFileInfo empty(BV::PathTool::getPassivePathForFile(2));
    EXPECT_TRUE(empty.exists());
    EXPECT_EQ(empty.size(), 0);
    EXPECT_FALSE(QFileInfo::exists(BV::PathTool::getPassivePathForFile(1)));
    EXPECT_TRUE(empty.absoluteFilePath().startsWith(bvtest::testRoot()));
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

} // namespace
