// CRC-32 over memory, devices and files, and the CRC side files of a data store.

#include "core/filesystem/CRC32.h"
#include "core/transport/CRCFiles.h"

#include "core/transport/DataPaths.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SyscallFault.h"
#include "tests/support/TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

QByteArray sampleBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return bytes;
}

quint32 zlibCrc(const QByteArray& bytes)
{
    return static_cast<quint32>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(bytes.size())));
}

// Delivers one piece, then fails.
class FailingDevice : public QIODevice {
public:
    FailingDevice() { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return 1 << 20; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (m_reads++ > 0)
            return -1;
        std::fill(data, data + maxSize, 'a');
        return maxSize;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    int m_reads = 0;
};

} // namespace

TEST(CRC32, MatchesZlibInOnePieceOrSeveral)
{
    const QByteArray bytes = sampleBytes(200000);
    BV::CRC32 whole;
    EXPECT_EQ(whole.value(), 0u);
    EXPECT_EQ(whole.accumulateDataToCRC32(bytes), zlibCrc(bytes));
    EXPECT_EQ(whole.accumulateDataToCRC32(QByteArray()), zlibCrc(bytes));

    BV::CRC32 pieces;
    pieces.accumulateDataToCRC32(reinterpret_cast<const unsigned char*>(bytes.constData()), 12345);
    pieces.accumulateDataToCRC32(reinterpret_cast<const unsigned char*>(bytes.constData()) + 12345,
                                 bytes.size() - 12345);
    EXPECT_EQ(pieces.value(), whole.value());
    // The check value of the IEEE CRC-32.
    EXPECT_EQ(BV::CRC32().accumulateDataToCRC32("123456789"), 0xcbf43926u);
}

TEST(CRC32, EveryLengthAndStartGivesZlibsValue)
{
    // The folding code takes short tails, unaligned heads and long runs apart: each must agree.
    const QByteArray bytes = sampleBytes(70000);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (int start = 0; start < 64; ++start) {
        for (const int length : { 0, 1, 2, 3, 7, 8, 15, 16, 17, 31, 63, 64, 65, 127, 128, 129, 255, 256, 257, 1000,
                                  4095, 4096, 4097, 65536, 69000 }) {
            BV::CRC32 crc(0x12345678u);
            crc.accumulateDataToCRC32(data + start, length);
            const uLong expected = crc32(0x12345678u, data + start, static_cast<uInt>(length));
            ASSERT_EQ(crc.value(), static_cast<quint32>(expected)) << "start " << start << ", length " << length;
        }
    }
}

TEST(CRC32, DevicesFromTheirPositionAndWithALimit)
{
    const QByteArray bytes = sampleBytes(100);
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);

    BV::CRC32 limited;
    getCRCFromDevice(&device, limited, 10);
    EXPECT_EQ(limited.value(), zlibCrc(bytes.left(10)));
    EXPECT_EQ(device.pos(), 10);

    BV::CRC32 none;
    getCRCFromDevice(&device, none, 0);
    EXPECT_EQ(none.value(), 0u);
    EXPECT_EQ(getCRCFromDevice(&device), zlibCrc(bytes.mid(10)));
    EXPECT_EQ(getCRCFromDevice(&device), 0u);  // at its end

    const QByteArray large = sampleBytes(51200 * 3 + 17);
    QBuffer big;
    big.setData(large);
    big.open(QIODevice::ReadOnly);
    EXPECT_EQ(getCRCFromDevice(&big), zlibCrc(large));

    FailingDevice failing;
    EXPECT_EQ(getCRCFromDevice(&failing), 0u);
}

TEST(CRC32, Files)
{
    const QByteArray bytes = sampleBytes(300000);
    const QString path = bvtest::testPath("file.bin");
    ASSERT_TRUE(bvtest::writeFile(path, bytes));
    EXPECT_EQ(getCRC32FromFileAtPath(path), zlibCrc(bytes));

    const QString empty = bvtest::testPath("empty.bin");
    ASSERT_TRUE(bvtest::writeFile(empty, QByteArray()));
    EXPECT_EQ(getCRC32FromFileAtPath(empty), 0u);
    EXPECT_EQ(getCRC32FromFileAtPath(bvtest::testPath("missing.bin")), 0u);
    EXPECT_EQ(getCRC32FromFileAtPath(bvtest::testRoot()), 0u);  // a folder
}

