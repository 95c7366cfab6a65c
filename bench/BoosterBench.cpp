// Throughput of the booster engine against nginx, from the same data in one run.
//
//   BoosterBench [file count, default 2000] [folder for the scratch files, default /dev/shm]
//
// The client syncs every file it receives to disk and curl does not: by default both receive
// into a tmpfs, where a sync costs nothing, so that the figures compare the transfers.
// Writes a data folder of that many files of 64 KiB and one of 512 MiB (incompressible bytes;
// BOOSTER_BENCH_LARGE_MIB gives another size, for a profiler's shorter run).
// First the engine serves them through the booster test host on 127.0.0.1 to the client's own
// file download ("dlFI", one connection per file, as the client makes them), then the small
// files again to the server connection's fileset download (one "dLAF" for the whole set, each
// file's CRC checked by the client, timed once the engine has checked the files); then nginx serves
// the same files over HTTPS to curl on one kept-alive connection, and the small files once more to
// curl as the engine's clients fetch them: a new connection per file, each presenting the client
// certificate to an nginx that requires one, without resuming an earlier TLS session. Prints files
// per second and MB/s (10^6 bytes) for both, the ratios, and the process's peak resident memory
// after the engine's run (client and engine share the process), and one table row per ratio for
// scripts/bench.sh. The folder is removed at the end.

#include "QtClient/connection/Connector.h"
#include "QtClient/connection/FileDownload.h"
#include "QtClient/connection/RequestRouting.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/DLog.h"
#include "bench/BenchTiming.h"
#include "core/booster/SslServer.h"
#include "core/filesystem/CRC32.h"
#include "core/foundation/BVSingleton.h"
#include "core/net/ClientSecurity.h"
#include "core/net/Security.h"
#include "core/transport/BoosterRecords.h"
#include "core/transport/DataPaths.h"
#include "core/transport/RequestCodes.h"
#include "tests/support/BoosterTestHost.h"
#include "tests/support/FakeManagementServer.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestCertificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/vfs.h>

#include <cstdio>
#include <cstdlib>

