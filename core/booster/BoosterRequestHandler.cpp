#include "core/booster/BoosterRequestHandler.h"

#include "core/booster/BoosterFileLookup.h"
#include "core/booster/BoosterStatus.h"
#include "core/booster/FilesetPropertiesSharedReply.h"
#include "core/booster/ServerFileMap.h"
#include "core/filesystem/BVFileMetadata.h"
#include "core/foundation/DLog.h"
#include "core/foundation/FourCharCode.h"
#include "core/foundation/MachineHelpers.h"
#include "core/net/NetMetrics.h"
#include "core/net/SslSocket.h"
#include "core/transport/BoosterRecords.h"
#include "core/transport/CRCFiles.h"
#include "core/transport/GPBUtilities.h"
#include "core/transport/ServerWorkItemNetwork.h"

#include "brevane/bv_gpb/BVServerMessages.pb.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using BV::ServerWorkItem;
using BV::ServerWorkItemNetwork;
using BV::SslSocket;

// Files go from disk to the socket in pieces of this size, through one buffer per request.
constexpr qint64 kFileChunk = 524288;
// Request bodies are read in pieces of this size; the buffer grows only as they arrive.
constexpr qint64 kBodyChunk = 524288;

// A version-2 reply unless the item asks for version 1.
BoosterReply::REPLY_VERSION replyVersionOf(const ServerWorkItem& item)
{
    return item.replyForm == ServerWorkItem::kReplyForm1 ? BoosterReply::REPLY_V1 : BoosterReply::REPLY_V2;
}

BoosterReply replyFor(quint32 code, BoosterReply::REPLY_VERSION version)
{
    BoosterReply reply(version);
    reply.requestType = code;
    reply.one = 1;
    reply.status = 0;
    reply.platform = clientPlatformTypeFromSystemVersion();
    return reply;
}

// Reads exactly length bytes into body; the count that arrived.
qint64 readBody(SslSocket& socket, qint64 length, QByteArray& body)
{
    body.clear();
    while (body.size() < length) {
        const qint64 at = body.size();
        const qint64 chunk = std::min(length - at, kBodyChunk);
        if (body.capacity() < at + chunk)
            body.reserve(std::min(length, std::max(at + chunk, 2 * body.capacity())));
        body.resize(at + chunk);
        const qint64 got = socket.readRawData(body.data() + at, chunk);
        if (got < chunk) {
            body.resize(at + std::max<qint64>(got, 0));
            break;
        }
    }
    return body.size();
}

// One buffer for the chunks of every file a request sends, made when the first chunk is due and
// only as large as the largest chunk so far: a small file does not take a whole chunk's memory.
class ChunkBuffer {
public:
    char* get(qint64 size)
    {
        if (size > m_size) {
            m_bytes = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(size));
            m_size = size;
        }
        return m_bytes.get();
    }

private:
    std::unique_ptr<char[]> m_bytes;
    qint64 m_size = 0;
};

// How streaming a file's bytes ended; on a failure, what was left and the chunk that failed.
struct Streamed {
    enum Outcome { Done, ReadFailed, WriteFailed };
    Outcome outcome = Done;
    qint64 remaining = 0;
    qint64 chunk = 0;
};

// Sends the next `remaining` bytes of the open file in chunks. With processEvents the thread's
// pending events run before each chunk, so the socket's own signals and timers run during a
// long transfer.
Streamed streamFile(QFile& file, qint64 remaining, SslSocket& socket, ChunkBuffer& buffer, bool processEvents)
{
    while (remaining > 0) {
        if (processEvents)
            QCoreApplication::processEvents();
        const qint64 chunk = std::min(remaining, kFileChunk);
        char* bytes = buffer.get(chunk);
        if (file.read(bytes, chunk) != chunk)
            return { Streamed::ReadFailed, remaining, chunk };
        remaining -= chunk;
        if (socket.writeRawData(bytes, chunk) < chunk)
            return { Streamed::WriteFailed, remaining, chunk };
    }
    return {};
}

// The WARN line of a start offset past the file's end (or negative as a signed number).
void logOffsetPastEnd(qint64 size, qint64 offset)
{
    DLOG(WARN, QObject::tr("assert: (0 == fileSize || fileNum.fileOffset <= fileSize). filesize:%1. fileOffset:%2"),
         size, offset);
}

