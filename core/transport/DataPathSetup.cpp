#include "core/transport/DataPathSetup.h"

#include "core/filesystem/BVFileMetadata.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/DLog.h"
#include "core/transport/DataPaths.h"
#include "platform/Folders.h"
#include "platform/PlatformRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

QString BOOSTER_PRIVATE_FOLDER;
QString BOOSTER_DATA_FOLDER;
QString BOOSTER_DEFAULT_PID_FILE;
QString BOOSTER_CONF_FILE;
QString BOOSTER_LOG_FILE;
QString BOOSTER_STATUS_FILE;
QString BOOSTER_PRIVATE_VAR_BVBOOSTER_FILESETS;
QString BOOSTER_TRUST_STORE;

QString BV_LDAP_LOGFILE_PATH;
QString BV_XSERVER_LOGFILE_PATH;
QString BV_XADMIN_LOGFILE_PATH;
QString BV_FILESETS_IN_THE_CLOUD_LOG_PATH;
QString BV_XGENERAL_LOGFILE_PATH;
QString BV_SERVER_DLOG_DYNAMIC_PATH;
QString BV_SERVER_PRIVATE_TEMP_DIR;
QString BV_SERVER_DEFAULT_FOLDER;
QString BV_SERVER_DATABASE_PATH;
QString BV_SERVER_CONFIG_FILE_PATH;
QString DEFAULT_PID_SERVER_FILE;
QString DEFAULT_PID_ADMIN_FILE;
QString DEFAULT_PID_LDAP_FILE;
QString BV_SERVER_ROOT_DIRECTORY;
QString BV_SERVER_LOCKFILE_PATH;
QString BV_SERVER_ADMINUSER_PATH;
QString BV_ADMIN_AUDITFILE_PATH;
QString DOTENV_FILE_PATH;

QString BV_ADMIN_CLIENT_MONITOR_LOGFILE_PATH;
QString BV_ADMIN_SNAPSHOT_FOLDER_PATH;
QString BV_ADMIN_SERVER_LOGFILE_PATH;
QString BV_ADMIN_LOGFILE_PATH;
QString BV_GUI_LOGFILE_PATH;
QString BV_GUI_CUSTOM_DIR_PATH;

namespace {

// One step of a set-up: the variable, its base and name, and how its folder is made.
struct PathStep {
    QString* output;
    QString base;
    QString name;
    bool create = false;
    bool webOwner = false;
};

// A fixed macOS folder as it lies on this machine.
QString onThisMachine(const QString& base)
{
    return base == QLatin1String("/") ? BV::Platform::root() : BV::Platform::path(base);
}

// Runs the steps in order; false at the first that fails, else the last one's result. A base
// is read when its step runs, so a step may build on the variable of an earlier one.
bool runSteps(const QList<PathStep>& steps)
{
    bool result = true;
    for (const PathStep& step : steps) {
        result = setupBrevanePath(onThisMachine(step.base), step.name, *step.output, step.create, step.webOwner);
        if (!result)
            return false;
    }
    return result;
}

const QString kVarLog = QStringLiteral("/private/var/log");
const QString kVarRun = QStringLiteral("/private/var/run");
const QString kLocalEtc = QStringLiteral("/usr/local/etc");

} // namespace

bool setupBrevanePath(const QString& base, const QString& name, QString& output, bool create, bool webOwner)
{
    output = name.isEmpty() ? base : base + QLatin1Char('/') + name;
    if (!QFileInfo::exists(base))
        BV::Platform::makeFolderPath(base, 0755);
    if (!create || name.isEmpty() || QFileInfo::exists(output))
        return true;
    if (BV::FileSystem::makeDataFolderPath(output, webOwner))
        return true;
    DLOG(FATAL, "Failed to setup brevane path %1, possible directory create problem - you have root permissions, right?",
         output);
    return false;
}

bool boosterSetBasePath(const QString&)
{
    const QString boosterFolder = QStringLiteral("/private/var/BVBooster");
    // The steps that name a later base are built when the earlier step has run.
    if (!runSteps({
            { &BOOSTER_PRIVATE_FOLDER, boosterFolder, QString(), true },
            { &BOOSTER_DATA_FOLDER, boosterFolder, QStringLiteral("Data Folder"), true },
            { &BOOSTER_DEFAULT_PID_FILE, kVarRun, QStringLiteral("bvbooster.pid") },
            { &BOOSTER_CONF_FILE, kLocalEtc, QStringLiteral("bvbooster.conf") },
            { &BOOSTER_LOG_FILE, kVarLog, QStringLiteral("bvbooster.log") },
            { &BOOSTER_STATUS_FILE, kLocalEtc, QStringLiteral("bvboosterStatus.txt") },
        }))
        return false;
    return runSteps({
        { &BOOSTER_PRIVATE_VAR_BVBOOSTER_FILESETS, BOOSTER_DATA_FOLDER, QStringLiteral("FILESETS"), true },
        { &BOOSTER_TRUST_STORE, QStringLiteral("/private/var/Brevane"), QStringLiteral("trust_store"), true },
    });
}

