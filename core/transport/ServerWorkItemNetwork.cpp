#include "core/transport/ServerWorkItemNetwork.h"

#include "core/foundation/DLog.h"

#include <QtEndian>

#include <cstring>

namespace BV {

namespace {

// The wire form of a 64-bit value: two big-endian words, low word first, in the value's memory.
qint64 swap64ToWire(qint64 value)
{
    const quint64 bits = quint64(value);
    std::array<uchar, 8> bytes {};
    qToBigEndian(quint32(bits & 0xffffffffu), bytes.data());
    qToBigEndian(quint32(bits >> 32), bytes.data() + 4);
    qint64 wire = 0;
    std::memcpy(&wire, bytes.data(), sizeof wire);
    return wire;
}

qint64 swap64FromWire(qint64 wire)
{
    std::array<uchar, 8> bytes {};
    std::memcpy(bytes.data(), &wire, sizeof wire);
    const quint64 low = qFromBigEndian<quint32>(bytes.data());
    const quint64 high = qFromBigEndian<quint32>(bytes.data() + 4);
    return qint64(low | (high << 32));
}

template <typename T>
void put(char* out, int offset, const T& value)
{
    std::memcpy(out + offset, &value, sizeof value);
}

template <typename T>
void take(const char* in, int offset, T& value)
{
    std::memcpy(&value, in + offset, sizeof value);
}

} // namespace

void ServerWorkItemNetwork::hton()
{
    fileNum = qToBigEndian(fileNum);
    version = qToBigEndian(version);
    fileOffset = swap64ToWire(fileOffset);
    requestType = qToBigEndian(requestType);
    fileSize = swap64ToWire(fileSize);
    fileCRC = qToBigEndian(fileCRC);
}

void ServerWorkItemNetwork::ntoh()
{
    fileNum = qFromBigEndian(fileNum);
    version = qFromBigEndian(version);
    fileOffset = swap64FromWire(fileOffset);
    requestType = qFromBigEndian(requestType);
    fileSize = swap64FromWire(fileSize);
    fileCRC = qFromBigEndian(fileCRC);
}

void ServerWorkItemNetwork::print() const
{
    if (!dlog_level_enabled(DEBUG))
        return;
    DLOG(DEBUG, "ServerWorkItemNetwork:");
    DLOG(DEBUG, "   fileNum:%1", fileNum);
    DLOG(DEBUG, "   fileOffset:%1", fileOffset);
    DLOG(DEBUG, "   requestType:%1", requestType);
    DLOG(DEBUG, "   fileSize:%1", fileSize);
    DLOG(DEBUG, "   fileCRC:%1", fileCRC);
}

void ServerWorkItemNetwork::toWire(char* out) const
{
    put(out, 0, reserved);
    put(out, 4, fileNum);
    put(out, 8, version);
    put(out, 12, fork);
    std::memcpy(out + 13, zero.data(), zero.size());
    std::memcpy(out + 16, reserved2.data(), reserved2.size());
    put(out, 24, fileOffset);
    put(out, 32, requestType);
    put(out, 36, fileSize);
    put(out, 44, fileCRC);
}

ServerWorkItemNetwork ServerWorkItemNetwork::fromWire(const char* in)
{
    ServerWorkItemNetwork entry;
    take(in, 0, entry.reserved);
    take(in, 4, entry.fileNum);
    take(in, 8, entry.version);
    take(in, 12, entry.fork);
    std::memcpy(entry.zero.data(), in + 13, entry.zero.size());
    std::memcpy(entry.reserved2.data(), in + 16, entry.reserved2.size());
    take(in, 24, entry.fileOffset);
    take(in, 32, entry.requestType);
    take(in, 36, entry.fileSize);
    take(in, 44, entry.fileCRC);
    return entry;
}

QByteArray ServerWorkItemNetwork::wireBytes() const
{
    ServerWorkItemNetwork wire = *this;
    wire.hton();
    QByteArray bytes(kSize, '\0');
    wire.toWire(bytes.data());
    return bytes;
}

ServerWorkItemNetwork ServerWorkItemNetwork::fromWireBytes(const char* in)
{
    ServerWorkItemNetwork entry = fromWire(in);
    entry.ntoh();
    return entry;
}

} // namespace BV