void sendAllFilesetProperties(ServerWorkItem& item)
{
    SslSocket* socket = item.socket;
    if (!socket) {
        DLOG(WARN, "%1 was called without a valid socket.", "workerThreadSendAllFilesetProperties");
        return;
    }
    const QString peer = socket->getTransportAddrString();
    DLOG(DEBUG, "workerThreadSendAllFilesetProperties. request from %1", peer);

    const qint64 expected = item.fileNum;
    QByteArray body;
    const qint64 read = expected > kMaxFilesetPropertiesRequestBytes ? 0 : readBody(*socket, expected, body);
    if (read < expected) {
        DLOG(WARN, "workerThreadSendAllFilesetProperties. request from %1 failed to read request, expected: %2, read: %3",
             peer, expected, read);
        return;
    }

    gpb_server::FilesetPropertiesList request;
    if (!BV::GPBUtilities::parseMessage(request, body)) {
        DLOG(WARN, "Could not parse request from %1", peer);
        return;
    }
    body = QByteArray();
    if (request.fs_property_size() > kMaxFilesetPropertiesPairs) {
        DLOG(WARN, "workerThreadSendAllFilesetProperties. request from %1 names %2 filesets, more than %3", peer,
             request.fs_property_size(), kMaxFilesetPropertiesPairs);
        return;
    }

    QByteArray answer;
    {
        const FilesetPropertiesSharedReply shared(request, item);
        answer = shared.future().get();
    }

    BoosterReply reply = replyFor(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, BoosterReply::REPLY_V2);
    reply.dataLengthLow = static_cast<quint32>(answer.size());
    const int sent = socket->write(reply);
    if (sent != BoosterReply::v2Size_) {
        DLOG(WARN, "workerThreadSendAllFilesetProperties. reply to %1 failed to send reply: %2, sent: %3", peer,
             BoosterReply::v2Size_, sent);
        return;
    }
    const qint64 written = socket->writeRawData(answer.constData(), answer.size());
    if (written < answer.size()) {
        DLOG(WARN, "workerThreadSendAllFilesetProperties. reply to %1 failed to send return list: %2, sent: %3", peer,
             answer.size(), written);
    }
}

// The missing-file list: the count, then number, version and fork letter of each, big-endian.
QByteArray missingFileList(const std::vector<MissingFileInfo>& missing)
{
    QByteArray body;
    QDataStream stream(&body, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::BigEndian);
    stream << static_cast<qint32>(missing.size());
    for (const MissingFileInfo& file : missing)
        stream << static_cast<qint32>(file.fileNum) << static_cast<qint32>(file.version)
               << static_cast<qint8>(file.fork);
    return body;
}

// One entry of a whole-fileset reply; false when the reply must end here.
bool sendFilesetFile(const ServerWorkItemNetwork& entry, const ServerWorkItem& item, SslSocket& socket,
                     const QString& peer, ChunkBuffer& buffer)
{
    const char fork = static_cast<char>(entry.fork);
    const QString path = BV::servedFilePath(entry.fileNum, fork, entry.version, item.onBooster());
    if (path.isEmpty()) {
        DLOG(INFO, " fileNum '%1', fork '%2' - failed to form a path for the requested file from %3", entry.fileNum,
             fork, peer);
        return false;
    }
    BVFileMetadata metadata(path);
    metadata.readBasicData();
    if (!metadata.exists || metadata.folder) {
        DLOG(INFO, "failed to stat file:%1 in sendAllFileset files", path);
        BV::ServerFileMap::remove(entry.fileNum, fork);
        return false;
    }
    const qint64 size = metadata.dataSize + metadata.resourceForkSize;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        DLOG(INFO, "failed to open file:%1 in sendAllFileset files", path);
        return false;
    }
    // An offset past the end would leave the client reading the next entry's bytes as this
    // one's: the reply ends here and the client sees a short transfer.
    if (entry.fileOffset < 0 || entry.fileOffset > size) {
        logOffsetPastEnd(size, entry.fileOffset);
        return false;
    }
    if (entry.fileOffset != 0 && !file.seek(entry.fileOffset)) {
        DLOG(INFO, "error reading file %1%2 from disk", entry.fileNum, fork);
        return false;
    }
    DLOG(TRACE, "about to serve fileID:%1, fork:%2 offset:%3 size:%4", entry.fileNum, fork, entry.fileOffset,
         entry.fileSize);

    const Streamed streamed = streamFile(file, size - entry.fileOffset, socket, buffer, false);
    if (streamed.outcome == Streamed::ReadFailed) {
        DLOG(INFO, "error reading file %1%2 from disk", entry.fileNum, fork);
        return false;
    }
    if (streamed.outcome == Streamed::WriteFailed) {
        DLOG(INFO, "error %1 while trying to send file data %2%3 to %4, total size: %5, remaining size to send:%6",
             socket.error(), entry.fileNum, fork, peer, size, streamed.remaining);
        entry.print();
        return false;
    }
    DLOG(TRACE, "FileID:%1 was just downloaded to %2", entry.fileNum, peer);
    statusAddFileServed(static_cast<unsigned long long>(size));
    return true;
}

