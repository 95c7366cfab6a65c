// The request handler on the server side of a real TLS connection: one file or container
// ("dlFI", "dlFi"), every file of a fileset ("dLAF") and fileset properties ("FSpt"), with the
// counters they move. The client writes the request records and entries and reads the replies
// with the project's own records.

#include "core/booster/BoosterRequestHandler.h"

#include "brevane/bv_gpb/BVServerMessages.pb.h"
#include "core/booster/BoosterFileLookup.h"
#include "core/booster/BoosterStatus.h"
#include "core/booster/FilesetPropertiesSharedReply.h"
#include "core/booster/ServerFileMap.h"
#include "core/transport/CRCFiles.h"
#include "core/transport/GPBUtilities.h"
#include "core/transport/ServerWorkItemNetwork.h"
#include "tests/core/booster/BoosterTestSupport.h"
#include "tests/core/booster/BoosterTlsPair.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MetricValues.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RecordingBoosterContext.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QtEndian>

#include <zlib.h>

#include <optional>
#include <tuple>
#include <vector>

namespace {

using BV::ServerWorkItem;
using BV::ServerWorkItemNetwork;
using bvtest::RecordingBoosterContext;

QByteArray patterned(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 13 + seed + i / 509) & 0xff);
    return bytes;
}

quint32 crcOf(const QByteArray& bytes)
{
    return static_cast<quint32>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(bytes.size())));
}

quint64 filesServed()
{
    const QMutexLocker lock(&gStatusMutex);
    return gStatusNumFilesServed;
}

quint64 kilobytesServed()
{
    const QMutexLocker lock(&gStatusMutex);
    return gStatusKBServed;
}

// The work item the worker pool makes from a request record.
ServerWorkItem itemFor(const BoosterRequest& request, BV::SslSocket* socket, BV::BoosterContext* context)
{
    ServerWorkItem item;
    item.socket = socket;
    item.boosterContext = context;
    item.fileNum = request.word4;
    item.kindLetter = static_cast<char>(request.kind);
    item.replyForm = request.needsReply2() ? ServerWorkItem::kReplyForm2 : ServerWorkItem::kReplyForm1;
    item.requestType = request.requestType;
    if (request.kind == 'D' || request.kind == 'R')
        item.fileCRC = request.word5;
    else
        item.fileVersion = request.word5;
    item.fileOffset = (static_cast<quint64>(request.word7) << 32) | request.word6;
    return item;
}

BoosterRequest fileRequest(quint32 code, char kind, quint32 fileNum, quint32 word5, quint64 offset)
{
    BoosterRequest request;
    request.requestType = code;
    request.kind = static_cast<quint8>(kind);
    request.word4 = fileNum;
    request.word5 = word5;
    request.word6 = static_cast<quint32>(offset & 0xffffffffu);
    request.word7 = static_cast<quint32>(offset >> 32);
    return request;
}

BoosterRequest filesetRequest(quint32 entries, bool together)
{
    BoosterRequest request;
    request.requestType = BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES;
    request.kind = 'D';
    request.word4 = entries;
    request.word6 = together ? 1 : 0;
    return request;
}

ServerWorkItemNetwork entry(quint32 fileNum, char fork, qint64 size, qint64 offset = 0, quint32 version = 0)
{
    ServerWorkItemNetwork file;
    file.fileNum = fileNum;
    file.fork = static_cast<signed char>(fork);
    file.fileSize = size;
    file.fileOffset = offset;
    file.version = version;
    return file;
}

QByteArray entriesBytes(const std::vector<ServerWorkItemNetwork>& entries)
{
    QByteArray bytes;
    for (const ServerWorkItemNetwork& file : entries)
        bytes += file.wireBytes();
    return bytes;
}

// A reply as the client reads it: the record, when a whole one arrived, and what followed.
struct ClientReply {
    std::optional<BoosterReply> record;
    QByteArray data;
};

