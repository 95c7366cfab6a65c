// The zstd container reader on frames made by the zstd command line: whole data files, byte
// ranges of them, resource forks, and broken, short and corrupted input.

#include "core/transport/ZstdExtractor.h"

#include "core/filesystem/ResourceFork.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/ZstdTool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <tuple>

namespace {

using gpb_https_filesets::DataIndexEntry;
using gpb_https_filesets::FileIndexEntry;

std::filesystem::path extractorPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString extractionFolder(const QString& relative)
{
    const QString path = bvtest::testPath(relative);
    QDir().mkpath(path);
    return path;
}

QString writeContainer(const QString& name, const QByteArray& bytes)
{
    const QString path = bvtest::testPath(name);
    EXPECT_TRUE(bvtest::writeFile(path, bytes));
    return path;
}

// (file id, data size, resource size) per entry.
DataIndexEntry indexOf(const QList<std::tuple<quint64, quint64, quint64>>& entries)
{
    DataIndexEntry index;
    index.set_data_suffix(1);
    for (const auto& [id, data, resource] : entries) {
        FileIndexEntry* entry = index.add_entries();
        entry->set_file_id(id);
        entry->set_compressed_data_size(data);
        entry->set_compressed_resource_size(resource);
    }
    return index;
}

// Targets "<folder>/BV<id>".
ZstdFilesetExtractor::TargetFor targetsIn(const QString& folder)
{
    return [folder](const FileIndexEntry& entry) {
        return extractorPath(folder + QStringLiteral("/BV") + QString::number(entry.file_id()));
    };
}

QByteArray forkOf(const QString& path)
{
    return bvtest::readFile(ResourceFork::resourceForkPathForFile(path));
}

template <typename Call>
std::string runtimeErrorOf(Call call)
{
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(no error)";
}

struct Forks {
    QByteArray data1 = bvtest::sampleText(1000, "first");
    QByteArray data3 = bvtest::sampleText(300000, "third") + bvtest::randomBytes(200000, 3);
    QByteArray resource3 = bvtest::sampleText(5000, "third fork");
    QByteArray frame1 = bvtest::zstdFrame(data1);
    QByteArray frame3 = bvtest::zstdFrame(data3);
    QByteArray frameR3 = bvtest::zstdFrame(resource3);
};

} // namespace

TEST(ZstdFilesetExtractor, UnpacksEntriesAndARangeThatStartsAtTheThird)
{
    const Forks forks;
    ASSERT_FALSE(forks.frame1.isEmpty());
    const quint64 s1 = forks.frame1.size(), s3 = forks.frame3.size(), r3 = forks.frameR3.size();
    const QString data = writeContainer("BV1-1.data", forks.frame1 + forks.frame3 + forks.frameR3);

    const QString out = extractionFolder("whole");
    ZstdFilesetExtractor whole(extractorPath(data), indexOf({ { 1, s1, 0 }, { 2, 0, 0 }, { 3, s3, r3 } }));
    ASSERT_EQ(whole.index().entries_size(), 3);
    whole.extractAll(targetsIn(out));
    EXPECT_EQ(bvtest::readFile(out + "/BV1"), forks.data1);
    EXPECT_TRUE(forkOf(out + "/BV1").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(out + "/BV2"));
    EXPECT_EQ(bvtest::readFile(out + "/BV3"), forks.data3);
    EXPECT_EQ(forkOf(out + "/BV3"), forks.resource3);

    // The third entry starts at offset s1: the bytes from there, with an index entry listing
    // only it, are a data file of their own.
    const QString range = writeContainer("BV1-1.range", (forks.frame1 + forks.frame3 + forks.frameR3).mid(qsizetype(s1)));
    const QString rangeOut = extractionFolder("range");
    ZstdFilesetExtractor(extractorPath(range), indexOf({ { 3, s3, r3 } })).extractAll(targetsIn(rangeOut));
    EXPECT_EQ(bvtest::readFile(rangeOut + "/BV3"), forks.data3);
    EXPECT_EQ(forkOf(rangeOut + "/BV3"), forks.resource3);
}