void sendAllFilesetFiles(ServerWorkItem& item)
{
    const bool together = item.fileOffset == 1;
    BV::addToCounter("filesets_files_count_requests", "total count of download files requests from server", {}, 1,
                     "workerThreadSendAllFilesetFiles");
    DLOG(TRACE, "Booster can handle all missing files IDs together: %1", together);

    SslSocket* socket = item.socket;
    if (!socket) {
        DLOG(WARN, "%1 was called without a valid socket.", "workerThreadSendAllFilesetFiles");
        return;
    }
    const QString peer = socket->getTransportAddrString();
    const quint32 count = item.fileNum;
    DLOG(DEBUG, "workerThreadSendAllFilesetFiles. enter. numberOfFiles:%1. thread:%2. addr :%3", count,
         reinterpret_cast<quintptr>(QThread::currentThread()), peer);

    const qint64 expected = static_cast<qint64>(count) * ServerWorkItemNetwork::kSize;
    QByteArray body;
    const qint64 read = count > kMaxFilesetFileEntries ? 0 : readBody(*socket, expected, body);
    if (read < expected) {
        DLOG(WARN, "workerThreadSendAllFilesetFiles: Illegal download Fileset packet received from %1, error: %2, bytesRead:%3",
             peer, socket->errorString(), read);
        return;
    }
    std::vector<ServerWorkItemNetwork> wireEntries;
    wireEntries.reserve(count);
    for (quint32 i = 0; i < count; ++i)
        wireEntries.push_back(ServerWorkItemNetwork::fromWire(body.constData() + qint64(i) * ServerWorkItemNetwork::kSize));
    body = QByteArray();
    DLOG(DEBUG, "about send :%1 files to %2", count, peer);

    unsigned int missingFileNum = 0;
    unsigned int missingVersion = 0;
    char missingFork = 0;
    std::vector<MissingFileInfo> missing;
    const qint16 status = workerThreadFindAllFilesInList(wireEntries, &missingFileNum, &missingVersion, &missingFork,
                                                         missing, together, item);
    DLOG(DEBUG, "workerThreadSendAllFilesetFiles: about to send reply: %1 to %2", status, peer);

    BoosterReply reply = replyFor(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES, BoosterReply::REPLY_V2);
    reply.status = status;
    QByteArray missingList;
    if (status == kBoosterFileNotAvailable) {
        if (together) {
            missingList = missingFileList(missing);
            reply.setDataLength(static_cast<quint64>(missingList.size()));
            DLOG(WARN, "%1 files cannot be found for request download all fileset files", missing.size());
            for (const MissingFileInfo& file : missing)
                DLOG(TRACE, "Client: %1 requested fileset file: %2 %3 not found", peer, file.fileNum, file.fork);
        } else {
            reply.platform = static_cast<quint8>(missingFork);
            reply.dataLengthHigh = missingFileNum;
            reply.fileVersion = missingVersion;
            DLOG(WARN, "Client: %1 requested fileset file: %2 %3 not found", peer, missingFileNum, missingFork);
        }
    }

    if (socket->write(reply) < BoosterReply::v2Size_) {
        DLOG(INFO, "error: %1 while sending BOOSTER_RESPONSE_2 to %2", socket->errorString(), peer);
        return;
    }
    if (status == kBoosterFileNotAvailable && together) {
        DLOG(INFO, "Sending information about missing files in one message");
        socket->writeRawData(missingList.constData(), missingList.size());
        return;
    }
    if (status != kBoosterFileFound)
        return;

    ChunkBuffer buffer;
    for (ServerWorkItemNetwork entry : wireEntries) {
        entry.ntoh();
        if (entry.fileSize == 0)
            continue;
        if (!sendFilesetFile(entry, item, *socket, peer, buffer))
            break;
    }
    DLOG(DEBUG, "workerThreadSendAllFilesetFiles. finished sending to %1", peer);
}

