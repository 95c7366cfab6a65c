#pragma once

// Reading the fileset container file: the record helpers that the daemon's container object and
// the stand-alone reader share, the stand-alone reader itself (header, properties and a short
// list of the files, without building objects), and the server-side names of container files.
//
// Every length read from the file is checked against the bytes the file still holds before
// anything is read or allocated for it, and a name that is empty, "." or ".." after cleaning
// makes its record damaged: such a name would lead a target path out of its folder.

#include "core/transport/FilesetContainerRecords.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <memory>
#include <string>
#include <unordered_map>

// The marker that begins every file and folder record, as stored.
inline constexpr char kFilesetContainerRecordMagic[] = "BVfs";

// The name with every "/" replaced by ":".
QString removeIllegalCharsFromName(const QString& name);

// All zero, except revision id, version and fileset id with all bits set.
BVFilesetContainerHeader createDefaultHeader();

// The server-side container of a revision, "<server data folder>/FILESETS/BV<id>F".
QString getPathForFilesetContainer(quint32 revisionId);

// Revision id to path of every "BV<id>F" regular file in the server data folder's FILESETS
// folder whose id fits 32 bits.
std::unordered_map<quint32, std::string> getAllFilesetContainers();

namespace FilesetContainerFormat {

// Opens a regular file read-only without waiting on a FIFO or device. On failure the file stays
// closed and error holds the reason.
bool openForReading(QFile& file, const QString& path, QString& error);

// Reads the 60-byte header at the current position and converts it; returns the bytes read
// (the header is converted only when all 60 arrived).
qint64 readHeader(QFile& file, BVFilesetContainerHeader& header);

// No fork of a real file is larger (a pebibyte).
inline constexpr qint64 kLargestForkSize = qint64(1) << 50;

// Reads one record at the current position: the fixed part (its magic tested as stored, then
// converted), the name (UTF-16 big-endian, cleaned) and the security descriptor (skipped when
// descriptor is null). False when the record is damaged: short, a wrong magic, a name or
// descriptor length past the end of the file, a record length shorter than its parts, a
// name that is empty, "." or "..", or (file records) a fork size that is negative or larger
// than kLargestForkSize. The file is left after the descriptor.
bool readFileRecord(QFile& file, BVFilesetContainerFileRecord& record, QString& name, QByteArray* descriptor);
bool readFolderRecord(QFile& file, BVFilesetContainerFolderRecord& record, QString& name, QByteArray* descriptor);

// Reads up to length bytes at the current position, never more than the file still holds.
QByteArray readBounded(QFile& file, qint64 length);

// The name of the record that marks a folder to keep even when empty.
bool isPlaceholderName(const QString& name);

} // namespace FilesetContainerFormat

// One file of a container as the stand-alone reader lists it.
struct FileRecord {
    quint32 fileId = 0;
    qint64 dataForkSize = 0;
    qint64 resourceForkSize = 0;

    bool operator==(const FileRecord&) const = default;
};

// What the stand-alone reader returns for a container.
struct FilesetContainerFiles {
    quint32 revisionId = 0;
    quint32 version = 0;
    QList<FileRecord> files;
    QString path;
};

// Reads a container file without building file objects. Every failure throws
// std::runtime_error with its text; nothing is ever deleted.
class FilesetContainerReader {
public:
    FilesetContainerReader(quint32 revisionId, QString path);

    // Open, positioned after the header, which is kept converted in the reader.
    std::unique_ptr<QFile> openFilesetContainerAndReadHeader();
    // The properties list's bytes (fewer when the file is shorter).
    QByteArray extractProperties();
    FilesetContainerFiles processFilesetContainer();
    // The files from the current position, placeholders left out.
    QList<FileRecord> processAllFiles(const std::unique_ptr<QFile>& file);

    const BVFilesetContainerHeader& header() const { return m_header; }

private:
    quint32 m_revisionId;
    QString m_path;
    BVFilesetContainerHeader m_header;
};
