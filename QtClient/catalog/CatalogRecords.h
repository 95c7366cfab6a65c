#pragma once

// The fixed-size records of the catalog file "theCatalog": the 80-byte header, the 52-byte
// inventory record and the 56-byte worklist record. The file is big-endian; the reader also
// takes records written in little-endian order, recognised by their magic words.

#include <QtGlobal>

class QDataStream;

namespace BV {

inline constexpr quint32 kCatalogHeaderMagic = 0x42564348;    // "BVCH"
inline constexpr quint32 kInventoryRecordMagic = 0x42566948;  // "BViH"
inline constexpr quint32 kWorklistRecordMagic = 0x4256414C;   // "BVAL"

struct bvCatalogFileHeader {
    quint32 words[20] = {};
    // Both magics and the header size; every other word zero.
    bvCatalogFileHeader();

    bool hasMagics() const { return words[0] == kCatalogHeaderMagic && words[19] == kCatalogHeaderMagic; }
    quint32& modelNumber() { return words[2]; }
    quint32& userIdLow() { return words[3]; }
    quint32& word5() { return words[5]; }
    quint32& inventoryCount() { return words[6]; }
    quint32& worklistCount() { return words[8]; }
    quint32& deferredCount() { return words[10]; }
    quint32& failedRequirementsCount() { return words[11]; }
    quint32& userIdHigh() { return words[12]; }
};
static_assert(sizeof(bvCatalogFileHeader) == 80);

struct bvInventoryRecord {
    quint32 magic = 0;
    quint32 size = 0;
    quint32 revisionId = 0;
    quint32 version = 0;
    // Host order in memory and in the file: never swapped.
    quint32 active = 0;
    qint32 status = 0;
    quint32 statusTime = 0;
    quint32 rebootDeadline = 0;
    quint32 filesetId = 0;
    quint32 reserved[3] = {};
    quint32 magic2 = 0;
    bvInventoryRecord();
    bool hasMagics() const { return magic == kInventoryRecordMagic && magic2 == kInventoryRecordMagic; }
};
static_assert(sizeof(bvInventoryRecord) == 52);

struct bvWorklistRecord {
    quint32 magic = 0;
    quint32 size = 0;
    quint32 time = 0;
    quint32 revisionId = 0;
    quint32 version = 0;
    qint16 type = 0;
    // Never swapped.
    quint16 zero = 0;
    quint32 rebootDeadline = 0;
    quint32 dependencyCount = 0;
    quint32 filesetId = 0;
    quint32 timeslotsLength = 0;
    quint32 associationId = 0;
    quint32 reserved[2] = {};
    quint32 magic2 = 0;
    bvWorklistRecord();
    bool hasMagics() const { return magic == kWorklistRecordMagic && magic2 == kWorklistRecordMagic; }
};
static_assert(sizeof(bvWorklistRecord) == 56);

// Into file order (big-endian).
void hton_BVInventoryRecord(bvInventoryRecord& record);
void hton_BVWorklistRecord(bvWorklistRecord& record);
// From file order: a record whose magics already read right in host order is left as it is,
// else every word is swapped (the exceptions above aside).
void ntoh_BVCatalogFileHeader(bvCatalogFileHeader& header);
void ntoh_BVInventoryRecord(bvInventoryRecord& record);
void ntoh_BVWorklistRecord(bvWorklistRecord& record);

// Writes the header word by word through the stream (big-endian).
QDataStream& operator<<(QDataStream& stream, const bvCatalogFileHeader& header);

} // namespace BV