ClientReply readReply(const QByteArray& received, BoosterReply::REPLY_VERSION version)
{
    QBuffer buffer;
    buffer.setData(received);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    BoosterReply record(version);
    ClientReply reply;
    if (record.fromStream(stream) == record.size())
        reply.record = record;
    reply.data = buffer.readAll();
    return reply;
}

// Compares byte blocks by size and content without printing megabytes.
testing::AssertionResult sameBytes(const QByteArray& actual, const QByteArray& expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    qsizetype first = 0;
    while (first < actual.size() && first < expected.size() && actual[first] == expected[first])
        ++first;
    return testing::AssertionFailure() << actual.size() << " bytes, expected " << expected.size()
                                       << ", first difference at " << first;
}

class RequestHandling : public testing::Test {
protected:
    void SetUp() override { boostertest::useDataFolder(); }

    // What the client received, and what the handler left unread of the request.
    struct Served {
        QByteArray received;
        qint64 leftUnread = 0;
        quint32 rateLimit = 0;
    };

    // One connection: the client sends the record and the body, the handler answers on the
    // server side, the server side closes.
    Served serve(const BoosterRequest& request, const QByteArray& body = {}, BV::BoosterContext* context = nullptr)
    {
        boostertest::BoosterTlsPair pair(certificates);
        const QByteArray sent = boostertest::requestBytes(request, body);
        if (!pair.open(sent)) {
            ADD_FAILURE() << "the connection did not open";
            return {};
        }
        EXPECT_EQ(pair.clientCertificate(), bvtest::certificateOf(certificates.client()));
        ServerWorkItem item = itemFor(pair.readRequest(), pair.server(), context);
        workerThreadProcessRequest(&item);
        Served served;
        served.leftUnread = pair.server()->bytesAvailable();
        served.rateLimit = pair.server()->transferRateLimit();
        served.received = pair.finish();
        return served;
    }

    // Blocking reads give up after this (for the requests whose bytes never all arrive).
    static void useReadTimeout(int milliseconds)
    {
        BV::SslSocketTimings timings;
        timings.readTimeoutMs = milliseconds;
        BV::SslSocket::setTimingsForTest(timings);
    }

    bvtest::TestCertificates certificates { bvtest::testPath(QStringLiteral("certs")) };
    RecordingBoosterContext context;
};

// ---- one file or container -------------------------------------------------------------------

struct FileCase {
    const char* name;
    quint32 code;
    char kind;
    quint32 fileNum;
    quint32 word5;           // the client's CRC for 'D' and 'R', else the version
    quint64 offset;
    bool booster;
    bool record;             // a reply record arrives
    qint16 status;
    quint64 dataLength;      // announced in the record
    bool sideFileCrc;        // the record carries the CRC side file's value
    qint64 dataFrom;         // the file's bytes from here follow the record; -1 none
    quint64 servedFiles;
};

void PrintTo(const FileCase& test, std::ostream* out)
{
    *out << test.name;
}

class SingleFile : public RequestHandling, public testing::WithParamInterface<FileCase> {
};

constexpr quint32 kFile = 12;          // 3,000 bytes with a CRC side file
constexpr quint32 kFolder = 13;        // a folder where the file would be
constexpr quint32 kAbsent = 15;
constexpr quint32 kRevision = 40;      // a container, version 3
constexpr quint64 kBigSize = 0x1'0000'1000ull + 100;

