#include "core/transport/UserManifestRecords.h"

#include "core/transport/StreamByteOrder.h"

#include <QIODevice>
#include <QtEndian>

namespace {

// One record being read: where it started, how far the reader is, and its length once known.
// Offsets are relative to the record's start, so sequential devices work as well.
class RecordCursor {
public:
    explicit RecordCursor(QDataStream& stream)
        : m_stream(stream)
        , m_device(stream.device())
        , m_start(m_device && !m_device->isSequential() ? m_device->pos() : -1)
    {
    }

    // After the fixed part: it was read whole, the length covers it and the record lies within
    // the data. Otherwise the stream is abandoned.
    bool fixedPartRead(quint32 fixedSize, quint32 length)
    {
        m_consumed = fixedSize;
        m_length = length;
        if (m_stream.status() != QDataStream::Ok || length < fixedSize
            || (m_start >= 0 && m_start + qint64(length) > m_device->size())) {
            abandon();
            return false;
        }
        return true;
    }

    // True when `bytes` more fit before the record's end; otherwise the stream is abandoned.
    bool fits(qint64 bytes)
    {
        if (m_consumed + bytes > m_length) {
            abandon();
            return false;
        }
        return true;
    }

    // Accounts for bytes the reader took; false (abandoned) when the data ran out.
    bool took(qint64 bytes)
    {
        m_consumed += bytes;
        if (m_stream.status() != QDataStream::Ok) {
            abandon();
            return false;
        }
        return true;
    }

    qint64 left() const { return m_length - m_consumed; }

    // Moves to an offset of the record, never backwards and never past its end.
    void moveTo(qint64 offset)
    {
        if (offset < m_consumed || offset > m_length) {
            abandon();
            return;
        }
        const bool moved = m_start >= 0 ? m_device->seek(m_start + offset)
                                        : m_device->skip(offset - m_consumed) == offset - m_consumed;
        if (!moved)
            abandon();
        m_consumed = offset;
    }

private:
    // Marks the stream corrupt and moves it to the end of its data, so a reading loop ends.
    void abandon()
    {
        m_stream.setStatus(QDataStream::ReadCorruptData);
        if (!m_device)
            return;
        if (!m_device->isSequential())
            m_device->seek(m_device->size());
        else
            while (m_device->skip(64 * 1024) > 0) { }
    }

    QDataStream& m_stream;
    QIODevice* m_device;
    qint64 m_start;
    qint64 m_consumed = 0;
    qint64 m_length = 0;
};

void readFixedPart(QDataStream& stream, BVUserManifestFilesetRecord& record)
{
    stream >> record.magic >> record.recordLength >> record.revisionId >> record.version >> record.downloadTime
        >> record.activateTime >> record.passiveTime >> record.deleteTime >> record.reserved >> record.kiosk
        >> record.dependencyCount >> record.appLinkId >> record.licenseAssignmentType >> record.appLinkType
        >> record.criticalLevel >> record.revisionSelectedByDefault >> record.rebootDeadlineTime >> record.filesetId
        >> record.trailingMagic >> record.filesetNameLength;
}

template <class Item>
bool readList(QDataStream& stream, RecordCursor& cursor, quint32 count, qint64 itemSize, QList<Item>& items)
{
    items.clear();
    if (!cursor.fits(qint64(count) * itemSize))
        return false;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        Item item;
        stream >> item;
        items.append(item);
    }
    return cursor.took(qint64(count) * itemSize);
}

} // namespace

void BVUserManifestHeader::set_ucgid_be(ucgid_t id)
{
    quint32 low = 0;
    quint32 high = 0;
    id.to_2_uint32(low, high);
    clientIdLow = qToBigEndian(low);
    clientIdHigh = qToBigEndian(high);
}

void BVUserManifestHeader::ntoh()
{
    quint32* words[] = { &magic, &formatVersion, &platformType, &modelNumber, &clientIdLow, &platformTypeAgain,
                         &filesetCount, &headerLength, &restrictionCount, &clientIdHigh, &reserved[0], &reserved[1],
                         &reserved[2], &trailingMagic };
    for (quint32* word : words)
        *word = qFromBigEndian(*word);
}

QDataStream& operator>>(QDataStream& stream, BVUserManifestHeader& header)
{
    BV::BigEndianScope order(stream);
    RecordCursor cursor(stream);
    stream >> header.magic >> header.formatVersion >> header.platformType >> header.modelNumber >> header.clientIdLow
        >> header.platformTypeAgain >> header.filesetCount >> header.headerLength >> header.restrictionCount
        >> header.clientIdHigh >> header.reserved[0] >> header.reserved[1] >> header.reserved[2]
        >> header.trailingMagic;
    if (cursor.fixedPartRead(BVUserManifestHeader::kSize, header.headerLength))
        cursor.moveTo(header.headerLength);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, BVUserManifestFilesetRecord& record)
{
    BV::BigEndianScope order(stream);
    RecordCursor cursor(stream);
    readFixedPart(stream, record);
    if (cursor.fixedPartRead(BVUserManifestFilesetRecord::kFixedSize, record.recordLength))
        cursor.moveTo(qint64(record.recordLength) - record.filesetNameLength);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, BVUserManifestFilesetRecordV2& record)
{
    BV::BigEndianScope order(stream);
    RecordCursor cursor(stream);
    readFixedPart(stream, record);
    if (cursor.fixedPartRead(BVUserManifestFilesetRecord::kFixedSize, record.recordLength)
        && readList(stream, cursor, record.dependencyCount, 8, record.dependencies))
        cursor.moveTo(qint64(record.recordLength) - record.filesetNameLength);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, BVUserManifestFilesetRecordV3& record)
{
    BV::BigEndianScope order(stream);
    RecordCursor cursor(stream);
    readFixedPart(stream, record);
    record.distanceToTarget = 0;
    record.associationId = 0;
    record.revisionNameLength = 0;
    record.dependencies.clear();
    record.revisionDependencies.clear();
    if (!cursor.fixedPartRead(BVUserManifestFilesetRecord::kFixedSize, record.recordLength))
        return stream;
    if (record.dependencyCount > 0
        && (!cursor.fits(qint64(record.dependencyCount) * 13)
            || !readList(stream, cursor, record.dependencyCount, 8, record.dependencies)
            || !readList(stream, cursor, record.dependencyCount, 5, record.revisionDependencies)))
        return stream;
    if (cursor.left() > record.filesetNameLength) {
        if (!cursor.fits(12))
            return stream;
        stream >> record.distanceToTarget >> record.associationId >> record.revisionNameLength;
        if (!cursor.took(12))
            return stream;
    }
    cursor.moveTo(qint64(record.recordLength) - record.filesetNameLength - record.revisionNameLength);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, BVUserManifestRestrictionRecord& record)
{
    BV::BigEndianScope order(stream);
    RecordCursor cursor(stream);
    stream >> record.magic >> record.recordLength >> record.revisionId >> record.version >> record.reserved
        >> record.filesetId >> record.distanceToTarget >> record.associationId >> record.trailingMagic
        >> record.bundleIdLength;
    if (cursor.fixedPartRead(BVUserManifestRestrictionRecord::kFixedSize, record.recordLength))
        cursor.moveTo(qint64(record.recordLength) - record.bundleIdLength);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, FilesetDependency& dependency)
{
    return stream >> dependency.revisionId >> dependency.version;
}

QDataStream& operator>>(QDataStream& stream, RevisionDependency& dependency)
{
    return stream >> dependency.filesetId >> dependency.selectedByDefault;
}
