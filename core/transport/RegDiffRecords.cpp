#include "core/transport/RegDiffRecords.h"

#include <QtEndian>

#include <cstring>

namespace {

// Every 32-bit number of a record laid out as words, except the word at `skipOffset`.
template <class Record>
void swapWords(Record& record, std::size_t firstOffset, std::size_t skipOffset)
{
    static_assert(sizeof(Record) % 4 == 0);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&record);
    for (std::size_t offset = firstOffset; offset < sizeof(Record); offset += 4) {
        if (offset == skipOffset)
            continue;
        quint32 word;
        std::memcpy(&word, bytes + offset, 4);
        word = qbswap(word);
        std::memcpy(bytes + offset, &word, 4);
    }
}

constexpr std::size_t kNoSkip = ~std::size_t(0);
constexpr std::size_t kHeaderUnconverted = 20;

// True when the record holds the magic as read raw on a little-endian host.
bool isRaw(quint32 magic)
{
    return magic == qbswap(BV::kRegDiffMagic);
}

template <class Record>
void ntohRecord(Record& record, std::size_t skipOffset)
{
    if (!isRaw(record.magic))
        return;
    record.magic = BV::kRegDiffMagic;
    swapWords(record, 4, skipOffset);
}

template <class Record>
void htonRecord(Record& record, std::size_t skipOffset)
{
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
        swapWords(record, 0, skipOffset);
}

template <class Record>
QDataStream& readWords(QDataStream& stream, Record& record)
{
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&record);
    for (std::size_t offset = 0; offset < sizeof(Record); offset += 4) {
        quint32 word = 0;
        stream >> word;
        std::memcpy(bytes + offset, &word, 4);
    }
    return stream;
}

} // namespace

void BVRegDiffHeader::ntoh()
{
    ntohRecord(*this, kHeaderUnconverted);
}

void BVRegDiffHeader::hton()
{
    htonRecord(*this, kHeaderUnconverted);
}

void BVRegDiffKeyRecord::ntoh()
{
    ntohRecord(*this, kNoSkip);
}

void BVRegDiffKeyRecord::hton()
{
    htonRecord(*this, kNoSkip);
}

void BVRegDiffValueRecord::ntoh()
{
    ntohRecord(*this, kNoSkip);
}

void BVRegDiffValueRecord::hton()
{
    htonRecord(*this, kNoSkip);
}

bool BVRegDiffValueRecord::isVersion2() const
{
    return versionMarker == BV::kRegDiffVersion2Marker;
}

void BVRegDiffValueRecord::convertOldValueType()
{
    if (isVersion2())
        return;
    switch (valueType) {
    case 11:
        valueType = kREG_SZ;
        break;
    case 22:
        valueType = kREG_DWORD;
        break;
    case 33:
        valueType = kREG_BINARY;
        break;
    case 44:
        valueType = kREG_MULTI_SZ;
        break;
    case 55:
        valueType = kREG_EXPAND_SZ;
        break;
    default:
        break;
    }
}

QDataStream& operator>>(QDataStream& stream, BVRegDiffHeader& header)
{
    return readWords(stream, header);
}

QDataStream& operator>>(QDataStream& stream, BVRegDiffKeyRecord& record)
{
    return readWords(stream, record);
}

QDataStream& operator>>(QDataStream& stream, BVRegDiffValueRecord& record)
{
    return readWords(stream, record);
}

QString getStringForRegistryValueType(unsigned int type)
{
    switch (type) {
    case kREG_SZ:
        return QStringLiteral("REG_SZ");
    case kREG_EXPAND_SZ:
        return QStringLiteral("REG_EXPAND_SZ");
    case kREG_BINARY:
        return QStringLiteral("REG_BINARY");
    case kREG_DWORD:
        return QStringLiteral("REG_DWORD");
    case kREG_LINK:
        return QStringLiteral("REG_LINK");
    case kREG_MULTI_SZ:
        return QStringLiteral("REG_MULTI_SZ");
    case kREG_QWORD:
        return QStringLiteral("REG_QWORD");
    default:
        return QStringLiteral("Unknown");
    }
}
