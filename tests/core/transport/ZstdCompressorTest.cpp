// The zstd fileset data writer: data files checked with the zstd command line and unpacked with
// the reader, frame lengths against the reported sizes, and the buffer pool's failures.

#include "core/transport/ZstdCompressor.h"

#include "core/filesystem/ResourceFork.h"
#include "core/filesystem/ServerDataFolder.h"
#include "core/foundation/DLog.h"
#include "core/transport/DataPaths.h"
#include "core/transport/ZstdExtractor.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/ZstdTool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <zstd.h>

#include <map>

namespace {

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString qPath(const std::filesystem::path& path)
{
    return QFile::decodeName(path.c_str());
}

template <typename Exception, typename Call>
std::string errorOf(Call call)
{
    try {
        call();
    } catch (const Exception& error) {
        return error.what();
    }
    return "(no error of that type)";
}

class ZstdWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        BV_SERVER_DEFAULT_DATA_FOLDER = bvtest::testPath("Data Folder");
        QDir().mkpath(BV_SERVER_DEFAULT_DATA_FOLDER);
    }

    static void storeFork(unsigned int id, char fork, const QByteArray& content)
    {
        const QString path = qPath(ZstdFilesetCompressor::pathForFile(id, fork));
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(bvtest::writeFile(path, content));
    }
};

// Keeps every buffer it is given, in order, in a string that outlives it.
class RecordingProvider : public AbstractZstdBufferProvider {
public:
    RecordingProvider(std::string& sink, MemoryConfig config)
        : m_sink(sink)
    {
        setMemoryConfig(config);
    }
    void releaseBuffer(std::string& buffer, bool acquireNew) override
    {
        std::unique_lock lock(m_mutex);
        m_sink += buffer;
        releaseBuffer_locked(lock, buffer, acquireNew);
    }

private:
    std::string& m_sink;
};

class UnconfiguredProvider : public AbstractZstdBufferProvider {
public:
    void releaseBuffer(std::string& buffer, bool acquireNew) override
    {
        std::unique_lock lock(m_mutex);
        releaseBuffer_locked(lock, buffer, acquireNew);
    }
};

} // namespace

TEST(DataPaths, DataFilePathByForkLetter)
{
    EXPECT_EQ(BV::getDataFilePath(12345, 'D', "/d"), "/d/12300.BVD/BV12345D");
    EXPECT_EQ(BV::getDataFilePath(99, 'D', "/d"), "/d/0.BVD/BV99D");
    EXPECT_EQ(BV::getDataFilePath(100, 'R', "/d"), "/d/100.BVD/BV100R");
    EXPECT_TRUE(BV::getDataFilePath(7, 'X', "/d").isNull());
}