TEST(ZstdFilesetExtractor, ResourceOnlyEntryFillsOnlyTheFork)
{
    const QByteArray resource = bvtest::sampleText(4000, "fork only");
    const QByteArray frame = bvtest::zstdFrame(resource);
    const QString data = writeContainer("fork.data", frame);
    const QString out = extractionFolder("out");
    ASSERT_TRUE(bvtest::writeFile(out + "/BV5", "data fork stays"));

    ZstdFilesetExtractor(extractorPath(data), indexOf({ { 5, 0, quint64(frame.size()) } })).extractAll(targetsIn(out));
    EXPECT_EQ(bvtest::readFile(out + "/BV5"), "data fork stays");
    EXPECT_EQ(forkOf(out + "/BV5"), resource);
}

TEST(ZstdFilesetExtractor, EmptyTargetSkipsItsEntry)
{
    const Forks forks;
    const QString data = writeContainer("skip.data", forks.frame3 + forks.frameR3 + forks.frame1);
    const QString out = extractionFolder("out");
    ZstdFilesetExtractor extractor(
        extractorPath(data), indexOf({ { 3, quint64(forks.frame3.size()), quint64(forks.frameR3.size()) }, { 1, quint64(forks.frame1.size()), 0 } }));
    extractor.extractAll([&](const FileIndexEntry& entry) {
        return entry.file_id() == 3 ? std::filesystem::path() : targetsIn(out)(entry);
    });
    EXPECT_EQ(bvtest::readFile(out + "/BV1"), forks.data1);
    EXPECT_FALSE(QFileInfo::exists(out + "/BV3"));

    // No callback at all unpacks nothing.
    extractor.extractAll({});
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 1);
}

TEST(ZstdFilesetExtractor, TargetsAreCreatedReadableByAllWrittenByTheOwner)
{
    const Forks forks;
    const QString data = writeContainer("mode.data", forks.frame3 + forks.frameR3);
    const QString out = extractionFolder("out");
    const mode_t previous = ::umask(0);
    ZstdFilesetExtractor(extractorPath(data), indexOf({ { 3, quint64(forks.frame3.size()), quint64(forks.frameR3.size()) } }))
        .extractAll(targetsIn(out));
    ::umask(previous);
    for (const QString& path : { out + "/BV3", ResourceFork::resourceForkPathForFile(out + "/BV3") }) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        EXPECT_EQ(info.st_mode & 07777, 0644u) << path.toStdString();
    }
}

TEST(ZstdExtractor, LengthZeroLeavesAnEmptyFile)
{
    const QString container = writeContainer("c.zst", bvtest::zstdFrame("something"));
    const QString target = bvtest::testPath("target");
    ASSERT_TRUE(bvtest::writeFile(target, "an older content"));
    ZstdExtractor extractor(extractorPath(container));
    EXPECT_TRUE(extractor.isValid());
    extractor.extract(extractorPath(target), 0);
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(QFileInfo(target).size(), 0);
}

TEST(ZstdExtractor, LargeAndHighlyCompressibleFramesDecodeWhole)
{
    // Output far larger than the decoder's buffers, from a few input bytes; without a checksum
    // (as the writer makes them) the decoder has taken all input while output is still pending.
    const QByteArray plain = QByteArray(8 * 1024 * 1024, '\0') + "end" + QByteArray(3 * 131072, 'x');
    for (const QStringList& options : { QStringList(), QStringList { QStringLiteral("--no-check") } }) {
        SCOPED_TRACE(options.join(' ').toStdString());
        const QByteArray frame = bvtest::zstdFrame(plain, options);
        const QString container = writeContainer("zeros.zst", frame + frame);
        ZstdExtractor extractor(extractorPath(container));
        extractor.extract(extractorPath(bvtest::testPath("one")), frame.size());
        extractor.extract(extractorPath(bvtest::testPath("two")), frame.size());
        EXPECT_EQ(bvtest::readFile(bvtest::testPath("one")), plain);
        EXPECT_EQ(bvtest::readFile(bvtest::testPath("two")), plain);
    }
}

