// The catalog's own file work against plain tools, in one run:
//
//   CatalogBench [revisions and files, default 10000] [folder for the scratch files, default TMPDIR, else /tmp]
//
// 1. Saving a catalog of that many revisions (saveCatalog) and loading it into an empty catalog
//    (readSavedCatalog), against a raw write with fsync and a raw read of as many bytes.
// 2. Checking that many small files with activeFileDataMatchesExactly on a freshly loaded
//    container (no file verified before), against cksum over the same files.
// 3. Verifying an intact installed revision of that many small files (verifyAllFilesAndFolders,
//    nothing to fetch), against cksum over the same files.
// Each pair runs three times; the best time of each side counts. The folder is removed at the end.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "bench/BenchTiming.h"
#include "core/filesystem/CRC32.h"
#include "core/foundation/DLog.h"
#include "tests/support/FilesetContainerWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

using bench::Clock;
using bench::seconds;
using bvtest::ContainerFile;
using bvtest::ContainerFolder;
using bvtest::FilesetContainerWriter;

constexpr int kRounds = 3;
constexpr quint32 kRevision = 5000000;
constexpr quint32 kVersion = 1;
constexpr quint32 kFolder = 200;
constexpr quint32 kDate = 1'600'000'000;

// Writes the bytes with one write and fsync, then reads them back; seconds of each.
bool rawWriteAndRead(const QString& path, const QByteArray& bytes, double& writeTime, double& readTime)
{
    const QByteArray native = QFile::encodeName(path);
    const Clock::time_point writing = Clock::now();
    const int out = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0)
        return false;
    const bool written = ::write(out, bytes.constData(), size_t(bytes.size())) == bytes.size() && ::fsync(out) == 0;
    ::close(out);
    writeTime = seconds(writing);
    if (!written)
        return false;

    const Clock::time_point reading = Clock::now();
    const int in = ::open(native.constData(), O_RDONLY);
    if (in < 0)
        return false;
    QByteArray back(bytes.size(), Qt::Uninitialized);
    const bool read = ::read(in, back.data(), size_t(back.size())) == back.size();
    ::close(in);
    readTime = seconds(reading);
    return read && back == bytes;
}

