// How the catalog's worklist and time windows grow with their input:
//
//   WorklistBench [folder for the scratch files, default /tmp]
//
// 1. Adding 2,000, 4,000 and 8,000 revisions of three actions each to a fresh worklist, then
//    replacing every action once, as a manifest pass does. Prints the time per revision of each
//    size and the ratio of the largest to the smallest (1 grows linearly; 4 would be quadratic).
// 2. Checking a time window of one event that recurs every second since 2020 against one of a
//    plain event that covers now. Prints both times and their ratio.
// Each measurement runs three times; the best time counts.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/catalog/IcalUtilities.h"
#include "bench/BenchTiming.h"
#include "core/foundation/DLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

namespace {

using bench::Clock;
using bench::seconds;

constexpr int kRounds = 3;

// Seconds to add count revisions of three actions and to replace them all once.
double worklistPass(int count)
{
    double best = std::numeric_limits<double>::max();
    for (int round = 0; round < kRounds; ++round) {
        BV::Catalog catalog(false);
        const Clock::time_point start = Clock::now();
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < count; ++i) {
                const quint32 revision = quint32(100000 + i);
                for (const BV::ActionType type : { BV::checkRequirements, BV::downloadFiles, BV::activateFiles })
                    catalog.addActionToWorklist(quint32(pass), std::string(), type, revision, 1, revision, true, {}, {},
                                                {}, 0, 0, false, 0);
            }
        }
        best = std::min(best, seconds(start));
    }
    return best;
}

double scheduleCheck(const std::string& text)
{
    double best = std::numeric_limits<double>::max();
    for (int round = 0; round < kRounds; ++round) {
        const Clock::time_point start = Clock::now();
        BV::IcalUtilities::isScheduleAllowed(text, true);
        best = std::min(best, seconds(start));
    }
    return best;
}

std::string calendarOf(const std::string& event)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VEVENT\r\nUID:1\r\n"
           "DTSTAMP:20200101T000000Z\r\n"
        + event + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

} // namespace

int main(int argc, char** argv)
{
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp");
    const std::unique_ptr<QTemporaryDir> scratch = bench::makeDaemonScratchFolder(base, "WorklistBench");
    if (!scratch)
        return 1;
    const QTemporaryDir& folder = *scratch;
    QCoreApplication application(argc, argv);
    dlog_init(folder.filePath(QStringLiteral("bench.log")), FATAL, false, "CLIENT");

    double smallest = 0;
    double largest = 0;
    for (const int count : { 2000, 4000, 8000 }) {
        const double elapsed = worklistPass(count);
        const double perRevision = elapsed / count;
        std::printf("worklist, %d revisions: %.3f s, %.2f us per revision\n", count, elapsed, perRevision * 1e6);
        if (count == 2000)
            smallest = perRevision;
        largest = perRevision;
    }
    std::printf("worklist growth ratio (per revision, 8000 against 2000): %.2f\n",
                smallest > 0 ? largest / smallest : 0);

    const double secondly = scheduleCheck(
        calendarOf("DTSTART:20200101T000000Z\r\nDTEND:20200101T000001Z\r\nRRULE:FREQ=SECONDLY\r\n"));
    const double plain = scheduleCheck(calendarOf("DTSTART:20200101T000000Z\r\nDTEND:20400101T000000Z\r\n"));
    std::printf("time window, secondly since 2020: %.6f s; plain event: %.6f s; ratio %.2f\n", secondly, plain,
                plain > 0 ? secondly / plain : 0);
    return 0;
}