TEST(ZstdExtractor, BrokenInputGivesItsTextAndNoTarget)
{
    const QByteArray plain = bvtest::sampleText(200000, "broken") + bvtest::randomBytes(300000, 9);
    const QByteArray frame = bvtest::zstdFrame(plain);
    QByteArray badMagic = frame;
    badMagic[1] = char(badMagic[1] ^ 0x55);
    QByteArray badBody = frame;
    for (qsizetype i = frame.size() / 3; i < frame.size() / 3 + 64; ++i)
        badBody[i] = char(badBody[i] ^ 0xA5);

    const struct {
        const char* name;
        QByteArray container;
        qsizetype length;
        const char* text;
    } cases[] = {
        { "range ends inside the frame", frame, frame.size() - 7, "Decompression of files broke." },
        { "range ends inside the first read", frame, 100, "Decompression of files broke." },
        { "file shorter than the length", frame.left(frame.size() - 7), frame.size(), "Decompression of files broke." },
        { "empty file", QByteArray(""), frame.size(), "Decompression of files broke." },
        { "corrupted magic number", badMagic, frame.size(), "Error during decompression:" },
        { "corrupted frame body", badBody, frame.size(), "Error during decompression:" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString container = writeContainer("broken.zst", c.container);
        const QString target = bvtest::testPath("broken-target");
        ASSERT_TRUE(bvtest::writeFile(target, "before"));
        ZstdExtractor extractor(extractorPath(container));
        const std::string text = runtimeErrorOf([&] { extractor.extract(extractorPath(target), c.length); });
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
        EXPECT_FALSE(QFileInfo::exists(target));
    }
}

TEST(ZstdExtractor, MissingContainerOrTargetFolder)
{
    ZstdExtractor missing(extractorPath(bvtest::testPath("no-such.zst")));
    EXPECT_FALSE(missing.isValid());
    const QString target = bvtest::testPath("t");
    EXPECT_EQ(runtimeErrorOf([&] { missing.extract(extractorPath(target), 10); }), "Decompression of files broke.");
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_THROW(missing.extractEverything(extractorPath(target)), std::filesystem::filesystem_error);

    // A folder is no container.
    EXPECT_FALSE(ZstdExtractor(extractorPath(bvtest::testRoot())).isValid());

    const QString container = writeContainer("c.zst", bvtest::zstdFrame("abc"));
    ZstdExtractor extractor(extractorPath(container));
    EXPECT_EQ(runtimeErrorOf([&] { extractor.extract(extractorPath(bvtest::testPath("no/such/folder/t")), 3); }),
              "Unable to open output file");
}

TEST(ZstdExtractor, ExtractEverythingAfterAPartialReadDecodesTheRest)
{
    const QByteArray a = bvtest::sampleText(70000, "a"), b = bvtest::randomBytes(150000, 2), c = bvtest::sampleText(10, "c");
    const QByteArray frameA = bvtest::zstdFrame(a);
    const QString container = writeContainer("abc.zst", frameA + bvtest::zstdFrame(b) + bvtest::zstdFrame(c));

    ZstdExtractor partial(extractorPath(container));
    partial.extract(extractorPath(bvtest::testPath("a")), frameA.size());
    partial.extractEverything(extractorPath(bvtest::testPath("rest")));
    EXPECT_EQ(bvtest::readFile(bvtest::testPath("a")), a);
    EXPECT_EQ(bvtest::readFile(bvtest::testPath("rest")), b + c);

    ZstdExtractor skipping(extractorPath(container));
    skipping.extract({}, frameA.size());
    skipping.extractEverything(extractorPath(bvtest::testPath("skipped")));
    EXPECT_EQ(bvtest::readFile(bvtest::testPath("skipped")), b + c);

    ZstdExtractor(extractorPath(container)).extractEverything(extractorPath(bvtest::testPath("all")));
    EXPECT_EQ(bvtest::readFile(bvtest::testPath("all")), a + b + c);
}

TEST(ZstdExtractor, FailedWriteDeletesTheTarget)
{
    // Writes past the limit fail with EFBIG (this test runs in a process of its own): inside
    // the first buffer, and after several full buffers were written behind the decoder.
    const struct {
        qsizetype plainSize;
        rlim_t limit;
    } cases[] = { { 600000, 100000 }, { 6000000, 3000000 } };
    std::signal(SIGXFSZ, SIG_IGN);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plainSize);
        const QByteArray plain = bvtest::randomBytes(c.plainSize, 4);
        const QByteArray frame = bvtest::zstdFrame(plain);
        const QString container = writeContainer("big.zst", frame);
        const QString target = bvtest::testPath("too-big");

        rlimit previous {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        rlimit limited = previous;
        limited.rlim_cur = c.limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        ZstdExtractor extractor(extractorPath(container));
        const std::string text = runtimeErrorOf([&] { extractor.extract(extractorPath(target), frame.size()); });
        ::setrlimit(RLIMIT_FSIZE, &previous);

        EXPECT_EQ(text, std::string("Decompression of files broke:") + std::strerror(EFBIG));
        EXPECT_FALSE(QFileInfo::exists(target));
    }
}

