#pragma once

// Where the forks of a whole-fileset download land.

#include "QtClient/connection/FilesetSyncProcessor.h"
#include "QtClient/filesets/FilesetNeighbours.h"
#include "core/transport/ServerWorkItemNetwork.h"

#include <QString>

#include <set>

namespace BV {

// The file's passive path for a data-fork entry; for a resource-fork entry that path followed
// by "R", the fork's temporary copy until it is verified and moved into the fork.
QString passivePathForFile(const ServerWorkItemNetwork& entry);

// The fork sizes the records of the wanted files give, for the HTTPS unpacking; a wanted file
// without a record is left out (unbounded).
FilesetSyncProcessor::ExpectedSizes expectedForkSizes(const FilesetNeighbours::FileMap& files,
                                                      const std::set<unsigned long long>& wanted);

} // namespace BV
