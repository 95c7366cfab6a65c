#include "QtClient/catalog/CatalogRecords.h"

#include <QDataStream>
#include <QtEndian>


namespace BV {

bvCatalogFileHeader::bvCatalogFileHeader()
{
    words[0] = words[19] = kCatalogHeaderMagic;
    words[1] = sizeof(bvCatalogFileHeader);
}

bvInventoryRecord::bvInventoryRecord()
{
    magic = magic2 = kInventoryRecordMagic;
    size = sizeof(bvInventoryRecord);
}

bvWorklistRecord::bvWorklistRecord()
{
    magic = magic2 = kWorklistRecordMagic;
    size = sizeof(bvWorklistRecord);
}

namespace {

// Applies the conversion to every word of the record that changes with the byte order.
template <typename Convert>
void convertWords(bvInventoryRecord& record, Convert convert)
{
    for (quint32* word : { &record.magic, &record.size, &record.revisionId, &record.version, &record.statusTime,
                           &record.rebootDeadline, &record.filesetId, &record.reserved[0], &record.reserved[1],
                           &record.reserved[2], &record.magic2 })
        convert(*word);
    convert(record.status);
}

template <typename Convert>
void convertWords(bvWorklistRecord& record, Convert convert)
{
    for (quint32* word : { &record.magic, &record.size, &record.time, &record.revisionId, &record.version,
                           &record.rebootDeadline, &record.dependencyCount, &record.filesetId,
                           &record.timeslotsLength, &record.associationId, &record.reserved[0],
                           &record.reserved[1], &record.magic2 })
        convert(*word);
    convert(record.type);
}

const auto toBigEndian = [](auto& value) { value = qToBigEndian(value); };
const auto swap = [](auto& value) { value = qbswap(value); };

} // namespace

void hton_BVInventoryRecord(bvInventoryRecord& record)
{
    convertWords(record, toBigEndian);
}

void hton_BVWorklistRecord(bvWorklistRecord& record)
{
    convertWords(record, toBigEndian);
}

void ntoh_BVCatalogFileHeader(bvCatalogFileHeader& header)
{
    if (header.hasMagics())
        return;
    for (int index = 0; index < 20; ++index) {
        // Word 4 is always 0.
        if (index != 4)
            swap(header.words[index]);
    }
}

void ntoh_BVInventoryRecord(bvInventoryRecord& record)
{
    if (!record.hasMagics())
        convertWords(record, swap);
}

void ntoh_BVWorklistRecord(bvWorklistRecord& record)
{
    if (!record.hasMagics())
        convertWords(record, swap);
}

QDataStream& operator<<(QDataStream& stream, const bvCatalogFileHeader& header)
{
    for (quint32 word : header.words)
        stream << word;
    return stream;
}

} // namespace BV