int catalogFile(int count, const QString& scratch)
{
    BV::Catalog catalog(false);
    for (int i = 0; i < count; ++i) {
        const quint32 revision = quint32(1000 + i);
        catalog._inventory.insert(revision, QSharedPointer<BV::FilesetContainer>::create(
                                                &catalog, revision, kVersion, revision + 100000,
                                                QStringLiteral("Fileset %1").arg(i), QStringLiteral("rev %1").arg(i),
                                                4, 1'700'000'000));
    }

    double best[4] = { std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                       std::numeric_limits<double>::max(), std::numeric_limits<double>::max() };
    qint64 size = 0;
    // The first load allocates where nothing was freed before, as the daemon's at its start.
    double firstLoad = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Clock::time_point saving = Clock::now();
        if (!catalog.saveCatalog()) {
            std::fprintf(stderr, "saveCatalog failed\n");
            return 1;
        }
        best[0] = std::min(best[0], seconds(saving));

        // The constructor reads the file when it finds one: moved aside meanwhile, so that the
        // load timed is the daemon's at its start, into an empty catalog.
        const QString path = BV::PathTool::catalogFilePath();
        const QString aside = path + QStringLiteral(".aside");
        if (!QFile::rename(path, aside))
            return 1;
        BV::Catalog fresh(false);
        if (!QFile::rename(aside, path) || !fresh._inventory.isEmpty())
            return 1;
        const Clock::time_point loading = Clock::now();
        if (!fresh.readSavedCatalog() || fresh._inventory.size() != count) {
            std::fprintf(stderr, "readSavedCatalog failed\n");
            return 1;
        }
        const double loaded = seconds(loading);
        if (round == 0)
            firstLoad = loaded;
        best[1] = std::min(best[1], loaded);

        QFile saved(BV::PathTool::catalogFilePath());
        if (!saved.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray bytes = saved.readAll();
        size = bytes.size();
        double rawWrite = 0;
        double rawRead = 0;
        if (!rawWriteAndRead(scratch + QStringLiteral("/raw.bin"), bytes, rawWrite, rawRead)) {
            std::fprintf(stderr, "raw write or read failed\n");
            return 1;
        }
        best[2] = std::min(best[2], rawWrite);
        best[3] = std::min(best[3], rawRead);
    }

    std::printf("catalog of %d revisions, %lld bytes\n", count, static_cast<long long>(size));
    std::printf("  save  %8.2f ms   raw write+fsync %8.2f ms   ratio %.2fx\n", best[0] * 1e3, best[2] * 1e3,
                best[0] / best[2]);
    std::printf("  load  %8.2f ms   raw read        %8.2f ms   ratio %.2fx (first load %.2f ms)\n", best[1] * 1e3,
                best[3] * 1e3, best[1] / best[3], firstLoad * 1e3);
    std::printf("  save+load %.2f ms   raw %.2f ms   ratio %.2fx (goal: within 2x)\n", (best[0] + best[1]) * 1e3,
                (best[2] + best[3]) * 1e3, (best[0] + best[1]) / (best[2] + best[3]));
    bench::printTableRow("catalog save and load, 10,000 revisions", "saveCatalog+readSavedCatalog",
                         bench::figure((best[0] + best[1]) * 1e3, "ms", 2), "raw write+fsync+read",
                         bench::figure((best[2] + best[3]) * 1e3, "ms", 2), (best[0] + best[1]) / (best[2] + best[3]),
                         "<= 3");
    return 0;
}

// Writes the container file of a revision of that many small files and puts each file at its
// target with the record's dates, owner and mode; the targets' paths, empty on failure.
QStringList writeSmallFilesRevision(BV::Catalog& catalog, int count)
{
    BV::PathTool::getBasePath();
    FilesetContainerWriter writer(kRevision, kVersion, kRevision + 1);
    ContainerFolder folder = bvtest::containerFolder(kFolder, 99, QStringLiteral("Checked"));
    folder.mode = 0755;
    writer.addFolder(folder);
    std::vector<QByteArray> contents;
    contents.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        // Small files of 200 to 4,000 bytes.
        QByteArray data(200 + (i * 37) % 3800, char('a' + i % 26));
        data.prepend(QByteArray::number(i));
        ContainerFile file = bvtest::containerFile(quint32(i + 1), kFolder, QStringLiteral("f%1").arg(i));
        file.dataSize = data.size();
        file.dataCrc = BV::CRC32().accumulateDataToCRC32(data);
        file.creationDate = kDate;
        file.modificationDate = kDate;
        file.owner = ::getuid();
        file.group = ::getgid();
        file.mode = 0644;
        writer.addFile(file);
        contents.push_back(std::move(data));
    }
    if (!writer.writeTo(BV::PathTool::getFilesetContainerPathFor(kRevision, kVersion)))
        return {};

    // The targets, where the container puts them.
    QStringList paths;
    BV::FilesetContainer placing(&catalog, kRevision, kVersion, kRevision + 1, QString(), QString(), 4, 0);
    placing.properties(); // reads the container file
    const QMap<uint, QSharedPointer<BV::File>>& files = placing.files();
    if (files.size() != count) {
        std::fprintf(stderr, "the container holds %lld files\n", static_cast<long long>(files.size()));
        return {};
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString target = it.value()->targetPath;
        QDir().mkpath(QFileInfo(target).path());
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly) || out.write(contents[it.key() - 1]) != contents[it.key() - 1].size())
            return {};
        out.close();
        if (!QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther)
            || !BV::File::setCreationAndModificationDates(target, kDate, kDate))
            return {};
        paths.append(target);
    }
    return paths;
}

// The best time of cksum over the files; negative on failure.
double cksumTime(const QStringList& paths)
{
    QProcess cksum;
    const Clock::time_point summing = Clock::now();
    cksum.start(QStringLiteral("cksum"), paths);
    if (!cksum.waitForFinished(-1) || cksum.exitCode() != 0) {
        std::fprintf(stderr, "cksum failed\n");
        return -1;
    }
    const double elapsed = seconds(summing);
    return cksum.readAllStandardOutput().count('\n') == paths.size() ? elapsed : -1;
}

