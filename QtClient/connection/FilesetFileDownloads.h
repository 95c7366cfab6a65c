#pragma once

// Where the forks of a whole-fileset download land.

#include "core/transport/ServerWorkItemNetwork.h"

#include <QString>

namespace BV {

// The file's passive path for a data-fork entry; for a resource-fork entry that path followed
// by "R", the fork's temporary copy until it is verified and moved into the fork.
QString passivePathForFile(const ServerWorkItemNetwork& entry);

} // namespace BV