TEST_F(ZstdWriter, ThreeFilesRoundTripThroughTheReader)
{
    const QByteArray data1 = "ten bytes!";
    const QByteArray data3 = bvtest::sampleText(200000, "three") + bvtest::randomBytes(150000, 3);
    const QByteArray resource3 = bvtest::sampleText(3000, "three's fork");
    const QByteArray resource4 = "a fork beside an empty data fork";
    storeFork(1201, 'D', data1);
    storeFork(1203, 'D', data3);
    storeFork(1203, 'R', resource3);
    storeFork(1204, 'D', QByteArray());
    storeFork(1204, 'R', resource4);
    EXPECT_EQ(qPath(ZstdFilesetCompressor::pathForFile(1201, 'D')), BV_SERVER_DEFAULT_DATA_FOLDER + "/1200.BVD/BV1201D");

    const QString output = bvtest::testPath("BV77-7.data");
    const gpb_https_filesets::DataIndexEntry entry = ZstdFilesetCompressor::compressFiles(
        std::make_unique<ZstdFileBufferProvider>(fsPath(output)), { 1201, 1202, 1203, 1204 }, 7);

    EXPECT_EQ(entry.data_suffix(), 7u);
    ASSERT_EQ(entry.entries_size(), 4);
    const auto& e1 = entry.entries(0), &e2 = entry.entries(1), &e3 = entry.entries(2), &e4 = entry.entries(3);
    EXPECT_EQ(e1.file_id(), 1201u);
    EXPECT_GT(e1.compressed_data_size(), 0u);
    EXPECT_EQ(e1.compressed_resource_size(), 0u);
    EXPECT_EQ(e2.file_id(), 1202u);
    EXPECT_EQ(e2.compressed_data_size(), 0u);
    EXPECT_EQ(e2.compressed_resource_size(), 0u);
    EXPECT_GT(e3.compressed_data_size(), 0u);
    EXPECT_GT(e3.compressed_resource_size(), 0u);
    EXPECT_EQ(e4.compressed_data_size(), 0u);
    EXPECT_GT(e4.compressed_resource_size(), 0u);
    EXPECT_EQ(quint64(QFileInfo(output).size()), e1.compressed_data_size() + e3.compressed_data_size()
                  + e3.compressed_resource_size() + e4.compressed_resource_size());

    // Four frames, as the command line reads them.
    EXPECT_EQ(bvtest::zstdDecoded(output), data1 + data3 + resource3 + resource4);

    const QString out = bvtest::testPath("unpacked");
    QDir().mkpath(out);
    auto targets = [&](const gpb_https_filesets::FileIndexEntry& file) {
        const QString path = out + "/BV" + QString::number(file.file_id());
        bvtest::writeFile(path, QByteArray());
        return fsPath(path);
    };
    ZstdFilesetExtractor(fsPath(output), gpb_https_filesets::DataIndexEntry(entry)).extractAll(targets);
    EXPECT_EQ(bvtest::readFile(out + "/BV1201"), data1);
    EXPECT_EQ(bvtest::readFile(out + "/BV1203"), data3);
    EXPECT_EQ(bvtest::readFile(ResourceFork::resourceForkPathForFile(out + "/BV1203")), resource3);
    EXPECT_EQ(bvtest::readFile(out + "/BV1204"), QByteArray());
    EXPECT_EQ(bvtest::readFile(ResourceFork::resourceForkPathForFile(out + "/BV1204")), resource4);

    // The third file starts where the first one's data fork ends.
    const QString range = bvtest::testPath("range.data");
    bvtest::writeFile(range, bvtest::readFile(output).mid(qsizetype(e1.compressed_data_size())));
    gpb_https_filesets::DataIndexEntry rest;
    *rest.add_entries() = e2;
    *rest.add_entries() = e3;
    ZstdFilesetExtractor(fsPath(range), std::move(rest)).extractAll([&](const gpb_https_filesets::FileIndexEntry& file) {
        return fsPath(out + "/range-BV" + QString::number(file.file_id()));
    });
    EXPECT_EQ(bvtest::readFile(out + "/range-BV1203"), data3);
    EXPECT_FALSE(QFileInfo::exists(out + "/range-BV1202"));
}

TEST_F(ZstdWriter, ReportedSizesAreFrameLengthsAlsoAcrossBuffers)
{
    const std::vector<std::filesystem::path> files = {
        fsPath(bvtest::testPath("random")), fsPath(bvtest::testPath("empty")), fsPath(bvtest::testPath("missing")),
        fsPath(bvtest::testPath("text")), fsPath(bvtest::testPath("small")),
    };
    bvtest::writeFile(qPath(files[0]), bvtest::randomBytes(700000, 11));
    bvtest::writeFile(qPath(files[1]), QByteArray());
    bvtest::writeFile(qPath(files[3]), bvtest::sampleText(400000, "text"));
    bvtest::writeFile(qPath(files[4]), "x");

    const AbstractZstdBufferProvider::MemoryConfig configs[] = {
        { 4096, 2 },
        { 1000, 1 },
        { ZSTD_CStreamOutSize(), 1 },
    };
    for (const auto& config : configs) {
        SCOPED_TRACE(config.bufferSize);
        std::string output;
        std::vector<std::pair<std::filesystem::path, unsigned long>> reported;
        ZstdCompressor::compressFiles(std::make_unique<RecordingProvider>(output, config), files,
                                      [&](const std::filesystem::path& path, unsigned long size) {
                                          reported.emplace_back(path, size);
                                      });
        ASSERT_EQ(reported.size(), 4u);  // the missing file is not reported
        EXPECT_TRUE(reported[1].first == files[1] && reported[1].second == 0);
        std::size_t offset = 0;
        for (const auto& [path, size] : reported) {
            SCOPED_TRACE(path.string());
            if (size == 0)
                continue;
            ASSERT_LE(offset + size, output.size());
            EXPECT_EQ(ZSTD_findFrameCompressedSize(output.data() + offset, output.size() - offset), size);
            EXPECT_EQ(ZSTD_getFrameContentSize(output.data() + offset, size), std::filesystem::file_size(path));
            offset += size;
        }
        EXPECT_EQ(offset, output.size());
    }
}

