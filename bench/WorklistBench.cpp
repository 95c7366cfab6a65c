// How the catalog's worklist and time windows grow with their input:
//
//   WorklistBench [folder for the scratch files, default TMPDIR, else /tmp]
//
// 1. Adding 2,000, 4,000 and 8,000 revisions of three actions each to a fresh worklist, then
//    replacing every action once, as a manifest pass does. Prints the time per revision of each
//    size and the ratio of the largest to the smallest (1 grows linearly; 4 would be quadratic).
// 2. A user-manifest pass of 1,000, 4,000 and 16,000 entries not yet installed, each looking up
//    and replacing its actions. Prints the time per entry and the ratio of the largest to the
//    smallest (1 grows linearly; 16 would be quadratic).
// 3. Checking a time window of one event that recurs every second since 2020 against one of a
//    plain event that covers now. Prints both times and their ratio.
// 4. The activation-period conflicts of a user manifest of 1,000, 8,000 and 32,000 entries, two
//    revisions per fileset. Prints the time per entry and the ratio of the largest to the
//    smallest (1 grows linearly; 32 would be quadratic).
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
#include <initializer_list>
#include <iterator>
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

// Seconds for a manifest pass of count entries that the inventory does not hold.
double manifestPass(int count)
{
    double best = std::numeric_limits<double>::max();
    for (int round = 0; round < kRounds; ++round) {
        BV::Catalog catalog(false);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < count; ++i) {
            gpb_client::UserManifestFileset entry;
            entry.set_revision_id(quint32(100000 + i));
            entry.set_id(quint32(100000 + i));
            entry.set_version(1);
            catalog.processFilesetNotInInventory(entry, QStringLiteral("Fileset"), QStringLiteral("Revision"));
        }
        best = std::min(best, seconds(start));
    }
    return best;
}

// Seconds to settle the activation-period conflicts of count entries, two per fileset.
double conflictPass(int count)
{
    double best = std::numeric_limits<double>::max();
    for (int round = 0; round < kRounds; ++round) {
        BV::Catalog catalog(false);
        QMap<uint, gpb_client::UserManifestFileset> map;
        for (int i = 0; i < count; ++i) {
            gpb_client::UserManifestFileset entry;
            entry.set_revision_id(quint32(100000 + i));
            entry.set_id(quint32(100000 + i / 2));
            entry.set_version(1);
            entry.set_distance_to_target(quint32(i % 2));
            entry.set_association_id(quint32(i));
            map.insert(entry.revision_id(), entry);
        }
        const Clock::time_point start = Clock::now();
        catalog.resolveConflictingActivationPeriods(map);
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

// Times pass for each count, then the ratio of the time per item of the last count to the first's.
void printGrowth(const char* what, const char* items, std::initializer_list<int> counts, double (*pass)(int))
{
    double first = 0;
    double last = 0;
    for (const int count : counts) {
        const double elapsed = pass(count);
        last = elapsed / count;
        if (first == 0)
            first = last;
        std::printf("%s, %d %s: %.3f s, %.2f us per item\n", what, count, items, elapsed, last * 1e6);
    }
    std::printf("%s growth ratio (per item, %d against %d): %.2f\n", what, *std::prev(counts.end()), *counts.begin(),
                first > 0 ? last / first : 0);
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
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    const std::unique_ptr<QTemporaryDir> scratch = bench::makeDaemonScratchFolder(base, "WorklistBench");
    if (!scratch)
        return 1;
    const QTemporaryDir& folder = *scratch;
    QCoreApplication application(argc, argv);
    dlog_init(folder.filePath(QStringLiteral("bench.log")), FATAL, false, "CLIENT");

    printGrowth("worklist", "revisions", { 2000, 4000, 8000 }, worklistPass);
    printGrowth("manifest pass", "entries", { 1000, 4000, 16000 }, manifestPass);
    printGrowth("activation conflicts", "entries", { 1000, 8000, 32000 }, conflictPass);

    const double secondly = scheduleCheck(
        calendarOf("DTSTART:20200101T000000Z\r\nDTEND:20200101T000001Z\r\nRRULE:FREQ=SECONDLY\r\n"));
    const double plain = scheduleCheck(calendarOf("DTSTART:20200101T000000Z\r\nDTEND:20400101T000000Z\r\n"));
    std::printf("time window, secondly since 2020: %.6f s; plain event: %.6f s; ratio %.2f\n", secondly, plain,
                plain > 0 ? secondly / plain : 0);
    return 0;
}
