#include "core/transport/DataPaths.h"

#include "core/foundation/BVSingleton.h"
#include "core/foundation/SourceFolder.h"
#include "core/foundation/Qstr.h"
#include "core/foundation/Utilities.h"

#include <QSettings>

namespace {

const QString kSeparator = QStringLiteral("/");

unsigned int bucketOf(unsigned int id)
{
    return id - id % 100;
}

bool isFork(char fork)
{
    return fork == 'D' || fork == 'R';
}

const QString kProductFolder = QStringLiteral("Brevane");

QString userSetting(const QString& key)
{
    return BV::Utilities::localSettings(QSettings::UserScope, QString(), QString())->value(key).toString();
}

void storeUserSetting(const QString& key, const QString& value)
{
    BV::Utilities::localSettings(QSettings::UserScope, QString(), QString())->setValue(key, value);
}

} // namespace
#include "core/transport/KeyFilePaths.h"

namespace BV {

QString getDataFilePath(unsigned int fileId, char fork, const QString& base)
{
    if (!isFork(fork))
        return QString();
    return qstr("%1%2%3.BVD%4BV%5%6", base, kSeparator, bucketOf(fileId), kSeparator, fileId, fork);
}

QString getDataFilePathTemp(unsigned int fileId, char fork, const QString& base)
{
    return getDataFilePath(fileId, fork, base) + QStringLiteral(".tmp");
}

QString getCRCFilePath(unsigned int fileId, char fork, const QString& base)
{
    switch (fork) {
    case 'D':
        return qstr("%1%2%3.BVD%4BV%5C-D", base, kSeparator, bucketOf(fileId), kSeparator, fileId);
    case 'R':
        return qstr("%1%2%3.BVD%4BV%5C-R", base, kSeparator, bucketOf(fileId), kSeparator, fileId);
    case 'F':
        return qstr("%1%2FILESETS%3BV%4C", base, kSeparator, kSeparator, fileId);
    case 'X':
        return qstr("%1%2FILESETS%3temp-BV%4C", base, kSeparator, kSeparator, fileId);
    default:
        return QString();
    }
}

QString getAdminWorkFolderFilePath(const QString& base)
{
    return qstr("%1%2ADMINWORK", base, kSeparator);
}

QString getAdminWorkFilePath(unsigned int fileId, char fork, const QString& base)
{
    if (!isFork(fork))
        return QString();
    return qstr("%1%2ADMINWORK%3BV%4%5", base, kSeparator, kSeparator, fileId, fork);
}

QString getFilesetRevisionContainerFilePath(unsigned int revisionId, const QString& base)
{
    return qstr("%1%2FILESETS%3BV%4F", base, kSeparator, kSeparator, revisionId);
}

QString getFilesetRevisionContainerBoosterFilePath(unsigned int filesetId, unsigned int revisionId,
                                                   const QString& base)
{
    return qstr("%1%2FILESETS%3BV%4v%5F", base, kSeparator, kSeparator, filesetId, revisionId);
}

QString getTempFilesetRevisionContainerBoosterFilePath(unsigned int filesetId, unsigned int revisionId,
                                                       const QString& base)
{
    return getFilesetRevisionContainerBoosterFilePath(filesetId, revisionId, base) + QStringLiteral(".tmp");
}

QString getTempFilesetRevisionContainerFilePath(unsigned int revisionId, const QString& base)
{
    return qstr("%1%2FILESETS%3temp-BV%4F", base, kSeparator, kSeparator, revisionId);
}

QString getFilesetRevisionContainerTempLocationFilePath(unsigned int revisionId, const QString& base)
{
    return qstr("%1%2%3.fileset", base, kSeparator, revisionId);
}

QString getFilesetRevisionContainerFolderFilePath(const QString& base)
{
    return qstr("%1%2FILESETS", base, kSeparator);
}

QString getReinstallXMLFilePath(ucgid_t id, const QString& base)
{
    return qstr("%1%2REINSTALL%3BV%4FR", base, kSeparator, kSeparator, id.value());
}

} // namespace BV

QString getServerDataPathForFilesets(const QString& base)
{
    return qstr("%1/FILESETS", base);
}

std::filesystem::path getServerDataPathForFilesetIndexes(const std::filesystem::path& base)
{
    return base / "FILESETS_INDEX";
}

