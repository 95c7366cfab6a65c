#include "core/booster/BoosterFileLookup.h"

#include "core/booster/ServerFileMap.h"
#include "core/filesystem/BVFileMetadata.h"
#include "core/filesystem/CRC32.h"
#include "core/foundation/DLog.h"
#include "core/net/NetMetrics.h"
#include "core/system/ProcessGuard.h"
#include "core/transport/DataPaths.h"
#include "core/transport/FilesetContainerReader.h"

#include <QtEndian>

#include <cstring>
#include <sys/stat.h>

namespace {

using BV::ServerFileMap;
using BV::ServerWorkItem;

// Forks numbered below this are always looked up on disk at once.
constexpr unsigned int kFirstCheckedInBackground = 200;

void countCacheHit(const ServerWorkItem& item)
{
    if (item.onBooster())
        BV::addToCounter("cache_hit_total", "total booster cache hits", {}, 1, "BVBFindLocalBoosterFile");
}

void countCacheMiss(const ServerWorkItem& item)
{
    if (item.onBooster())
        BV::addToCounter("cache_miss_total", "total booster cache misses", {}, 1, "BVBFindLocalBoosterFile");
}

qint16 findFork(unsigned int fileNum, char fork, long long* size, bool scheduleCheck, const ServerWorkItem& item)
{
    qint64 known = 0;
    if (ServerFileMap::getFileSize(fileNum, fork, known)) {
        *size = known;
        countCacheHit(item);
        return kBoosterFileFound;
    }
    if (fileNum < kFirstCheckedInBackground || !scheduleCheck || !item.onBooster()) {
        BVFileMetadata metadata(BV::getDataFilePath(fileNum, fork, gDataFolderPath));
        metadata.readBasicData();
        if (metadata.exists && !metadata.folder) {
            *size = metadata.dataSize + metadata.resourceForkSize;
            ServerFileMap::add(fileNum, fork, *size);
            countCacheHit(item);
            return kBoosterFileFound;
        }
    } else if (!ServerFileMap::isNonExistentFile(fileNum, fork)
               && !item.boosterContext->reportMissingWithoutCheck(fileNum, fork)) {
        ServerFileMapWorker::scheduleServerFileCheck(fileNum, fork, gDataFolderPath);
        countCacheMiss(item);
        return kBoosterFileAskAgainLater;
    }
    countCacheMiss(item);
    return kBoosterFileNotAvailable;
}

qint16 findContainer(unsigned int fileNum, unsigned int version, long long* size, const ServerWorkItem& item,
                     bool logMissing)
{
    const QString path = BV::servedFilePath(fileNum, 'F', version, item.onBooster());
    BVFileMetadata metadata(path);
    metadata.readBasicData();
    // A booster's container must be a regular file; the server's only no folder.
    const bool qualifies = item.onBooster() ? metadata.exists && S_ISREG(metadata.mode)
                                            : !metadata.folder && (metadata.exists || logMissing);
    QFile file(path);
    if (qualifies && BVBFilesetContainerIsVersion(file, version)) {
        *size = file.size();
        countCacheHit(item);
        return kBoosterFileFound;
    }
    countCacheMiss(item);
    return kBoosterFileNotAvailable;
}

// The container file's numbers that the check reads, in host order.
void convertCheckedFields(BVFilesetContainerFileRecord& record)
{
    record.fileId = qFromBigEndian(record.fileId);
    record.dataForkSize = qFromBigEndian(record.dataForkSize);
    record.resourceForkSize = qFromBigEndian(record.resourceForkSize);
    record.dataForkCRC = qFromBigEndian(record.dataForkCRC);
    record.resourceForkCRC = qFromBigEndian(record.resourceForkCRC);
}

bool hasMagic(const quint32& stored, const char* magic)
{
    return std::memcmp(&stored, magic, 4) == 0;
}

// True when the fork is there with the record's size.
bool forkIsStored(quint32 fileId, char fork, qint64 expectedSize, const ServerWorkItem& item)
{
    long long size = 0;
    return BVBFindLocalBoosterFile(fileId, 0, fork, &size, false, item) == kBoosterFileFound && size == expectedSize;
}

// Deletes a stored fork whose CRC is not the container's, with its CRC side file, so that it
// is fetched again; the file map forgets it.
void deleteCorruptFork(quint32 fileId, char fork)
{
    QFile::remove(BV::getDataFilePath(fileId, fork, gDataFolderPath));
    QFile::remove(BV::getCRCFilePath(fileId, fork, gDataFolderPath));
    ServerFileMap::remove(fileId, fork);
    DLOG(INFO, fork == 'D' ? "deleted data fork fileID: %1 because of invalid crc"
                           : "deleted resource fork fileID: %1 because of invalid crc",
         fileId);
}

} // namespace

