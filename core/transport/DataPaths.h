#pragma once

// Paths of the files a data store keeps per file id and fork, and fixed locations of the
// client (macOS paths, not mapped under the platform root).

#include <QString>

namespace BV {

// The CRC side file of a fork under the data folder `base`: 'D' and 'R' in the fork's bucket
// folder ("<id rounded down to 100>.BVD"), 'F' and 'X' (a container and its temporary copy) in
// "FILESETS"; an empty text for any other letter.
QString getCRCFilePath(unsigned int fileId, char fork, const QString& base);

} // namespace BV

// The programs folder "/usr/local/brevane"; under the unit-test flag, or with RUN_FROM_SOURCES
// exactly "1", the build's source-tree folder followed by "/MDM/out".
QString getBrevaneProgramsPath();
// getBrevaneProgramsPath() followed by "/certs".
QString getCertsDir();
// The database key file "db_symmetric_key<suffix>.aes" in getCertsDir(), not checked to exist;
// under the unit-test flag the daemon's provisioned symmetric key file instead.
QString getDBEncryptionKeyPath(const QString& suffix = QString());

// The name of the folder of downloaded installer packages: "BrevaneInstallers".
QString InstallersFolderName();
// That folder: "/usr/local/etc/BrevaneInstallers", without a trailing separator.
QString AppleClientInstallersPath();
