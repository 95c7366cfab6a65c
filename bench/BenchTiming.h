#pragma once

// Timing helpers shared by the bench programs.

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <sys/resource.h>
#include <time.h>

namespace bench {

using Clock = std::chrono::steady_clock;

// Seconds since the time point.
inline double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// CPU seconds the calling thread has used: on a loaded machine the wall time also counts the
// waits for a core, this does not.
inline double threadCpuSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU seconds (user and system) of this process (RUSAGE_SELF), or of its children that have been
// waited for (RUSAGE_CHILDREN).
inline double cpuSeconds(int who)
{
    rusage usage {};
    ::getrusage(who, &usage);
    const auto toSeconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// 10^6 bytes per second.
inline double mbPerSecond(qint64 bytes, double elapsed)
{
    return elapsed > 0 ? static_cast<double>(bytes) / 1e6 / elapsed : 0;
}

// A file of size incompressible bytes from the seed, written in pieces of at most 8 MiB.
inline bool writeRandomFile(const QString& path, qint64 size, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QRandomGenerator generator(seed);
    QList<quint32> words(qsizetype(std::min<qint64>(size, 8 << 20) / 4 + 1));
    for (qint64 written = 0; written < size;) {
        generator.fillRange(words.data(), words.size());
        const qint64 chunk = std::min<qint64>(size - written, words.size() * 4);
        if (file.write(reinterpret_cast<const char*>(words.constData()), chunk) != chunk)
            return false;
        written += chunk;
    }
    return file.flush();
}

// Runs the work on a thread of its own while this thread serves its events (the servers the work
// talks to live here); returns when the work has ended. This thread sleeps between its events as
// a server's thread does: processEvents with a time drops WaitForMoreEvents and would poll without
// pause, answering faster than any thread that waits for its sockets.
inline void runBesideEventLoop(const std::function<void()>& work)
{
    QEventLoop loop;
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
}

// Both sides of one round: the project's first in even rounds, the reference's first in odd
// ones, so that neither gains from the cache or the clock state the other left.
inline void runAlternating(int round, const std::function<void()>& project, const std::function<void()>& reference)
{
    if (round % 2 == 0) {
        project();
        reference();
    } else {
        reference();
        project();
    }
}

// One row of the table that scripts/bench.sh prints, on a line of its own:
//   "table|<path>|<project>|<project figure>|<reference>|<reference figure>|<ratio>|<goal>"
// The ratio goes the way the goal reads: a speed ratio against "at least" goals, a time ratio
// against "within" goals. kFloor marks a row that shows a bound the design sets, not a goal; an
// empty goal a row that only shows a figure beside the others.
constexpr char kFloor[] = "floor";

inline void printTableRow(const char* path, const char* project, const QString& projectFigure, const char* reference,
                          const QString& referenceFigure, double ratio, const char* goal)
{
    std::printf("table|%s|%s|%s|%s|%s|%.3f|%s\n", path, project, qPrintable(projectFigure), reference,
                qPrintable(referenceFigure), ratio, goal);
    std::fflush(stdout);
}

// "<value> <unit>" with the given decimals, for printTableRow.
inline QString figure(double value, const char* unit, int decimals = 1)
{
    return QString::number(value, 'f', decimals) + QLatin1Char(' ') + QLatin1String(unit);
}

// A folder "<name>-XXXXXX" in base, removed at the end; null after a line on standard error.
inline std::unique_ptr<QTemporaryDir> makeScratchFolder(const QString& base, const char* name)
{
    auto folder = std::make_unique<QTemporaryDir>(base + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("-XXXXXX"));
    if (!folder->isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(base));
        return nullptr;
    }
    return folder;
}

// A scratch folder as makeScratchFolder makes it, with every fixed path of the daemon under its
// "root" (call before the application starts).
inline std::unique_ptr<QTemporaryDir> makeDaemonScratchFolder(const QString& base, const char* name)
{
    std::unique_ptr<QTemporaryDir> folder = makeScratchFolder(base, name);
    if (folder) {
        qputenv("BVCLD_PLATFORM_ROOT", QFile::encodeName(folder->filePath(QStringLiteral("root"))));
        QDir().mkpath(folder->filePath(QStringLiteral("root")));
    }
    return folder;
}

// The daemon benches' command line "[count, default given] [folder for the scratch files,
// default TMPDIR, else /tmp, or the one given]" and their scratch folder
// (makeDaemonScratchFolder). Null folder after a line on standard error; the exit status is then
// 2 for the usage, 1 for the folder.
struct DaemonBenchRun {
    int count = 0;
    std::unique_ptr<QTemporaryDir> folder;
};

inline DaemonBenchRun startDaemonBench(int argc, char** argv, const char* name, int defaultCount,
                                       const char* countWord, int* exitStatus,
                                       const QString& defaultBase = QDir::tempPath())
{
    DaemonBenchRun run;
    run.count = argc > 1 ? std::atoi(argv[1]) : defaultCount;
    const QString base = argc > 2 ? QString::fromLocal8Bit(argv[2]) : defaultBase;
    if (run.count <= 0) {
        std::fprintf(stderr, "usage: %s [%s] [folder]\n", name, countWord);
        *exitStatus = 2;
        return run;
    }
    run.folder = makeDaemonScratchFolder(base, name);
    if (!run.folder)
        *exitStatus = 1;
    return run;
}

// The common command line "[size in MiB, default 512] [folder for the scratch files, default
// TMPDIR, else /tmp]"
// and a scratch folder "<name>-XXXXXX" in that folder, removed at the end.
struct ScratchRun {
    qint64 mebibytes = 0;
    qint64 size = 0;
    std::unique_ptr<QTemporaryDir> folder;
};

// Null folder (after a line on standard error) on a bad size or when the folder cannot be made;
// the exit status is then 2 for the usage, 1 for the folder.
inline ScratchRun startScratchRun(int argc, char** argv, const char* name, int* exitStatus)
{
    ScratchRun run;
    run.mebibytes = argc > 1 ? std::atoll(argv[1]) : 512;
    const QString base = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath();
    if (run.mebibytes <= 0) {
        std::fprintf(stderr, "usage: %s [size in MiB] [folder]\n", name);
        *exitStatus = 2;
        return run;
    }
    run.size = run.mebibytes << 20;
    run.folder = makeScratchFolder(base, name);
    if (!run.folder)
        *exitStatus = 1;
    return run;
}

} // namespace bench
