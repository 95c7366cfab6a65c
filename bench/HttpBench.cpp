// Throughput of a large HTTPS download through the network thread, with curl fetching the same
// URL in the same run for comparison.
//
//   HttpBench [size in MiB, default 512] [folder for the scratch files, default TMPDIR, else /tmp]
//
// Starts the HTTPS test server on 127.0.0.1 with a certificate set made with openssl, streams a
// GET of that many bytes into a file through NetworkManager::blockingGet, then lets curl fetch
// the same URL into a second file. Both files are checked for their size. MB/s counts 10^6
// bytes per second. The folder is removed at the end. With PLAIN set in the environment the
// server speaks plain HTTP, which shows what TLS costs.

#include "bench/BenchTiming.h"
#include "core/http/NetworkManager.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestCertificates.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using bench::Clock;
using bench::mbPerSecond;
using bench::seconds;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int exitStatus = 0;
    const bench::ScratchRun run = bench::startScratchRun(argc, argv, "HttpBench", &exitStatus);
    if (!run.folder)
        return exitStatus;
    const qint64 mebibytes = run.mebibytes;
    const qint64 size = run.size;
    QTemporaryDir& folder = *run.folder;
    bvtest::TestCertificates certificates(folder.filePath(QStringLiteral("certs")));
    bvtest::HttpsTestServer server(certificates, { .plainHttp = qEnvironmentVariableIsSet("PLAIN") });
    bvtest::ScriptedReply big;
    big.generatedBodySize = size;
    big.header("Content-Type", "application/octet-stream");
    server.route("GET", "/big", big);
    if (!server.start()) {
        std::fprintf(stderr, "the HTTPS test server did not start\n");
        return 1;
    }
    const QUrl url = server.url(QStringLiteral("/big"));

    const QString ownPath = folder.filePath(QStringLiteral("network-manager.bin"));
    auto file = std::make_shared<QFile>(ownPath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(ownPath));
        return 1;
    }
    QNetworkRequest request(url);
    request.setSslConfiguration(server.clientConfiguration());
    Clock::time_point started = Clock::now();
    const NetworkReply reply = NetworkManager::blockingGet(request, file);
    file->close();
    const double ownSeconds = seconds(started);
    const qint64 ownBytes = QFileInfo(ownPath).size();
    if (reply.statusCode != 200 || ownBytes != size) {
        std::fprintf(stderr, "NetworkManager: status %d, %lld of %lld bytes (%s)\n", reply.statusCode,
                     static_cast<long long>(ownBytes), static_cast<long long>(size), qPrintable(reply.errorString));
        return 1;
    }

    const QString curlPath = folder.filePath(QStringLiteral("curl.bin"));
    const QString caPath = folder.filePath(QStringLiteral("ca.pem"));
    QFile ca(caPath);
    if (!ca.open(QIODevice::WriteOnly) || (!server.caCertificates().isEmpty() && ca.write(server.caCertificates()[0].toPem()) <= 0)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(caPath));
        return 1;
    }
    ca.close();
    QProcess curl;
    started = Clock::now();
    curl.start(QStringLiteral("curl"), { QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--cacert"),
                                          caPath, QStringLiteral("--output"), curlPath, url.toString() });
    if (!curl.waitForFinished(-1) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s%s\n", qPrintable(curl.errorString()), curl.readAllStandardError().constData());
        return 1;
    }
    const double curlSeconds = seconds(started);
    const qint64 curlBytes = QFileInfo(curlPath).size();
    if (curlBytes != size) {
        std::fprintf(stderr, "curl: %lld of %lld bytes\n", static_cast<long long>(curlBytes), static_cast<long long>(size));
        return 1;
    }

    const double own = mbPerSecond(size, ownSeconds);
    const double other = mbPerSecond(size, curlSeconds);
    std::printf("HTTPS GET of %lld MiB into a file from the test server on 127.0.0.1\n", static_cast<long long>(mebibytes));
    std::printf("  NetworkManager::blockingGet  %8.1f MB/s  (%.2f s)\n", own, ownSeconds);
    std::printf("  curl                         %8.1f MB/s  (%.2f s)\n", other, curlSeconds);
    std::printf("  ratio NetworkManager / curl  %8.2f\n", other > 0 ? own / other : 0.0);
    server.stop();
    return 0;
}
