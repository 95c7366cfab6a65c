// Throughput of the HTTPS download manager against curl, from the same nginx, in one run.
//
//   DownloadBench [size in MiB, default 512] [folder for the scratch files, default TMPDIR, else /tmp]
//
// Writes a fileset data file of that many incompressible bytes, serves it with nginx over TLS
// (certificates made with openssl) on 127.0.0.1, downloads it directly through DownloadManager
// into a file, and lets curl and a plain QNetworkAccessManager writing each piece into a file
// (what Qt's path itself allows) fetch the same URL into files of their own. The copies are
// compared with the source; three rounds alternate which side goes first, the best time of each
// counts. MB/s counts 10^6 bytes per second; the CPU seconds are this process's for the manager
// and Qt's path, curl's own for curl. The folder is removed at the end.

#include "QtClient/connection/DownloadManager.h"
#include "bench/BenchTiming.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestCertificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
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

    // One side's transfer: wall seconds and CPU seconds, and whether the copy is the source's.
    struct Transfer {
        double wall = 0;
        double cpu = 0;
        bool ok = false;
    };
    const auto checked = [&source](const QString& copy, Transfer transfer) {
        transfer.ok = transfer.ok && sameContent(source, copy);
        QFile::remove(copy);
        return transfer;
    };
    const auto managerRun = [&] {
        const QString copy = folder.filePath(QStringLiteral("manager.data"));
        std::shared_ptr<QFileDevice> device = std::make_shared<QFile>(copy);
        Transfer transfer;
        if (!device->open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(copy));
            return transfer;
        }
        try {
            const BV::client::RequestMetaData meta { url, device, std::chrono::seconds(10), 10, {} };
            const auto start = Clock::now();
            const double cpuStart = cpuSeconds(RUSAGE_SELF);
            DownloadManager().downloadUrl(meta, true);
            device->close();
            transfer = { seconds(start), cpuSeconds(RUSAGE_SELF) - cpuStart, true };
        } catch (const std::exception& error) {
            std::fprintf(stderr, "DownloadManager failed: %s\n", error.what());
        }
        return checked(copy, transfer);
    };
    const auto curlRun = [&] {
        const QString copy = folder.filePath(QStringLiteral("curl.data"));
        const auto start = Clock::now();
        const double cpuStart = cpuSeconds(RUSAGE_CHILDREN);
        const int exit = QProcess::execute(QStringLiteral("curl"),
                                           { QStringLiteral("-s"), QStringLiteral("--cacert"),
                                             certificates.rootCa()->files.certPath, QStringLiteral("-o"), copy,
                                             url.toString() });
        if (exit != 0)
            std::fprintf(stderr, "curl failed (%d)\n", exit);
        return checked(copy, { seconds(start), cpuSeconds(RUSAGE_CHILDREN) - cpuStart, exit == 0 });
    };
    // Qt's own path: a QNetworkAccessManager on this thread writing each piece into a file.
    const auto qtRun = [&] {
        const QString copy = folder.filePath(QStringLiteral("qnam.data"));
        QFile file(copy);
        if (!file.open(QIODevice::WriteOnly))
            return Transfer {};
        QNetworkAccessManager manager;
        const auto start = Clock::now();
        const double cpuStart = cpuSeconds(RUSAGE_SELF);
        QNetworkReply* reply = manager.get(QNetworkRequest(url));
        QObject::connect(reply, &QIODevice::readyRead, [reply, &file] { file.write(reply->readAll()); });
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        file.write(reply->readAll());
        file.close();
        const bool ok = reply->error() == QNetworkReply::NoError;
        if (!ok)
            std::fprintf(stderr, "QNetworkAccessManager failed: %s\n", qPrintable(reply->errorString()));
        reply->deleteLater();
        return checked(copy, { seconds(start), cpuSeconds(RUSAGE_SELF) - cpuStart, ok });
    };

    // Three rounds alternating which side goes first; the best time of each side counts.
    constexpr int kRounds = 3;
    Transfer manager { 1e9, 0, true };
    Transfer curl { 1e9, 0, true };
    Transfer qt { 1e9, 0, true };
    const auto keep = [](Transfer& best, const Transfer& round) {
        best.ok = best.ok && round.ok;
        if (round.wall < best.wall)
            best = { round.wall, round.cpu, best.ok };
    };
    for (int round = 0; round < kRounds && manager.ok && curl.ok && qt.ok; ++round)
        bench::runAlternating(
            round, [&] { keep(manager, managerRun()); },
            [&] {
                keep(curl, curlRun());
                keep(qt, qtRun());
            });
    nginx.stop();
    if (!manager.ok || !curl.ok || !qt.ok) {
        std::fprintf(stderr, "a download failed or its copy differs from the source\n");
        return 1;
    }

    const double managerRate = mbPerSecond(size, manager.wall);
    const double curlRate = mbPerSecond(size, curl.wall);
    const double qtRate = mbPerSecond(size, qt.wall);
    std::printf("DownloadManager:       %lld MiB in %.2f s (%.2f s CPU), %.0f MB/s\n",
                static_cast<long long>(mebibytes), manager.wall, manager.cpu, managerRate);
    std::printf("curl:                  %lld MiB in %.2f s (%.2f s CPU), %.0f MB/s\n",
                static_cast<long long>(mebibytes), curl.wall, curl.cpu, curlRate);
    std::printf("QNetworkAccessManager: %lld MiB in %.2f s (%.2f s CPU), %.0f MB/s\n",
                static_cast<long long>(mebibytes), qt.wall, qt.cpu, qtRate);
    std::printf("ratio DownloadManager/curl: %.2f, DownloadManager/QNetworkAccessManager: %.2f\n",
                curlRate > 0 ? managerRate / curlRate : 0.0, qtRate > 0 ? managerRate / qtRate : 0.0);
    const QString path = QStringLiteral("HTTPS fileset download, %1 MiB through nginx").arg(mebibytes);
    bench::printTableRow(qPrintable(path), "DownloadManager", bench::figure(managerRate, "MB/s", 0), "curl",
                         bench::figure(curlRate, "MB/s", 0), curlRate > 0 ? managerRate / curlRate : 0.0, ">= 0.95");
    bench::printTableRow(qPrintable(path + QStringLiteral(", against Qt's own path")), "DownloadManager",
                         bench::figure(managerRate, "MB/s", 0), "QNetworkAccessManager into a file",
                         bench::figure(qtRate, "MB/s", 0), qtRate > 0 ? managerRate / qtRate : 0.0, "");
    return 0;
}
