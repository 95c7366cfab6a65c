#pragma once

// The fixed records of the fileset container file as they lie on disk, and their byte-order
// conversions. Numbers in the file are big-endian; each helper turns a record read as raw bytes
// into host order in one step (ntoh) or back (hton). On a big-endian host they change nothing.

#include <QtGlobal>

#include <cstddef>

#pragma pack(push, 4)

struct BVFilesetContainerHeader {
    quint32 magic;               // "BVum"
    quint32 reserved1;
    quint32 reserved2;
    quint32 revisionId;
    quint32 version;
    quint32 reserved3;
    quint32 fileCount;
    quint32 folderCount;
    quint32 fileRecordsOffset;
    quint32 reserved4;
    quint8 unconverted[4];       // kept in file order
    quint32 propertiesLength;
    quint32 filesetId;
    quint32 flags;
    quint32 trailingMagic;       // "BVum"
};

struct BVFilesetContainerFileRecord {
    quint32 magic;               // "BVfs"
    quint32 recordLength;
    quint32 fileId;
    quint32 parentFolderId;
    quint32 creationDate;
    quint32 modificationDate;
    qint64 dataForkSize;
    qint64 resourceForkSize;
    quint32 fileType;
    quint32 creator;
    quint32 dataForkCRC;
    quint32 resourceForkCRC;
    quint32 owner;
    quint32 group;
    quint32 mode;
    quint32 accessReserved;
    quint32 fileSystemFlags;
    quint32 deploymentFlags;
    quint32 reserved1;
    quint32 securityDescriptorLength;
    quint32 reserved2[4];
    quint32 reserved3;
    quint32 reserved4;
    quint32 nameLength;
};

struct BVFilesetContainerFolderRecord {
    quint32 magic;               // "BVfs"
    quint32 recordLength;
    quint32 folderId;
    quint32 parentFolderId;
    quint32 creationDate;
    quint32 modificationDate;
    quint32 owner;
    quint32 group;
    quint32 mode;
    quint32 accessReserved;
    quint32 fileSystemFlags;
    quint32 deploymentFlags;
    quint32 reserved1;
    quint32 securityDescriptorLength;
    quint32 reserved2[6];
    quint32 nameLength;
};

#pragma pack(pop)

static_assert(sizeof(BVFilesetContainerHeader) == 60);
static_assert(offsetof(BVFilesetContainerHeader, unconverted) == 40);
static_assert(offsetof(BVFilesetContainerHeader, filesetId) == 48);
static_assert(sizeof(BVFilesetContainerFileRecord) == 116);
static_assert(offsetof(BVFilesetContainerFileRecord, dataForkSize) == 24);
static_assert(offsetof(BVFilesetContainerFileRecord, securityDescriptorLength) == 84);
static_assert(offsetof(BVFilesetContainerFileRecord, nameLength) == 112);
static_assert(sizeof(BVFilesetContainerFolderRecord) == 84);
static_assert(offsetof(BVFilesetContainerFolderRecord, securityDescriptorLength) == 52);
static_assert(offsetof(BVFilesetContainerFolderRecord, nameLength) == 80);

void ntoh_BVFilesetContainerHeader(BVFilesetContainerHeader* header);
void ntoh_BVFilesetContainerFileRecord(BVFilesetContainerFileRecord* record);
void hton_BVFilesetContainerFileRecord(BVFilesetContainerFileRecord* record);
void ntoh_BVFilesetContainerFolderRecord(BVFilesetContainerFolderRecord* record);
void hton_BVFilesetContainerFolderRecord(BVFilesetContainerFolderRecord* record);
