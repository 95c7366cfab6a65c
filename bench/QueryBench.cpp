// How reading an inventory query grows with its criteria:
//
//   QueryBench
//
// 1. Flat criteria: one list of 1,000 and of 4,000 criteria, read from JSON text, checked and
//    written back. Prints the time per criterion and the ratio of the larger to the smaller
//    (1 grows linearly; 4 would be quadratic).
// 2. Nested criteria: a chain of lists as deep as the reader takes, and one of 510 levels (about
//    16 KiB of JSON), which the reader refuses below its depth limit. Prints both times.
// Each measurement runs three times; the best time counts.

#include "bench/BenchTiming.h"
#include "core/foundation/DLog.h"
#include "core/inventory_query/Query.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

using bench::Clock;
using bench::seconds;

constexpr int kRounds = 3;

QByteArray criterion(int i)
{
    return R"({"component":"Client","column":"name","operator":"=","qualifier":"host)" + QByteArray::number(i) + R"("})";
}

QByteArray flatQuery(int count)
{
    QByteArray text = R"({"fields":[{"component":"Client","column":"name"}],"criteria":{"logic":"all","expressions":[)";
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + criterion(i);
    return text + "]}}";
}

QByteArray nestedQuery(int depth)
{
    QByteArray text = R"({"fields":[{"component":"Client","column":"name"}],"criteria":)";
    for (int i = 0; i < depth; ++i)
        text += R"({"logic":"any","expressions":[)";
    text += criterion(0);
    for (int i = 0; i < depth; ++i)
        text += "]}";
    return text + "}";
}

// Seconds to parse, read, check and write the query back.
double readQuery(const QByteArray& text)
{
    double best = std::numeric_limits<double>::max();
    for (int round = 0; round < kRounds; ++round) {
        const Clock::time_point start = Clock::now();
        const Query query = Query::fromVariant(QJsonDocument::fromJson(text).toVariant().toMap());
        const bool valid = query.isValid();
        const QVariantMap written = query.toVariant();
        best = std::min(best, seconds(start));
        if (written.isEmpty() && valid)
            std::printf("unexpected empty query\n");
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    dlog_init(folder.filePath(QStringLiteral("bench.log")), FATAL, false, "CLIENT");

    double fewer = 0;
    double more = 0;
    for (const int count : { 1000, 4000 }) {
        const QByteArray text = flatQuery(count);
        const double elapsed = readQuery(text);
        std::printf("flat criteria, %d (%lld bytes): %.4f s, %.2f us per criterion\n", count,
                    static_cast<long long>(text.size()), elapsed, elapsed / count * 1e6);
        (count == 1000 ? fewer : more) = elapsed / count;
    }
    std::printf("flat criteria growth ratio (per criterion, 4000 against 1000): %.2f\n", fewer > 0 ? more / fewer : 0);

    for (const int depth : { ExpressionOrExpressionList::kMaxDepth, 510 }) {
        const QByteArray text = nestedQuery(depth);
        std::printf("nested criteria, %d levels (%lld bytes): %.4f s\n", depth, static_cast<long long>(text.size()),
                    readQuery(text));
    }
    return 0;
}
