#pragma once

// The binary user manifest: a header, one record per assigned fileset and one per restriction,
// back to back. Every number is big-endian; texts are UTF-16 big-endian without terminator,
// their lengths given in bytes.
//
// The records carry no version of their own: the caller chooses the reader. Each record reader
// leaves the stream at the start of the record's last text, which the caller reads next (the
// fileset name, the bundle identifier; for V3 the revision name and then the fileset name). The
// header reader leaves the stream at the first fileset record. A length smaller than the
// record's fixed part, counts or texts beyond the record, or a record running past the data set
// the stream's status to ReadCorruptData and move it to the end, so a reading loop ends.

#include "core/foundation/FourCharCode.h"
#include "core/foundation/Ucgid.h"

#include <QDataStream>
#include <QList>
#include <QtGlobal>

#include <array>

namespace BV {

inline constexpr quint32 kUserManifestMagic = fourCharCode("BVum");
inline constexpr quint32 kImagingManifestMagic = fourCharCode("BVIm");
inline constexpr quint32 kUserFilesetRecordMagic = fourCharCode("BVfs");
inline constexpr quint32 kImagingFilesetRecordMagic = fourCharCode("BIfs");
inline constexpr quint32 kRestrictionRecordMagic = fourCharCode("BVre");

} // namespace BV

// 56 bytes, 14 words.
struct BVUserManifestHeader {
    static constexpr quint32 kSize = 56;

    quint32 magic = BV::kUserManifestMagic;
    quint32 formatVersion = 0;          // 1
    quint32 platformType = 0;           // clientPlatformTypeFromSystemVersion
    quint32 modelNumber = 0;
    quint32 clientIdLow = 0;
    quint32 platformTypeAgain = 0;
    quint32 filesetCount = 0;
    quint32 headerLength = 0;           // 56
    quint32 restrictionCount = 0;
    quint32 clientIdHigh = 0;
    std::array<quint32, 3> reserved {};
    quint32 trailingMagic = BV::kUserManifestMagic;

    // Stores the client id's halves big-endian, as in a header held in wire order.
    void set_ucgid_be(ucgid_t id);
    // All 14 words from big-endian to host order (a header filled from raw bytes).
    void ntoh();
};

// The fixed part of a fileset record: 68 bytes. The record length covers the variable part too:
// 80 + 13 x dependencyCount + revision-name length + fileset-name length.
struct BVUserManifestFilesetRecord {
    static constexpr quint32 kFixedSize = 68;

    quint32 magic = BV::kUserFilesetRecordMagic;
    quint32 recordLength = 0;
    quint32 revisionId = 0;
    quint32 version = 0;
    quint32 downloadTime = 0;
    quint32 activateTime = 0;
    quint32 passiveTime = 0;
    quint32 deleteTime = 0;
    quint32 reserved = 0;
    quint32 kiosk = 0;                  // 1 when offered in the kiosk
    quint32 dependencyCount = 0;
    quint32 appLinkId = 0;
    quint8 licenseAssignmentType = 0;   // gpb_server::LicenseAssignmentType, low byte
    quint8 appLinkType = 0;
    quint8 criticalLevel = 0;
    quint8 revisionSelectedByDefault = 0;
    quint32 rebootDeadlineTime = 0;
    quint32 filesetId = 0;
    quint32 trailingMagic = BV::kUserFilesetRecordMagic;
    quint32 filesetNameLength = 0;
};

struct FilesetDependency {
    quint32 revisionId = 0;
    quint32 version = 0;
    friend bool operator==(const FilesetDependency&, const FilesetDependency&) = default;
};

struct RevisionDependency {
    quint32 filesetId = 0;
    qint8 selectedByDefault = 0;
    friend bool operator==(const RevisionDependency&, const RevisionDependency&) = default;
};

struct BVUserManifestFilesetRecordV2 : BVUserManifestFilesetRecord {
    QList<FilesetDependency> dependencies;
};

struct BVUserManifestFilesetRecordV3 : BVUserManifestFilesetRecordV2 {
    QList<RevisionDependency> revisionDependencies;
    // Zero when the record stops after the dependency lists.
    quint32 distanceToTarget = 0;
    quint32 associationId = 0;
    quint32 revisionNameLength = 0;
};

// 40 bytes, then the bundle identifier.
struct BVUserManifestRestrictionRecord {
    static constexpr quint32 kFixedSize = 40;

    quint32 magic = BV::kRestrictionRecordMagic;
    quint32 recordLength = 0;           // 40 + bundle-identifier length
    quint32 revisionId = 0;
    quint32 version = 0;
    quint32 reserved = 0;
    quint32 filesetId = 0;
    quint32 distanceToTarget = 0;
    quint32 associationId = 0;
    quint32 trailingMagic = BV::kRestrictionRecordMagic;
    quint32 bundleIdLength = 0;
};

QDataStream& operator>>(QDataStream& stream, BVUserManifestHeader& header);
// V1 takes the fixed part only, V2 the dependencies too, V3 also the revision dependencies and
// the extension (distance, association id, revision-name length) when the record has it.
QDataStream& operator>>(QDataStream& stream, BVUserManifestFilesetRecord& record);
QDataStream& operator>>(QDataStream& stream, BVUserManifestFilesetRecordV2& record);
QDataStream& operator>>(QDataStream& stream, BVUserManifestFilesetRecordV3& record);
QDataStream& operator>>(QDataStream& stream, BVUserManifestRestrictionRecord& record);
QDataStream& operator>>(QDataStream& stream, FilesetDependency& dependency);
QDataStream& operator>>(QDataStream& stream, RevisionDependency& dependency);
