#include "tests/support/FilesetContainerWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace bvtest {

namespace {

constexpr qsizetype kHeaderSize = 60;
constexpr quint32 kFileFixedSize = 116;
constexpr quint32 kFolderFixedSize = 84;

void put32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

void put64(QByteArray& out, qint64 value)
{
    char bytes[8];
    qToBigEndian(value, bytes);
    out.append(bytes, 8);
}

void putZeros(QByteArray& out, int words)
{
    out.append(QByteArray(4 * words, '\0'));
}

QByteArray utf16be(const QString& text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() >> 8));
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
    }
    return bytes;
}

// The record's magic and length word, then `fixed` (without those two words) as built, then
// the name and descriptor with their lengths patched in at the given offsets.
QByteArray record(quint32 fixedSize, QByteArray fixed, const QString& name, const QByteArray& descriptor,
                  const ContainerItemOverrides& overrides, int nameLengthOffset, int descriptorLengthOffset)
{
    const QByteArray nameBytes = utf16be(name);
    const quint32 length = fixedSize + nameBytes.size() + descriptor.size() + overrides.padding;
    QByteArray out = overrides.magic.left(4).leftJustified(4, '\0');
    put32(out, overrides.recordLength.value_or(length));
    out.append(fixed);
    qToBigEndian(overrides.nameLength.value_or(static_cast<quint32>(nameBytes.size())),
                 out.data() + nameLengthOffset);
    qToBigEndian(overrides.descriptorLength.value_or(static_cast<quint32>(descriptor.size())),
                 out.data() + descriptorLengthOffset);
    out.append(nameBytes);
    out.append(descriptor);
    out.append(QByteArray(overrides.padding, '\0'));
    return out;
}

} // namespace

ContainerFile containerFile(quint32 fileId, quint32 folderId, const QString& name, quint32 flags)
{
    ContainerFile entry;
    entry.fileId = fileId;
    entry.folderId = folderId;
    entry.name = name;
    entry.flags = flags;
    return entry;
}

ContainerFolder containerFolder(quint32 folderId, quint32 parentId, const QString& name)
{
    ContainerFolder entry;
    entry.folderId = folderId;
    entry.parentId = parentId;
    entry.name = name;
    return entry;
}

FilesetContainerWriter& FilesetContainerWriter::addFile(ContainerFile file)
{
    files.append(std::move(file));
    return *this;
}

FilesetContainerWriter& FilesetContainerWriter::addPlaceholder(quint32 fileId, quint32 folderId, quint32 flags)
{
    return addFile(containerFile(fileId, folderId, QStringLiteral(".bvplaceholder"), flags));
}

FilesetContainerWriter& FilesetContainerWriter::addFolder(ContainerFolder folder)
{
    folders.append(std::move(folder));
    return *this;
}

qsizetype FilesetContainerWriter::fileRecordsStart() const
{
    return kHeaderSize + properties.size() + gapBeforeRecords;
}

QByteArray FilesetContainerWriter::bytes() const
{
    QByteArray out = magic.left(4).leftJustified(4, '\0');
    putZeros(out, 2);
    put32(out, revisionId);
    put32(out, version);
    putZeros(out, 1);
    put32(out, fileCount.value_or(static_cast<quint32>(files.size())));
    put32(out, folderCount.value_or(static_cast<quint32>(folders.size())));
    put32(out, fileRecordsOffset.value_or(static_cast<quint32>(fileRecordsStart())));
    putZeros(out, 2);
    put32(out, propertiesLength.value_or(static_cast<quint32>(properties.size())));
    put32(out, filesetId);
    putZeros(out, 1);
    out.append(trailingMagic.left(4).leftJustified(4, '\0'));
    out.append(properties);
    out.append(QByteArray(gapBeforeRecords, '\0'));

    for (const ContainerFile& file : files) {
        QByteArray fixed;
        put32(fixed, file.fileId);
        put32(fixed, file.folderId);
        put32(fixed, file.creationDate);
        put32(fixed, file.modificationDate);
        put64(fixed, file.dataSize);
        put64(fixed, file.resourceSize);
        put32(fixed, file.typeCode);
        put32(fixed, file.creatorCode);
        put32(fixed, file.dataCrc);
        put32(fixed, file.resourceCrc);
        put32(fixed, file.owner);
        put32(fixed, file.group);
        put32(fixed, file.mode);
        putZeros(fixed, 1);
        put32(fixed, file.osFlags);
        put32(fixed, file.flags);
        putZeros(fixed, 8); // 80, descriptor length (84), 88-111
        putZeros(fixed, 1); // name length (112)
        out.append(record(kFileFixedSize, fixed, file.name, file.securityDescriptor, file.overrides, 112, 84));
    }
    for (const ContainerFolder& folder : folders) {
        QByteArray fixed;
        put32(fixed, folder.folderId);
        put32(fixed, folder.parentId);
        put32(fixed, folder.creationDate);
        put32(fixed, folder.modificationDate);
        put32(fixed, folder.owner);
        put32(fixed, folder.group);
        put32(fixed, folder.mode);
        putZeros(fixed, 1);
        put32(fixed, folder.osFlags);
        put32(fixed, folder.flags);
        putZeros(fixed, 8); // 48, descriptor length (52), 56-79
        putZeros(fixed, 1); // name length (80)
        out.append(record(kFolderFixedSize, fixed, folder.name, folder.securityDescriptor, folder.overrides, 80, 52));
    }
    return out;
}

bool FilesetContainerWriter::writeTo(const QString& path, std::optional<qsizetype> length) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray content = bytes();
    if (length)
        content.truncate(*length);
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace bvtest
