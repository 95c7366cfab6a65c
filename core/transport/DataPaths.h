#pragma once

// Paths of the files a data store keeps per file id and fork, and fixed locations of the
// client (macOS paths, not mapped under the platform root).

#include <QString>

namespace BV {

// The stored fork 'D' or 'R' of a file under the data folder `base`: "BV<id><fork>" in the
// bucket folder "<id rounded down to 100>.BVD"; a null text for any other letter.
QString getDataFilePath(unsigned int fileId, char fork, const QString& base);

// The CRC side file of a fork under the data folder `base`: 'D' and 'R' in the fork's bucket
// folder ("<id rounded down to 100>.BVD"), 'F' and 'X' (a container and its temporary copy) in
// "FILESETS"; an empty text for any other letter.
QString getCRCFilePath(unsigned int fileId, char fork, const QString& base);

} // namespace BV

// The name of the folder of downloaded installer packages: "BrevaneInstallers".
QString InstallersFolderName();
// That folder: "/usr/local/etc/BrevaneInstallers", without a trailing separator.
QString AppleClientInstallersPath();
