#pragma once

// Paths of the files a data store keeps per file id and fork, and fixed locations of the
// product's programs (macOS paths, not mapped under the platform root).
//
// A data store holds one file per file id and fork in bucket folders of 100 ids: id 12345
// lies in "12300.BVD", ids 0 to 99 in "0.BVD". Fork 'D' is the data fork, 'R' the resource
// fork; in CRC side file names 'F' marks a fileset container and 'X' a temporary one. A
// builder given any other letter gives an empty text.

#include "core/foundation/Ucgid.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <filesystem>

namespace BV {

// "<base>/<bucket>.BVD/BV<id><fork>" for 'D' and 'R'.
QString getDataFilePath(unsigned int fileId, char fork, const QString& base);
// getDataFilePath + ".tmp" (".tmp" alone for another fork).
QString getDataFilePathTemp(unsigned int fileId, char fork, const QString& base);
// The CRC side file of a fork: 'D' and 'R' in the fork's bucket folder, 'F' and 'X' (a
// container and its temporary copy) in "FILESETS".
QString getCRCFilePath(unsigned int fileId, char fork, const QString& base);
// "<base>/ADMINWORK".
QString getAdminWorkFolderFilePath(const QString& base);
// "<base>/ADMINWORK/BV<id><fork>" for 'D' and 'R'.
QString getAdminWorkFilePath(unsigned int fileId, char fork, const QString& base);
// "<base>/FILESETS/BV<revision>F".
QString getFilesetRevisionContainerFilePath(unsigned int revisionId, const QString& base);
// "<base>/FILESETS/BV<fileset>v<revision>F", and the same + ".tmp".
QString getFilesetRevisionContainerBoosterFilePath(unsigned int filesetId, unsigned int revisionId,
                                                   const QString& base);
QString getTempFilesetRevisionContainerBoosterFilePath(unsigned int filesetId, unsigned int revisionId,
                                                       const QString& base);
// "<base>/FILESETS/temp-BV<revision>F".
QString getTempFilesetRevisionContainerFilePath(unsigned int revisionId, const QString& base);
// "<base>/<revision>.fileset".
QString getFilesetRevisionContainerTempLocationFilePath(unsigned int revisionId, const QString& base);
// "<base>/FILESETS".
QString getFilesetRevisionContainerFolderFilePath(const QString& base);
// "<base>/REINSTALL/BV<id>FR".
QString getReinstallXMLFilePath(ucgid_t id, const QString& base);

} // namespace BV

// The server's names for the same store: "<base>/FILESETS", the index folder
// "<base>/FILESETS_INDEX", and per kind 'D'/'R' (in "ADMINWORK" with adminWork, else in the
// id's bucket) or 'F' (a fileset container); empty for any other kind.
QString getServerDataPathForFilesets(const QString& base);
std::filesystem::path getServerDataPathForFilesetIndexes(const std::filesystem::path& base);
QString getServerDataPathFor(const QString& base, unsigned int id, int kind, bool adminWork);

// The running user's "<home>/Library/Application Support", and the product folder in it.
QString GetAppDataPath();
QString BV_ADMIN_APP_DATA_PATH();
QString GetOrganizationName();
QString GetSnapshotAssistantPath();
QString GetUserDocumentsPath();

// The name of the folder of downloaded installer packages: "BrevaneInstallers".
QString InstallersFolderName();
// That folder: "/usr/local/etc/BrevaneInstallers", without a trailing separator.
QString AppleClientInstallersPath();
// The installers folder of a Windows client, relative ("Documents and Settings/...").
QString MSClientInstallersPath();

// "/private/var/log", the daemon's log folder; the script logs lie in its "bvcld".
QDir logRootPath();
QString getBoosterNatsLogPath();

// Where the administration program keeps fileset scripts.
QString getUnixScriptBaseFolder();
QStringList getScriptsBaseFolderList();

// "/usr/local/brevane"; under unit tests or with RUN_FROM_SOURCES exactly "1", the build's
// source tree + "/MDM/out".
QString getBrevaneProgramsPath();
QString getCertsDir();
// The key file of a database; a resource of the tests while unit testing.
QString getDBEncryptionKeyPath(const QString& suffix = QString());
QString getCAForClientsCertPath();
QString getNatsServerCertPath();
QString getNatsServerKeyPath();
QString getSSLServerKeyPath();
QString getSSLServerCertPath();
QString getPythonBinaryPath();
QString getEMMAndroidEnabledFlagFilePath();
QString GetBaseServerPath();
QString GetBaseBoosterPath();
QString getClientPath();
QString getClientUpgraderPath();
QString getBrevaneControlPath();

// The keys of the administration program's two per-user settings.
extern const QString BV_PREFERENCES_PATH;
extern const QString BV_EXPORT_IMPORT_PATH;

// Those settings, in the user-scope store of the application's own names; empty when absent.
QString getImportExportPath();
void storeImportExportPath(const QString& path);
QString getPreferencesPath();
void storePreferencesPath(const QString& path);
