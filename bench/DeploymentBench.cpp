// Deployment of many small files by the built bvcld against `tar -xf` of the same files plus one
// `sync -f`, and its verification of the intact revision against an lstat walk of them.
//
//   DeploymentBench [files bytes-a-file [folder, default /tmp]]
//
// Without arguments it runs itself for 20000 files of 1 KiB and for 2000 files of 64 KiB.
//
// A sandbox platform root in the folder, the demonstration's management server (in this process,
// on a free port) serving one revision of that many files, and the built bvcld (beside this
// program's build folder: QtClient/daemon/bvcld) started there; the time runs from its start
// until the server holds the status "Active" (4) for the revision, and is split into the download
// (from the first "Downloading" status to "Activating") and the activation (from "Activating" to
// "Active"). Every file is then compared with the server's. The first verification after the
// installation is timed from its log lines. The reference writes the same files into a tar
// archive, then times `tar -xf` of it into an empty folder and one `sync -f` there, and an lstat
// of each extracted file. The folder is removed at the end.

#include "bench/BenchTiming.h"
#include "tests/support/BvcldProcess.h"
#include "tests/support/DemonstrationFileset.h"
#include "tests/support/DemonstrationSandbox.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeCertificateService.h"
#include "tests/support/FakeManagementServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <sys/stat.h>

namespace {

using bench::Clock;
using bench::seconds;
using Bulk = bvtest::BulkDemonstration;
using Fileset = bvtest::DemonstrationFileset;

// The time of the first log line holding the text, in seconds since the epoch.
std::optional<double> logTime(const QByteArray& log, const QByteArray& text)
{
    const qsizetype at = log.indexOf(text);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = log.lastIndexOf('\n', at) + 1;
    const QByteArray stamp = log.mid(start, log.indexOf('|', start) - start);
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(stamp), QStringLiteral("yyyy-MM-dd h:mm:ss.zzz"));
    if (!time.isValid())
        return std::nullopt;
    return double(time.toMSecsSinceEpoch()) / 1000;
}

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// The seconds of an lstat of each file below the folder, read first so the walk is warm.
double lstatWalk(const QStringList& paths)
{
    struct stat info {};
    for (const QString& path : paths)
        ::lstat(QFile::encodeName(path).constData(), &info);
    const Clock::time_point start = Clock::now();
    for (const QString& path : paths)
        ::lstat(QFile::encodeName(path).constData(), &info);
    return seconds(start);
}

void row(const char* path, const char* project, double projectFigure, const char* reference, double referenceFigure,
         double ratio, const char* goal)
{
    std::printf("table|%s|%s|%.3f s|%s|%.3f s|%.2f|%s\n", path, project, projectFigure, reference, referenceFigure,
                ratio, goal);
}

} // namespace

