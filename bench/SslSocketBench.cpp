// Throughput of a large TLS transfer on loopback read into a file by BV::SslSocket, against a
// plain QSslSocket read loop in the same run.
//
//   SslSocketBench [size in MiB, default 512] [folder for the scratch files, default TMPDIR, else /tmp]
//
// A TLS sender of the tests (its own thread, certificates made with openssl) streams that many
// bytes to each connection. The client reads them once with readRawDataAndWriteToFile into a
// file, with its running CRC-32, and with a QSslSocket loop of read() and QFile::write() in 512 KiB
// steps, once taking zlib's crc32_z of each piece as the project does and once without, three
// rounds alternating which side goes first. The CRCs are checked against zlib's over the stream,
// the sizes of the files too. MB/s counts 10^6 bytes per second; each round also prints the reading
// thread's CPU seconds. The folder is removed at the end.

#include "bench/BenchTiming.h"
#include "core/filesystem/CRC32.h"
#include "core/net/SslSocket.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TlsTestPeer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using bench::Clock;
using bench::mbPerSecond;
using bench::seconds;

constexpr qint64 kStep = 524288;
constexpr int kWaitMs = 30000;

// zlib's CRC-32 of the first size bytes of the peer's generated stream.
quint32 expectedCrc(qint64 size)
{
    const QByteArray& block = bvtest::TlsTestPeer::generatedBlock();
    uLong crc = crc32(0, nullptr, 0);
    for (qint64 done = 0; done < size;) {
        const qint64 part = std::min<qint64>(block.size(), size - done);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.constData()), static_cast<uInt>(part));
        done += part;
    }
    return static_cast<quint32>(crc);
}

bool connectEncrypted(QSslSocket& socket, const bvtest::TlsTestPeer& peer)
{
    socket.setSslConfiguration(peer.clientConfiguration());
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), peer.port());
    if (!socket.waitForEncrypted(kWaitMs)) {
        std::fprintf(stderr, "no TLS connection: %s\n", qPrintable(socket.errorString()));
        return false;
    }
    return true;
}

// The wall and CPU seconds of one transfer; negative wall seconds on failure.
struct Timing {
    double wall = -1;
    double cpu = 0;
};

