// Throughput of the framing reader and of the file CRC, against a loop of read() and zlib's
// crc32_z over the same file (and zlib over the bytes in memory, for the cost of the reads).
//
//   TransportBench [size in MiB, default 512] [folder for the scratch file, default TMPDIR, else /tmp]
//
// Writes a file of length-prefixed user manifests (about 1 MiB each) into a temporary folder,
// reads every frame back with GPBUtilities::readMessageFromDevice, takes the file's CRC with
// getCRC32FromFileAtPath, with a read() and crc32_z loop of the same piece size, and with zlib's
// crc32 over the file's bytes in memory, three rounds alternating (the best of each counts). The
// folder is removed at the end. MB/s counts 10^6 bytes per second; the file is read from the page
// cache.

#include "bench/BenchTiming.h"
#include "core/filesystem/CRC32.h"
#include "core/transport/CRCFiles.h"
#include "core/transport/GPBUtilities.h"

#include "brevane/bv_gpb/BVClientMessages.pb.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using bench::Clock;
using bench::mbPerSecond;
using bench::seconds;

// The piece size of getCRC32FromFileAtPath's reads.
constexpr std::size_t kReadLoopPiece = 128 * 1024;

gpb_client::UserManifest sampleManifest()
{
    gpb_client::UserManifest manifest;
    manifest.set_model_number(42);
    manifest.set_user_id(1234567890123ULL);
    manifest.set_client_name("bench-client");
    for (int i = 0; i < 7000; ++i) {
        gpb_client::UserManifestFileset* fileset = manifest.add_filesets();
        fileset->set_revision_id(100000 + i);
        fileset->set_version(i % 17);
        fileset->set_download_time(1700000000 + i);
        fileset->set_activate_time(1700000100 + i);
        fileset->set_id(5000 + i);
        fileset->set_association_id(i * 3);
        fileset->set_fileset_name("Fileset number " + std::to_string(i) + " with a longer display name");
        fileset->set_fileset_revision_name("Revision " + std::to_string(i % 9));
        gpb_client::UserFilesetDependency* dependency = fileset->add_dependencies();
        dependency->set_fileset_revision_id(200000 + i);
        dependency->set_version(1);
    }
    return manifest;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 sizeMiB = argc > 1 ? std::atoll(argv[1]) : 512;
    const QString base = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath();
    if (sizeMiB <= 0) {
        std::fprintf(stderr, "size must be a positive number of MiB\n");
        return 2;
    }

    QTemporaryDir folder(base + QStringLiteral("/transport-bench-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "cannot create a folder under %s\n", qPrintable(base));
        return 2;
    }
    const QString path = folder.filePath(QStringLiteral("frames.bin"));
    const qint64 target = sizeMiB * 1024 * 1024;

    // The file of frames.
    const gpb_client::UserManifest manifest = sampleManifest();
    qint64 frames = 0;
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 2;
        }
        while (file.size() < target) {
            if (!BV::GPBUtilities::writeMessageNoWait(manifest, &file)) {
                std::fprintf(stderr, "write failed\n");
                return 2;
            }
            ++frames;
        }
    }
    const qint64 fileSize = QFile(path).size();
    std::printf("file: %lld bytes, %lld frames of %zu bytes\n", static_cast<long long>(fileSize),
                static_cast<long long>(frames), manifest.ByteSizeLong());

    // Warm the page cache so that every pass reads from memory.
    getCRC32FromFileAtPath(path);

    // Frames through the framing reader.
    {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        gpb_client::UserManifest message;
        qint64 read = 0;
        const Clock::time_point start = Clock::now();
        BV::GPBUtilities::ReadStatus status;
        while ((status = BV::GPBUtilities::readMessageFromDevice(&file, message, true, 30000)) == BV::GPBUtilities::Ok)
            ++read;
        const double elapsed = seconds(start);
        if (read != frames || message.filesets_size() != manifest.filesets_size()) {
            std::fprintf(stderr, "read %lld of %lld frames (last status %d)\n", static_cast<long long>(read),
                         static_cast<long long>(frames), static_cast<int>(status));
            return 1;
        }
        std::printf("readMessageFromDevice:      %8.1f MB/s  (%.3f s)\n", mbPerSecond(fileSize, elapsed), elapsed);
    }

    // The file's CRC through the project's code, against a plain loop of read() and zlib's
    // crc32_z over the same file in pieces of the same size, and zlib over the bytes already in
    // memory (an untimed first pass faults the pages in); three rounds, alternating which side
    // goes first, the best of each counts.
    QFile whole(path);
    whole.open(QIODevice::ReadOnly);
    const QByteArray bytes = whole.readAll();
    auto zlibCrc = [&bytes] {
        return static_cast<quint32>(
            crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.constData()), z_size_t(bytes.size())));
    };
    const QByteArray native = QFile::encodeName(path);
    std::vector<unsigned char> piece(kReadLoopPiece);
    auto readLoopCrc = [&native, &piece] {
        const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return quint32(0);
        uLong crc = crc32(0, nullptr, 0);
        ssize_t got = 0;
        while ((got = ::read(fd, piece.data(), piece.size())) > 0)
            crc = crc32_z(crc, piece.data(), z_size_t(got));
        ::close(fd);
        return got < 0 ? quint32(0) : static_cast<quint32>(crc);
    };
    const quint32 expected = zlibCrc();
    double fileSeconds = 0;
    double loopSeconds = 0;
    double zlibSeconds = 0;
    bool matched = true;
    const auto best = [](double& kept, Clock::time_point start, int round) {
        const double elapsed = seconds(start);
        kept = round == 0 ? elapsed : std::min(kept, elapsed);
    };
    for (int round = 0; round < 3; ++round) {
        bench::runAlternating(
            round,
            [&] {
                const Clock::time_point start = Clock::now();
                matched = getCRC32FromFileAtPath(path) == expected && matched;
                best(fileSeconds, start, round);
            },
            [&] {
                Clock::time_point start = Clock::now();
                matched = readLoopCrc() == expected && matched;
                best(loopSeconds, start, round);
                start = Clock::now();
                matched = zlibCrc() == expected && matched;
                best(zlibSeconds, start, round);
            });
        if (!matched) {
            std::fprintf(stderr, "CRC mismatch in round %d\n", round + 1);
            return 1;
        }
    }
    const double fileRate = mbPerSecond(fileSize, fileSeconds);
    const double loopRate = mbPerSecond(fileSize, loopSeconds);
    const double zlibRate = mbPerSecond(bytes.size(), zlibSeconds);
    std::printf("getCRC32FromFileAtPath:     %8.1f MB/s  (%.3f s, best of three)\n", fileRate, fileSeconds);
    std::printf("read() + crc32_z loop:      %8.1f MB/s  (%.3f s, best of three)\n", loopRate, loopSeconds);
    std::printf("zlib crc32 in memory:       %8.1f MB/s  (%.3f s, best of three)\n", zlibRate, zlibSeconds);
    bench::printTableRow("file CRC-32", "getCRC32FromFileAtPath", bench::figure(fileRate, "MB/s", 0),
                         "read() + crc32_z loop", bench::figure(loopRate, "MB/s", 0),
                         loopRate > 0 ? fileRate / loopRate : 0.0, ">= 0.9");
    bench::printTableRow("file CRC-32, bytes in memory", "getCRC32FromFileAtPath", bench::figure(fileRate, "MB/s", 0),
                         "zlib crc32 in memory", bench::figure(zlibRate, "MB/s", 0),
                         zlibRate > 0 ? fileRate / zlibRate : 0.0, "");
    std::printf("crc: %08x\n", expected);
    return 0;
}
