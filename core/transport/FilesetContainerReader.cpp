#include "core/transport/FilesetContainerReader.h"

#include "core/filesystem/FileSystem.h"
#include "core/filesystem/ServerDataFolder.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"
#include "core/foundation/TextHelpers.h"
#include "core/foundation/Utilities.h"
#include "core/transport/DataPaths.h"

#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>


namespace {

const QString kPlaceholderName = QStringLiteral(".bvplaceholder");

// A NUL would end the name in every system call: two names could reach one file.
bool isSafeName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QChar(u'\0'));
}

constexpr qint64 kPartsCheckedByTheirReads = 65536;

template <class Record>
bool readRecord(QFile& file, Record& record, void (*convert)(Record*), QString& name, QByteArray* descriptor)
{
    if (file.read(reinterpret_cast<char*>(&record), sizeof(Record)) != static_cast<qint64>(sizeof(Record)))
        return false;
    if (std::memcmp(&record.magic, kFilesetContainerRecordMagic, 4) != 0)
        return false;
    convert(&record);

    const qint64 nameLength = record.nameLength;
    const qint64 descriptorLength = record.securityDescriptorLength;
    // Parts small enough to read at once are checked by the reads below; larger ones, and a
    // descriptor that is skipped, against the bytes left first (a size query per record).
    if (!descriptor || nameLength + descriptorLength > kPartsCheckedByTheirReads) {
        const qint64 left = file.size() - file.pos();
        if (nameLength > left || descriptorLength > left - nameLength)
            return false;
    }
    // A record that claims less than its own parts would let the next one start inside it.
    if (static_cast<qint64>(record.recordLength) < static_cast<qint64>(sizeof(Record)) + nameLength + descriptorLength)
        return false;

    const QByteArray nameBytes = file.read(nameLength);
    if (nameBytes.size() != nameLength)
        return false;
    name = removeIllegalCharsFromName(
        fromUTF16BE(reinterpret_cast<const ushort*>(nameBytes.constData()), static_cast<int>(nameLength / 2)));
    if (!isSafeName(name))
        return false;

    if (descriptor) {
        *descriptor = file.read(descriptorLength);
        return descriptor->size() == descriptorLength;
    }
    return file.seek(file.pos() + descriptorLength);
}

[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

} // namespace

QString removeIllegalCharsFromName(const QString& name)
{
    QString cleaned = name;
    cleaned.replace(QLatin1Char('/'), QLatin1Char(':'));
    return cleaned;
}

BVFilesetContainerHeader createDefaultHeader()
{
    BVFilesetContainerHeader header;
    std::memset(&header, 0, sizeof(header));
    header.revisionId = 0xFFFFFFFFu;
    header.version = 0xFFFFFFFFu;
    header.filesetId = 0xFFFFFFFFu;
    return header;
}

QString getPathForFilesetContainer(quint32 revisionId)
{
    return getServerDataPathFor(BV_SERVER_DEFAULT_DATA_FOLDER, revisionId, 'F', false);
}

std::unordered_map<quint32, std::string> getAllFilesetContainers()
{
    std::unordered_map<quint32, std::string> containers;
    static const QRegularExpression pattern(QStringLiteral("^BV(\\d+)F$"));
    const std::filesystem::path folder(
        QFile::encodeName(getServerDataPathForFilesets(BV_SERVER_DEFAULT_DATA_FOLDER)).toStdString());
    try {
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
            if (!std::filesystem::is_regular_file(entry.symlink_status()))
                continue;
            const QRegularExpressionMatch match
                = pattern.match(QFile::decodeName(QByteArray::fromStdString(entry.path().filename().string())));
            if (!match.hasMatch())
                continue;
            bool ok = false;
            const qulonglong id = match.captured(1).toULongLong(&ok);
            if (!ok || id > 0xFFFFFFFFull)
                continue;
            containers[static_cast<quint32>(id)] = entry.path().string();
        }
    } catch (const std::exception& e) {
        DLOG(FATAL, "Error during the read of Data Folder/FILESETS: %1", QString::fromLocal8Bit(e.what()));
    }
    return containers;
}

