#include "core/software/MachOArchitectures.h"

#include "core/foundation/Utilities.h"

#include <QtEndian>

#include <cerrno>

#include <unistd.h>

namespace BV {

namespace {

constexpr quint32 kMachMagic32 = 0xfeedface;
constexpr quint32 kMachMagic64 = 0xfeedfacf;
constexpr quint32 kFatMagic32 = 0xcafebabe;
constexpr quint32 kFatMagic64 = 0xcafebabf;

constexpr quint32 kCpuArch64 = 0x01000000;
constexpr quint32 kCpuArch64_32 = 0x02000000;
constexpr quint32 kCpuTypeX86 = 7;
constexpr quint32 kCpuTypeArm = 12;
constexpr quint32 kCpuTypePowerPC = 18;
constexpr quint32 kCpuSubtypeMask = 0x00ffffff;
constexpr quint32 kCpuSubtypeArm64E = 2;

// The most entries of a universal table that are read. Java class files share its magic
// number and carry their format version (45 and above) where the count would be: what follows
// tells them apart (see isFatEntry).
constexpr quint32 kMaxFatArchitectures = 256;
constexpr qsizetype kFatHeaderSize = 8;
constexpr qsizetype kFatArch32Size = 20;
constexpr qsizetype kFatArch64Size = 32;
// CPU types are small numbers with ABI flags in the top byte; slices are aligned to at most 2^31.
constexpr quint32 kCpuTypeNumberMask = 0x00ffffff;
constexpr quint32 kMaxCpuTypeNumber = 0xff;
constexpr quint32 kMaxAlignment = 31;

QString architectureName(quint32 cpuType, quint32 cpuSubtype)
{
    switch (cpuType) {
    case kCpuTypeX86:
        return QStringLiteral("i386");
    case kCpuTypeX86 | kCpuArch64:
        return QStringLiteral("x86_64");
    case kCpuTypeArm:
        return QStringLiteral("arm");
    case kCpuTypeArm | kCpuArch64:
        return (cpuSubtype & kCpuSubtypeMask) == kCpuSubtypeArm64E ? QStringLiteral("arm64e")
                                                                    : QStringLiteral("arm64");
    case kCpuTypeArm | kCpuArch64_32:
        return QStringLiteral("arm64_32");
    case kCpuTypePowerPC:
        return QStringLiteral("ppc");
    case kCpuTypePowerPC | kCpuArch64:
        return QStringLiteral("ppc64");
    default:
        return {};
    }
}

void appendArchitecture(QStringList& names, quint32 cpuType, quint32 cpuSubtype)
{
    const QString name = architectureName(cpuType, cpuSubtype);
    if (!name.isEmpty() && !names.contains(name))
        names.append(name);
}

quint32 bigEndian32(const QByteArray& bytes, qsizetype offset)
{
    return qFromBigEndian<quint32>(bytes.constData() + offset);
}

quint32 littleEndian32(const QByteArray& bytes, qsizetype offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

quint64 bigEndian64(const QByteArray& bytes, qsizetype offset)
{
    return qFromBigEndian<quint64>(bytes.constData() + offset);
}

// An entry of a universal table: a CPU type, a slice after the table, a sane alignment. The
// bytes after a class file's version (constant-pool count and first tag) make none.
bool isFatEntry(const QByteArray& header, qsizetype offset, bool wide, quint64 tableEnd)
{
    const quint32 cpuType = bigEndian32(header, offset);
    const quint64 sliceOffset = wide ? bigEndian64(header, offset + 8) : bigEndian32(header, offset + 8);
    const quint32 align = bigEndian32(header, offset + (wide ? 24 : 16));
    return (cpuType & kCpuTypeNumberMask) <= kMaxCpuTypeNumber && sliceOffset >= tableEnd && align <= kMaxAlignment;
}

} // namespace

QStringList machOArchitecturesFromHeader(const QByteArray& header)
{
    QStringList names;
    if (header.size() < 12)
        return names;

    const quint32 big = bigEndian32(header, 0);
    const quint32 little = littleEndian32(header, 0);
    if (little == kMachMagic32 || little == kMachMagic64) {
        appendArchitecture(names, littleEndian32(header, 4), littleEndian32(header, 8));
    } else if (big == kMachMagic32 || big == kMachMagic64) {
        appendArchitecture(names, bigEndian32(header, 4), bigEndian32(header, 8));
    } else if (big == kFatMagic32 || big == kFatMagic64) {
        const quint32 count = bigEndian32(header, 4);
        if (count == 0 || count > kMaxFatArchitectures)
            return names;
        const bool wide = big == kFatMagic64;
        const qsizetype entrySize = wide ? kFatArch64Size : kFatArch32Size;
        const quint64 tableEnd = kFatHeaderSize + quint64(count) * quint64(entrySize);
        // Entries the bytes hold whole; a table cut short gives the architectures it holds.
        QStringList found;
        quint32 whole = 0;
        for (quint32 i = 0; i < count; ++i) {
            const qsizetype offset = kFatHeaderSize + static_cast<qsizetype>(i) * entrySize;
            if (offset + entrySize > header.size())
                break;
            if (!isFatEntry(header, offset, wide, tableEnd))
                return names;
            appendArchitecture(found, bigEndian32(header, offset), bigEndian32(header, offset + 4));
            ++whole;
        }
        if (whole > 0)
            names = found;
    }
    return names;
}

std::optional<QStringList> machOArchitectures(const QString& path)
{
    struct stat info {};
    const int fd = openRegularFile(path, info);
    if (fd < 0)
        return std::nullopt;
    QByteArray header(kFatHeaderSize + kMaxFatArchitectures * kFatArch64Size, Qt::Uninitialized);
    qsizetype used = 0;
    while (used < header.size()) {
        const ssize_t got = ::read(fd, header.data() + used, size_t(header.size() - used));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        used += got;
    }
    ::close(fd);
    header.truncate(used);
    return machOArchitecturesFromHeader(header);
}

} // namespace BV