TEST_F(ZstdWriter, ProviderMisuseGivesLogicErrors)
{
    ZstdFileBufferProvider provider(fsPath(bvtest::testPath("out")));
    std::string buffer = provider.acquireBuffer();
    EXPECT_EQ(buffer.size(), ZSTD_CStreamOutSize());
    EXPECT_EQ(errorOf<std::logic_error>([&] { provider.setMemoryConfig({ 10, 2 }); }),
              "AbstractZstdBufferProvider::setMemoryConfig: cannot set another config while the compression is in progress.");
    buffer = "abc";
    provider.releaseBuffer(buffer, false);
    provider.setMemoryConfig({ 10, 2 });
    EXPECT_EQ(provider.acquireBuffer().size(), 10u);

    ZstdFileBufferProvider finished(fsPath(bvtest::testPath("finished")));
    finished.finish();
    EXPECT_EQ(errorOf<std::logic_error>([&] { finished.finish(); }), "AbstractZstdBufferProvider is already finished");

    UnconfiguredProvider unconfigured;
    EXPECT_EQ(errorOf<std::logic_error>([&] { unconfigured.acquireBuffer(); }),
              "AbstractZstdBufferProvider memory configuration was not initialized");
}

TEST_F(ZstdWriter, ShutdownStopsBufferAcquisition)
{
    bvtest::writeFile(bvtest::testPath("f"), "content");
    setShutdownRequested();
    const char* text = "S3 sync in progress, but application is going down";
    ZstdFileBufferProvider provider(fsPath(bvtest::testPath("out")));
    EXPECT_EQ(errorOf<std::runtime_error>([&] { provider.acquireBuffer(); }), text);
    EXPECT_EQ(errorOf<std::runtime_error>([&] {
                  ZstdCompressor::compressFiles(std::make_unique<ZstdFileBufferProvider>(fsPath(bvtest::testPath("out2"))),
                                                { fsPath(bvtest::testPath("f")) }, {});
              }),
              text);
}

TEST_F(ZstdWriter, UnwritableOutputFailsTheCompression)
{
    const struct {
        const char* name;
        QByteArray content;
        const char* text;
    } cases[] = {
        // More than one output buffer: the hand-over of the full one fails.
        { "full buffer", bvtest::randomBytes(1 << 20, 5), "ZstdFileBufferProvider::releaseBuffer: Failed to write compressed data to file" },
        // Less than one: the output stream keeps it until the final flush, which fails.
        { "partial buffer", "small", "ZstdFileBufferProvider::finish: Failed to write compressed data to file" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = bvtest::testPath("source");
        bvtest::writeFile(source, c.content);
        const std::string text = errorOf<std::runtime_error>([&] {
            ZstdCompressor::compressFiles(std::make_unique<ZstdFileBufferProvider>("/dev/full"), { fsPath(source) }, {});
        });
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(ZstdWriter, FileIdGivenTwiceIsRefusedBeforeWriting)
{
    storeFork(5, 'D', "five");
    const QString output = bvtest::testPath("twice.data");
    EXPECT_EQ(errorOf<std::logic_error>([&] {
                  ZstdFilesetCompressor::compressFiles(std::make_unique<ZstdFileBufferProvider>(fsPath(output)), { 5, 6, 5 }, 1);
              }),
              "ZstdFilesetCompressor::compressFiles: file id 5 is given twice");
    EXPECT_EQ(QFileInfo(output).size(), 0);
}

TEST_F(ZstdWriter, SourceShorterThanItsSizeFails)
{
    // Kernel attribute files report a size of a page and hold a few bytes.
    const std::filesystem::path source = "/sys/devices/system/cpu/online";
    std::error_code error;
    if (!std::filesystem::is_regular_file(source, error)
        || std::filesystem::file_size(source, error) <= quint64(bvtest::readFile(qPath(source)).size()))
        GTEST_SKIP() << "no kernel attribute file that is shorter than its size";
    std::string output;
    const std::string text = errorOf<std::runtime_error>([&] {
        ZstdCompressor::compressFiles(std::make_unique<RecordingProvider>(output, AbstractZstdBufferProvider::MemoryConfig { 4096, 1 }),
                                      { source }, {});
    });
    EXPECT_EQ(text, "Error during compression: /sys/devices/system/cpu/online is shorter than its size");
}