qint16 BVBFindLocalBoosterFile(unsigned int fileNum, unsigned int version, char fork, long long* size,
                               bool scheduleCheck, const ServerWorkItem& item)
{
    switch (fork) {
    case 'D':
    case 'R':
        return findFork(fileNum, fork, size, scheduleCheck, item);
    case 'F':
        return findContainer(fileNum, version, size, item, true);
    default:
        countCacheMiss(item);
        return kBoosterFileNotAvailable;
    }
}

qint16 BVBFindLocalFilesetContainer(unsigned int fileNum, unsigned int version, long long* size,
                                    const ServerWorkItem& item)
{
    return findContainer(fileNum, version, size, item, false);
}

qint16 workerThreadFindAllFilesInList(const std::vector<BV::ServerWorkItemNetwork>& entries,
                                      unsigned int* missingFileNum, unsigned int* missingVersion, char* missingFork,
                                      std::vector<MissingFileInfo>& missing, bool together, const ServerWorkItem& item)
{
    qint16 status = kBoosterFileFound;
    for (const BV::ServerWorkItemNetwork& wire : entries) {
        BV::ServerWorkItemNetwork entry = wire;
        entry.ntoh();
        if (entry.fileSize == 0)
            continue;
        const char fork = static_cast<char>(entry.fork);
        long long size = entry.fileSize;
        const qint16 found = BVBFindLocalBoosterFile(entry.fileNum, entry.version, fork, &size, true, item);
        if (found == kBoosterFileAskAgainLater) {
            status = kBoosterFileAskAgainLater;
            continue;
        }
        if (found == kBoosterFileFound && size == entry.fileSize)
            continue;

        const MissingFileInfo file { entry.fileNum, entry.version, fork };
        if (item.onBooster()) {
            ServerWorkItem query = item;
            query.fileNum = entry.fileNum;
            query.kindLetter = fork;
            query.fileSize = static_cast<quint64>(size);
            query.fileCRC = entry.fileCRC;
            query.replyForm = ServerWorkItem::kReplyForm2;
            if (item.boosterContext->reportMissing(query)) {
                if (together) {
                    missing.push_back(file);
                } else {
                    *missingFileNum = file.fileNum;
                    *missingVersion = file.version;
                    *missingFork = file.fork;
                }
                status = kBoosterFileNotAvailable;
            } else {
                item.boosterContext->loadFile(query);
                if (status != kBoosterFileNotAvailable)
                    status = kBoosterFileAskAgainLater;
            }
            continue;
        }

        if (found == kBoosterFileFound)
            DLOG(WARN, "File BV%1%2 incorrect size on disk, fileset could be damaged", file.fileNum, file.fork);
        if (!together) {
            if (found != kBoosterFileFound)
                DLOG(WARN, "File BV%1%2 not found on disk, fileset could be damaged", file.fileNum, file.fork);
            *missingFileNum = file.fileNum;
            *missingVersion = file.version;
            *missingFork = file.fork;
            return kBoosterFileNotAvailable;
        }
        missing.push_back(file);
    }
    return missing.empty() ? status : kBoosterFileNotAvailable;
}

