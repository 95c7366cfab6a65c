// The content writers on the server side of a real TLS connection: portions, the end of a
// range, the checks and faults of a file range, the statistics hook and the completion callback.

#include "core/booster/BoosterWriter.h"

#include "tests/core/booster/BoosterTlsPair.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSslSocket>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using BV::BoosterWriterFromByteArray;
using BV::BoosterWriterFromFile;

QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

// Every portion of a writer until it reports that nothing remains (at most `limit` calls).
struct Portions {
    std::vector<quint64> written;
    std::vector<bool> more;
};

Portions writeAll(BV::BoosterWriter& writer, QSslSocket& socket, quint64 maxBytes, int limit = 1000)
{
    Portions portions;
    bool more = true;
    for (int call = 0; more && call < limit; ++call) {
        quint64 written = 99;
        more = writer.write(socket, maxBytes, written);
        portions.written.push_back(written);
        portions.more.push_back(more);
    }
    return portions;
}

// The message of the error a call throws; empty when it throws none.
template <typename Call>
std::string errorOf(Call call)
{
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return {};
}

class BoosterWriterTest : public testing::Test {
protected:
    void SetUp() override
    {
        BoosterWriterFromFile::statsOnCompletion([this](quint64 size) { completed.push_back(size); });
        ASSERT_TRUE(pair.open({}));
    }
    void TearDown() override { BoosterWriterFromFile::statsOnCompletion({}); }

    QString fileWith(const QByteArray& bytes, const QString& name = QStringLiteral("range.bin"))
    {
        const QString path = bvtest::testPath(name);
        EXPECT_TRUE(bvtest::writeFile(path, bytes));
        return path;
    }

    bvtest::TestCertificates certificates { bvtest::testPath(QStringLiteral("certs")) };
    boostertest::BoosterTlsPair pair { certificates };
    std::vector<quint64> completed;
};

TEST_F(BoosterWriterTest, ByteArrayGoesOutInPortionsOfAtMostMaxBytes)
{
    BoosterWriterFromByteArray writer("0123456789");
    EXPECT_EQ(writer.totalSize(), 10u);
    const Portions portions = writeAll(writer, *pair.server(), 4);
    EXPECT_EQ(portions.written, std::vector<quint64>({ 4, 4, 2 }));
    EXPECT_EQ(portions.more, std::vector<bool>({ true, true, false }));

    // Past the end it writes nothing.
    quint64 written = 99;
    EXPECT_FALSE(writer.write(*pair.server(), 4, written));
    EXPECT_EQ(written, 0u);

    BoosterWriterFromByteArray empty(QByteArray {});
    EXPECT_FALSE(empty.write(*pair.server(), 4, written));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(pair.finish(), QByteArray("0123456789"));
}