namespace {

using bench::Clock;
using bench::cpuSeconds;
using bench::mbPerSecond;
using bench::seconds;

constexpr qint64 kSmallSize = 64 * 1024;
// The large file's size; BOOSTER_BENCH_LARGE_MIB makes it smaller for a profiler's run.
const qint64 kLargeSize = qint64(qEnvironmentVariableIntValue("BOOSTER_BENCH_LARGE_MIB") > 0
                                     ? qEnvironmentVariableIntValue("BOOSTER_BENCH_LARGE_MIB")
                                     : 512)
    << 20;
constexpr quint32 kLargeFile = 900000;
constexpr unsigned int kRevision = 700;

bool writeRandom(const QString& path, qint64 size, quint32 seed)
{
    QDir().mkpath(QFileInfo(path).path());
    return bench::writeRandomFile(path, size, seed);
}

bool onTmpfs(const QString& path)
{
    struct statfs info {};
    return ::statfs(QFile::encodeName(path).constData(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

// /dev/shm when it is a tmpfs, else TMPDIR (or /tmp).
QString defaultScratchBase()
{
    return onTmpfs(QStringLiteral("/dev/shm")) ? QStringLiteral("/dev/shm") : QDir::tempPath();
}

double rate(int count, double elapsed)
{
    return elapsed > 0 ? count / elapsed : 0.0;
}

// The reference's time over the project's: above 1 when the project is faster.
double ratio(double referenceSeconds, double projectSeconds)
{
    return projectSeconds > 0 ? referenceSeconds / projectSeconds : 0.0;
}

struct Figures {
    double smallSeconds = 0;
    double largeSeconds = 0;
    // CPU seconds spent meanwhile: engine and client for the engine, curl for nginx/curl.
    double smallCpu = 0;
    double largeCpu = 0;
    bool ok = true;
};

// The machine's one-minute load average: the figures swing with what else runs.
double loadAverage()
{
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

void print(const char* name, const Figures& figures, int count)
{
    std::printf("%s: %d files of 64 KiB in %.2f s, %.0f files/s, %.0f MB/s; %lld MiB in %.2f s, %.0f MB/s%s\n", name,
                count, figures.smallSeconds, rate(count, figures.smallSeconds),
                mbPerSecond(kSmallSize * count, figures.smallSeconds), static_cast<long long>(kLargeSize >> 20),
                figures.largeSeconds, mbPerSecond(kLargeSize, figures.largeSeconds), figures.ok ? "" : " (FAILED)");
    std::printf("%s  CPU: %.0f us per small file, %.2f s for the large file\n", name,
                count > 0 ? figures.smallCpu * 1e6 / count : 0.0, figures.largeCpu);
}

// The small files as one revision's files, with the sizes and CRCs of the bytes written.
BV::ServerConnection::FileMap smallFilesOf(const QString& data, int count)
{
    BV::ServerConnection::FileMap files;
    for (int index = 1; index <= count; ++index) {
        QFile source(BV::getDataFilePath(quint32(index), 'D', data));
        if (!source.open(QIODevice::ReadOnly))
            return {};
        BV::CRC32 crc;
        const quint32 dataCrc = crc.accumulateDataToCRC32(source.readAll());
        files.insert(quint32(index),
                     QSharedPointer<BV::File>::create(kRevision, quint32(index), 99, QStringLiteral("f%1").arg(index), 0,
                                                     0, 0, 0, kSmallSize, 0, dataCrc, 0, 0, accessRecord {},
                                                     0, QByteArray()));
    }
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    int exitStatus = 0;
    bench::DaemonBenchRun run = bench::startDaemonBench(argc, argv, "BoosterBench", 2000, "file count", &exitStatus,
                                                        defaultScratchBase());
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
    bvtest::NginxServer mutualNginx(folder.filePath(QStringLiteral("nginx-mutual")),
                                    { .serverCertificate = certificates.localhostServer(),
                                      .clientCaPath = certificates.clientCa()->files.certPath,
                                      .port = 0 });
    for (int index = 1; index <= count; ++index) {
        const QString path = BV::getDataFilePath(quint32(index), 'D', data);
        const QString name = QStringLiteral("/f%1").arg(index);
        if (!writeRandom(path, kSmallSize, quint32(index)) || !QFile::link(path, nginx.documentRoot() + name)
            || !QFile::link(path, mutualNginx.documentRoot() + name)) {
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
    const double loadAtStart = loadAverage();
    double cpuStart = cpuSeconds(RUSAGE_SELF);
    auto start = Clock::now();
    for (int index = 1; index <= count && engine.ok; ++index) {
        engine.ok = fetch(quint32(index), received + QStringLiteral("/f%1").arg(index));
        // The client's sockets go as the daemon's event loop would delete them: every live TLS
        // socket counts against the engine's limit.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    engine.smallSeconds = seconds(start);
    engine.smallCpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
    cpuStart = cpuSeconds(RUSAGE_SELF);
    start = Clock::now();
    engine.ok = engine.ok && fetch(kLargeFile, received + QStringLiteral("/large"));
    engine.largeSeconds = seconds(start);
    engine.largeCpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
    engine.ok = engine.ok && QFileInfo(received + QStringLiteral("/large")).size() == kLargeSize;

    // The server connection's fileset download: the settings name the engine as booster 1 and a
    // fake management server (which takes the download's status uploads) as the server.
    bvtest::FakeManagementServer upstream(certificates);
    BoosterRequest statusRecord;
    statusRecord.requestType = BV::BR_SERVER_SEND_FS_STATUS;
    upstream.script(BV::BR_SERVER_SEND_FS_STATUS,
                    { bvtest::FakeManagementServer::Answer::send(
                        bvtest::FakeManagementServer::serverReplyBytes(serverReply(statusRecord))) });
    configuration.addCaCertificate(bvtest::certificateOf(certificates.rootCa()->files));
    BV::PrefManager* prefs = BV::BVSingleton<BV::PrefManager>::instance();
    bool set = upstream.start() && prefs->setConfigPath(QString(), true);
    if (set) {
        prefs->server = QStringLiteral("127.0.0.1");
        prefs->primaryPort = upstream.settingsPort();
        prefs->boosters[0].host = QStringLiteral("127.0.0.1");
        prefs->boosters[0].port = host.settingsPort();
        prefs->connectorProbeAttempts = 1;
        prefs->connectorProbeAttemptDelay = 0;
        // Reading the settings sets the log threshold.
        if (qEnvironmentVariableIsSet("BOOSTER_BENCH_LOG"))
            prefs->debugLevel = DEBUG;
        set = prefs->writeConfig();
    }
    const BV::ServerConnection::FileMap files = smallFilesOf(data, count);
    if (!set || files.size() != count) {
        std::fprintf(stderr, "cannot set up the fileset download\n");
        return 1;
    }
    BV::PathTool::getBasePath();
    // The engine checks files it has not served by "dLAF" yet in the background and has the
    // client ask again meanwhile: the set is asked for until it is served, and only the
    // exchange that serves it is timed.
    double setSeconds = 0;
    double checkSeconds = 0;
    bool setOk = engine.ok;
    {
        BV::ServerConnection connection(nullptr);
        connection.setUserId(ucgid_t((quint64(5) << 32) | 9));
        BV::ServerConnection::FileEntries entries;
        BV::ServerConnection::FileEntries crcFailed;
        qint64 total = 0;
        qint64 remaining = 0;
        connection._buildListOfFilesToDownload(entries, files, total, remaining);
        BV::ServerConnection::RequestStatus status = BV::ServerConnection::RequestStatus::Completed;
        const auto checkStart = Clock::now();
        qint16 result = -5;
        for (int attempt = 0; attempt < 600 && result == -5; ++attempt) {
            if (attempt > 0)
                QThread::msleep(50);
            start = Clock::now();
            result = connection._downloadFilesetFiles(kRevision, entries, files, total, remaining, status, crcFailed);
        }
        setSeconds = seconds(start);
        checkSeconds = seconds(checkStart) - setSeconds;
        setOk = setOk && result == 0 && crcFailed.empty() && entries.size() == size_t(count);
        if (!setOk)
            std::fprintf(stderr, "the fileset download failed: %d, %zu CRC failures\n", int(result), crcFailed.size());
        for (int index = 1; setOk && index <= count; ++index)
            setOk = QFileInfo(BV::PathTool::getPassivePathForFile(quint32(index))).size() == kSmallSize;
    }
    upstream.stop();
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const long peakKiB = usage.ru_maxrss;

    if (!nginx.start()) {
        std::fprintf(stderr, "nginx did not start: %s\n", nginx.errorLog().constData());
        return 1;
    }
    // One curl fetches every small file: the list of their URLs and targets.
    const auto writeList = [&](const QString& name, const bvtest::NginxServer& server) {
        const QString path = folder.filePath(name);
        QFile list(path);
        if (!list.open(QIODevice::WriteOnly))
            return QString();
        for (int index = 1; index <= count; ++index)
            list.write(QStringLiteral("url = \"%1\"\noutput = \"%2/c%3\"\n")
                           .arg(server.url(QStringLiteral("/f%1").arg(index)).toString(), received)
                           .arg(index)
                           .toUtf8());
        return path;
    };
    const QString listPath = writeList(QStringLiteral("curl.list"), nginx);
    if (listPath.isEmpty())
        return 1;
    const QStringList trust { QStringLiteral("-sS"), QStringLiteral("--cacert"), certificates.rootCa()->files.certPath };
    // One curl run with these arguments: whether it succeeded, its wall time and its CPU time.
    const auto runCurl = [&trust](const QStringList& arguments, double& wall, double& cpu) {
        const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
        const Clock::time_point started = Clock::now();
        const bool ok = QProcess::execute(QStringLiteral("curl"), trust + arguments) == 0;
        wall = seconds(started);
        cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
        return ok;
    };
    Figures curl;
    // One kept-alive connection for every small file.
    curl.ok = runCurl({ QStringLiteral("-K"), listPath }, curl.smallSeconds, curl.smallCpu);
    curl.ok = runCurl({ QStringLiteral("-o"), received + QStringLiteral("/clarge"),
                        nginx.url(QStringLiteral("/large")).toString() },
                      curl.largeSeconds, curl.largeCpu)
        && curl.ok;
    cpuStart = cpuSeconds(RUSAGE_CHILDREN);
    nginx.stop();
    const double nginxCpu = cpuSeconds(RUSAGE_CHILDREN) - cpuStart;

    // As the engine's clients fetch them: the server closes each connection after its answer,
    // every handshake is a full one with the client certificate.
    if (!mutualNginx.start()) {
        std::fprintf(stderr, "nginx did not start: %s\n", mutualNginx.errorLog().constData());
        return 1;
    }
    const QString mutualListPath = writeList(QStringLiteral("curl-mutual.list"), mutualNginx);
    if (mutualListPath.isEmpty())
        return 1;
    Figures mutual;
    mutual.ok = runCurl({ QStringLiteral("--cert"), client.certPath, QStringLiteral("--key"), client.keyPath,
                          QStringLiteral("--no-sessionid"), QStringLiteral("-H"), QStringLiteral("Connection: close"),
                          QStringLiteral("-K"), mutualListPath },
                        mutual.smallSeconds, mutual.smallCpu);
    cpuStart = cpuSeconds(RUSAGE_CHILDREN);
    mutualNginx.stop();
    const double mutualNginxCpu = cpuSeconds(RUSAGE_CHILDREN) - cpuStart;

    std::printf("scratch folder %s (%s)\n", qPrintable(folder.path()), onTmpfs(folder.path()) ? "tmpfs" : "not a tmpfs");
    std::printf("load average (1 min) at the start: %.2f, at the end: %.2f\n", loadAtStart, loadAverage());
    print("engine (dlFI)", engine, count);
    std::printf("engine (dLAF): %d files of 64 KiB in one request in %.2f s, %.0f files/s, %.0f MB/s (after %.2f s of "
                "the engine's background check)%s\n",
                count, setSeconds, rate(count, setSeconds), mbPerSecond(kSmallSize * count, setSeconds),
                checkSeconds, setOk ? "" : " (FAILED)");
    print("nginx/curl   ", curl, count);
    std::printf("nginx CPU for both: %.2f s\n", nginxCpu);
    std::printf("nginx/curl, a new connection with the client certificate per file: %d files in %.2f s, %.0f files/s; "
                "CPU %.0f us per file for curl, %.0f us for nginx%s\n",
                count, mutual.smallSeconds, rate(count, mutual.smallSeconds), mutual.smallCpu * 1e6 / count,
                mutualNginxCpu * 1e6 / count, mutual.ok ? "" : " (FAILED)");
    const double smallRatio = ratio(curl.smallSeconds, engine.smallSeconds);
    const double mutualRatio = ratio(mutual.smallSeconds, engine.smallSeconds);
    const double setRatio = ratio(curl.smallSeconds, setSeconds);
    const double largeRatio = ratio(curl.largeSeconds, engine.largeSeconds);
    std::printf("ratio engine/curl (rate): small files %.2f (against a new connection per file %.2f; dLAF %.2f), "
                "large file %.2f\n",
                smallRatio, mutualRatio, setRatio, largeRatio);
    std::printf("peak resident memory after the engine's run: %.1f MiB\n", peakKiB / 1024.0);
    const QString smallSet = QStringLiteral("%1 files of 64 KiB").arg(count);
    bench::printTableRow(qPrintable(QStringLiteral("booster dlFI, %1").arg(smallSet)), "engine and client",
                         bench::figure(rate(count, engine.smallSeconds), "files/s", 0), "nginx+curl, one connection",
                         bench::figure(rate(count, curl.smallSeconds), "files/s", 0), smallRatio, ">= 0.5");
    bench::printTableRow(qPrintable(QStringLiteral("booster dlFI, %1, a connection each").arg(smallSet)),
                         "engine and client", bench::figure(rate(count, engine.smallSeconds), "files/s", 0),
                         "nginx+curl, a mutual-TLS connection each",
                         bench::figure(rate(count, mutual.smallSeconds), "files/s", 0), mutualRatio, ">= 0.5");
    bench::printTableRow(qPrintable(QStringLiteral("booster dLAF, %1").arg(smallSet)), "engine and client",
                         bench::figure(rate(count, setSeconds), "files/s", 0), "nginx+curl, one connection",
                         bench::figure(rate(count, curl.smallSeconds), "files/s", 0), setRatio, ">= 0.5");
    bench::printTableRow(qPrintable(QStringLiteral("booster dlFI, %1 MiB").arg(kLargeSize >> 20)), "engine and client",
                         bench::figure(mbPerSecond(kLargeSize, engine.largeSeconds), "MB/s", 0), "nginx+curl",
                         bench::figure(mbPerSecond(kLargeSize, curl.largeSeconds), "MB/s", 0), largeRatio, ">= 0.9");
    return engine.ok && setOk && curl.ok && mutual.ok ? 0 : 1;
}