Timing readWithSslSocket(const bvtest::TlsTestPeer& peer, const QString& path, qint64 size, quint32* crcValue)
{
    BV::SslSocket socket(BV::SslSocketMode::Normal, false, true);
    QFile file(path);
    if (!connectEncrypted(socket, peer) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    BV::CRC32 crc;
    const Clock::time_point started = Clock::now();
    const double cpuStart = bench::threadCpuSeconds();
    const int result = socket.readRawDataAndWriteToFile(file, size, &crc);
    file.close();
    const Timing timing { seconds(started), bench::threadCpuSeconds() - cpuStart };
    *crcValue = crc.value();
    return result == 0 ? timing : Timing {};
}

// The plain loop; with crc, zlib's crc32_z over each piece as it arrives, as the project does.
Timing readWithQSslSocket(const bvtest::TlsTestPeer& peer, const QString& path, qint64 size, quint32* crc)
{
    QSslSocket socket;
    QFile file(path);
    if (!connectEncrypted(socket, peer) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    const auto buffer = std::make_unique<char[]>(kStep);
    const Clock::time_point started = Clock::now();
    const double cpuStart = bench::threadCpuSeconds();
    qint64 received = 0;
    uLong sum = crc32(0, nullptr, 0);
    while (received < size) {
        if (socket.bytesAvailable() <= 0 && !socket.waitForReadyRead(kWaitMs))
            return {};
        const qint64 got = socket.read(buffer.get(), std::min(kStep, size - received));
        if (got < 0)
            return {};
        if (crc)
            sum = crc32_z(sum, reinterpret_cast<const Bytef*>(buffer.get()), z_size_t(got));
        if (file.write(buffer.get(), got) != got)
            return {};
        received += got;
    }
    file.close();
    if (crc)
        *crc = static_cast<quint32>(sum);
    return { seconds(started), bench::threadCpuSeconds() - cpuStart };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int exitStatus = 0;
    const bench::ScratchRun run = bench::startScratchRun(argc, argv, "SslSocketBench", &exitStatus);
    if (!run.folder)
        return exitStatus;
    const qint64 mebibytes = run.mebibytes;
    const qint64 size = run.size;
    QTemporaryDir& folder = *run.folder;
    bvtest::TestCertificates certificates(folder.filePath(QStringLiteral("certs")));
    bvtest::TlsTestPeer peer(certificates, { .delayMs = 0, .send = {}, .generatedSize = size, .closeAfterSending = false });
    if (!peer.start()) {
        std::fprintf(stderr, "the TLS sender did not start\n");
        return 1;
    }

    // Rounds alternating which reader goes first, so that neither gains from its place.
    constexpr int kRounds = 3;
    const quint32 expected = expectedCrc(size);
    double ownSeconds = 0;
    double crcLoopSeconds = 0;
    double plainSeconds = 0;
    bool failed = false;
    // One transfer into a file of its own: its wall seconds, or negative after a line on
    // standard error.
    const auto checked = [&](const char* name, const Timing& timing, const QString& path, const quint32* crc) {
        const qint64 written = QFileInfo(path).size();
        QFile::remove(path);
        if (timing.wall < 0 || written != size) {
            std::fprintf(stderr, "%s failed (%lld of %lld bytes)\n", name, static_cast<long long>(written),
                         static_cast<long long>(size));
            failed = true;
        } else if (crc && *crc != expected) {
            std::fprintf(stderr, "%s: CRC %08x, expected %08x\n", name, *crc, expected);
            failed = true;
        }
        return timing;
    };
    const auto best = [](double& kept, double wall, int round) { kept = round == 0 ? wall : std::min(kept, wall); };
    for (int round = 0; round < kRounds && !failed; ++round) {
        Timing own;
        Timing crcLoop;
        Timing plain;
        bench::runAlternating(
            round,
            [&] {
                const QString path = folder.filePath(QStringLiteral("ssl-socket.bin"));
                quint32 crc = 0;
                own = checked("readRawDataAndWriteToFile", readWithSslSocket(peer, path, size, &crc), path, &crc);
            },
            [&] {
                const QString path = folder.filePath(QStringLiteral("qsslsocket.bin"));
                quint32 crc = 0;
                crcLoop = checked("the QSslSocket loop with CRC", readWithQSslSocket(peer, path, size, &crc), path, &crc);
                plain = checked("the QSslSocket loop", readWithQSslSocket(peer, path, size, nullptr), path, nullptr);
            });
        if (failed)
            return 1;
        std::printf("  round %d: SslSocket %.2f s (%.2f s CPU), QSslSocket with CRC %.2f s (%.2f s CPU), "
                    "without %.2f s (%.2f s CPU)\n",
                    round + 1, own.wall, own.cpu, crcLoop.wall, crcLoop.cpu, plain.wall, plain.cpu);
        best(ownSeconds, own.wall, round);
        best(crcLoopSeconds, crcLoop.wall, round);
        best(plainSeconds, plain.wall, round);
    }
    peer.stop();

    const double own = mbPerSecond(size, ownSeconds);
    const double crcLoop = mbPerSecond(size, crcLoopSeconds);
    const double plain = mbPerSecond(size, plainSeconds);
    std::printf("TLS transfer of %lld MiB into a file from a sender on 127.0.0.1 (best of %d rounds)\n",
                static_cast<long long>(mebibytes), kRounds);
    std::printf("  SslSocket::readRawDataAndWriteToFile (with CRC-32)  %8.1f MB/s  (%.2f s)\n", own, ownSeconds);
    std::printf("  QSslSocket read loop with crc32_z                   %8.1f MB/s  (%.2f s)\n", crcLoop, crcLoopSeconds);
    std::printf("  QSslSocket read loop without CRC                    %8.1f MB/s  (%.2f s)\n", plain, plainSeconds);
    std::printf("  ratio SslSocket / QSslSocket with CRC               %8.2f\n", crcLoop > 0 ? own / crcLoop : 0.0);
    bench::printTableRow("TLS copy with CRC", "SslSocket::readRawDataAndWriteToFile", bench::figure(own, "MB/s", 0),
                         "QSslSocket read loop with crc32_z", bench::figure(crcLoop, "MB/s", 0),
                         crcLoop > 0 ? own / crcLoop : 0.0, ">= 0.9");
    bench::printTableRow("TLS copy with CRC, against no CRC", "SslSocket::readRawDataAndWriteToFile",
                         bench::figure(own, "MB/s", 0), "QSslSocket read loop", bench::figure(plain, "MB/s", 0),
                         plain > 0 ? own / plain : 0.0, "");
    return 0;
}