TEST_F(BoosterWriterTest, FileRangeArrivesWholeThroughTheBufferLimit)
{
    const QByteArray bytes = patterned(200'000);
    const QString path = fileWith(bytes);

    // From offset 1000 to the end (end offset 0), asked for more than the buffer holds.
    BoosterWriterFromFile toEnd(path, 1000, 0);
    EXPECT_EQ(toEnd.totalSize(), 199'000u);
    const Portions portions = writeAll(toEnd, *pair.server(), 100'000);
    ASSERT_FALSE(portions.more.back());
    quint64 sum = 0;
    for (quint64 written : portions.written) {
        EXPECT_LE(written, static_cast<quint64>(BoosterWriterFromFile::maxBufferSize_));
        sum += written;
    }
    EXPECT_EQ(sum, 199'000u);

    // A range with an end offset, from a given file object.
    const QByteArray small = patterned(60);
    BoosterWriterFromFile ranged(std::make_unique<QFile>(fileWith(small, QStringLiteral("small.bin"))), 10, 60);
    EXPECT_EQ(ranged.totalSize(), 50u);
    EXPECT_EQ(writeAll(ranged, *pair.server(), 1000).written, std::vector<quint64>({ 50 }));

    EXPECT_EQ(completed, std::vector<quint64>({ 199'000, 50 }));
    EXPECT_EQ(pair.finish(), bytes.mid(1000) + small.mid(10));
}

TEST_F(BoosterWriterTest, EmptyFileIsCheckedAndCompletesOnTheFirstCall)
{
    BoosterWriterFromFile writer(fileWith({}), 0, 0);
    quint64 written = 99;
    EXPECT_FALSE(writer.write(*pair.server(), 4096, written));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(completed, std::vector<quint64>({ 0 }));
}

TEST_F(BoosterWriterTest, FileThatNoLongerEndsAtTheRangeEndFailsTheConsistencyCheck)
{
    for (const qint64 newSize : { qint64 { 500 }, qint64 { 1500 } }) {
        SCOPED_TRACE(newSize);
        const QString path = fileWith(patterned(1000));
        BoosterWriterFromFile writer(path, 100, 0);
        ASSERT_TRUE(QFile::resize(path, newSize));
        quint64 written = 99;
        EXPECT_EQ(errorOf([&] { writer.write(*pair.server(), 4096, written); }).rfind(
                      "I/O error during file size consistency check step: reason=", 0),
                  0u);
    }
    // A start offset past the file's end fails the same check.
    BoosterWriterFromFile pastEnd(fileWith(patterned(10)), 20, 0);
    quint64 written = 0;
    EXPECT_NE(errorOf([&] { pastEnd.write(*pair.server(), 4096, written); })
                  .find("file size consistency check"),
              std::string::npos);

    BoosterWriterFromFile missing(bvtest::testPath(QStringLiteral("absent.bin")), 0, 10);
    EXPECT_EQ(errorOf([&] { missing.write(*pair.server(), 4096, written); }).rfind("I/O error during file open step: reason=", 0),
              0u);
    EXPECT_TRUE(completed.empty());
}

TEST_F(BoosterWriterTest, FileCutShortWhileWritingRaisesTheReadErrorInsteadOfSpinning)
{
    // Cut inside the second buffer's worth and at its start.
    for (const qint64 cutTo : { qint64 { 70'000 }, qint64 { 65'536 } }) {
        SCOPED_TRACE(cutTo);
        const QString path = fileWith(patterned(200'000), QStringLiteral("cut%1.bin").arg(cutTo));
        BoosterWriterFromFile writer(path, 0, 0);
        quint64 written = 0;
        ASSERT_TRUE(writer.write(*pair.server(), 65'536, written));
        EXPECT_EQ(written, 65'536u);
        ASSERT_TRUE(QFile::resize(path, cutTo));

        std::string error;
        int calls = 0;
        while (error.empty() && calls < 10) {
            ++calls;
            error = errorOf([&] { writer.write(*pair.server(), 65'536, written); });
        }
        EXPECT_EQ(error.rfind("I/O error during file read step: reason=", 0), 0u);
        EXPECT_EQ(calls, cutTo == 65'536 ? 1 : 2);
    }
    EXPECT_TRUE(completed.empty());
}

TEST_F(BoosterWriterTest, FileThatGrewAfterOpeningLendsNoBytesBeyondTheRange)
{
    const QByteArray bytes = patterned(70'000);
    const QString path = fileWith(bytes);
    BoosterWriterFromFile writer(path, 0, 0);
    quint64 written = 0;
    ASSERT_TRUE(writer.write(*pair.server(), 65'536, written));
    QFile grow(path);
    ASSERT_TRUE(grow.open(QIODevice::Append));
    grow.write(QByteArray(100'000, '!'));
    grow.close();

    EXPECT_EQ(writeAll(writer, *pair.server(), 65'536).written, std::vector<quint64>({ 70'000 - 65'536 }));
    EXPECT_EQ(completed, std::vector<quint64>({ 70'000 }));
    EXPECT_EQ(pair.finish(), bytes);
}

TEST_F(BoosterWriterTest, CompletionCallbackRunsAtDestructionAndItsExceptionIsLogged)
{
    const bvtest::LogCapture log(WARN);
    int calls = 0;
    {
        BoosterWriterFromFile unwritten(fileWith(patterned(10)), 0, 0);
        unwritten.completionCallback([&calls] { ++calls; });
    }
    EXPECT_EQ(calls, 1);
    {
        BoosterWriterFromFile throwing(fileWith(patterned(10)), 0, 0);
        throwing.completionCallback([] { throw std::runtime_error("callback failed"); });
    }
    EXPECT_TRUE(log.has("WARN", QStringLiteral("Exception from completion callback: callback failed")));
}

TEST(BoosterWriter, WriteOnASocketThatIsNotOpenRaisesTheWriteError)
{
    QSslSocket socket;
    BoosterWriterFromByteArray writer("bytes");
    quint64 written = 99;
    const std::string error = errorOf([&] { writer.write(socket, 4, written); });
    EXPECT_EQ(error.rfind("I/O error during write step: reason=", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("I/O error during write step: reason=").size());
}

} // namespace
