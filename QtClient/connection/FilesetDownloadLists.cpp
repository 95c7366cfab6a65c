// The two entry points of the fileset container's file downloads and the list of forks they
// hand to the transfer: one entry per fork missing or partly on disk, partial copies resumed.

#include "QtClient/connection/ConnectionNeighbours.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "core/filesystem/BVFileMetadata.h"
#include "core/filesystem/CRC32.h"
#include "core/filesystem/FileSystem.h"
#include "core/filesystem/ResourceFork.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/transport/RequestCodes.h"
#include "platform/MetadataStore.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

namespace BV {

namespace {

constexpr int kNetworkError = -32;
constexpr FilesetStatusValue kDownloading = 2;

QSharedPointer<FilesetContainer> containerOf(unsigned int filesetId)
{
    const client::ConnectionNeighbours* neighbours = client::ConnectionNeighbours::registered();
    return neighbours ? neighbours->inventoryFileset(filesetId) : QSharedPointer<FilesetContainer>();
}

void addEntry(ServerConnection::FileEntries& entries, ServerWorkItemNetwork entry, qint64& remainingBytes)
{
    // Without a CRC a partial copy cannot be trusted.
    if (entry.fileCRC == 0)
        entry.fileOffset = 0;
    remainingBytes += entry.fileSize - entry.fileOffset;
    DLOG(DEBUG, "addedfile ID: %1, correct size: %2, offset: %3", entry.fileNum, entry.fileSize, entry.fileOffset);
    entries.push_back(entry);
}

void removeResourceFork(const QString& path)
{
    QFile::remove(Platform::MetadataStore::resourceForkPath(path));
}

} // namespace

void ServerConnection::_buildListOfFilesToDownload(FileEntries& entries, const FileMap& files, qint64& totalBytes,
                                                   qint64& remainingBytes)
{
    totalBytes = 0;
    remainingBytes = 0;
    StatusServer* statusServer = BVSingleton<StatusServer>::instance();
    statusServer->setStatusText(tr("Building list of files to download..."));
    statusServer->setProgressMaximum(int(files.size()));
    statusServer->progressCurrent = 0;
    for (const QSharedPointer<File>& file : files) {
        statusServer->stepCurrentProgressValue();
        _addToListofFilesToDownload(entries, file, totalBytes, remainingBytes);
    }
}

void ServerConnection::_addToListofFilesToDownload(FileEntries& entries, const QSharedPointer<File>& file,
                                                   qint64& totalBytes, qint64& remainingBytes)
{
    const QString passive = PathTool::getPassivePathForFile(file.data());
    BVFileMetadata onDisk(passive);
    onDisk.readBasicData();

    ServerWorkItemNetwork data;
    data.fileNum = file->fileId;
    data.fork = kREQUEST_DATA_FORK;
    data.fileSize = file->dataSize;
    data.fileCRC = file->dataCrc;
    totalBytes += file->dataSize;
    // Whether the data file is still there, and its status as read above.
    bool dataFileExists = onDisk.exists;
    if (!onDisk.exists) {
        addEntry(entries, data, remainingBytes);
    } else if (onDisk.dataSize > 0 && onDisk.dataSize == file->dataSize) {
        if (file->dataCrc == 0 || getCRC32FromFileAtPath(passive) == file->dataCrc) {
            DLOG(DEBUG, "found file ID: %1, correct size: %2, skipping", file->fileId, file->dataSize);
        } else {
            dataFileExists = !FileSystem::deleteFileAtPath(passive);
            addEntry(entries, data, remainingBytes);
        }
    } else if (onDisk.dataSize > file->dataSize) {
        DLOG(FATAL, "Error in file:%1 expected size: %2, actual file size: %3", passive, file->dataSize,
             onDisk.dataSize);
        dataFileExists = !FileSystem::deleteFileAtPath(passive);
        addEntry(entries, data, remainingBytes);
    } else {
        data.fileOffset = onDisk.dataSize;
        addEntry(entries, data, remainingBytes);
    }

    if (file->resourceSize <= 0)
        return;
    ServerWorkItemNetwork resource;
    resource.fileNum = file->fileId;
    resource.fork = kREQUEST_RESOURCE_FORK;
    resource.fileSize = file->resourceSize;
    resource.fileCRC = file->resourceCrc;
    totalBytes += file->resourceSize;
    if (dataFileExists) {
        if (onDisk.resourceForkSize == file->resourceSize) {
            if (file->resourceCrc == 0 || ResourceFork::crc(passive) == file->resourceCrc) {
                DLOG(DEBUG, "found resource file ID: %1, correct size: %2, skipping", file->fileId,
                     file->resourceSize);
                return;
            }
        }
        removeResourceFork(passive);
    }

    const QString temporary = passive + QLatin1Char('R');
    BVFileMetadata copy(temporary);
    copy.readBasicData();
    if (!copy.exists) {
        addEntry(entries, resource, remainingBytes);
    } else if (copy.dataSize == file->resourceSize) {
        if (file->resourceCrc != 0 && getCRC32FromFileAtPath(temporary) != file->resourceCrc) {
            FileSystem::deleteFileAtPath(temporary);
            addEntry(entries, resource, remainingBytes);
        } else if (dataFileExists) {
            addEntry(entries, resource, remainingBytes);
        } else {
            DLOG(DEBUG, "found resource file ID: %1, correct size: %2, skipping", file->fileId, file->resourceSize);
        }
    } else if (copy.dataSize > file->resourceSize) {
        DLOG(FATAL, "Error in res file:%1 expected size: %2, actual file size: %3", temporary, file->resourceSize,
             copy.dataSize);
        FileSystem::deleteFileAtPath(temporary);
        addEntry(entries, resource, remainingBytes);
    } else {
        resource.fileOffset = copy.dataSize;
        addEntry(entries, resource, remainingBytes);
    }
}

qint16 ServerConnection::downloadAllFilesetFiles(unsigned int revisionId)
{
    DLOG(DEBUG, "ServerConnection::downloadAllFilesetFiles(): enter");
    const QSharedPointer<FilesetContainer> container = containerOf(revisionId);
    if (!container) {
        DLOG(FATAL, "ServerConnection::downloadAllFilesetFiles(): revision ID %1 is not in the inventory", revisionId);
        return kNetworkError;
    }
    StatusServer* statusServer = BVSingleton<StatusServer>::instance();
    statusServer->setStatusText(qstr(tr("Downloading %1"), container->getNameOrIdOrBoth(false)));
    statusServer->setFileName(QString());
    container->setStatus(kDownloading, 0);
    const QString description = container->getNameOrIdOrBoth(true);
    DLOG(INFO, "about to downloadAllFileset files for %1", description);

    qint16 status = 0;
    if (!filesetOnBooster(revisionId, container->version(), status, LongWaits::PutOff))
        return status;
    sendFilesetStatusImpl(kDownloading, revisionId, container->version(), 0, container->associationId(), false);

    // The metadata of the targets and of the passive copies, read in one go for the checks below.
    QStringList folders { QFileInfo(PathTool::getPassivePathForFile(0u)).path() };
    for (const QSharedPointer<File>& file : container->files()) {
        const QString folder = QFileInfo(file->targetPath).path();
        if (!file->targetPath.isEmpty() && folders.last() != folder)
            folders.append(folder);
    }
    folders.removeDuplicates();
    const Platform::MetadataStore::Preload preload(folders);
    FileMap remaining = container->files();
    int skipped = 0;
    qint64 skippedBytes = 0;
    qint64 allBytes = 0;
    for (const QSharedPointer<File>& file : container->files()) {
        allBytes += file->dataSize + file->resourceSize;
        if (file->activeFileDataMatchesExactly() && file->makeHardLink()) {
            remaining.remove(file->fileId);
            ++skipped;
            skippedBytes += file->dataSize + file->resourceSize;
        }
    }
    if (skipped > 0) {
        DLOG(INFO,
             "Skipped download of %1 files (%2 percent of data) for %3 because they match existing copies on this "
             "machine.",
             skipped, allBytes > 0 ? skippedBytes * 100 / allBytes : 100, description);
    }

    FileEntries entries;
    entries.reserve(std::size_t(remaining.size()) * 2);
    qint64 totalBytes = 0;
    qint64 remainingBytes = 0;
    _buildListOfFilesToDownload(entries, remaining, totalBytes, remainingBytes);
    const qint16 result = downloadFilesetFiles(revisionId, entries, remaining, totalBytes, remainingBytes,
                                               container->version(), LongWaits::PutOff);
    DLOG(DEBUG, "ServerConnection::downloadAllFilesetFiles(): exit");
    return result;
}

int ServerConnection::downloadSubsetofFilesetFiles(uint revisionId, uint version, const FileMap& files,
                                                   LongWaits longWaits)
{
    DLOG(DEBUG, "ServerConnection::downloadSubsetofFilesetFiles(): enter");
    const QSharedPointer<FilesetContainer> container = containerOf(revisionId);
    if (!container) {
        DLOG(FATAL, "ServerConnection::downloadSubsetofFilesetFiles(): revision ID %1 is not in the inventory",
             revisionId);
        return kNetworkError;
    }
    StatusServer* statusServer = BVSingleton<StatusServer>::instance();
    statusServer->setStatusText(qstr(tr("Downloading subset for %1"), container->getNameOrIdOrBoth(false)));
    statusServer->setFileName(QString());
    const auto clearFileName = qScopeGuard([statusServer] { statusServer->setFileName(QString()); });
    DLOG(INFO, "about to download subset of files for %1", container->getNameOrIdOrBoth(true));

    qint16 status = 0;
    if (!filesetOnBooster(revisionId, version, status, longWaits))
        return status;
    if (container->isActive())
        sendFilesetStatusImpl(kDownloading, revisionId, version, 0, container->associationId(), false);

    FileEntries entries;
    entries.reserve(std::size_t(files.size()) * 2);
    qint64 totalBytes = 0;
    qint64 remainingBytes = 0;
    _buildListOfFilesToDownload(entries, files, totalBytes, remainingBytes);
    const int result = entries.empty()
        ? 0
        : downloadFilesetFiles(revisionId, entries, files, totalBytes, remainingBytes, version, longWaits);
    DLOG(DEBUG, "ServerConnection::downloadSubsetofFilesetFiles(): exit");
    return result;
}

} // namespace BV
