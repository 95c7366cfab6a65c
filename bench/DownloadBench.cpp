// Throughput of the HTTPS download manager against curl, from the same nginx, in one run.
//
//   DownloadBench [size in MiB, default 512] [folder for the scratch files, default TMPDIR, else /tmp]
//
// Writes a fileset data file of that many incompressible bytes, serves it with nginx over TLS
// (certificates made with openssl) on 127.0.0.1, downloads it directly through DownloadManager
// into a file, then lets curl fetch the same URL into a second file. Both copies are compared
// with the source. MB/s counts 10^6 bytes per second; the CPU seconds are this process's for the
// manager and curl's own. The folder is removed at the end.

#include "QtClient/connection/DownloadManager.h"
#include "bench/BenchTiming.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestCertificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

using bench::Clock;
using bench::cpuSeconds;
using bench::mbPerSecond;
using bench::seconds;

bool sameContent(const QString& a, const QString& b)
{
    return QProcess::execute(QStringLiteral("cmp"), { QStringLiteral("-s"), a, b }) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const qint64 mebibytes = argc > 1 ? std::atoll(argv[1]) : 512;
    const QString base = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath();
    if (mebibytes <= 0) {
        std::fprintf(stderr, "usage: DownloadBench [size in MiB] [folder]\n");
        return 2;
    }
    const qint64 size = mebibytes << 20;

    QTemporaryDir folder(base + QStringLiteral("/DownloadBench-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(base));
        return 1;
    }
    bvtest::TestCertificates certificates(folder.filePath(QStringLiteral("certs")));
    bvtest::NginxServer nginx(folder.filePath(QStringLiteral("nginx")),
                              { .serverCertificate = certificates.localhostServer(), .clientCaPath = {}, .port = 0 });
    const QString source = nginx.documentRoot() + QStringLiteral("/BV1-1-0.data");
    if (!bench::writeRandomFile(source, size, 17)) {
        std::fprintf(stderr, "cannot write the source file\n");
        return 1;
    }
    if (!nginx.start()) {
        std::fprintf(stderr, "nginx did not start: %s\n", nginx.errorLog().constData());
        return 1;
    }
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.setCaCertificates({ QSslCertificate::fromPath(certificates.rootCa()->files.certPath) });
    QSslConfiguration::setDefaultConfiguration(trusting);
    const QUrl url = nginx.url(QStringLiteral("/BV1-1-0.data"));

    const QString managerCopy = folder.filePath(QStringLiteral("manager.data"));
    std::shared_ptr<QFileDevice> device = std::make_shared<QFile>(managerCopy);
    if (!device->open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(managerCopy));
        return 1;
    }
    double managerSeconds = 0;
    double managerCpu = 0;
    try {
        const BV::client::RequestMetaData meta { url, device, std::chrono::seconds(10), 10, {} };
        const auto start = Clock::now();
        const double cpuStart = cpuSeconds(RUSAGE_SELF);
        DownloadManager().downloadUrl(meta, true);
        device->close();
        managerSeconds = seconds(start);
        managerCpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "DownloadManager failed: %s\n", error.what());
        return 1;
    }

    const QString curlCopy = folder.filePath(QStringLiteral("curl.data"));
    const auto curlStart = Clock::now();
    const double curlCpuStart = cpuSeconds(RUSAGE_CHILDREN);
    const int curlExit = QProcess::execute(QStringLiteral("curl"),
                                           { QStringLiteral("-s"), QStringLiteral("--cacert"),
                                             certificates.rootCa()->files.certPath, QStringLiteral("-o"), curlCopy,
                                             url.toString() });
    const double curlSeconds = seconds(curlStart);
    const double curlCpu = cpuSeconds(RUSAGE_CHILDREN) - curlCpuStart;
    nginx.stop();
    if (curlExit != 0) {
        std::fprintf(stderr, "curl failed (%d)\n", curlExit);
        return 1;
    }
    const bool managerOk = sameContent(source, managerCopy);
    const bool curlOk = sameContent(source, curlCopy);

    const double managerRate = mbPerSecond(size, managerSeconds);
    const double curlRate = mbPerSecond(size, curlSeconds);
    std::printf("DownloadManager: %lld MiB in %.2f s (%.2f s CPU), %.0f MB/s%s\n", static_cast<long long>(mebibytes),
                managerSeconds, managerCpu, managerRate, managerOk ? "" : " (CONTENT DIFFERS)");
    std::printf("curl:            %lld MiB in %.2f s (%.2f s CPU), %.0f MB/s%s\n", static_cast<long long>(mebibytes),
                curlSeconds, curlCpu, curlRate, curlOk ? "" : " (CONTENT DIFFERS)");
    std::printf("ratio DownloadManager/curl: %.2f\n", curlRate > 0 ? managerRate / curlRate : 0.0);
    if (managerOk && curlOk)
        bench::printTableRow("HTTPS fileset download, 512 MiB through nginx", "DownloadManager",
                             bench::figure(managerRate, "MB/s", 0), "curl", bench::figure(curlRate, "MB/s", 0),
                             curlRate > 0 ? managerRate / curlRate : 0.0, ">= 0.95");
    return managerOk && curlOk ? 0 : 1;
}