namespace FilesetContainerFormat {

bool openForReading(QFile& file, const QString& path, QString& error)
{
    return BV::FileSystem::openRegularFileForReading(file, path, error);
}

qint64 readHeader(QFile& file, BVFilesetContainerHeader& header)
{
    BVFilesetContainerHeader read;
    const qint64 count = file.read(reinterpret_cast<char*>(&read), sizeof(read));
    if (count == static_cast<qint64>(sizeof(read))) {
        ntoh_BVFilesetContainerHeader(&read);
        header = read;
    }
    return qMax<qint64>(count, 0);
}

bool readFileRecord(QFile& file, BVFilesetContainerFileRecord& record, QString& name, QByteArray* descriptor)
{
    if (!readRecord(file, record, &ntoh_BVFilesetContainerFileRecord, name, descriptor))
        return false;
    const auto real = [](qint64 size) { return size >= 0 && size <= kLargestForkSize; };
    return real(record.dataForkSize) && real(record.resourceForkSize);
}

bool readFolderRecord(QFile& file, BVFilesetContainerFolderRecord& record, QString& name, QByteArray* descriptor)
{
    return readRecord(file, record, &ntoh_BVFilesetContainerFolderRecord, name, descriptor);
}

QByteArray readBounded(QFile& file, qint64 length)
{
    return BV::readAtMost(&file, length);
}

bool isPlaceholderName(const QString& name)
{
    return name == kPlaceholderName;
}

} // namespace FilesetContainerFormat

FilesetContainerReader::FilesetContainerReader(quint32 revisionId, QString path)
    : m_revisionId(revisionId)
    , m_path(std::move(path))
    , m_header(createDefaultHeader())
{
}

std::unique_ptr<QFile> FilesetContainerReader::openFilesetContainerAndReadHeader()
{
    auto file = std::make_unique<QFile>();
    QString error;
    if (!FilesetContainerFormat::openForReading(*file, m_path, error))
        fail(qstr("Cannot open fileset container for reading: %1  (%2)", error, m_path));
    m_header = createDefaultHeader();
    const qint64 read = FilesetContainerFormat::readHeader(*file, m_header);
    if (read != static_cast<qint64>(sizeof(BVFilesetContainerHeader)))
        fail(qstr("Wrong Fileset Container, %1, header size read!\nexpected: %1 read: %2",
                  static_cast<int>(sizeof(BVFilesetContainerHeader)), read));
    if (m_header.revisionId != m_revisionId)
        fail(qstr("Wrong Fileset Container RevisionID downloaded!\nexpected: %1 downloaded: %2", m_revisionId,
                  m_header.revisionId));
    return file;
}

QByteArray FilesetContainerReader::extractProperties()
{
    const std::unique_ptr<QFile> file = openFilesetContainerAndReadHeader();
    return FilesetContainerFormat::readBounded(*file, m_header.propertiesLength);
}

FilesetContainerFiles FilesetContainerReader::processFilesetContainer()
{
    const std::unique_ptr<QFile> file = openFilesetContainerAndReadHeader();
    DLOG(INFO, "Fileset Container ID %1, revision ID %2 has version %3. It contains %4 files and %5 folders",
         m_header.filesetId, m_header.revisionId, m_header.version, m_header.fileCount, m_header.folderCount);
    if (!file->seek(m_header.fileRecordsOffset))
        fail(qstr("Error seeking in fileset ID %1, revision ID %2 - %3 (%4)", m_header.filesetId, m_header.revisionId,
                  file->errorString(), m_path));
    FilesetContainerFiles result;
    result.revisionId = m_revisionId;
    result.version = m_header.version;
    result.files = processAllFiles(file);
    result.path = m_path;
    DLOG(INFO, "Total number of files read: %1", static_cast<qlonglong>(result.files.size()));
    return result;
}

QList<FileRecord> FilesetContainerReader::processAllFiles(const std::unique_ptr<QFile>& file)
{
    QList<FileRecord> files;
    for (quint32 i = 0; i < m_header.fileCount; ++i) {
        BVFilesetContainerFileRecord record;
        QString name;
        if (!FilesetContainerFormat::readFileRecord(*file, record, name, nullptr))
            fail(qstr("(Step 1) Damaged Fileset Container! The container will be deleted. (Fileset ID: %1, path: %2)",
                      m_revisionId, m_path));
        if (!FilesetContainerFormat::isPlaceholderName(name))
            files.append(FileRecord { record.fileId, record.dataForkSize, record.resourceForkSize });
    }
    return files;
}