bool serverSetBasePath(const QString& base)
{
    if (!runSteps({
            { &BV_LDAP_LOGFILE_PATH, kVarLog, QStringLiteral("bvldap.log") },
            { &BV_XSERVER_LOGFILE_PATH, kVarLog, QStringLiteral("bvxserver.log") },
            { &BV_XADMIN_LOGFILE_PATH, kVarLog, QStringLiteral("bvxadmin.log") },
            { &BV_FILESETS_IN_THE_CLOUD_LOG_PATH, kVarLog, QStringLiteral("bvxfilesets.log") },
            { &BV_XGENERAL_LOGFILE_PATH, kVarLog, QStringLiteral("bvxother.log") },
            { &BV_SERVER_DLOG_DYNAMIC_PATH, kLocalEtc, QStringLiteral("server.lvl") },
            { &BV_SERVER_PRIVATE_TEMP_DIR, QStringLiteral("/private"), QStringLiteral("tmp"), true },
            { &BV_SERVER_DEFAULT_FOLDER, base, QString(), true },
        }))
        return false;
    if (!runSteps({
            { &BV_SERVER_DATABASE_PATH, BV_SERVER_DEFAULT_FOLDER, QStringLiteral("DB"), true },
            { &BV_SERVER_DEFAULT_DATA_FOLDER, BV_SERVER_DEFAULT_FOLDER, QStringLiteral("Data Folder"), true, true },
        }))
        return false;
    return runSteps({
        { &BV_SERVER_CONFIG_FILE_PATH, kLocalEtc, QStringLiteral("bvxserver.conf") },
        { &DEFAULT_PID_SERVER_FILE, kVarRun, QStringLiteral("bvxserver.pid") },
        { &DEFAULT_PID_ADMIN_FILE, kVarRun, QStringLiteral("bvxserveradmin.pid") },
        { &DEFAULT_PID_LDAP_FILE, kVarRun, QStringLiteral("bvldap.pid") },
        { &BV_SERVER_ROOT_DIRECTORY, QStringLiteral("/"), QString(), true },
        { &BV_SERVER_LOCKFILE_PATH, BV_SERVER_DEFAULT_DATA_FOLDER, QStringLiteral("updateServerLockFile") },
        { &BV_SERVER_ADMINUSER_PATH, kLocalEtc, QStringLiteral("adminUsers.txt") },
        { &BV_ADMIN_AUDITFILE_PATH, kVarLog, QStringLiteral("BVAdmin Audit"), true },
        { &DOTENV_FILE_PATH, QStringLiteral("/usr/local/etc/brevane"), QStringLiteral(".env") },
    });
}

void setupBrevaneAdminPaths()
{
    const QString productFolder = BV::Platform::path(BV_ADMIN_APP_DATA_PATH());
    setupBrevanePath(productFolder, QStringLiteral("Client Logs"), BV_ADMIN_CLIENT_MONITOR_LOGFILE_PATH, true, false);
    setupBrevanePath(productFolder, QStringLiteral("SnapshotAssistant"), BV_ADMIN_SNAPSHOT_FOLDER_PATH, true, false);
    setupBrevanePath(productFolder, QStringLiteral("Server Logs"), BV_ADMIN_SERVER_LOGFILE_PATH, true, false);
    setupBrevanePath(productFolder, QStringLiteral("BrevaneAdmin.log"), BV_ADMIN_LOGFILE_PATH, false, false);

    // The folders belong to the user whose Library holds them, also when made by root.
    BVFileMetadata appData(BV::Platform::path(GetAppDataPath()));
    appData.readBasicData();
    for (const QString& folder : { productFolder, BV_ADMIN_CLIENT_MONITOR_LOGFILE_PATH, BV_ADMIN_SNAPSHOT_FOLDER_PATH,
                                   BV_ADMIN_SERVER_LOGFILE_PATH }) {
        const QByteArray native = QFile::encodeName(folder);
        [[maybe_unused]] const int ignored = ::lchown(native.constData(), appData.owner, appData.group);
    }
}

void setupbvGUISetPaths()
{
    setupBrevanePath(BV::Platform::path(BV_ADMIN_APP_DATA_PATH()), QStringLiteral("BVGUI.log"), BV_GUI_LOGFILE_PATH,
                     false, false);
    const QDir programFolder(QCoreApplication::applicationDirPath());
    BV_GUI_CUSTOM_DIR_PATH
        = QDir::toNativeSeparators(QDir::cleanPath(programFolder.absoluteFilePath(QStringLiteral("../custom"))))
        + QLatin1Char('/');
}

bool isFilePathReadableByQt(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    if (info.isDir())
        return !QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System).isEmpty();
    QFile file(path);
    return file.open(QIODevice::ReadOnly);
}
