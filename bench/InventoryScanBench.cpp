// A full inventory run against find, in one run:
//
//   InventoryScanBench [application bundles, default 2000] [folder for the scratch files, default TMPDIR, else /tmp]
//
// The platform root holds that many bundles (Info.plist, an executable header and a few files
// each), half in "/Applications" and a quarter in each of two users' "Applications" folders.
// One side is a whole run of the inventory manager (every scanner, upload off) until it reports
// the run finished; the other is find listing every "Info.plist" of a ".app" in the same folders.
// Each side runs three times (the first warms the cache); the best time of each counts.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/inventory/InventoryManager.h"
#include "bench/BenchTiming.h"
#include "core/foundation/DLog.h"
#include "core/plist/PListDocument.h"
#include "tests/QtClient/catalog/ProcessCatalog.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

using bench::Clock;
using bench::seconds;

constexpr int kRounds = 3;

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool makeBundle(const QString& path, int number)
{
    PListDocument info;
    info.insert(QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.app%1").arg(number));
    info.insert(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.%1").arg(number % 10));
    info.insert(QStringLiteral("CFBundleExecutable"), QStringLiteral("App"));
    info.insert(QStringLiteral("NSHumanReadableCopyright"), QStringLiteral("Example"));
    QDir().mkpath(path + QStringLiteral("/Contents"));
    if (!info.save(path + QStringLiteral("/Contents/Info.plist"), true))
        return false;
    QByteArray header(4096, '\0');
    qToLittleEndian<quint32>(0xfeedfacf, header.data());
    qToLittleEndian<quint32>(0x0100000c, header.data() + 4);
    return writeBytes(path + QStringLiteral("/Contents/MacOS/App"), header)
        && writeBytes(path + QStringLiteral("/Contents/Resources/strings.txt"), QByteArray(2000, 's'))
        && writeBytes(path + QStringLiteral("/Contents/Resources/icon.icns"), QByteArray(8000, 'i'))
        && writeBytes(path + QStringLiteral("/Contents/PkgInfo"), "APPL????");
}

double inventoryRun(InventoryManager& manager)
{
    QEventLoop loop;
    const QMetaObject::Connection done
        = QObject::connect(&manager, &InventoryManager::finishedRunningScanners, &loop, &QEventLoop::quit);
    const Clock::time_point start = Clock::now();
    manager.runScanners(InventoryManager::ScanMode(InventoryManager::AllScanners));
    if (manager.scanMode() != 0)
        loop.exec();
    const double elapsed = seconds(start);
    QObject::disconnect(done);
    return elapsed;
}

double findRun(const QStringList& folders, int expected)
{
    QStringList arguments = folders;
    arguments << QStringLiteral("-path") << QStringLiteral("*.app/Contents/Info.plist") << QStringLiteral("-print");
    const Clock::time_point start = Clock::now();
    QProcess find;
    find.start(QStringLiteral("find"), arguments);
    find.waitForFinished(-1);
    const double elapsed = seconds(start);
    const int found = find.readAllStandardOutput().count('\n');
    if (found != expected)
        std::fprintf(stderr, "find listed %d of %d bundles\n", found, expected);
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    int exitStatus = 0;
    bench::DaemonBenchRun run = bench::startDaemonBench(argc, argv, "InventoryScanBench", 2000, "bundles", &exitStatus);
    if (!run.folder)
        return exitStatus;
    QCoreApplication app(argc, argv);
    dlog_init(QString(), FATAL, false, "CLIENT");

    const QString root = run.folder->filePath(QStringLiteral("root"));
    const QStringList folders { root + QStringLiteral("/Applications"), root + QStringLiteral("/Users/alice/Applications"),
                                root + QStringLiteral("/Users/bob/Applications") };
    for (int i = 0; i < run.count; ++i) {
        const QString& folder = i < run.count / 2 ? folders[0] : (i % 2 == 0 ? folders[1] : folders[2]);
        if (!makeBundle(QStringLiteral("%1/App%2.app").arg(folder).arg(i), i)) {
            std::fprintf(stderr, "cannot write the bundles in %s\n", qPrintable(root));
            return 1;
        }
    }

    bvtest::processCatalog();
    InventoryManager manager(nullptr);
    double best = std::numeric_limits<double>::max();
    double bestFind = std::numeric_limits<double>::max();
    for (int round = 0; round < kRounds; ++round) {
        best = std::min(best, inventoryRun(manager));
        bestFind = std::min(bestFind, findRun(folders, run.count));
    }
    std::printf("inventory run of %d bundles: %.3f s, find: %.3f s, ratio %.1f\n", run.count, best, bestFind,
                bestFind > 0 ? best / bestFind : 0.0);
    bench::printTableRow("application and font scan of 2,000 bundles", "InventoryManager run",
                         bench::figure(best * 1e3, "ms", 1), "find", bench::figure(bestFind * 1e3, "ms", 1),
                         bestFind > 0 ? best / bestFind : 0.0, "<= 1.5");
    return 0;
}