TEST(CRC32, FilesAroundTheReadPieceAndOnSeveralThreadsAtOnce)
{
    // Sizes on both sides of the read buffer's multiples; each thread reads all of them, in its
    // own order, so a buffer shared between threads would mix their bytes.
    constexpr qsizetype kPiece = 128 * 1024;
    QList<QString> paths;
    QList<quint32> expected;
    for (const qsizetype size : { kPiece - 1, kPiece, kPiece + 1, 3 * kPiece + 5, qsizetype(51200), qsizetype(1) }) {
        QByteArray bytes = sampleBytes(static_cast<int>(size));
        bytes[0] = static_cast<char>(paths.size());
        paths.append(bvtest::testPath(QStringLiteral("piece-%1.bin").arg(paths.size())));
        ASSERT_TRUE(bvtest::writeFile(paths.last(), bytes));
        expected.append(zlibCrc(bytes));
    }
    std::vector<std::thread> threads;
    std::atomic<int> mismatches { 0 };
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&, thread] {
            for (int round = 0; round < 20; ++round) {
                for (qsizetype i = 0; i < paths.size(); ++i) {
                    const qsizetype at = (i + thread + round) % paths.size();
                    if (getCRC32FromFileAtPath(paths.at(at)) != expected.at(at))
                        ++mismatches;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(CRCFiles, PathsByForkLetter)
{
    EXPECT_EQ(BV::getCRCFilePath(7, 'R', "/d"), "/d/0.BVD/BV7C-R");
    EXPECT_EQ(BV::getCRCFilePath(12345, 'D', "/d"), "/d/12300.BVD/BV12345C-D");
    EXPECT_EQ(BV::getCRCFilePath(7, 'F', "/d"), "/d/FILESETS/BV7C");
    EXPECT_EQ(BV::getCRCFilePath(7, 'X', "/d"), "/d/FILESETS/temp-BV7C");
    EXPECT_TRUE(BV::getCRCFilePath(7, 'M', "/d").isEmpty());
    // A base holding a marker is taken as it is.
    EXPECT_EQ(BV::getCRCFilePath(1, 'F', "/%2x"), "/%2x/FILESETS/BV1C");
}

TEST(CRCFiles, WriteAtTheExamplePathWithItsFinalMode)
{
    const QString data = bvtest::testPath("data");
    ASSERT_TRUE(QDir().mkpath(data + "/1200.BVD"));
    const QString path = data + "/1200.BVD/BV1234C-D";
    ASSERT_TRUE(bvtest::writeFile(path, "an older and longer file"));

    const mode_t old = ::umask(022);
    EXPECT_EQ(addCRCFileForFileID(1234, 0x01020304, 'D', data), 4);
    ::umask(old);
    EXPECT_EQ(bvtest::readFile(path), QByteArray("\x01\x02\x03\x04", 4));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(QDir(data + "/1200.BVD").entryList(QDir::Files), QStringList { "BV1234C-D" });
    EXPECT_EQ(getCRCFromCRCFileForFileID(1234, 'D', data), 0x01020304u);

    ASSERT_TRUE(QDir().mkpath(data + "/FILESETS"));
    EXPECT_EQ(addCRCFileForFileID(9, 0xdeadbeef, 'X', data), 4);
    EXPECT_EQ(getCRCFromCRCFileForFileID(9, 'X', data), 0xdeadbeefu);
}

TEST(CRCFiles, WriteFailures)
{
    const QString data = bvtest::testPath("failures");
    ASSERT_TRUE(QDir().mkpath(data));
    EXPECT_EQ(addCRCFileForFileID(1234, 1, 'Q', data), -1);
    EXPECT_EQ(addCRCFileForFileID(1234, 1, 'D', data), -1);  // no bucket folder
    EXPECT_TRUE(QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST(CRCFiles, SideFileThatCannotBeStoredFailsAndLeavesTheOldOne)
{
    const bvtest::LogCapture log;
    const QString data = bvtest::testPath("unstored");
    const QString bucket = data + "/0.BVD";
    const QString warning = QStringLiteral("addCRCFileForFileID(): Error opening CRC file to write value");

    // The rename fails (a folder has the side file's name): logged, -1.
    ASSERT_TRUE(bvtest::writeFile(bucket + "/BV8C-D/inside", "x"));
    EXPECT_EQ(addCRCFileForFileID(8, 1, 'D', data), -1);
    EXPECT_EQ(log.messagesOf("WARN"), QStringList { warning });
    EXPECT_EQ(QDir(bucket).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { "BV8C-D" });

    // fsync reports an I/O error: nothing is renamed into place, no temporary file is left,
    // and -1 is the answer.
    ASSERT_TRUE(bvtest::writeFile(bucket + "/BV7C-D", QByteArray("\x01\x02\x03\x04", 4)));
    const std::optional<int> unsynced = bvtest::runWithFailingSyscalls(
        { SYS_fsync, SYS_fdatasync }, EIO, [&data] { return addCRCFileForFileID(7, 0xabcdef01, 'D', data); });
    if (!unsynced)
        GTEST_SKIP() << "system calls cannot be made to fail here (seccomp)";
    EXPECT_EQ(*unsynced, -1);
    EXPECT_EQ(getCRCFromCRCFileForFileID(7, 'D', data), 0x01020304u);
    EXPECT_EQ(log.messagesOf("WARN"), (QStringList { warning, warning }));
    EXPECT_EQ(QDir(bucket).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList { "BV7C-D", "BV8C-D" }));
}

TEST(CRCFiles, ReadShortAndMissingFiles)
{
    const QString data = bvtest::testPath("read");
    ASSERT_TRUE(QDir().mkpath(data + "/0.BVD"));
    ASSERT_TRUE(bvtest::writeFile(data + "/0.BVD/BV5C-R", QByteArray("\x01\x02", 2)));
    EXPECT_EQ(getCRCFromCRCFileForFileID(5, 'R', data), 0x01020000u);
    EXPECT_EQ(getCRCFromCRCFileForFileID(5, 'D', data), 0u);
    EXPECT_EQ(getCRCFromCRCFileForFileID(5, 'Q', data), 0u);
}
