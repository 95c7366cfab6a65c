// Throughput of the booster engine against nginx, from the same data in one run.
//
//   BoosterBench [file count, default 2000] [folder for the scratch files, default /tmp]
//
// Writes a data folder of that many files of 64 KiB and one of 512 MiB (incompressible bytes).
// First the engine serves them through the booster test host on 127.0.0.1 to the client's own
// file download ("dlFI", one connection per file, as the client makes them); then nginx serves
// the same files over HTTPS to curl on one kept-alive connection. Prints files per second and
// MB/s (10^6 bytes) for both, the ratios, and the process's peak resident memory after the
// engine's run (client and engine share the process). The folder is removed at the end.

#include "QtClient/connection/Connector.h"
#include "QtClient/connection/FileDownload.h"
#include "QtClient/connection/RequestRouting.h"
#include "core/foundation/DLog.h"
#include "bench/BenchTiming.h"
#include "core/booster/SslServer.h"
#include "core/net/ClientSecurity.h"
#include "core/net/Security.h"
#include "core/transport/DataPaths.h"
#include "tests/support/BoosterTestHost.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestCertificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

using bench::Clock;
using bench::mbPerSecond;
using bench::seconds;

constexpr qint64 kSmallSize = 64 * 1024;
constexpr qint64 kLargeSize = qint64(512) << 20;
constexpr quint32 kLargeFile = 900000;

bool writeRandom(const QString& path, qint64 size, quint32 seed)
{
    QDir().mkpath(QFileInfo(path).path());
    return bench::writeRandomFile(path, size, seed);
}

struct Figures {
    double smallSeconds = 0;
    double largeSeconds = 0;
    bool ok = true;
};

void print(const char* name, const Figures& figures, int count)
{
    std::printf("%s: %d files of 64 KiB in %.2f s, %.0f files/s, %.0f MB/s; 512 MiB in %.2f s, %.0f MB/s%s\n", name,
                count, figures.smallSeconds, figures.smallSeconds > 0 ? count / figures.smallSeconds : 0.0,
                mbPerSecond(kSmallSize * count, figures.smallSeconds), figures.largeSeconds,
                mbPerSecond(kLargeSize, figures.largeSeconds), figures.ok ? "" : " (FAILED)");
}

} // namespace

