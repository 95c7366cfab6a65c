#pragma once

// Writes fileset container files for tests, byte by byte in the file's big-endian layout
// (independent of the reader's record structures): header, properties, file and folder records
// with names and security descriptors, placeholders, and damaged forms through the overrides.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace bvtest {

// What file and folder records share; the overrides make damaged records.
struct ContainerItemOverrides {
    QByteArray magic = "BVfs";
    // The record length word; by default 116 (84) + name + descriptor + padding.
    std::optional<quint32> recordLength;
    // The name and descriptor length words; by default the lengths written.
    std::optional<quint32> nameLength;
    std::optional<quint32> descriptorLength;
    // Bytes after the descriptor that the record length counts (an over-long record).
    int padding = 0;
};

struct ContainerFile {
    quint32 fileId = 0;
    quint32 folderId = 99;
    QString name;
    quint32 creationDate = 0;
    quint32 modificationDate = 0;
    qint64 dataSize = 0;
    qint64 resourceSize = 0;
    quint32 typeCode = 0;
    quint32 creatorCode = 0;
    quint32 dataCrc = 0;
    quint32 resourceCrc = 0;
    quint32 owner = 0;
    quint32 group = 0;
    quint32 mode = 0;
    quint32 osFlags = 0;
    quint32 flags = 0;
    QByteArray securityDescriptor;
    ContainerItemOverrides overrides;
};

struct ContainerFolder {
    quint32 folderId = 0;
    quint32 parentId = 99;
    QString name;
    quint32 creationDate = 0;
    quint32 modificationDate = 0;
    quint32 owner = 0;
    quint32 group = 0;
    quint32 mode = 0;
    quint32 osFlags = 0;
    quint32 flags = 0;
    QByteArray securityDescriptor;
    ContainerItemOverrides overrides;
};

// A file record with the given id, folder, name and deployment flags, everything else 0.
ContainerFile containerFile(quint32 fileId, quint32 folderId, const QString& name, quint32 flags = 0);
ContainerFolder containerFolder(quint32 folderId, quint32 parentId, const QString& name);

class FilesetContainerWriter {
public:
    FilesetContainerWriter(quint32 revisionId, quint32 version, quint32 filesetId)
        : revisionId(revisionId)
        , version(version)
        , filesetId(filesetId)
    {
    }

    FilesetContainerWriter& addFile(ContainerFile file);
    // A ".bvplaceholder" record in the folder with those deployment flags.
    FilesetContainerWriter& addPlaceholder(quint32 fileId, quint32 folderId, quint32 flags);
    FilesetContainerWriter& addFolder(ContainerFolder folder);

    // The whole file; cut to a length for short forms.
    QByteArray bytes() const;
    // Writes bytes() (or its first `length` bytes) to path, creating the folder; false on failure.
    bool writeTo(const QString& path, std::optional<qsizetype> length = std::nullopt) const;
    // Offset of the first file record and the size of the header with properties.
    qsizetype fileRecordsStart() const;

    quint32 revisionId;
    quint32 version;
    quint32 filesetId;
    // Raw property-list bytes placed after the header.
    QByteArray properties;
    // Header overrides for damaged forms.
    QByteArray magic = "BVum";
    QByteArray trailingMagic = "BVum";
    std::optional<quint32> fileCount;
    std::optional<quint32> folderCount;
    std::optional<quint32> propertiesLength;
    std::optional<quint32> fileRecordsOffset;
    // Bytes between the properties and the first file record.
    int gapBeforeRecords = 0;

    QList<ContainerFile> files;
    QList<ContainerFolder> folders;
};

} // namespace bvtest