QString getServerDataPathFor(const QString& base, unsigned int id, int kind, bool adminWork)
{
    if (kind == 'D' || kind == 'R') {
        const char fork = static_cast<char>(kind);
        if (adminWork)
            return qstr("%1/ADMINWORK/BV%2%3", base, id, fork);
        return qstr("%1/%2.BVD/BV%3%4", base, bucketOf(id), id, fork);
    }
    if (kind == 'F')
        return qstr("%1/FILESETS/BV%2F", base, id);
    return QString();
}

QString GetAppDataPath()
{
    return QDir::homePath() + QStringLiteral("/Library/Application Support");
}

QString BV_ADMIN_APP_DATA_PATH()
{
    return GetAppDataPath() + kSeparator + kProductFolder;
}

QString GetOrganizationName()
{
    return kProductFolder;
}

QString GetSnapshotAssistantPath()
{
    return BV_ADMIN_APP_DATA_PATH() + QStringLiteral("/SnapshotAssistant");
}

QString GetUserDocumentsPath()
{
    return QDir::homePath() + QStringLiteral("/Documents");
}

QString InstallersFolderName()
{
    return QStringLiteral("BrevaneInstallers");
}

QString AppleClientInstallersPath()
{
    return QStringLiteral("/usr/local/etc/") + InstallersFolderName();
}

QString MSClientInstallersPath()
{
    return QStringLiteral("Documents and Settings/All Users/Application Data/Brevane/BVClient/")
        + InstallersFolderName();
}

QDir logRootPath()
{
    return QDir(QStringLiteral("/private/var/log"));
}

QString getBoosterNatsLogPath()
{
    return QStringLiteral("/private/var/log");
}

QString getUnixScriptBaseFolder()
{
    return QStringLiteral("/var/scripts/");
}

QStringList getScriptsBaseFolderList()
{
    return { GetAppDataPath() + QStringLiteral("\\Brevane\\scripts\\"), getUnixScriptBaseFolder() };
}

QString getBrevaneProgramsPath()
{
    if (!isUnitTesting() && qEnvironmentVariable("RUN_FROM_SOURCES") != QLatin1String("1"))
        return QStringLiteral("/usr/local/brevane");
    return QStringLiteral(BV_SOURCE_FOLDER "/MDM/out");
}

QString getCertsDir()
{
    return getBrevaneProgramsPath() + QStringLiteral("/certs");
}

QString getDBEncryptionKeyPath(const QString& suffix)
{
    if (isUnitTesting())
        return BV::bvcldSymmetricKeyPath();
    return getCertsDir() + kSeparator + qstr("db_symmetric_key%1.aes", suffix);
}

QString getCAForClientsCertPath()
{
    return getCertsDir() + QStringLiteral("/ca_for_clients.crt");
}

QString getNatsServerCertPath()
{
    return getCertsDir() + QStringLiteral("/nats_server.crt");
}

QString getNatsServerKeyPath()
{
    return getCertsDir() + QStringLiteral("/nats_server.key");
}

QString getSSLServerKeyPath()
{
    return getCertsDir() + QStringLiteral("/server.key");
}

QString getSSLServerCertPath()
{
    return getCertsDir() + QStringLiteral("/server.crt");
}

QString getPythonBinaryPath()
{
    return getBrevaneProgramsPath() + QStringLiteral("/python/bin/python");
}

QString getEMMAndroidEnabledFlagFilePath()
{
    return getBrevaneProgramsPath() + QStringLiteral("/EMMAndroidEnabled");
}

QString GetBaseServerPath()
{
    return QStringLiteral("/usr/local/brevane/bvxserver");
}

QString GetBaseBoosterPath()
{
    return QStringLiteral("/bvbooster");
}

QString getClientPath()
{
    return QStringLiteral("/usr/local/sbin/Brevane.app/Contents/MacOS/bvcld");
}

QString getClientUpgraderPath()
{
    return QStringLiteral("/usr/local/sbin/bvcld-upgrader.app/Contents/MacOS/bvcld-upgrader");
}

QString getBrevaneControlPath()
{
    return QStringLiteral("/usr/local/bin/bvcontrol");
}

const QString BV_PREFERENCES_PATH = QStringLiteral("preferencesPath");
const QString BV_EXPORT_IMPORT_PATH = QStringLiteral("exportImportPath");

QString getImportExportPath()
{
    return userSetting(BV_EXPORT_IMPORT_PATH);
}

void storeImportExportPath(const QString& path)
{
    storeUserSetting(BV_EXPORT_IMPORT_PATH, path);
}

QString getPreferencesPath()
{
    return userSetting(BV_PREFERENCES_PATH);
}

void storePreferencesPath(const QString& path)
{
    storeUserSetting(BV_PREFERENCES_PATH, path);
}
