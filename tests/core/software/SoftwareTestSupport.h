#pragma once

// Helpers of the software tests: flat packages made with bsdtar, property lists, the package
// tool stand-ins, and application bundles with Mach-O executables.

#include "core/plist/PListDocument.h"
#include "tests/support/Archives.h"
#include "platform/StandInTools.h"
#include "tests/support/StandIns.h"
#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QtEndian>

namespace bvtest {

inline bool writePlist(const QString& path, const QVariantMap& values)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    PListDocument document;
    for (auto it = values.begin(); it != values.end(); ++it)
        document.insert(it.key(), it.value());
    return document.save(path, true);
}

// A PackageInfo member that names one package.
inline QByteArray packageInfoXml(const QString& identifier, const QString& version, const QString& extra = {})
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<pkg-info format-version=\"2\" identifier=\"%1\" version=\"%2\" %3>\n"
                          "  <payload numberOfFiles=\"1\" installKBytes=\"4\"/>\n"
                          "</pkg-info>\n")
        .arg(identifier, version, extra)
        .toUtf8();
}

// Rewrites the table of contents of a XAR archive so that the member whose extracted size is
// oldSize declares newSize, with the table's checksum made to match again.
inline bool declareMemberSize(const QString& packagePath, qint64 oldSize, qint64 newSize)
{
    QByteArray archive = readFile(packagePath);
    if (archive.size() < 28 || !archive.startsWith("xar!"))
        return false;
    const quint16 headerSize = qFromBigEndian<quint16>(archive.constData() + 4);
    const quint64 compressedSize = qFromBigEndian<quint64>(archive.constData() + 8);
    const QByteArray compressed = archive.mid(headerSize, static_cast<qsizetype>(compressedSize));
    QByteArray lengthPrefix(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(qFromBigEndian<quint64>(archive.constData() + 16)), lengthPrefix.data());
    QByteArray toc = qUncompress(lengthPrefix + compressed);

    const QByteArray from = "<size>" + QByteArray::number(oldSize) + "</size>";
    if (toc.count(from) != 1)
        return false;
    toc.replace(from, "<size>" + QByteArray::number(newSize) + "</size>");

    const QByteArray newCompressed = qCompress(toc).mid(4);
    QByteArray heap = archive.mid(headerSize + static_cast<qsizetype>(compressedSize));
    heap.replace(0, 20, QCryptographicHash::hash(newCompressed, QCryptographicHash::Sha1));
    QByteArray header = archive.left(headerSize);
    qToBigEndian<quint64>(static_cast<quint64>(newCompressed.size()), header.data() + 8);
    qToBigEndian<quint64>(static_cast<quint64>(toc.size()), header.data() + 16);
    return writeFile(packagePath, header + newCompressed + heap);
}

// Mach-O CPU types.
inline constexpr quint32 kCpuX86_64 = 0x01000007;
inline constexpr quint32 kCpuArm64 = 0x0100000c;
inline constexpr quint32 kCpuI386 = 7;
inline constexpr quint32 kSubtypeArm64E = 2;

// The start of a thin 64-bit Mach-O file (little-endian, as on both Mac architectures).
inline QByteArray thinMachO(quint32 cpuType, quint32 cpuSubtype = 0)
{
    QByteArray bytes(32, '\0');
    qToLittleEndian<quint32>(0xfeedfacf, bytes.data());
    qToLittleEndian<quint32>(cpuType, bytes.data() + 4);
    qToLittleEndian<quint32>(cpuSubtype, bytes.data() + 8);
    return bytes;
}

// The table of a universal file with one slice per (CPU type, subtype): slice i of 16 bytes at
// 4096 * (i + 1), aligned to 2^12. The slices themselves are not part of the bytes.
inline QByteArray fatMachO(const QList<QPair<quint32, quint32>>& slices)
{
    QByteArray bytes(8 + 20 * slices.size(), '\0');
    qToBigEndian<quint32>(0xcafebabe, bytes.data());
    qToBigEndian<quint32>(static_cast<quint32>(slices.size()), bytes.data() + 4);
    for (qsizetype i = 0; i < slices.size(); ++i) {
        char* entry = bytes.data() + 8 + 20 * i;
        qToBigEndian<quint32>(slices[i].first, entry);
        qToBigEndian<quint32>(slices[i].second, entry + 4);
        qToBigEndian<quint32>(static_cast<quint32>(4096 * (i + 1)), entry + 8);
        qToBigEndian<quint32>(16, entry + 12);
        qToBigEndian<quint32>(12, entry + 16);
    }
    return bytes;
}

// An application bundle with its Info.plist and, when given, its executable.
inline QString makeBundle(const QString& path, const QVariantMap& info, const QByteArray& executable = {})
{
    writePlist(path + QStringLiteral("/Contents/Info.plist"), info);
    if (!executable.isEmpty())
        writeFile(path + QStringLiteral("/Contents/MacOS/") + info.value(QStringLiteral("CFBundleExecutable")).toString(),
                  executable);
    return path;
}

} // namespace bvtest
