#pragma once

// Which files the serving engine holds with the right size: the look-up of one fork or fileset
// container (file map first, then the disk; on a booster a missing fork can be checked in the
// background or handed to the host's loading), the check of a whole-fileset request's list,
// the version of a stored container, the CRC of a stored fork, and the comparison of a stored
// container with the stored forks. Callable from every worker thread at once; nothing throws.

#include "core/booster/ServerWorkItem.h"
#include "core/transport/FilesetContainerRecords.h"
#include "core/transport/ServerWorkItemNetwork.h"

#include <QFile>
#include <QtGlobal>

#include <vector>

// Results of the look-ups.
inline constexpr qint16 kBoosterFileFound = 0;
inline constexpr qint16 kBoosterFileNotAvailable = -1;
inline constexpr qint16 kBoosterFileAskAgainLater = -5;

// One file of a container that the container check reports: which forks must be fetched, and
// its record with the file id, both sizes and both CRCs in host order (the rest as stored).
struct InfoBlock {
    bool fetchDataFork = false;
    bool fetchResourceFork = false;
    BVFilesetContainerFileRecord record {};
};

// A file a whole-fileset request cannot be served.
struct MissingFileInfo {
    quint32 fileNum = 0;
    quint32 version = 0;
    char fork = 0;

    bool operator==(const MissingFileInfo&) const = default;
};

// One fork ('D', 'R') or fileset container ('F', of that version): 0 with *size set, -1 not
// available, -5 ask again later (a booster scheduled a background check of a fork numbered
// 200 or above). A booster counts cache hits and misses.
qint16 BVBFindLocalBoosterFile(unsigned int fileNum, unsigned int version, char fork, long long* size,
                               bool scheduleCheck, const BV::ServerWorkItem& item);

// The fileset container of that version as BVBFindLocalBoosterFile finds it, except that a
// container that is not there is no log line: the caller sums the missing ones up.
qint16 BVBFindLocalFilesetContainer(unsigned int fileNum, unsigned int version, long long* size,
                                    const BV::ServerWorkItem& item);

// Checks the entries of a whole-fileset request, as they came from the wire (each is turned
// into host order here); entries of size 0 are not wanted. 0 every wanted file is there with
// its size; -5 some are being fetched; -1 missing: with together every missing file is in
// missing, else the last one (on a server the first, which ends the check) in the three
// out-parameters. On a booster the context decides between missing and loading.
qint16 workerThreadFindAllFilesInList(const std::vector<BV::ServerWorkItemNetwork>& entries,
                                      unsigned int* missingFileNum, unsigned int* missingVersion, char* missingFork,
                                      std::vector<MissingFileInfo>& missing, bool together,
                                      const BV::ServerWorkItem& item);

// Whether the container file's header has that version (the magic is not looked at). Opens the
// file read-only, as a regular file only.
bool BVBFilesetContainerIsVersion(QFile& file, unsigned int version);

// The CRC-32 of the stored fork; 0 when it is missing.
quint32 BVBGetFileCRC(unsigned int fileNum, char fork);

// Compares the stored container of the revision with the stored forks and lists its files in
// blocks (with onlyMissing, only those with a fork to fetch). A fork whose CRC differs from the
// container's is deleted with its CRC side file and marked to be fetched. 0, or -1 the
// container does not open, -4 damaged header, -2 wrong revision id, -3 wrong version, -5 a
// damaged record or not enough free space for the forks to fetch.
int BVBProcessFilesetContainer(unsigned int revisionId, unsigned int version, std::vector<InfoBlock>& blocks,
                               bool onlyMissing, const BV::ServerWorkItem& item);
