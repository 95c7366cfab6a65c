#pragma once

// The binary records of a registry-difference file, which Windows filesets carry as their
// registry payload. The records are stored big-endian and start with the magic "BVrD"; read raw
// into memory on a little-endian host the magic is byte-reversed, which is how ntoh() tells a
// raw record from one already in host order.

#include "core/foundation/FourCharCode.h"

#include <QDataStream>
#include <QString>
#include <QtGlobal>

#include <array>

namespace BV {

inline constexpr quint32 kRegDiffMagic = fourCharCode("BVrD");
// At offset 20 of a value record that uses the current value-type numbering.
inline constexpr quint32 kRegDiffVersion2Marker = fourCharCode("BVrN");

} // namespace BV

// Registry value types (the Windows registry's numbering).
enum RegistryValueType : quint32 {
    kREG_SZ = 1,
    kREG_EXPAND_SZ = 2,
    kREG_BINARY = 3,
    kREG_DWORD = 4,
    kREG_LINK = 6,
    kREG_MULTI_SZ = 7,
    kREG_QWORD = 11,
};

// 40 bytes: the magic, four numbers, four bytes that are never converted, four numbers.
struct BVRegDiffHeader {
    quint32 magic = BV::kRegDiffMagic;
    std::array<quint32, 4> numbers {};
    std::array<quint8, 4> unconverted {};
    std::array<quint32, 4> moreNumbers {};

    // Raw (big-endian) to host order; a record already in host order stays as it is.
    void ntoh();
    // Host order to big-endian, unconditionally.
    void hton();
};

struct SnapshotContainerHeader_RegDiff : BVRegDiffHeader {
};

// 32 bytes: the magic and seven numbers.
struct BVRegDiffKeyRecord {
    quint32 magic = BV::kRegDiffMagic;
    std::array<quint32, 7> numbers {};

    void ntoh();
    void hton();
};

// 32 bytes: the magic and seven numbers, among them the value type and the version marker.
struct BVRegDiffValueRecord {
    quint32 magic = BV::kRegDiffMagic;
    std::array<quint32, 3> numbers {};
    quint32 valueType = 0;
    quint32 versionMarker = 0;          // kRegDiffVersion2Marker in current records
    std::array<quint32, 2> moreNumbers {};

    void ntoh();
    void hton();
    // True when the record uses the current value-type numbering (host order).
    bool isVersion2() const;
    // An old record's value type to the current numbering (11, 22, 33, 44, 55 to 1, 4, 3, 7, 2);
    // a current record, or an unknown old code, is left as it is.
    void convertOldValueType();
};

static_assert(sizeof(BVRegDiffHeader) == 40);
static_assert(sizeof(SnapshotContainerHeader_RegDiff) == 40);
static_assert(sizeof(BVRegDiffKeyRecord) == 32);
static_assert(sizeof(BVRegDiffValueRecord) == 32);

// Ten (header) or eight 32-bit numbers; on a big-endian stream the result is in host order.
QDataStream& operator>>(QDataStream& stream, BVRegDiffHeader& header);
QDataStream& operator>>(QDataStream& stream, BVRegDiffKeyRecord& record);
QDataStream& operator>>(QDataStream& stream, BVRegDiffValueRecord& record);

// "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD", "REG_LINK", "REG_MULTI_SZ", "REG_QWORD";
// "Unknown" for any other value.
QString getStringForRegistryValueType(unsigned int type);