void sendFile(ServerWorkItem& item)
{
    SslSocket* socket = item.socket;
    const char kind = item.kindLetter;
    if (kind == 'F')
        BV::addToCounter("filesets_fileset_container_count_requests",
                         "total count of download fileset container requests from server", {}, 1,
                         "workerThreadProcessRequest");
    const QString path = BV::servedFilePath(item);
    const QString peer = socket ? socket->getTransportAddrString() : QStringLiteral("<null socket>");
    if (path.isEmpty()) {
        DLOG(INFO, "for socket '%1' / '%2', fileNum '%3', version '%4', fork '%5' - failed to form a path for the requested file",
             socket ? socket->socketDescriptor() : -1, peer, item.fileNum, item.fileVersion, kind);
        return;
    }

    BoosterReply reply = replyFor(item.requestType, replyVersionOf(item));
    BVFileMetadata metadata(path);
    metadata.readBasicData();
    if (metadata.exists && metadata.folder) {
        DLOG(INFO, "WorkerThreadProcessRequest(): unsupported request for directory: %1, requested by: %2", path, peer);
        return;
    }
    const qint64 size = metadata.dataSize;
    if (metadata.exists) {
        reply.setDataLength(static_cast<quint64>(size));
        reply.crc = getCRCFromCRCFileForFileID(item.fileNum, kind, gDataFolderPath);
    } else {
        DLOG(INFO, "WorkerThreadProcessRequest() couldn't find file: %1, requested by: %2", path, peer);
        if (item.onBooster())
            return;
        reply.status = kBoosterFileNotAvailable;
    }

    if ((socket ? socket->write(reply) : 0) != reply.size()) {
        DLOG(INFO, "error while trying to write reply. Client connection closed.");
        return;
    }
    if (reply.status != 0)
        return;
    // The client's copy is current.
    if (item.fileCRC != 0 && item.fileCRC == reply.crc)
        return;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        DLOG(INFO, "error reading file BV%1%2 error:%3", item.fileNum, kind, file.errorString());
        return;
    }
    // An offset past the end sends nothing, and the file does not count as served.
    if (item.fileOffset > static_cast<quint64>(size)) {
        logOffsetPastEnd(size, static_cast<qint64>(item.fileOffset));
        return;
    }
    const qint64 offset = static_cast<qint64>(item.fileOffset);
    if (offset != 0 && !file.seek(offset)) {
        DLOG(INFO, "error reading file %1%2 from disk", item.fileNum, kind);
        return;
    }

    ChunkBuffer buffer;
    const Streamed streamed = streamFile(file, size - offset, *socket, buffer, true);
    if (streamed.outcome == Streamed::ReadFailed) {
        DLOG(INFO, "error reading file %1%2 from disk", item.fileNum, kind);
        return;
    }
    if (streamed.outcome == Streamed::WriteFailed) {
        DLOG(INFO,
             "error %1 while trying to send file data %2%3, total size: %4, bytes remaining to be read: %5, bytes "
             "remaining to be sent: %6, bytes being sent: %7",
             socket->error(), item.fileNum, kind, size, streamed.remaining, streamed.remaining + streamed.chunk,
             streamed.chunk);
        return;
    }
    statusAddFileServed(static_cast<unsigned long long>(size));
    DLOG(DEBUG, "workerThreadProcessRequest. exit");
}

} // namespace

void workerThreadProcessRequest(ServerWorkItem* item)
{
    if (SslSocket* socket = item->socket) {
        DLOG(TRACE, "[%1]:  request %2 socket %3 descriptor %4", "workerThreadProcessRequest",
             convert4CharToString(item->requestType),
             QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(socket), 0, 16), socket->socketDescriptor());
        socket->setTransferRateLimit(gMaxKBps);
        socket->setMinimumSendRate(gMinReplyBytesPerSecond, gMinReplyRateWindow);
    }
    switch (item->requestType) {
    case BV::BR_REQUEST_GET_FS_PROPERTIES_LIST:
        sendAllFilesetProperties(*item);
        break;
    case BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES:
        sendAllFilesetFiles(*item);
        break;
    default:
        sendFile(*item);
        break;
    }
}
