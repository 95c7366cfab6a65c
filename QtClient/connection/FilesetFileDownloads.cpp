// The whole-fileset download: the transfer with its disk check, HTTPS branch and retries, and
// one "dLAF" exchange whose reply carries the bytes of every listed fork in list order.

#include "QtClient/connection/FilesetFileDownloads.h"

#include "QtClient/connection/ConnectionNeighbours.h"
#include "QtClient/connection/FilesetSyncProcessor.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/settings/PrefManager.h"
#include "core/filesystem/CRC32.h"
#include "core/filesystem/FileSystem.h"
#include "core/filesystem/ResourceFork.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/MachineHelpers.h"
#include "core/system/ProcessGuard.h"
#include "core/transport/RequestCodes.h"
#include "platform/MetadataStore.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BV {

namespace {

constexpr qint64 kChunkSize = 524288;
constexpr qint64 kMiB = 1 << 20;
constexpr int kNetworkError = -32;
constexpr int kBusy = -5;
constexpr int kCrcFailure = -149;
constexpr int kDiskFull = 9;
constexpr int kNotFound = 12;
constexpr int kStreamFailed = 13;
constexpr int kUpstreamDiskFull = 15;
constexpr int kShutdown = 30;
// processFilesetFiles: the metadata is not available yet.
constexpr int kMetadataQueued = 3;
// Answers of "not yet" after which the legacy path is taken.
constexpr int kMetadataPatience = 3;
// CRC failures of one fork that fail the download: the upstream's bytes are wrong.
constexpr int kCrcFailuresPerFork = 2;

constexpr FilesetStatusValue kDownloading = 2;
constexpr FilesetStatusValue kDownloaded = 3;
constexpr FilesetStatusValue kActive = 4;

// Passive files are created with 0644 (root activates them later).
constexpr mode_t kPassiveMode = 0644;
constexpr QFileDevice::Permissions kPassivePermissions
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

using ForkKey = std::pair<quint32, signed char>;

QChar forkLetter(signed char fork)
{
    return QChar::fromLatin1(char(fork));
}

// The CRC of the first length bytes of the file; 0 when it holds fewer.
quint32 partialCrc(const QString& path, qint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    CRC32 crc;
    getCRCFromDevice(&file, crc, static_cast<unsigned long>(length));
    return crc.value();
}

// Writes the bytes at the offset; false when a write fails.
bool writeAt(int fd, const char* bytes, qint64 length, qint64 offset)
{
    while (length > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size_t(length), off_t(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= written;
        offset += written;
    }
    return true;
}

// The passive copies (data folder) and resource forks (metadata store) written so far, made
// durable in one step.
bool makeDownloadsDurable(const QString& description)
{
    if (FileSystem::syncFileSystemsOf({ QFileInfo(PathTool::getPassivePathForFile(0u)).path(),
                                        Platform::MetadataStore::rootFolder() }))
        return true;
    DLOG(FATAL, "Error %1 making the downloaded files of %2 durable", errno, description);
    return false;
}

qint64 neededBytes(const ServerConnection::FileEntries& entries)
{
    qint64 needed = 0;
    for (const ServerWorkItemNetwork& entry : entries)
        needed += entry.fileSize;
    return needed;
}

bool contains(const ServerConnection::FileEntries& list, quint32 fileNum, signed char* fork)
{
    for (const ServerWorkItemNetwork& entry : list) {
        if (entry.fileNum == fileNum) {
            *fork = entry.fork;
            return true;
        }
    }
    return false;
}

// Copies the verified temporary copy into the resource fork of the data path and removes the
// copy; false when the fork does not open or a write fails (the copy is kept then).
bool moveIntoResourceFork(const QString& temporary, const QString& dataPath)
{
    ResourceFork fork(dataPath);
    QFile::remove(fork.fileName());
    if (!fork.open(QIODevice::WriteOnly, kPassivePermissions))
        return false;
    QFile source(temporary);
    if (source.open(QIODevice::ReadOnly)) {
        QByteArray chunk;
        while (!(chunk = source.read(kChunkSize)).isEmpty()) {
            if (fork.write(chunk) != chunk.size()) {
                fork.close();
                QFile::remove(fork.fileName());
                return false;
            }
        }
    }
    const bool kept = fork.flush();
    fork.close();
    source.close();
    if (!kept || fork.error() != QFileDevice::NoError) {
        QFile::remove(fork.fileName());
        return false;
    }
    FileSystem::deleteFileAtPath(temporary);
    return true;
}

// The forks unpacked on the HTTPS path that differ from their record, each removed and given
// again from offset 0 for the legacy path.
ServerConnection::FileEntries forksFailingTheirCrc(const ServerConnection::FileEntries& entries,
                                                   const ServerConnection::FileMap& files)
{
    ServerConnection::FileEntries failed;
    for (const ServerWorkItemNetwork& entry : entries) {
        const QSharedPointer<File> described = files.value(entry.fileNum);
        const bool data = entry.fork == kREQUEST_DATA_FORK;
        const quint32 expected = described ? (data ? described->dataCrc : described->resourceCrc) : entry.fileCRC;
        if (expected == 0 || entry.fileSize == 0)
            continue;
        const QString path = PathTool::getPassivePathForFile(entry.fileNum);
        const quint32 found = data ? getCRC32FromFileAtPath(path) : ResourceFork::crc(path);
        if (found == expected)
            continue;
        DLOG(INFO, "error with %1 fork crc validation on fileID:%2, crc in fileset: %3, crc on disk: %4",
             ServerConnection::getForkMeaning(entry.fork), entry.fileNum, expected, found);
        if (data)
            FileSystem::deleteFileAtPath(path);
        else
            QFile::remove(ResourceFork::resourceForkPathForFile(path));
        ServerWorkItemNetwork again = entry;
        again.fileOffset = 0;
        failed.push_back(again);
    }
    return failed;
}

} // namespace

QString passivePathForFile(const ServerWorkItemNetwork& entry)
{
    const QString path = PathTool::getPassivePathForFile(entry.fileNum);
    return entry.fork == kREQUEST_DATA_FORK ? path : path + QLatin1Char('R');
}

FilesetSyncProcessor::ExpectedSizes expectedForkSizes(const FilesetNeighbours::FileMap& files,
                                                      const std::set<unsigned long long>& wanted)
{
    FilesetSyncProcessor::ExpectedSizes sizes;
    for (const unsigned long long fileId : wanted) {
        const QSharedPointer<File> file = fileId <= std::numeric_limits<uint>::max() ? files.value(uint(fileId)) : nullptr;
        if (file)
            sizes[fileId] = { quint64(std::max<qint64>(file->dataSize, 0)), quint64(std::max<qint64>(file->resourceSize, 0)) };
    }
    return sizes;
}

QString ServerConnection::getForkMeaning(signed char fork)
{
    return fork == kREQUEST_DATA_FORK ? QStringLiteral("data") : QStringLiteral("resource");
}

void ServerConnection::sendDownloadStatus(FilesetStatusValue status, unsigned int filesetId,
                                          const FilesetContainer* container, unsigned int version, int percentage)
{
    sendFilesetStatusImpl(status, filesetId, version, percentage, container ? container->associationId() : 0, false);
}

qint16 ServerConnection::downloadFilesetFiles(unsigned int filesetId, const FileEntries& entries,
                                              const FileMap& files, qint64 totalBytes, qint64 remainingBytes,
                                              unsigned int version, LongWaits longWaits)
{
    if (files.isEmpty())
        return 0;

    const bool https = httpsFilesetsEnabled();
    const qint64 needed = neededBytes(entries) * (https ? 2 : 1);
    const qint64 freeSpace = getFreeSpaceOnRootVolume();
    qint64 margin = 0;
    {
        const std::lock_guard lock(preferencesMutex());
        margin = BVSingleton<PrefManager>::instance()->freeSpaceMargin;
    }
    if (freeSpace - needed < margin) {
        DLOG(FATAL,
             "Error! Downloading fileset %1 failed, disk full! Files size: %2, Free Space on root disk: %3, Free "
             "Space Margin %4",
             filesetId, needed, freeSpace, margin);
        return kDiskFull;
    }

    // A transfer put off earlier goes on in the legacy loop it left, with the list its forks on
    // disk gave again.
    TransferRetries retries(*this, "downloadFilesetFiles", BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES, filesetId, version,
                            longWaits);
    FileEntries work = entries;
    if (https && !retries.resumed()) {
        std::set<unsigned long long> wanted;
        for (const ServerWorkItemNetwork& entry : entries)
            wanted.insert(entry.fileNum);
        try {
            const int result = filesetSyncProcessor_->processFilesetFiles(filesetId, version, wanted,
                                                                          expectedForkSizes(files, wanted));
            // What was unpacked is checked against the fileset; the legacy path fetches the rest.
            const FileEntries failed = result == 0 ? forksFailingTheirCrc(entries, files) : FileEntries();
            if (result == 0 && failed.empty() && makeDownloadsDurable(QString::number(filesetId))) {
                httpsMetadataNotReady_.remove(filesetId);
                DLOG(INFO, "[%1] Successfully downloaded all the files using HTTP filesets for filesetID %2",
                     "downloadFilesetFiles", filesetId);
                return 0;
            }
            if (result == 0) {
                httpsMetadataNotReady_.remove(filesetId);
                work = failed;
                remainingBytes = neededBytes(failed);
            }
            if (result == kMetadataQueued) {
                int& answers = httpsMetadataNotReady_[filesetId];
                const bool fallBack = answers >= kMetadataPatience;
                ++answers;
                if (!fallBack) {
                    DLOG(INFO, "[%1] The fileset metadata is not available yet via HTTP for filesetID %2, trying later",
                         "downloadFilesetFiles", filesetId);
                    return kNetworkError;
                }
                DLOG(INFO,
                     "[%1] Failed to fetch fileset metadata for HTTP download for filesetID %2, falling back to the "
                     "old way",
                     "downloadFilesetFiles", filesetId);
            }
        } catch (const std::exception& error) {
            DLOG(INFO,
                 "[%1] Failed download HTTP fileset files for filesetId %2, falling back to the old way. (%3)",
                 "downloadFilesetFiles", filesetId, error.what());
        }
    }

    FileEntries crcFailedFileList;
    connector_->initLoop(retries.walkStart());
    const auto closeLoop = qScopeGuard([this] { connector_->exitLoop(); });
    qint16 result = kNetworkError;
    bool upstreamsExhausted = false;
    unsigned int& attempt = retries.attempt;
    // The CRC failures of each fork: a fork that fails again is not a passing fault.
    CrcFailures& crcFailures = retries.crcFailures;
    bool crcRepeated = false;
    for (;;) {
        RetryMechanism preset = kRequestRetry;
        RequestStatus status = RequestStatus::Completed;
        crcFailedFileList.clear();
        result = _downloadFilesetFiles(filesetId, work, files, totalBytes, remainingBytes, status, crcFailedFileList,
                                       version);

        bool retry = false;
        if (result == kNetworkError) {
            retry = retries.wait(preset, qstr("Error downloading files: %1", result));
        } else if (status == RequestStatus::Completed) {
            break;
        } else if (status == RequestStatus::Retry && result == kCrcFailure && !crcFailedFileList.empty()) {
            for (const ServerWorkItemNetwork& failed : crcFailedFileList) {
                if (++crcFailures[{ failed.fileNum, failed.fork }] < kCrcFailuresPerFork)
                    continue;
                DLOG(FATAL, "[%1] The %2 fork of file ID %3 failed its CRC check %4 times: giving up",
                     "downloadFilesetFiles", getForkMeaning(failed.fork), failed.fileNum, kCrcFailuresPerFork);
                crcRepeated = true;
            }
            if (crcRepeated)
                break;
            preset = kBusyRetry;
            retry = retries.wait(preset, QStringLiteral("CRC Check error"));
            remainingBytes = 0;
            for (ServerWorkItemNetwork& failed : crcFailedFileList) {
                failed.fileOffset = 0;
                remainingBytes += failed.fileSize;
            }
            work = crcFailedFileList;
        } else if (status == RequestStatus::Retry) {
            retry = retries.wait(preset, qstr("Error downloading files: %1", result));
        } else if (status == RequestStatus::Busy) {
            preset = kBusyRetry;
            retry = retries.wait(preset, qstr("Error downloading files (Busy): %1", result));
        } else {
            DLOG(FATAL, "[%1] Error downloading files: %2 - giving up", "downloadFilesetFiles", result);
            break;
        }
        // The forks on disk give the next call its list; a failed fork was removed.
        if (retries.putOff())
            return kBusy;
        if (retry && !isShutdownRequested()) {
            ++attempt;
            continue;
        }
        if (isShutdownRequested() || !connector_->forceNext()) {
            upstreamsExhausted = true;
            break;
        }
        attempt = 0;
    }

    if (crcRepeated)
        return kCrcFailure;
    if (isShutdownRequested())
        return kShutdown;
    if (upstreamsExhausted)
        connector_->resetUpstreamList("downloadFilesetFiles");
    return result == 0 || result == kNotFound || result == kBusy ? result : qint16(kNetworkError);
}

qint16 ServerConnection::_downloadFilesetFiles(unsigned int filesetId, FileEntries& entries, const FileMap& files,
                                               qint64 totalBytes, qint64 remainingBytes, RequestStatus& status,
                                               FileEntries& crcFailedFileList, unsigned int version)
{
    status = RequestStatus::Busy;
    std::map<ForkKey, quint32> partialCrcs;
    for (ServerWorkItemNetwork& entry : entries) {
        if (entry.fileOffset <= 0)
            continue;
        // A fork whose bytes are no longer all in its file (a resource fork an earlier attempt
        // moved into place) is fetched again whole.
        if (QFileInfo(passivePathForFile(entry)).size() < entry.fileOffset) {
            entry.fileOffset = 0;
            continue;
        }
        partialCrcs[{ entry.fileNum, entry.fork }] = partialCrc(passivePathForFile(entry), entry.fileOffset);
    }

    StatusServer* statusServer = BVSingleton<StatusServer>::instance();
    statusServer->setStatusText(tr("Sending download request to server..."));
    statusServer->progressCurrent = 0;
    statusServer->setProgressMaximum(int(entries.size()));
    const client::ConnectionNeighbours* neighbours = client::ConnectionNeighbours::registered();
    const QSharedPointer<FilesetContainer> container
        = neighbours ? neighbours->inventoryFileset(filesetId) : QSharedPointer<FilesetContainer>();
    const QString description = container ? container->getNameOrIdOrBoth(true) : QString::number(filesetId);
    const QString shortDescription = container ? container->getNameOrIdOrBoth(false) : QString::number(filesetId);
    // An update's download: the inventory still holds the version it replaces.
    const unsigned int inventoryVersion = container ? container->version() : 0;
    if (version == 0)
        version = inventoryVersion;
    const bool ofInventoryVersion = version == inventoryVersion;

    BoosterRequest request;
    request.requestType = BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES;
    request.platform = clientPlatformTypeFromSystemVersion();
    request.kind = quint8(kREQUEST_DATA_FORK);
    userId_.load().to_2_uint32(request.versionUserId, request.word6);
    request.word4 = quint32(entries.size());
    QByteArray body;
    body.reserve(qsizetype(entries.size()) * ServerWorkItemNetwork::kSize);
    for (const ServerWorkItemNetwork& entry : entries)
        body.append(entry.wireBytes());
    const Device device = sendRequest(request, "_downloadFilesetFiles", body);
    if (!device)
        return kNetworkError;

    BoosterReply reply(request);
    if (!readResponse(device, reply) || reply.magic != kBoosterMagic
        || reply.requestType != BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES) {
        status = RequestStatus::Fatal;
        DLOG(DEBUG, "error validating return code from server");
        return -1;
    }
    switch (reply.status) {
    case 0:
        break;
    case -6:
        status = RequestStatus::Retry;
        DLOG(FATAL, "%1 not downloaded from server because that server/booster has no disk space left", description);
        return kUpstreamDiskFull;
    case -5:
        DLOG(INFO, "server is busy, ask again later for %1 files", qulonglong(entries.size()));
        return kBusy;
    case -1:
        status = RequestStatus::Fatal;
        DLOG(INFO, "fileID: %1 fork: %2 not found on server", reply.dataLengthHigh, forkLetter(char(reply.platform)));
        return kNotFound;
    default:
        status = RequestStatus::Retry;
        DLOG(INFO, "server return error: %1", reply.status);
        return reply.status;
    }

    const qint64 present = totalBytes - remainingBytes;
    const qint64 step = totalBytes / 5;
    qint64 sinceReport = totalBytes > 4 ? present % step : 0;
    const QString downloadingText = qstr(tr("Downloading %1"), shortDescription);
    const QString waitingText = tr("Downloading...");
    DLOG(INFO, "Downloading %1", description);
    if (totalBytes > 0)
        sendDownloadStatus(kDownloading, filesetId, container.data(), version, int(present * 100 / totalBytes));
    statusServer->setStatusText(downloadingText);
    statusServer->setProgressMaximum(int(totalBytes / kMiB));

    QByteArray buffer(kChunkSize, Qt::Uninitialized);
    qint64 received = 0;
    double lastFraction = 0;
    bool waitingTextNext = true;
    for (ServerWorkItemNetwork& entry : entries) {
        const QChar letter = forkLetter(entry.fork);
        DLOG(DEBUG, "about to download file ID:%1 fork:%2", entry.fileNum, letter);
        const QString target = passivePathForFile(entry);
        DLOG(DEBUG, "downloadFilesetFiles(). Download file: %1", target);

        // Created 0644 at open; the bytes on disk are kept up to the entry's offset. One fstat
        // checks what was opened; the whole list is made durable at its end.
        const QByteArray nativeTarget = QFile::encodeName(target);
        const int fd = ::open(nativeTarget.constData(), O_RDWR | O_CREAT | O_CLOEXEC, kPassiveMode);
        struct stat opened {};
        if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            DLOG(FATAL, "Error %1 creating local datafile %2, deleting it", int(QFileDevice::OpenError), target);
            if (fd >= 0)
                ::close(fd);
            FileSystem::deleteFileAtPath(target);
            status = RequestStatus::Fatal;
            return -1;
        }
        const auto closeTarget = qScopeGuard([fd] { ::close(fd); });
        if (((opened.st_mode & 07777) != kPassiveMode && ::fchmod(fd, kPassiveMode) != 0)
            || (opened.st_size != entry.fileOffset && ::ftruncate(fd, entry.fileOffset) != 0)) {
            DLOG(FATAL, "Error %1 creating local datafile %2, deleting it", int(QFileDevice::ResizeError), target);
            FileSystem::deleteFileAtPath(target);
            status = RequestStatus::Fatal;
            return -1;
        }
        if (entry.fileSize == 0)
            continue;
        // A failed write gives up the exchange; the partial target goes.
        const auto failedWrite = [&] {
            DLOG(FATAL, "Error %1 writing local datafile %2, deleting it", int(QFileDevice::WriteError), target);
            FileSystem::deleteFileAtPath(target);
            status = RequestStatus::Fatal;
            return qint16(-1);
        };

        const QSharedPointer<File> described = files.value(entry.fileNum);
        const QString fileName = described ? described->name : QString();
        DLOG(DEBUG, "downloading file %1 %2 to %3, expected bytes %4.", entry.fileNum, letter, target,
             entry.fileSize - entry.fileOffset);
        const auto partial = partialCrcs.find({ entry.fileNum, entry.fork });
        CRC32 crc(partial == partialCrcs.end() ? 0 : partial->second);
        while (entry.fileOffset < entry.fileSize) {
            int length = int(std::min(entry.fileSize - entry.fileOffset, kChunkSize));
            const bool complete = readResponse(device, buffer.data(), length);
            // What arrived of a broken chunk is kept too: the next attempt resumes after it.
            if (length > 0) {
                if (!writeAt(fd, buffer.constData(), length, entry.fileOffset))
                    return failedWrite();
                crc.accumulateDataToCRC32(reinterpret_cast<const unsigned char*>(buffer.constData()), length);
                entry.fileOffset += length;
                received += length;
            }
            if (!complete) {
                DLOG(FATAL, "error recv'ing data in downloadFilesetFiles: %1", device->errorString());
                status = RequestStatus::Retry;
                return kStreamFailed;
            }
            const qint64 done = present + received;
            statusServer->setFileName(fileName);
            statusServer->progressCurrent = int(done / kMiB);
            const double fraction = totalBytes > 0 ? double(done) / double(totalBytes) : 0;
            if (container && ofInventoryVersion && fraction > lastFraction + 0.01) {
                container->setStatus(kDownloading, float(fraction));
                lastFraction = fraction;
            }
            sinceReport += length;
            if (sinceReport >= step) {
                sendDownloadStatus(kDownloading, filesetId, container.data(), version,
                                   totalBytes > 0 ? int(done * 100 / totalBytes) : 0);
                if (totalBytes > 4)
                    sinceReport = done % step;
                statusServer->setStatusText(waitingTextNext ? waitingText : downloadingText);
                waitingTextNext = !waitingTextNext;
            }
        }

        signed char listedFork = 0;
        if (contains(crcFailedFileList, entry.fileNum, &listedFork)) {
            DLOG(INFO, "found %1 fork for fileID:%2 in crcFailedFileList, adding %3 fork to crcFailedFileList",
                 getForkMeaning(listedFork), entry.fileNum, getForkMeaning(entry.fork));
            FileSystem::deleteFileAtPath(target);
            crcFailedFileList.push_back(entry);
            continue;
        }
        const quint32 expected
            = described ? (entry.fork == kREQUEST_DATA_FORK ? described->dataCrc : described->resourceCrc)
                        : entry.fileCRC;
        if (entry.fileCRC != 0 && crc.value() != expected) {
            DLOG(INFO, "error with %1 fork crc validation on fileID:%2, crc in fileset: %3, crc on disk: %4",
                 getForkMeaning(entry.fork), entry.fileNum, expected, crc.value());
            FileSystem::deleteFileAtPath(target);
            crcFailedFileList.push_back(entry);
            continue;
        }
        if (entry.fork != kREQUEST_DATA_FORK) {
            const QString dataPath = PathTool::getPassivePathForFile(entry.fileNum);
            if (!moveIntoResourceFork(target, dataPath)) {
                DLOG(FATAL, "Error opening resource fork for file at: %1", dataPath);
                status = RequestStatus::Fatal;
                return -1;
            }
        }
        DLOG(DEBUG, "finished downloading file: %1", entry.fileNum);
    }

    if (!crcFailedFileList.empty()) {
        status = RequestStatus::Retry;
        return kCrcFailure;
    }
    // The files count as downloaded only once they are durable.
    if (!makeDownloadsDurable(description)) {
        status = RequestStatus::Retry;
        return kStreamFailed;
    }
    // The update that downloads a newer version reports its own outcome.
    if (ofInventoryVersion) {
        const FilesetStatusValue finished = container && container->isActive() ? kActive : kDownloaded;
        sendDownloadStatus(finished, filesetId, container.data(), version, 0);
        if (container)
            container->setStatus(finished, 0);
    }
    DLOG(INFO, "finished downloadFileset files for %1", description);
    status = RequestStatus::Completed;
    return 0;
}

} // namespace BV