int fileChecks(int count)
{
    BV::Catalog catalog(false);
    const QStringList paths = writeSmallFilesRevision(catalog, count);
    if (paths.isEmpty())
        return 1;

    double bestCheck = std::numeric_limits<double>::max();
    double bestLoadAndCheck = std::numeric_limits<double>::max();
    double bestCksum = std::numeric_limits<double>::max();
    for (int round = 0; round < kRounds; ++round) {
        const Clock::time_point loading = Clock::now();
        BV::FilesetContainer fresh(&catalog, kRevision, kVersion, kRevision + 1, QString(), QString(), 4, 0);
        fresh.properties();
        const QList<uint> ids = fresh.files().keys();
        const Clock::time_point checking = Clock::now();
        int matched = 0;
        for (uint id : ids)
            matched += fresh.activeFileDataMatchesExactly(id) ? 1 : 0;
        bestCheck = std::min(bestCheck, seconds(checking));
        bestLoadAndCheck = std::min(bestLoadAndCheck, seconds(loading));
        if (matched != count) {
            std::fprintf(stderr, "only %d of %d files matched\n", matched, count);
            return 1;
        }

        const double summing = cksumTime(paths);
        if (summing < 0)
            return 1;
        bestCksum = std::min(bestCksum, summing);
    }

    std::printf("%d small files\n", count);
    std::printf("  activeFileDataMatchesExactly %8.2f ms (with loading the container %8.2f ms)\n", bestCheck * 1e3,
                bestLoadAndCheck * 1e3);
    std::printf("  cksum                        %8.2f ms\n", bestCksum * 1e3);
    std::printf("  speed against cksum: %.2fx checks only, %.2fx with loading (goal: at least 0.9x)\n",
                bestCksum / bestCheck, bestCksum / bestLoadAndCheck);
    return 0;
}

int verification(int count)
{
    BV::Catalog catalog(false);
    const QStringList paths = writeSmallFilesRevision(catalog, count);
    if (paths.isEmpty())
        return 1;
    double bestVerify = std::numeric_limits<double>::max();
    double bestCksum = std::numeric_limits<double>::max();
    for (int round = 0; round < kRounds; ++round) {
        QSharedPointer<BV::FilesetContainer> installed = QSharedPointer<BV::FilesetContainer>::create(
            &catalog, kRevision, kVersion, kRevision + 1, QString(), QString(), 4, 0);
        catalog._inventory.insert(kRevision, installed);
        installed->properties();
        const Clock::time_point verifying = Clock::now();
        const int result = installed->verifyAllFilesAndFolders();
        bestVerify = std::min(bestVerify, seconds(verifying));
        if (result != 0) {
            std::fprintf(stderr, "verification failed with %d\n", result);
            return 1;
        }
        const double summing = cksumTime(paths);
        if (summing < 0)
            return 1;
        bestCksum = std::min(bestCksum, summing);
    }
    std::printf("verification of an intact revision of %d small files\n", count);
    std::printf("  verifyAllFilesAndFolders     %8.2f ms\n", bestVerify * 1e3);
    std::printf("  cksum                        %8.2f ms\n", bestCksum * 1e3);
    std::printf("  speed against cksum: %.2fx\n", bestCksum / bestVerify);
    bench::printTableRow("verification of 10,000 intact files", "verifyAllFilesAndFolders",
                         bench::figure(bestVerify * 1e3, "ms", 2), "cksum", bench::figure(bestCksum * 1e3, "ms", 2),
                         bestCksum / bestVerify, ">= 1.0");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int exitStatus = 0;
    const bench::DaemonBenchRun run = bench::startDaemonBench(argc, argv, "CatalogBench", 10000, "revisions and files", &exitStatus);
    if (!run.folder)
        return exitStatus;
    const int count = run.count;
    const QTemporaryDir& folder = *run.folder;
    QCoreApplication application(argc, argv);
    dlog_init(folder.filePath(QStringLiteral("bench.log")), FATAL, false, "CLIENT");

    const int saved = catalogFile(count, folder.path());
    const int checked = fileChecks(count);
    const int verified = verification(count);
    return saved != 0 ? saved : checked != 0 ? checked : verified;
}
