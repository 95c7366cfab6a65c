// Extraction throughput of the zstd fileset reader against the zstd command line on the same
// frames.
//
//   ZstdBench [size in MiB, default 512] [folder for the scratch files, default TMPDIR, else /tmp]
//
// Writes 8 MiB source files (text mixed with incompressible blocks), makes one frame of each
// with the zstd command line into one data file, then, three times each and in turn, unpacks it
// with ZstdFilesetExtractor::extractAll (one target per file) and with `zstd -d` (one output
// file), and prints the best MB/s of each (uncompressed bytes, 10^6 per second) and their ratio.
// The data file is read from the page cache. The folder is removed at the end.

#include "core/transport/ZstdExtractor.h"

#include "brevane/bv_gpb/HttpsFilesets.pb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;
constexpr qint64 kFileSize = 8 * 1024 * 1024;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double mbPerSecond(qint64 bytes, double elapsed)
{
    return elapsed > 0 ? static_cast<double>(bytes) / 1e6 / elapsed : 0;
}

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

bool run(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("zstd"), arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// One source file: runs of text and of random bytes, about 2:1 compressible at level 3.
QByteArray sourceContent(quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray content;
    content.reserve(kFileSize);
    QList<quint32> words(16384);
    int line = 0;
    while (content.size() < kFileSize) {
        if (generator.bounded(2) == 0) {
            generator.fillRange(words.data(), words.size());
            content.append(reinterpret_cast<const char*>(words.constData()), words.size() * 4);
        } else {
            for (int i = 0; i < 1500; ++i)
                content += "line " + QByteArray::number(++line) + " of a file of the fileset, words that repeat\n";
        }
    }
    content.truncate(kFileSize);
    return content;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 sizeMiB = argc > 1 ? std::max(8L, std::atol(argv[1])) : 512;
    QTemporaryDir scratch((argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath()) + "/zstd-bench-XXXXXX");
    if (!scratch.isValid()) {
        std::fprintf(stderr, "cannot create the scratch folder\n");
        return 1;
    }
    const QString root = scratch.path();
    QDir().mkpath(root + "/source");

    const int count = int(sizeMiB * 1024 * 1024 / kFileSize);
    QStringList zstdArguments { "-q", "-3", "-T4", "-c" };
    for (int i = 0; i < count; ++i) {
        const QString path = root + "/source/BV" + QString::number(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(sourceContent(quint32(i))) != kFileSize) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        zstdArguments << path;
    }

    // One frame per source file, made by the command line.
    const QString data = root + "/BV1-1.data";
    {
        QProcess process;
        process.setStandardOutputFile(data);
        process.start(QStringLiteral("zstd"), zstdArguments);
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            std::fprintf(stderr, "zstd could not compress the sources\n");
            return 1;
        }
    }
    QDir(root + "/source").removeRecursively();

    QFile dataFile(data);
    if (!dataFile.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray frames = dataFile.readAll();
    gpb_https_filesets::DataIndexEntry index;
    for (qsizetype offset = 0; offset < frames.size();) {
        const std::size_t size = ZSTD_findFrameCompressedSize(frames.constData() + offset, frames.size() - offset);
        if (ZSTD_isError(size))
            return 1;
        auto* entry = index.add_entries();
        entry->set_file_id(quint64(index.entries_size()));
        entry->set_compressed_data_size(size);
        offset += qsizetype(size);
    }
    const qint64 plainBytes = qint64(count) * kFileSize;

    double readerBest = 0;
    double zstdBest = 0;
    const QString out = root + "/out";
    for (int round = 0; round < 3; ++round) {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        auto started = Clock::now();
        ZstdFilesetExtractor(fsPath(data), gpb_https_filesets::DataIndexEntry(index))
            .extractAll([&](const gpb_https_filesets::FileIndexEntry& entry) {
                return fsPath(out + "/BV" + QString::number(entry.file_id()));
            });
        readerBest = std::max(readerBest, mbPerSecond(plainBytes, seconds(started)));

        QDir(out).removeRecursively();
        QDir().mkpath(out);
        started = Clock::now();
        if (!run({ "-q", "-d", "-f", data, "-o", out + "/all" })) {
            std::fprintf(stderr, "zstd -d failed\n");
            return 1;
        }
        zstdBest = std::max(zstdBest, mbPerSecond(plainBytes, seconds(started)));
    }

    std::printf("data file: %d frames, %.1f MB compressed, %.1f MB uncompressed (ratio %.2f)\n", count,
                frames.size() / 1e6, plainBytes / 1e6, double(plainBytes) / double(frames.size()));
    std::printf("ZstdFilesetExtractor::extractAll: %.0f MB/s\n", readerBest);
    std::printf("zstd -d:                          %.0f MB/s\n", zstdBest);
    std::printf("reader / zstd -d:                 %.2f\n", zstdBest > 0 ? readerBest / zstdBest : 0);
    return 0;
}
