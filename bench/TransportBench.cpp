// Throughput of the framing reader and of the file CRC, with zlib's crc32 over the same bytes in
// memory for comparison.
//
//   TransportBench [size in MiB, default 512] [folder for the scratch file, default TMPDIR, else /tmp]
//
// Writes a file of length-prefixed user manifests (about 1 MiB each) into a temporary folder,
// reads every frame back with GPBUtilities::readMessageFromDevice, takes the file's CRC with
// getCRC32FromFileAtPath and runs zlib's crc32 over the file's bytes in memory, three rounds in
// turn (the best of each counts). The folder is removed at the end. MB/s counts 10^6 bytes per
// second; the file is read from the page cache.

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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using bench::Clock;
using bench::mbPerSecond;
using bench::seconds;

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

    // The file's CRC through the project's code, and zlib over the same bytes in memory (an
    // untimed first pass faults the pages in); three rounds in turn, the best of each counts.
    QFile whole(path);
    whole.open(QIODevice::ReadOnly);
    const QByteArray bytes = whole.readAll();
    auto zlibCrc = [&bytes] {
        uLong crc = crc32(0, nullptr, 0);
        const char* data = bytes.constData();
        qint64 left = bytes.size();
        while (left > 0) {
            const uInt piece = static_cast<uInt>(std::min<qint64>(left, 1 << 30));
            crc = crc32(crc, reinterpret_cast<const Bytef*>(data), piece);
            data += piece;
            left -= piece;
        }
        return static_cast<quint32>(crc);
    };
    const quint32 expected = zlibCrc();
    quint32 fileCrc = 0;
    double fileSeconds = 0;
    double zlibSeconds = 0;
    for (int round = 0; round < 3; ++round) {
        Clock::time_point start = Clock::now();
        fileCrc = getCRC32FromFileAtPath(path);
        const double file = seconds(start);
        start = Clock::now();
        const quint32 crc = zlibCrc();
        const double memory = seconds(start);
        if (crc != expected || fileCrc != expected) {
            std::fprintf(stderr, "CRC mismatch: %08x vs %08x\n", crc, fileCrc);
            return 1;
        }
        fileSeconds = round == 0 ? file : std::min(fileSeconds, file);
        zlibSeconds = round == 0 ? memory : std::min(zlibSeconds, memory);
    }
    const double fileRate = mbPerSecond(fileSize, fileSeconds);
    const double zlibRate = mbPerSecond(bytes.size(), zlibSeconds);
    std::printf("getCRC32FromFileAtPath:     %8.1f MB/s  (%.3f s, best of three)\n", fileRate, fileSeconds);
    std::printf("zlib crc32 in memory:       %8.1f MB/s  (%.3f s, best of three)\n", zlibRate, zlibSeconds);
    bench::printTableRow("file CRC-32", "getCRC32FromFileAtPath", bench::figure(fileRate, "MB/s", 0),
                         "zlib crc32 in memory", bench::figure(zlibRate, "MB/s", 0),
                         zlibRate > 0 ? fileRate / zlibRate : 0.0, ">= 0.9");
    std::printf("crc: %08x\n", fileCrc);
    return 0;
}
