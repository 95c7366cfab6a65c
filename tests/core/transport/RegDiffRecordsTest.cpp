// Registry-difference records: byte-order conversion in both directions, value types and
// their names.

#include "core/transport/RegDiffRecords.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A record as read raw from the file: "BVrD", then distinct big-endian numbers.
template <class Record>
Record rawRecord()
{
    Record record;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&record);
    std::memcpy(bytes, "BVrD", 4);
    for (std::size_t offset = 4; offset < sizeof(Record); offset += 4)
        qToBigEndian(quint32(0x01000000 * offset + 0x10203 * offset), bytes + offset);
    return record;
}

template <class Record>
QByteArray regDiffBytesOf(const Record& record)
{
    return QByteArray(reinterpret_cast<const char*>(&record), sizeof(Record));
}

template <class Record>
void checkConversions()
{
    const Record raw = rawRecord<Record>();
    Record once = raw;
    once.ntoh();
    EXPECT_EQ(once.magic, BV::kRegDiffMagic);
    Record twice = once;
    twice.ntoh();
    EXPECT_EQ(regDiffBytesOf(twice), regDiffBytesOf(once));
    Record back = once;
    back.hton();
    EXPECT_EQ(regDiffBytesOf(back), regDiffBytesOf(raw));

    // The stream reader gives the host order at once.
    QBuffer buffer;
    buffer.setData(regDiffBytesOf(raw));
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    Record read;
    in >> read;
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(read.magic, BV::kRegDiffMagic);
    EXPECT_TRUE(buffer.atEnd());
}

BVRegDiffValueRecord valueRecord(quint32 type, bool version2)
{
    BVRegDiffValueRecord record;
    record.valueType = type;
    record.versionMarker = version2 ? BV::kRegDiffVersion2Marker : 0;
    return record;
}

} // namespace

TEST(RegDiffRecords, NtohIsIdempotentAndHtonUndoesIt)
{
    {
        SCOPED_TRACE("header");
        checkConversions<BVRegDiffHeader>();
    }
    {
        SCOPED_TRACE("snapshot header");
        checkConversions<SnapshotContainerHeader_RegDiff>();
    }
    {
        SCOPED_TRACE("key record");
        checkConversions<BVRegDiffKeyRecord>();
    }
    {
        SCOPED_TRACE("value record");
        checkConversions<BVRegDiffValueRecord>();
    }
}

TEST(RegDiffRecords, HeaderKeepsItsFourUnconvertedBytes)
{
    BVRegDiffHeader header = rawRecord<BVRegDiffHeader>();
    std::memcpy(header.unconverted.data(), "wxyz", 4);
    header.ntoh();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(header.unconverted.data()), 4), "wxyz");
    EXPECT_EQ(header.numbers[0], 0x0404080Cu);
    header.hton();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(header.unconverted.data()), 4), "wxyz");
}

TEST(RegDiffRecords, ValueRecordReadFromTheFileKnowsItsVersion)
{
    BVRegDiffValueRecord record = rawRecord<BVRegDiffValueRecord>();
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&record);
    qToBigEndian(quint32(11), bytes + 16);
    std::memcpy(bytes + 20, "BVrN", 4);
    record.ntoh();
    EXPECT_TRUE(record.isVersion2());
    EXPECT_EQ(record.valueType, 11u);
}

TEST(RegDiffRecords, OldValueTypesConvert)
{
    struct Case {
        quint32 stored;
        bool version2;
        quint32 converted;
        const char* name;
    };
    const Case cases[] = {
        { 11, false, 1, "REG_SZ" },
        { 22, false, 4, "REG_DWORD" },
        { 33, false, 3, "REG_BINARY" },
        { 44, false, 7, "REG_MULTI_SZ" },
        { 55, false, 2, "REG_EXPAND_SZ" },
        { 12, false, 12, "Unknown" },
        { 11, true, 11, "REG_QWORD" },
        { 22, true, 22, "Unknown" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        BVRegDiffValueRecord record = valueRecord(c.stored, c.version2);
        EXPECT_EQ(record.isVersion2(), c.version2);
        record.convertOldValueType();
        EXPECT_EQ(record.valueType, c.converted);
        EXPECT_EQ(getStringForRegistryValueType(record.valueType), QString::fromLatin1(c.name));
    }
}

TEST(RegDiffRecords, ValueTypeNames)
{
    const std::pair<unsigned, const char*> names[] = {
        { 0, "Unknown" },      { 1, "REG_SZ" },       { 2, "REG_EXPAND_SZ" }, { 3, "REG_BINARY" },
        { 4, "REG_DWORD" },    { 5, "Unknown" },      { 6, "REG_LINK" },      { 7, "REG_MULTI_SZ" },
        { 11, "REG_QWORD" },   { 12, "Unknown" },
    };
    for (const auto& [type, name] : names)
        EXPECT_EQ(getStringForRegistryValueType(type), QString::fromLatin1(name)) << type;
}
