#include "core/transport/BoosterRecords.h"

#include "core/transport/StreamByteOrder.h"

#include "core/foundation/DLog.h"
#include "core/foundation/MachineHelpers.h"
#include "core/foundation/Utilities.h"

#include <QIODevice>
#include <QtEndian>

#include <stdexcept>

using namespace BV;

namespace {

constexpr int kRecordWaitMs = 30000;

// True once the stream's device holds at least `size` bytes; false when it is closed or a wait fails.
bool waitForRecord(QDataStream& stream, qint64 size)
{
    QIODevice* device = stream.device();
    if (!device)
        return false;
    while (device->bytesAvailable() < size) {
        if (!device->isOpen())
            return false;
        if (!device->waitForReadyRead(kRecordWaitMs))
            return false;
    }
    return true;
}

bool isDownloadCode(quint32 code)
{
    switch (code) {
    case BR_REQUEST_GET_FS_PROPERTIES_LIST:
    case BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES:
    case BR_REQUEST_DOWNLOAD_FILE_2:
    case BR_REQUEST_DOWNLOAD_FILE:
    case BR_REQUEST_FILE_INFO_2:
    case BR_REQUEST_FILE_INFO:
        return true;
    default:
        return false;
    }
}

bool isVersion2Code(quint32 code)
{
    switch (code) {
    case BR_REQUEST_GET_FS_PROPERTIES_LIST:
    case BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES:
    case BR_REQUEST_DOWNLOAD_FILE_2:
    case BR_REQUEST_FILE_INFO_2:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- BoosterRequest ----------------------------------------------------------------------

int BoosterRequest::toStream(QDataStream& stream) const
{
    BigEndianScope order(stream);
    stream << magic << requestType << versionUserId << platform << kind << quint8(0) << quint8(0) << word4
           << word5 << word6 << word7;
    return kSize;
}

int BoosterRequest::fromStream(QDataStream& stream)
{
    if (!waitForRecord(stream, kSize))
        return 0;
    BigEndianScope order(stream);
    quint8 padding = 0;
    stream >> magic >> requestType >> versionUserId >> platform >> kind >> padding >> padding >> word4 >> word5
        >> word6 >> word7;
    return kSize;
}

bool BoosterRequest::isValid() const
{
    if (isDownloadCode(requestType)) {
        switch (kind) {
        case kREQUEST_DATA_FORK:
        case kREQUEST_FILESET_CONTAINER:
        case kREQUEST_IMAGING_MANIFEST:
        case kREQUEST_USER_MANIFEST:
        case kRequestKindProperties:
        case kREQUEST_RESOURCE_FORK:
        case kREQUEST_FILTER_MANIFEST:
            break;
        default:
            return false;
        }
    }
    return magic == kBoosterMagic;
}

bool BoosterRequest::needsReply2() const
{
    return isVersion2Code(requestType);
}

bool BoosterRequest::needsWorkerThread() const
{
    switch (requestType) {
    case BR_REQUEST_GET_FS_PROPERTIES_LIST:
    case BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES:
    case BR_REQUEST_DOWNLOAD_FILE:
    case BR_REQUEST_DOWNLOAD_FILE_2:
        return kind != kREQUEST_IMAGING_MANIFEST && kind != kREQUEST_USER_MANIFEST
            && kind != kREQUEST_FILTER_MANIFEST;
    default:
        return false;
    }
}

int BoosterRequest::getReplyVersion() const
{
    return isVersion2Code(requestType) ? 2 : 1;
}

void BoosterRequest::configReply(BoosterReply& reply) const
{
    reply.setReplyVersion(isVersion2Code(requestType) ? BoosterReply::REPLY_V2 : BoosterReply::REPLY_V1);
    reply.magic = magic;
    reply.requestType = requestType;
    reply.one = 1;
    reply.platform = clientPlatformTypeFromSystemVersion();
}

QString BoosterRequest::debugString() const
{
    return qstr("[type=%1 - code=%2 - version/userID=%3]", Utilities::getRequestText(requestType), requestType,
                versionUserId);
}

// ---- BoosterReply ------------------------------------------------------------------------

BoosterReply::BoosterReply(REPLY_VERSION version)
    : m_version(version)
{
}

BoosterReply::BoosterReply(const BoosterRequest& request)
{
    magic = 0;
    request.configReply(*this);
}

BoosterReply::REPLY_VERSION BoosterReply::getReplyVersion() const
{
    switch (requestType) {
    case BR_REQUEST_DOWNLOAD_FILE:
    case BR_REQUEST_FILE_INFO:
        m_version = REPLY_V1;
        break;
    case BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES:
    case BR_REQUEST_DOWNLOAD_FILE_2:
    case BR_REQUEST_FILE_INFO_2:
        m_version = REPLY_V2;
        break;
    default:
        break;
    }
    return m_version;
}

quint64 BoosterReply::dataLength() const
{
    if (m_version == REPLY_V2)
        return (static_cast<quint64>(dataLengthHigh) << 32) | dataLengthLow;
    return dataLengthLow;
}

void BoosterReply::setDataLength(quint64 length)
{
    dataLengthLow = static_cast<quint32>(length & 0xffffffffu);
    dataLengthHigh = m_version == REPLY_V2 ? static_cast<quint32>(length >> 32) : 0;
}

int BoosterReply::toStream(QDataStream& stream) const
{
    if (dlog_level_enabled(TRACE))
        dlog_impl(TRACE, qstr("BoosterReply::toStream(). %1", Utilities::getRequestText(requestType)));
    BigEndianScope order(stream);
    stream << magic << requestType << one << dataLengthLow << status
           << static_cast<quint16>(static_cast<quint16>(platform) << 8);
    if (m_version != REPLY_V2)
        return v1Size_;
    stream << dataLengthHigh << fileVersion << crc;
    for (quint32 word : reserved)
        stream << word;
    return v2Size_;
}

int BoosterReply::fromStream(QDataStream& stream)
{
    if (!waitForRecord(stream, size()))
        return 0;
    BigEndianScope order(stream);
    quint8 padding = 0;
    stream >> magic >> requestType >> one >> dataLengthLow >> status >> platform >> padding;
    if (m_version == REPLY_V2) {
        stream >> dataLengthHigh >> fileVersion >> crc;
        for (quint32& word : reserved)
            stream >> word;
    }
    if (dlog_level_enabled(TRACE))
        dlog_impl(TRACE, qstr("BoosterReply::fromStream(). %1", Utilities::getRequestText(requestType)));
    return size();
}

// ---- serverReply -------------------------------------------------------------------------

serverReply::serverReply(const BoosterRequest& request)
{
    words[0] = kBoosterMagic;
    words[1] = request.requestType;
}

void serverReply::hton()
{
    for (quint32& word : words)
        word = qToBigEndian(word);
}

void serverReply::ntoh()
{
    for (quint32& word : words)
        word = qFromBigEndian(word);
}

QDataStream& operator<<(QDataStream& stream, const serverReply& reply)
{
    serverReply wire = reply;
    wire.hton();
    const char* data = reinterpret_cast<const char*>(wire.words.data());
    int written = 0;
    while (written < serverReply::kSize) {
        const int count = stream.writeRawData(data + written, serverReply::kSize - written);
        if (count <= 0)
            throw std::runtime_error("Unable to serialise serverReply to stream");
        written += count;
    }
    return stream;
}

QDataStream& operator>>(QDataStream& stream, serverReply& reply)
{
    serverReply wire;
    if (stream.readRawData(reinterpret_cast<char*>(wire.words.data()), serverReply::kSize) != serverReply::kSize)
        throw std::runtime_error("Unable to read serverReply.");
    wire.ntoh();
    reply = wire;
    return stream;
}