bool BVBFilesetContainerIsVersion(QFile& file, unsigned int version)
{
    QString error;
    if (!FilesetContainerFormat::openForReading(file, file.fileName(), error)) {
        DLOG(WARN, "BVBFilesetContainerIsVersion - Cannot open fileset container: %1", file.fileName());
        return false;
    }
    BVFilesetContainerHeader header {};
    const qint64 read = FilesetContainerFormat::readHeader(file, header);
    if (read != static_cast<qint64>(sizeof(header))) {
        DLOG(WARN, "BVBFilesetContainerIsVersion - Wrong Fileset Container header size read!");
        DLOG(WARN, "BVBFilesetContainerIsVersion - expected: %1 read: %2", static_cast<int>(sizeof(header)), read);
        return false;
    }
    return header.version == version;
}

quint32 BVBGetFileCRC(unsigned int fileNum, char fork)
{
    return getCRC32FromFileAtPath(BV::getDataFilePath(fileNum, fork, gDataFolderPath));
}

int BVBProcessFilesetContainer(unsigned int revisionId, unsigned int version, std::vector<InfoBlock>& blocks,
                               bool onlyMissing, const ServerWorkItem& item)
{
    const QString path = BV::servedFilePath(revisionId, 'F', version, item.onBooster());
    QFile file;
    QString error;
    if (!FilesetContainerFormat::openForReading(file, path, error)) {
        DLOG(INFO, "can't open local Fileset Container %1", path);
        return -1;
    }

    BVFilesetContainerHeader header {};
    if (file.read(reinterpret_cast<char*>(&header), sizeof(header)) != static_cast<qint64>(sizeof(header))
        || !hasMagic(header.magic, "BVum") || !hasMagic(header.trailingMagic, "BVum")) {
        DLOG(INFO, "local Fileset Container %1 has damaged header", path);
        return -4;
    }
    ntoh_BVFilesetContainerHeader(&header);
    if (header.revisionId != revisionId) {
        DLOG(INFO, "local Fileset Container %1 has wrong filesetID", path);
        return -2;
    }
    if (header.version != version) {
        DLOG(INFO, "local Fileset Container %1 has wrong version", path);
        return -3;
    }

    qint64 recordStart = header.fileRecordsOffset;
    qint64 required = 0;
    for (quint32 i = 0; i < header.fileCount; ++i) {
        InfoBlock block;
        BVFilesetContainerFileRecord& record = block.record;
        // A record shorter than its fixed part is damaged: the next one would start inside it.
        if (!file.seek(recordStart)
            || file.read(reinterpret_cast<char*>(&record), sizeof(record)) != static_cast<qint64>(sizeof(record))
            || !hasMagic(record.magic, kFilesetContainerRecordMagic)
            || qFromBigEndian(record.recordLength) < sizeof(record)) {
            DLOG(INFO, "error reading from local Fileset Container %1", path);
            return -5;
        }
        convertCheckedFields(record);

        if (record.dataForkSize != 0) {
            block.fetchDataFork = !forkIsStored(record.fileId, 'D', record.dataForkSize, item);
            if (!block.fetchDataFork && record.dataForkCRC != 0
                && BVBGetFileCRC(record.fileId, 'D') != record.dataForkCRC) {
                deleteCorruptFork(record.fileId, 'D');
                block.fetchDataFork = true;
            }
        }
        if (record.resourceForkSize != 0) {
            const bool stored = forkIsStored(record.fileId, 'R', record.resourceForkSize, item);
            block.fetchResourceFork = !stored;
            if (stored && !block.fetchDataFork && record.resourceForkCRC != 0
                && BVBGetFileCRC(record.fileId, 'R') != record.resourceForkCRC) {
                deleteCorruptFork(record.fileId, 'R');
                block.fetchResourceFork = true;
            }
        }

        if (block.fetchDataFork)
            required += record.dataForkSize;
        if (block.fetchResourceFork)
            required += record.resourceForkSize;
        recordStart += qFromBigEndian(record.recordLength);
        if (block.fetchDataFork || block.fetchResourceFork || !onlyMissing)
            blocks.push_back(block);
    }

    const qint64 free = getFreeSpaceAtPath(gDataFolderPath);
    if (required >= free) {
        DLOG(WARN,
             "aborting download of fileset container %1, version %2 because its too big (space required = %3 kb, "
             "space left = %4 kb",
             revisionId, version, required / 1024, free / 1024);
        return -5;
    }
    return 0;
}
