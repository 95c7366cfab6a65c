// The kiosk's reading of one pushed state against Qt's JSON parser alone on the same payload.
//
//   KioskReaderBench [rounds, default 20]
//
// Builds one controller-state envelope of 2,000 items as the daemon prints it (indented JSON,
// 64-bit sizes as text, unset members left out, about 1 KiB of icon text per item), frames it,
// and cuts the frame into 4 KiB chunks. Then, round by round and in turn, feeds the chunks through
// the frame parser and reads the envelope with the protocol reader, and parses the payload with
// QJsonDocument::fromJson alone. Prints the best time of each, in milliseconds, and their ratio.

#include "kiosk/log/KioskLog.h"
#include "kiosk/protocol/BvcldProtocolTypes.h"
#include "kiosk/protocol/MessageParser.h"

#include "bench/BenchTiming.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

constexpr int kItems = 2000;
constexpr qsizetype kChunkSize = 4096;

QJsonObject item(int index)
{
    const QString number = QString::number(index);
    QJsonObject info {
        { "categoryId", index % 12 },
        { "title", QStringLiteral("Application ") + number },
        { "iconData", QString(1024, QLatin1Char('A' + index % 26)) },
        { "description", QStringLiteral("A tool for the daily work of a team, revision ") + number
                             + QStringLiteral(", with a longer text that the catalogue shows on its details page.") },
        { "rating", 3.5 },
        { "filesetType", "TypeNormalFileset" },
        { "publisher", "Example Software" },
        { "releaseDate", "2024-01-31" },
        { "version", QStringLiteral("2.%1").arg(index % 10) },
        { "size", QJsonObject { { "value", QString::number(1048576 + index) }, { "displayValue", "1 MB" } } },
    };
    return QJsonObject {
        { "filesetRevisionId", 100000 + index },
        { "status", index % 3 == 0 ? "INSTALLED" : "NOT_INSTALLED" },
        { "statusTime", 1700000000 + index },
        { "progress", 0.25 },
        { "version", 3 },
        { "downloadCount", index % 50 },
        { "kioskInfo", info },
        { "dependencies", QJsonArray { QJsonObject { { "filesetRevisionId", 90000 + index }, { "version", 1 } } } },
        { "licenseAssignment", "kAssignLicenseToUser" },
        { "filesetId", 5000 + index },
        { "triggerAssociationId", 7 },
        { "distance", 1 },
        { "installability", "Installable" },
        { "uninstallability", "Uninstallable" },
        { "reinstallability", "Reinstallable" },
        { "rebootMode", "None" },
    };
}

QByteArray statePayload()
{
    QJsonArray items;
    for (int index = 0; index < kItems; ++index)
        items.append(item(index));
    const QJsonObject state {
        { "fileset", items },
        { "statusText", "Idle" },
        { "connected", true },
        { "enrolled", true },
        { "trackingState", "Tracked" },
    };
    return QJsonDocument(QJsonObject { { "msgType", "controllerState" }, { "controllerState", state } })
        .toJson(QJsonDocument::Indented);
}

// Frame parser and protocol reader; the number of items read.
qsizetype readThroughKiosk(const QList<QByteArray>& chunks)
{
    kiosk::StreamController<QByteArray> bytes;
    qsizetype items = 0;
    kiosk::StreamSubscription subscription = kiosk::BvcldKioskMessageTransformer().bind(bytes.stream()).listen(
        [&items](const QJsonObject& object) {
            const kiosk::protocol::MsgWrapper envelope = kiosk::protocol::MsgWrapper::fromJson(object);
            items += envelope.controllerState ? envelope.controllerState->fileset.size() : 0;
        });
    for (const QByteArray& chunk : chunks)
        bytes.add(chunk);
    return items;
}

qsizetype parseAlone(const QByteArray& payload)
{
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    return document.object().value(QStringLiteral("controllerState")).toObject().value(QStringLiteral("fileset")).toArray().size();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: %s [rounds]\n", argv[0]);
        return 2;
    }
    // As in the app at the daemon's default debugLevel: the parser's per-chunk lines are off.
    kiosk::setLogLevel(10);

    const QByteArray payload = statePayload();
    const QByteArray frame = kiosk::kioskFrame(payload);
    QList<QByteArray> chunks;
    for (qsizetype offset = 0; offset < frame.size(); offset += kChunkSize)
        chunks.append(frame.mid(offset, kChunkSize));

    double bestKiosk = std::numeric_limits<double>::max();
    double bestAlone = std::numeric_limits<double>::max();
    for (int round = 0; round < rounds; ++round) {
        auto start = bench::Clock::now();
        const qsizetype kioskItems = readThroughKiosk(chunks);
        bestKiosk = std::min(bestKiosk, bench::seconds(start));

        start = bench::Clock::now();
        const qsizetype aloneItems = parseAlone(payload);
        bestAlone = std::min(bestAlone, bench::seconds(start));

        if (kioskItems != kItems || aloneItems != kItems) {
            std::fprintf(stderr, "read %lld and %lld items, not %d\n", static_cast<long long>(kioskItems),
                         static_cast<long long>(aloneItems), kItems);
            return 1;
        }
    }

    std::printf("payload: %lld bytes, %d items, %lld chunks of %lld bytes, best of %d rounds\n",
                static_cast<long long>(payload.size()), kItems, static_cast<long long>(chunks.size()),
                static_cast<long long>(kChunkSize), rounds);
    std::printf("frame parser + protocol reader: %.2f ms\n", bestKiosk * 1e3);
    std::printf("QJsonDocument::fromJson alone:  %.2f ms\n", bestAlone * 1e3);
    std::printf("ratio (kiosk / fromJson): %.2f\n", bestAlone > 0 ? bestKiosk / bestAlone : 0.0);
    return 0;
}
