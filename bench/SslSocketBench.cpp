// Throughput of a large TLS transfer on loopback read into a file by BV::SslSocket, against a
// plain QSslSocket read loop in the same run.
//
//   SslSocketBench [size in MiB, default 512] [folder for the scratch files, default TMPDIR, else /tmp]
//
// A TLS sender of the tests (its own thread, certificates made with openssl) streams that many
// bytes to each connection. The client reads them once with readRawDataAndWriteToFile into a
// file, with its running CRC-32, and once with a QSslSocket loop of read() and QFile::write() in
// 512 KiB steps, two rounds alternating. The CRC is checked against zlib's over the stream, the
// sizes of both files too. MB/s counts 10^6 bytes per second; each round also prints the reading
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

Timing readWithQSslSocket(const bvtest::TlsTestPeer& peer, const QString& path, qint64 size)
{
    QSslSocket socket;
    QFile file(path);
    if (!connectEncrypted(socket, peer) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    const auto buffer = std::make_unique<char[]>(kStep);
    const Clock::time_point started = Clock::now();
    const double cpuStart = bench::threadCpuSeconds();
    qint64 received = 0;
    while (received < size) {
        if (socket.bytesAvailable() <= 0 && !socket.waitForReadyRead(kWaitMs))
            return {};
        const qint64 got = socket.read(buffer.get(), std::min(kStep, size - received));
        if (got < 0 || file.write(buffer.get(), got) != got)
            return {};
        received += got;
    }
    file.close();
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

    // Two rounds, alternating, so that neither reader gains from going first or second.
    constexpr int kRounds = 2;
    const quint32 expected = expectedCrc(size);
    double ownSeconds = 0;
    double plainSeconds = 0;
    for (int round = 1; round <= kRounds; ++round) {
        const QString ownPath = folder.filePath(QStringLiteral("ssl-socket.bin"));
        quint32 crc = 0;
        const Timing own = readWithSslSocket(peer, ownPath, size, &crc);
        if (own.wall < 0 || QFileInfo(ownPath).size() != size) {
            std::fprintf(stderr, "readRawDataAndWriteToFile failed (%lld of %lld bytes)\n",
                         static_cast<long long>(QFileInfo(ownPath).size()), static_cast<long long>(size));
            return 1;
        }
        if (crc != expected) {
            std::fprintf(stderr, "CRC %08x, expected %08x\n", crc, expected);
            return 1;
        }
        QFile::remove(ownPath);

        const QString plainPath = folder.filePath(QStringLiteral("qsslsocket.bin"));
        const Timing plain = readWithQSslSocket(peer, plainPath, size);
        if (plain.wall < 0 || QFileInfo(plainPath).size() != size) {
            std::fprintf(stderr, "the QSslSocket loop failed (%lld of %lld bytes)\n",
                         static_cast<long long>(QFileInfo(plainPath).size()), static_cast<long long>(size));
            return 1;
        }
        QFile::remove(plainPath);
        std::printf("  round %d: SslSocket %.2f s (%.2f s CPU), QSslSocket %.2f s (%.2f s CPU)\n", round, own.wall,
                    own.cpu, plain.wall, plain.cpu);
        ownSeconds = round == 1 ? own.wall : std::min(ownSeconds, own.wall);
        plainSeconds = round == 1 ? plain.wall : std::min(plainSeconds, plain.wall);
    }
    peer.stop();

    const double own = mbPerSecond(size, ownSeconds);
    const double plain = mbPerSecond(size, plainSeconds);
    std::printf("TLS transfer of %lld MiB into a file from a sender on 127.0.0.1 (best of two rounds)\n", static_cast<long long>(mebibytes));
    std::printf("  SslSocket::readRawDataAndWriteToFile (with CRC-32)  %8.1f MB/s  (%.2f s)\n", own, ownSeconds);
    std::printf("  QSslSocket read loop                                %8.1f MB/s  (%.2f s)\n", plain, plainSeconds);
    std::printf("  ratio SslSocket / QSslSocket                        %8.2f\n", plain > 0 ? own / plain : 0.0);
    bench::printTableRow("TLS copy with CRC", "SslSocket::readRawDataAndWriteToFile", bench::figure(own, "MB/s", 0),
                         "QSslSocket read loop", bench::figure(plain, "MB/s", 0), plain > 0 ? own / plain : 0.0,
                         ">= 0.9");
    return 0;
}