TEST_P(SingleFile, AnswersByTheTable)
{
    const FileCase& test = GetParam();
    const QByteArray file = patterned(3000, 1);
    ASSERT_TRUE(boostertest::writeFork(kFile, 'D', file));
    ASSERT_EQ(addCRCFileForFileID(kFile, crcOf(file), 'D', gDataFolderPath), 4);
    ASSERT_TRUE(QDir().mkpath(BV::getDataFilePath(kFolder, 'D', gDataFolderPath)));
    const QByteArray container = patterned(700, 2);
    ASSERT_TRUE(bvtest::writeFile(BV::servedFilePath(kRevision, 'F', 3, test.booster), container));

    const quint32 word5 = test.word5 == 1 ? crcOf(file) : test.word5;
    const auto served = serve(fileRequest(test.code, test.kind, test.fileNum, word5, test.offset), {},
                              test.booster ? &context : nullptr);

    const bool version2 = test.code != BV::BR_REQUEST_DOWNLOAD_FILE;
    const ClientReply reply = readReply(served.received, version2 ? BoosterReply::REPLY_V2 : BoosterReply::REPLY_V1);
    ASSERT_EQ(reply.record.has_value(), test.record) << served.received.size() << " bytes received";
    EXPECT_EQ(filesServed(), test.servedFiles);
    if (!test.record) {
        EXPECT_TRUE(served.received.isEmpty());
        return;
    }
    EXPECT_EQ(reply.record->magic, BV::kBoosterMagic);
    EXPECT_EQ(reply.record->requestType, test.code);
    EXPECT_EQ(reply.record->one, 1u);
    EXPECT_EQ(reply.record->status, test.status);
    EXPECT_EQ(reply.record->dataLength(), test.dataLength);
    // A version-1 record has no CRC field.
    EXPECT_EQ(reply.record->crc, test.sideFileCrc && version2 ? crcOf(file) : 0u);
    const QByteArray source = test.kind == 'F' ? container : file;
    EXPECT_TRUE(sameBytes(reply.data, test.dataFrom < 0 ? QByteArray() : source.mid(test.dataFrom)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SingleFile,
    testing::Values(
        FileCase { "WholeFileWhenTheClientHasNone", BV::BR_REQUEST_DOWNLOAD_FILE_2, 'D', kFile, 0, 0, false, true, 0, 3000,
                   true, 0, 1 },
        // word5 1 stands for the file's own CRC.
        FileCase { "OnlyTheRecordWhenTheClientsCrcIsCurrent", BV::BR_REQUEST_DOWNLOAD_FILE_2, 'D', kFile, 1, 0, false,
                   true, 0, 3000, true, -1, 0 },
        FileCase { "TheRestFromTheOffset", BV::BR_REQUEST_DOWNLOAD_FILE_2, 'D', kFile, 0, 1000, false, true, 0, 3000, true,
                   1000, 1 },
        FileCase { "AnOffsetAtTheEndSendsNothingAndCounts", BV::BR_REQUEST_DOWNLOAD_FILE_2, 'D', kFile, 0, 3000, false,
                   true, 0, 3000, true, -1, 1 },
        FileCase { "AnOffsetPastTheEndSendsNothingAndDoesNotCount", BV::BR_REQUEST_DOWNLOAD_FILE_2, 'D', kFile, 0, 3001,
                   false, true, 0, 3000, true, -1, 0 },
        FileCase { "AnOffsetNegativeAsSignedIsPastTheEnd", BV::BR_REQUEST_DOWNLOAD_FILE_2, 'D', kFile, 0,
                   0xffff'ffff'ffff'fff0ull, false, true, 0, 3000, true, -1, 0 },
        FileCase { "MissingOnAServerIsStatusMinusOne", BV::BR_REQUEST_DOWNLOAD_FILE_2, 'D', kAbsent, 0, 0, false, true, -1,
                   0, false, -1, 0 },
        FileCase { "MissingOnABoosterHasNoRecord", BV::BR_REQUEST_DOWNLOAD_FILE_2, 'D', kAbsent, 0, 0, true, false, 0, 0,
                   false, -1, 0 },
        FileCase { "AFolderHasNoRecord", BV::BR_REQUEST_DOWNLOAD_FILE_2, 'D', kFolder, 0, 0, false, false, 0, 0, false, -1,
                   0 },
        FileCase { "AKindWithoutAPathHasNoRecord", BV::BR_REQUEST_DOWNLOAD_FILE_2, 'I', kFile, 0, 0, false, false, 0, 0,
                   false, -1, 0 },
        FileCase { "ContainerOnAServer", BV::BR_REQUEST_DOWNLOAD_FILE_2, 'F', kRevision, 3, 0, false, true, 0, 700, false,
                   0, 1 },
        FileCase { "ContainerOfTheVersionOnABooster", BV::BR_REQUEST_DOWNLOAD_FILE_2, 'F', kRevision, 3, 0, true, true, 0,
                   700, false, 0, 1 },
        FileCase { "ContainerOfAnotherVersionOnABoosterHasNoRecord", BV::BR_REQUEST_DOWNLOAD_FILE_2, 'F', kRevision, 4, 0,
                   true, false, 0, 0, false, -1, 0 },
        FileCase { "VersionOneReplyOfDlFi", BV::BR_REQUEST_DOWNLOAD_FILE, 'D', kFile, 0, 2000, false, true, 0, 3000, true,
                   2000, 1 }),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST_F(RequestHandling, DlFiOfAFileOverFourGiBCarriesTheLowHalfOfItsSize)
{
    // Sparse: only the tail holds data.
    const QString path = BV::getDataFilePath(kFile, 'D', gDataFolderPath);
    ASSERT_TRUE(boostertest::writeFork(kFile, 'D', {}));
    QFile big(path);
    ASSERT_TRUE(big.open(QIODevice::ReadWrite));
    const QByteArray tail = patterned(100, 3);
    ASSERT_TRUE(big.seek(static_cast<qint64>(kBigSize) - tail.size()));
    ASSERT_EQ(big.write(tail), tail.size());
    big.close();

    const auto served = serve(fileRequest(BV::BR_REQUEST_DOWNLOAD_FILE, 'D', kFile, 0, kBigSize - tail.size()));
    const ClientReply reply = readReply(served.received, BoosterReply::REPLY_V1);
    ASSERT_TRUE(reply.record.has_value());
    EXPECT_EQ(reply.record->dataLengthLow, static_cast<quint32>(kBigSize & 0xffffffffu));
    EXPECT_EQ(reply.record->dataLength(), 0x1000u + 100u);
    EXPECT_EQ(served.received.size(), BoosterReply::v1Size_ + tail.size());
    EXPECT_EQ(reply.data, tail);
    EXPECT_EQ(kilobytesServed(), kBigSize / 1024) << "the whole size counts, also for a resumed transfer";
}

TEST_F(RequestHandling, ContainerRequestsAreCountedAndFilesAreNot)
{
    ASSERT_TRUE(bvtest::writeFile(BV::servedFilePath(kRevision, 'F', 3, false), patterned(10, 4)));
    ASSERT_TRUE(boostertest::writeFork(kFile, 'D', patterned(10, 5)));
    const double before = bvtest::metricValue("filesets_fileset_container_count_requests");
    serve(fileRequest(BV::BR_REQUEST_DOWNLOAD_FILE_2, 'F', kRevision, 3, 0));
    EXPECT_EQ(bvtest::metricValue("filesets_fileset_container_count_requests"), before + 1);
    serve(fileRequest(BV::BR_REQUEST_DOWNLOAD_FILE_2, 'D', kFile, 0, 0));
    EXPECT_EQ(bvtest::metricValue("filesets_fileset_container_count_requests"), before + 1);
    EXPECT_EQ(bvtest::metricValue("filesets_files_count_requests"), 0);
}

// ---- every file of a fileset -----------------------------------------------------------------

class FilesetFiles : public RequestHandling {
protected:
    void SetUp() override
    {
        RequestHandling::SetUp();
        ASSERT_TRUE(boostertest::writeFork(21, 'D', a));
        ASSERT_TRUE(boostertest::writeFork(22, 'D', b));
        ASSERT_TRUE(boostertest::writeFork(23, 'R', c));
    }

    const QByteArray a = patterned(1000, 21);
    const QByteArray b = patterned(500, 22);
    const QByteArray c = patterned(600'000, 23); // more than one chunk
};

TEST_F(FilesetFiles, EntriesFollowInListOrderFromTheirOffsetsAndSizeZeroIsSkipped)
{
    // File 99 does not exist: as an entry of size 0 it is neither looked up nor sent.
    const std::vector<ServerWorkItemNetwork> entries
        = { entry(21, 'D', 1000, 200), entry(99, 'D', 0), entry(23, 'R', 600'000), entry(22, 'D', 500) };
    const double requests = bvtest::metricValue("filesets_files_count_requests");
    // A limit far above what loopback needs here.
    gMaxKBps = 1'000'000;
    const auto served = serve(filesetRequest(4, false), entriesBytes(entries), &context);
    EXPECT_EQ(served.rateLimit, 1'000'000u) << "the engine's limit is the socket's";

    const ClientReply reply = readReply(served.received, BoosterReply::REPLY_V2);
    ASSERT_TRUE(reply.record.has_value());
    EXPECT_EQ(reply.record->requestType, BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES);
    EXPECT_EQ(reply.record->one, 1u);
    EXPECT_EQ(reply.record->status, 0);
    EXPECT_EQ(reply.record->dataLength(), 0u);
    EXPECT_TRUE(sameBytes(reply.data, a.mid(200) + c + b));
    EXPECT_TRUE(context.missingQueries().empty());
    EXPECT_TRUE(context.loads().empty());
    EXPECT_EQ(filesServed(), 3u);
    EXPECT_EQ(kilobytesServed(), 0u + 600'000 / 1024 + 0u);
    EXPECT_EQ(bvtest::metricValue("filesets_files_count_requests"), requests + 1);
    EXPECT_EQ(bvtest::metricValue("filesets_fileset_container_count_requests"), 0);
}

TEST_F(FilesetFiles, OneMissingFileGoesIntoTheRecordWithoutTogether)
{
    const std::vector<ServerWorkItemNetwork> entries = { entry(21, 'D', 1000), entry(31, 'R', 10, 0, 5) };
    const auto served = serve(filesetRequest(2, false), entriesBytes(entries));

    ASSERT_EQ(served.received.size(), BoosterReply::v2Size_) << "nothing follows the record";
    EXPECT_EQ(served.received.at(18), 'R');
    EXPECT_EQ(qFromBigEndian<quint32>(served.received.constData() + 20), 31u);
    EXPECT_EQ(qFromBigEndian<quint32>(served.received.constData() + 24), 5u);
    const ClientReply reply = readReply(served.received, BoosterReply::REPLY_V2);
    ASSERT_TRUE(reply.record.has_value());
    EXPECT_EQ(reply.record->status, -1);
    EXPECT_EQ(filesServed(), 0u);
}

TEST_F(FilesetFiles, WithTogetherEveryMissingFileIsListedInTheBody)
{
    const std::vector<ServerWorkItemNetwork> entries
        = { entry(31, 'R', 10), entry(21, 'D', 1000), entry(32, 'D', 20), entry(22, 'D', 499) };
    const auto served = serve(filesetRequest(4, true), entriesBytes(entries));

    const ClientReply reply = readReply(served.received, BoosterReply::REPLY_V2);
    ASSERT_TRUE(reply.record.has_value());
    EXPECT_EQ(reply.record->status, -1);
    ASSERT_EQ(reply.record->dataLength(), 4u + 9u * 3u);
    ASSERT_EQ(reply.data.size(), 4 + 9 * 3);
    QDataStream list(reply.data);
    list.setByteOrder(QDataStream::BigEndian);
    qint32 count = 0;
    list >> count;
    ASSERT_EQ(count, 3);
    std::vector<std::tuple<qint32, qint32, qint8>> missing;
    for (int i = 0; i < count; ++i) {
        qint32 fileNum = 0;
        qint32 version = 0;
        qint8 fork = 0;
        list >> fileNum >> version >> fork;
        missing.emplace_back(fileNum, version, fork);
    }
    // File 22 is there with another size than listed.
    EXPECT_EQ(missing, (std::vector<std::tuple<qint32, qint32, qint8>> { { 31, 0, 'R' }, { 32, 0, 'D' }, { 22, 0, 'D' } }));
    EXPECT_EQ(filesServed(), 0u);
}

TEST_F(FilesetFiles, OnABoosterTheContextDecidesBetweenMissingAndAskAgainLater)
{
    const std::vector<ServerWorkItemNetwork> entries = { entry(21, 'D', 1000), entry(41, 'D', 30) };
    const auto later = serve(filesetRequest(2, false), entriesBytes(entries), &context);
    ClientReply reply = readReply(later.received, BoosterReply::REPLY_V2);
    ASSERT_TRUE(reply.record.has_value());
    EXPECT_EQ(reply.record->status, -5);
    EXPECT_TRUE(reply.data.isEmpty());
    ASSERT_EQ(context.loads().size(), 1u);
    EXPECT_EQ(context.loads().front().fileNum, 41u);

    context.setMissingUpstream({ { 41, 'D' } });
    const auto missing = serve(filesetRequest(2, false), entriesBytes(entries), &context);
    reply = readReply(missing.received, BoosterReply::REPLY_V2);
    ASSERT_TRUE(reply.record.has_value());
    EXPECT_EQ(reply.record->status, -1);
    EXPECT_EQ(reply.record->dataLengthHigh, 41u);
    EXPECT_TRUE(reply.data.isEmpty());
    EXPECT_EQ(filesServed(), 0u);
}

TEST_F(FilesetFiles, AnEntryPastItsFilesEndEndsTheReplyThere)
{
    // Past the end, and negative from the wire.
    const bvtest::LogCapture log(WARN);
    for (const qint64 offset : { qint64 { 501 }, qint64 { -1 } }) {
        SCOPED_TRACE(offset);
        const quint64 servedBefore = filesServed();
        const std::vector<ServerWorkItemNetwork> entries
            = { entry(21, 'D', 1000), entry(22, 'D', 500, offset), entry(23, 'R', 600'000) };
        const auto served = serve(filesetRequest(3, false), entriesBytes(entries));

        const ClientReply reply = readReply(served.received, BoosterReply::REPLY_V2);
        ASSERT_TRUE(reply.record.has_value());
        EXPECT_EQ(reply.record->status, 0);
        // The client sees a short transfer instead of the third file's bytes as the second's.
        EXPECT_TRUE(sameBytes(reply.data, a));
        EXPECT_EQ(filesServed() - servedBefore, 1u);
        EXPECT_TRUE(log.has("WARN", QStringLiteral("assert: (0 == fileSize || fileNum.fileOffset <= fileSize). "
                                                   "filesize:500. fileOffset:%1")
                                        .arg(offset)));
    }
}

TEST_F(FilesetFiles, AFileGoneBeforeSendingEndsTheReplyAndLeavesTheFileMap)
{
    const std::vector<ServerWorkItemNetwork> entries = { entry(21, 'D', 1000), entry(22, 'D', 500) };
    // The look-up finds both in the file map; the second is gone from the disk.
    long long size = 0;
    BVBFindLocalBoosterFile(22, 0, 'D', &size, false, ServerWorkItem {});
    ASSERT_TRUE(QFile::remove(BV::getDataFilePath(22, 'D', gDataFolderPath)));
    qint64 known = 0;
    ASSERT_TRUE(BV::ServerFileMap::getFileSize(22, 'D', known));

    const auto served = serve(filesetRequest(2, false), entriesBytes(entries));
    const ClientReply reply = readReply(served.received, BoosterReply::REPLY_V2);
    ASSERT_TRUE(reply.record.has_value());
    EXPECT_EQ(reply.record->status, 0);
    EXPECT_TRUE(sameBytes(reply.data, a));
    EXPECT_FALSE(BV::ServerFileMap::getFileSize(22, 'D', known));
    EXPECT_EQ(filesServed(), 1u);
}

TEST_F(FilesetFiles, EntriesThatDoNotAllArriveGetNoReply)
{
    useReadTimeout(1000);
    const bvtest::LogCapture log(WARN);
    const std::vector<ServerWorkItemNetwork> entries = { entry(21, 'D', 1000), entry(22, 'D', 500) };
    const auto served = serve(filesetRequest(3, false), entriesBytes(entries));

    EXPECT_TRUE(served.received.isEmpty());
    const QStringList warnings = log.messagesOf(QStringLiteral("WARN"));
    ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("workerThreadSendAllFilesetFiles: Illegal download Fileset packet received from 127.0.0.1:")));
    EXPECT_TRUE(warnings.first().endsWith(QStringLiteral("bytesRead:96")));
    EXPECT_EQ(filesServed(), 0u);
}

TEST_F(FilesetFiles, AnEntryCountOverTheCapIsNeitherReadNorAnswered)
{
    const bvtest::LogCapture log(WARN);
    const std::vector<ServerWorkItemNetwork> entries = { entry(21, 'D', 1000) };
    const auto served = serve(filesetRequest(kMaxFilesetFileEntries + 1, false), entriesBytes(entries));

    EXPECT_TRUE(served.received.isEmpty());
    EXPECT_EQ(served.leftUnread, ServerWorkItemNetwork::kSize);
    const QStringList warnings = log.messagesOf(QStringLiteral("WARN"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().endsWith(QStringLiteral("bytesRead:0")));
}

// ---- fileset properties ----------------------------------------------------------------------

class FilesetProperties : public RequestHandling {
protected:
    static BoosterRequest propertiesRequest(quint32 bodyLength)
    {
        BoosterRequest request;
        request.requestType = BV::BR_REQUEST_GET_FS_PROPERTIES_LIST;
        request.kind = BV::kRequestKindProperties;
        request.word4 = bodyLength;
        return request;
    }
};

TEST_F(FilesetProperties, AGoodListGetsTheSharedAnswer)
{
    bvtest::FilesetContainerWriter writer(5, 2, 50);
    writer.properties = "<plist>five</plist>";
    ASSERT_TRUE(boostertest::writeContainer(writer, false));
    gpb_server::FilesetPropertiesList list;
    for (const auto& [id, version] : { std::pair { 5u, 2u }, std::pair { 7u, 1u } }) {
        gpb_server::FilesetProperty* property = list.add_fs_property();
        property->set_id(id);
        property->set_version(version);
        property->set_found(false);
    }
    const QByteArray body = BV::GPBUtilities::convertToByteArray(list);
    const auto served = serve(propertiesRequest(static_cast<quint32>(body.size())), body);

    const ClientReply reply = readReply(served.received, BoosterReply::REPLY_V2);
    ASSERT_TRUE(reply.record.has_value());
    EXPECT_EQ(reply.record->requestType, BV::BR_REQUEST_GET_FS_PROPERTIES_LIST);
    EXPECT_EQ(reply.record->one, 1u);
    EXPECT_EQ(reply.record->status, 0);
    const QByteArray expected
        = FilesetPropertiesSharedReply::serializePropertiesList(FilesetPropertiesSharedReply::keyOf(list), ServerWorkItem {});
    EXPECT_EQ(reply.record->dataLengthLow, static_cast<quint32>(expected.size()));
    EXPECT_EQ(reply.record->dataLengthHigh, 0u);
    EXPECT_EQ(reply.data, expected);

    gpb_server::FilesetPropertiesList answer;
    ASSERT_TRUE(BV::GPBUtilities::parseMessage(answer, reply.data));
    ASSERT_EQ(answer.fs_property_size(), 2);
    EXPECT_TRUE(answer.fs_property(0).found());
    EXPECT_EQ(answer.fs_property(0).plist_data(), "<plist>five</plist>");
    EXPECT_FALSE(answer.fs_property(1).found());
}

TEST_F(FilesetProperties, BadBodiesGetNoReply)
{
    useReadTimeout(1000);
    struct Case {
        const char* name;
        quint32 announced;
        QByteArray body;
        QString warning;
    };
    const QByteArray garbage("\xff\xff\xff\xff\x0f", 5);
    const std::vector<Case> cases = {
        { "unparsable", 5, garbage, QStringLiteral("Could not parse request from 127.0.0.1:") },
        { "over the cap", quint32(kMaxFilesetPropertiesRequestBytes + 1), garbage,
          QStringLiteral("expected: 67108865, read: 0") },
        // Below the cap, but the bytes never come: read in chunks, no reply.
        { "short", quint32(kMaxFilesetPropertiesRequestBytes), garbage, QStringLiteral("expected: 67108864, read: 5") },
    };
    const bvtest::LogCapture log(WARN);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& test = cases[i];
        SCOPED_TRACE(test.name);
        const auto served = serve(propertiesRequest(test.announced), test.body);
        EXPECT_TRUE(served.received.isEmpty());
        const QStringList warnings = log.messagesOf(QStringLiteral("WARN"));
        ASSERT_EQ(warnings.size(), static_cast<qsizetype>(i + 1)) << warnings.join('\n').toStdString();
        EXPECT_TRUE(warnings.last().contains(test.warning)) << warnings.last().toStdString();
    }
}

TEST_F(FilesetProperties, ListsUpToTheCapAreAnsweredWithOneLineForTheMissingOnes)
{
    struct Case {
        int pairs;
        bool answered;
        QString warning; // the one WARN line; empty for none
        QString info;    // the one INFO line of the answer; empty for none
    };
    const Case cases[] = {
        { kMaxFilesetPropertiesPairs, true, {},
          QStringLiteral("fileset properties: %1 of %1 fileset containers are not stored").arg(kMaxFilesetPropertiesPairs) },
        { kMaxFilesetPropertiesPairs + 1, false,
          QStringLiteral("filesets, more than %1").arg(kMaxFilesetPropertiesPairs), {} },
    };
    const bvtest::LogCapture log(INFO);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.pairs);
        gpb_server::FilesetPropertiesList list;
        for (int pair = 0; pair < test.pairs; ++pair) {
            gpb_server::FilesetProperty* property = list.add_fs_property();
            property->set_id(static_cast<quint32>(100'000 + pair));
            property->set_version(1);
            property->set_found(false);
        }
        const QByteArray body = BV::GPBUtilities::convertToByteArray(list);
        const qsizetype linesBefore = log.messages().size();
        const auto served = serve(propertiesRequest(static_cast<quint32>(body.size())), body);
        const ClientReply reply = readReply(served.received, BoosterReply::REPLY_V2);
        EXPECT_EQ(reply.record.has_value(), test.answered);
        gpb_server::FilesetPropertiesList answer;
        EXPECT_EQ(BV::GPBUtilities::parseMessage(answer, reply.data) && answer.fs_property_size() == test.pairs,
                  test.answered);

        QStringList warnings;
        QStringList summaries;
        for (const QString& line : log.messages().mid(linesBefore)) {
            if (line.startsWith(QLatin1String("WARN|")))
                warnings.append(line.mid(5));
            else if (line.startsWith(QLatin1String("INFO|fileset properties:")))
                summaries.append(line.mid(5));
        }
        ASSERT_EQ(warnings.size(), test.warning.isEmpty() ? 0 : 1) << warnings.mid(0, 3).join('\n').toStdString();
        if (!test.warning.isEmpty()) {
            EXPECT_TRUE(warnings.front().contains(test.warning)) << warnings.front().toStdString();
        }
        EXPECT_EQ(summaries, test.info.isEmpty() ? QStringList {} : QStringList { test.info });
    }
}

TEST_F(RequestHandling, PropertiesAndFilesetRequestsWithoutASocketOnlyLog)
{
    const bvtest::LogCapture log(WARN);
    for (const quint32 code : { quint32 { BV::BR_REQUEST_GET_FS_PROPERTIES_LIST }, quint32 { BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES } }) {
        ServerWorkItem item;
        item.requestType = code;
        item.fileNum = 10;
        workerThreadProcessRequest(&item);
    }
    EXPECT_TRUE(log.has("WARN", QStringLiteral("workerThreadSendAllFilesetProperties was called without a valid socket.")));
    EXPECT_TRUE(log.has("WARN", QStringLiteral("workerThreadSendAllFilesetFiles was called without a valid socket.")));
}

} // namespace