// Each size in a process of its own: the platform root is read once per process.
int runEachSize(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList sizes[] = { { QStringLiteral("20000"), QStringLiteral("1024") },
                                  { QStringLiteral("2000"), QStringLiteral("65536") } };
    for (const QStringList& arguments : sizes) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        if (!child.waitForFinished(3600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 1)
        return runEachSize(argc, argv);
    const int count = std::atoi(argv[1]);
    const int size = argc > 2 ? std::atoi(argv[2]) : 1024;
    const QString base = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("/tmp");
    if (count <= 0 || size < 0) {
        std::fprintf(stderr, "usage: DeploymentBench [files] [bytes a file] [folder]\n");
        return 2;
    }
    QTemporaryDir folder(base + QStringLiteral("/DeploymentBench-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(base));
        return 1;
    }
    const QString root = folder.filePath(QStringLiteral("root"));
    QDir().mkpath(root);
    // The platform root of the sandbox, before anything reads it.
    qputenv("BVCLD_PLATFORM_ROOT", QFile::encodeName(root));
    QCoreApplication application(argc, argv);
    const QString bvcld = QCoreApplication::applicationDirPath() + QStringLiteral("/../QtClient/daemon/bvcld");
    if (!QFileInfo(bvcld).isExecutable()) {
        std::fprintf(stderr, "no built bvcld at %s\n", qPrintable(bvcld));
        return 1;
    }

    bvtest::TestCertificates certificates(folder.filePath(QStringLiteral("certs")));
    bvtest::FakeCertificateService certificateService(certificates, 0);
    bvtest::FakeManagementServer server(certificates);
    const Bulk bulk { count, size };
    bvtest::serveBulkDemonstrationFileset(server, bulk);
    if (!certificateService.start() || !server.start()) {
        std::fprintf(stderr, "the servers do not start\n");
        return 1;
    }
    // Log at INFO: the per-file lines of the tests' level would be timed too.
    bvtest::prepareDemonstrationSandbox(certificates, server.settingsPort(), "bench-client", {}, 10);
    // No bus: the daemon's environment names a port that refuses.
    QProcessEnvironment environment = bvtest::bvcldEnvironment();
    environment.insert(bvtest::bvcldServiceEnvironment(certificateService.port()));
    QProcess daemon;
    daemon.setProgram(bvcld);
    daemon.setProcessEnvironment(environment);
    daemon.setWorkingDirectory(root);
    daemon.setStandardOutputFile(QProcess::nullDevice());
    daemon.setStandardErrorFile(folder.filePath(QStringLiteral("bvcld-stderr.txt")));

    const Clock::time_point start = Clock::now();
    daemon.start();
    std::optional<double> downloading;
    std::optional<double> activating;
    double installed = 0;
    const bool done = bvtest::runEventLoopUntil(
        [&] {
            const QList<int> statuses = bvtest::demonstrationStatuses(server);
            if (!downloading && statuses.contains(2))
                downloading = seconds(start);
            if (!activating && statuses.contains(21))
                activating = seconds(start);
            installed = seconds(start);
            return !statuses.isEmpty() && statuses.last() == 4;
        },
        1800000);
    const QString logPath = bvtest::bvcldLogPath();
    if (!done || !downloading || !activating) {
        std::fprintf(stderr, "not installed; the end of the log:\n%s\n", bvtest::readFile(logPath).right(4000).constData());
        return 1;
    }
    // The verification that follows the installation.
    const QByteArray description = "Fileset ID 41, revision ID 4100";
    bvtest::runEventLoopUntil([&] { return bvtest::readFile(logPath).contains("Done checking all files of " + description); },
                              600000);
    const QByteArray log = bvtest::readFile(logPath);
    const std::optional<double> checkStart = logTime(log, "|Checking all " + QByteArray::number(count) + " files of ");
    const std::optional<double> checkEnd = logTime(log, "|Done checking all files of " + description);
    ::kill(pid_t(daemon.processId()), SIGTERM);
    if (!daemon.waitForFinished(60000)) {
        daemon.kill();
        daemon.waitForFinished(10000);
    }

    QStringList deployed;
    for (quint32 id = 1; id <= quint32(count); ++id)
        deployed.append(QDir(root).filePath(Bulk::path(id)));
    for (quint32 id = 1; id <= quint32(count); ++id) {
        if (bvtest::readFile(deployed.at(int(id) - 1)) != Bulk::data(id, size)) {
            std::fprintf(stderr, "file %u differs from the server's\n", id);
            return 1;
        }
    }

    // The reference: the same files in a tar archive, extracted and synced.
    const QString archive = folder.filePath(QStringLiteral("files.tar"));
    const QString extracted = folder.filePath(QStringLiteral("extracted"));
    QDir().mkpath(extracted);
    if (!run(QStringLiteral("tar"), { QStringLiteral("-cf"), archive, QStringLiteral("-C"), root, QStringLiteral("Bulk") })
        || !run(QStringLiteral("sync"), { QStringLiteral("-f"), archive })) {
        std::fprintf(stderr, "cannot make the archive\n");
        return 1;
    }
    const Clock::time_point tarStart = Clock::now();
    if (!run(QStringLiteral("tar"), { QStringLiteral("-xf"), archive, QStringLiteral("-C"), extracted })
        || !run(QStringLiteral("sync"), { QStringLiteral("-f"), extracted })) {
        std::fprintf(stderr, "tar -xf or sync -f failed\n");
        return 1;
    }
    const double tar = seconds(tarStart);
    QStringList references;
    for (quint32 id = 1; id <= quint32(count); ++id)
        references.append(QDir(extracted).filePath(Bulk::path(id)));
    const double walk = lstatWalk(references);

    const double download = *activating - *downloading;
    const double activation = installed - *activating;
    std::fprintf(stderr,
                 "%d files of %d bytes: installed after %.2f s (download %.2f s, %.3f ms a file; activation %.2f s, "
                 "%.3f ms a file); tar -xf + sync -f %.2f s\n",
                 count, size, installed, download, download * 1000 / count, activation, activation * 1000 / count,
                 tar);
    const QByteArray label = QByteArray::number(count) + " files of " + QByteArray::number(size / 1024) + " KiB";
    row(("deploy " + label).constData(), "bvcld start to Active", installed, "tar -xf + sync -f", tar,
        installed / tar, "<= 3");
    if (checkStart && checkEnd) {
        const double check = *checkEnd - *checkStart;
        std::fprintf(stderr, "verification %.3f s, lstat walk %.3f s\n", check, walk);
        row(("verify " + label).constData(), "bvcld verification", check, "lstat walk", walk,
            walk > 0 ? check / walk : 0, "<= 2");
    }
    return 0;
}