int main(int argc, char** argv)
{
    int exitStatus = 0;
    bench::DaemonBenchRun run = bench::startDaemonBench(argc, argv, "BoosterBench", 2000, "file count", &exitStatus);
    if (!run.folder)
        return exitStatus;
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsSet("BOOSTER_BENCH_LOG"))
        dlog_init(qEnvironmentVariable("BOOSTER_BENCH_LOG"), DEBUG, false, "BENCH");
    const int count = run.count;
    QTemporaryDir& folder = *run.folder;
    bvtest::TestCertificates certificates(folder.filePath(QStringLiteral("certs")));

    // The same bytes in the engine's data folder and in nginx's document root.
    const QString data = folder.filePath(QStringLiteral("data"));
    bvtest::NginxServer nginx(folder.filePath(QStringLiteral("nginx")),
                              { .serverCertificate = certificates.localhostServer(), .clientCaPath = {}, .port = 0 });
    for (int index = 1; index <= count; ++index) {
        const QString path = BV::getDataFilePath(quint32(index), 'D', data);
        if (!writeRandom(path, kSmallSize, quint32(index))
            || !QFile::link(path, nginx.documentRoot() + QStringLiteral("/f%1").arg(index))) {
            std::fprintf(stderr, "cannot write the files\n");
            return 1;
        }
    }
    const QString largePath = BV::getDataFilePath(kLargeFile, 'D', data);
    if (!writeRandom(largePath, kLargeSize, 7) || !QFile::link(largePath, nginx.documentRoot() + QStringLiteral("/large"))) {
        std::fprintf(stderr, "cannot write the large file\n");
        return 1;
    }

    // The client identity the downloads present, and the CA the engine checks it against.
    const bvtest::CertFiles client = certificates.client();
    ClientSecurity* identity = ClientSecurity::instance();
    QDir().mkpath(QFileInfo(identity->certificatePath()).path());
    QFile certificateFile(identity->certificatePath());
    QFile keyFile(identity->privateKeyPath());
    if (!certificateFile.open(QIODevice::WriteOnly) || certificateFile.write(client.certPem()) <= 0
        || !keyFile.open(QIODevice::WriteOnly) || keyFile.write(client.keyPem()) <= 0) {
        std::fprintf(stderr, "cannot install the client identity\n");
        return 1;
    }
    certificateFile.close();
    keyFile.close();
    QSslConfiguration& configuration = identity->securityContext()->sslConfiguration;
    configuration.setLocalCertificate(bvtest::certificateOf(client));
    configuration.setPrivateKey(bvtest::privateKeyOf(client));
    Security::caForClientsCerts() = { bvtest::certificateOf(certificates.clientCa()->files) };

    bvtest::BoosterTestHost host(certificates, data, 1);
    if (!host.start(8, 1)) {
        std::fprintf(stderr, "the booster host did not start\n");
        return 1;
    }
    BV::client::Connector connector;
    BV::client::Connector::Config config;
    config.boosters.add({ QStringLiteral("127.0.0.1"), host.port() });
    config.server = { QStringLiteral("127.0.0.1"), 1 };
    connector.configure(config);
    BV::client::RequestRouting routing;
    const QString received = folder.filePath(QStringLiteral("received"));
    QDir().mkpath(received);

    Figures engine;
    auto fetch = [&](quint32 fileNumber, const QString& target) {
        BV::client::FileDownloadRequest request(fileNumber, 0, 'D');
        request.targetFilePath = target;
        BV::client::FileDownload download(request, routing, connector);
        const BV::client::FileDownload::Result result = download.attempt();
        if (result != BV::client::FileDownload::success)
            std::fprintf(stderr, "download of file %u failed: %d\n", fileNumber, int(result));
        return result == BV::client::FileDownload::success;
    };
    auto start = Clock::now();
    for (int index = 1; index <= count && engine.ok; ++index) {
        engine.ok = fetch(quint32(index), received + QStringLiteral("/f%1").arg(index));
        // The client's sockets go as the daemon's event loop would delete them: every live TLS
        // socket counts against the engine's limit.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    engine.smallSeconds = seconds(start);
    start = Clock::now();
    engine.ok = engine.ok && fetch(kLargeFile, received + QStringLiteral("/large"));
    engine.largeSeconds = seconds(start);
    engine.ok = engine.ok && QFileInfo(received + QStringLiteral("/large")).size() == kLargeSize;
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const long peakKiB = usage.ru_maxrss;

    if (!nginx.start()) {
        std::fprintf(stderr, "nginx did not start: %s\n", nginx.errorLog().constData());
        return 1;
    }
    // One curl, one kept-alive connection for every small file.
    const QString listPath = folder.filePath(QStringLiteral("curl.list"));
    QFile list(listPath);
    if (!list.open(QIODevice::WriteOnly))
        return 1;
    for (int index = 1; index <= count; ++index)
        list.write(QStringLiteral("url = \"%1\"\noutput = \"%2/c%3\"\n")
                       .arg(nginx.url(QStringLiteral("/f%1").arg(index)).toString(), received)
                       .arg(index)
                       .toUtf8());
    list.close();
    const QStringList trust { QStringLiteral("-s"), QStringLiteral("--cacert"), certificates.rootCa()->files.certPath };
    Figures curl;
    start = Clock::now();
    curl.ok = QProcess::execute(QStringLiteral("curl"), trust + QStringList { QStringLiteral("-K"), listPath }) == 0;
    curl.smallSeconds = seconds(start);
    start = Clock::now();
    curl.ok = curl.ok
        && QProcess::execute(QStringLiteral("curl"), trust + QStringList { QStringLiteral("-o"), received + QStringLiteral("/clarge"),
                                                                            nginx.url(QStringLiteral("/large")).toString() })
            == 0;
    curl.largeSeconds = seconds(start);
    nginx.stop();

    print("engine (dlFI)", engine, count);
    print("nginx/curl   ", curl, count);
    std::printf("ratio engine/curl (rate): small files %.2f, large file %.2f\n",
                engine.smallSeconds > 0 ? curl.smallSeconds / engine.smallSeconds : 0.0,
                engine.largeSeconds > 0 ? curl.largeSeconds / engine.largeSeconds : 0.0);
    std::printf("peak resident memory after the engine's run: %.1f MiB\n", peakKiB / 1024.0);
    return engine.ok && curl.ok ? 0 : 1;
}