TEST(ZstdFilesetExtractor, OutputPastTheExpectedForkSizesStopsAndDeletesTheTarget)
{
    // A small frame that expands far beyond what its record says.
    const QByteArray bomb(64 * 1024 * 1024, 'z');
    const QByteArray frame = bvtest::zstdFrame(bomb);
    ASSERT_LT(frame.size(), 64 * 1024);
    const QByteArray resource = bvtest::sampleText(5000, "fork");
    const QByteArray frameR = bvtest::zstdFrame(resource);
    const QString data = writeContainer("bomb.data", frame + frameR);
    const quint64 f = frame.size(), r = frameR.size();
    const QString too = "Decompression of files broke: the output exceeds its expected size";

    struct Case {
        const char* name;
        ZstdFilesetExtractor::ForkSizes sizes;
        bool fits;
    };
    for (const Case& c : { Case { "data fork too long", { 1000, quint64(resource.size()) }, false },
                           Case { "one byte too long", { quint64(bomb.size()) - 1, quint64(resource.size()) }, false },
                           Case { "resource fork too long", { quint64(bomb.size()), 10 }, false },
                           Case { "exact sizes", { quint64(bomb.size()), quint64(resource.size()) }, true } }) {
        SCOPED_TRACE(c.name);
        const QString out = extractionFolder(QString::fromLatin1(c.name));
        ZstdFilesetExtractor extractor(extractorPath(data), indexOf({ { 7, f, r } }));
        const std::string error = runtimeErrorOf([&] {
            extractor.extractAll(targetsIn(out), [&c](const FileIndexEntry&) { return c.sizes; });
        });
        if (c.fits) {
            EXPECT_EQ(error, "(no error)");
            EXPECT_EQ(QFileInfo(out + "/BV7").size(), bomb.size());
            EXPECT_EQ(forkOf(out + "/BV7"), resource);
            continue;
        }
        EXPECT_EQ(error, too.toStdString());
        // The failing fork is deleted; a data fork written whole before it stays.
        if (c.sizes.data < quint64(bomb.size())) {
            EXPECT_FALSE(QFileInfo::exists(out + "/BV7"));
        } else {
            EXPECT_EQ(QFileInfo(out + "/BV7").size(), bomb.size());
        }
        EXPECT_TRUE(forkOf(out + "/BV7").isEmpty());
    }

    // The same bound on a whole container.
    const QString whole = extractionFolder("whole") + "/container";
    EXPECT_EQ(runtimeErrorOf([&] { ZstdExtractor(extractorPath(data)).extractEverything(extractorPath(whole), 4096); }),
              too.toStdString());
    EXPECT_FALSE(QFileInfo::exists(whole));
}
