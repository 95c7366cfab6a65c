#include "QtClient/filesets/PathTool.h"

#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/TargetItem.h"
#include "QtClient/settings/PrefManager.h"
#include "core/filesystem/BVFileMetadata.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"
#include "core/foundation/Utilities.h"
#include "core/transport/DataPaths.h"
#include "platform/Folders.h"
#include "platform/PlatformRoot.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BV {

namespace {

QString dataFolderSetting()
{
    std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    return BVSingleton<PrefManager>::instance()->dataFolder;
}

// A fixed path of the target volume under the volume root.
QString underRoot(const QString& path)
{
    const QString root = FilesetContainer::getRootPath();
    if (root.isEmpty() || root == QLatin1String("/"))
        return path;
    return (root.endsWith(QLatin1Char('/')) ? root.chopped(1) : root) + path;
}

QStringList underRoot(const QStringList& paths)
{
    QStringList mapped;
    mapped.reserve(paths.size());
    for (const QString& path : paths)
        mapped.append(underRoot(path));
    return mapped;
}

const QStringList& nonDeletablePaths()
{
    static const QStringList paths = {
        QStringLiteral("/Applications"),
        QStringLiteral("/Library"),
        QStringLiteral("/System"),
        QStringLiteral("/System/Library"),
        QStringLiteral("/System/Library/LaunchDaemons"),
        QStringLiteral("/System/Library/LaunchAgents"),
        QStringLiteral("/System/Library/Frameworks"),
        QStringLiteral("/Library/LaunchDaemons"),
        QStringLiteral("/Library/LaunchAgents"),
        QStringLiteral("/Library/Frameworks"),
        QStringLiteral("/Users"),
        QStringLiteral("/bin"),
        QStringLiteral("/home"),
        QStringLiteral("/cores"),
        QStringLiteral("/dev"),
        QStringLiteral("/etc"),
        QStringLiteral("/usr"),
        QStringLiteral("/sbin"),
        QStringLiteral("/var"),
        QStringLiteral("/var/empty"),
        QStringLiteral("/private"),
        QStringLiteral("/private/etc"),
        QStringLiteral("/private/var"),
        QStringLiteral("/private/var/empty"),
        QStringLiteral("/private/var/agentx"),
        QStringLiteral("/private/var/backups"),
        QStringLiteral("/private/var/mail"),
        QStringLiteral("/private/var/netboot"),
        QStringLiteral("/private/var/rwho"),
        QStringLiteral("/private/var/spool"),
        QStringLiteral("/private/var/spool/cups"),
        QStringLiteral("/private/var/spool/cups/tmp"),
        QStringLiteral("/private/var/spool/fax"),
        QStringLiteral("/private/var/spool/mqueue"),
        QStringLiteral("/private/var/spool/postfix"),
        QStringLiteral("/private/var/spool/postfix/active"),
        QStringLiteral("/private/var/spool/postfix/bounce"),
        QStringLiteral("/private/var/spool/postfix/corrupt"),
        QStringLiteral("/private/var/spool/postfix/defer"),
        QStringLiteral("/private/var/spool/postfix/deferred"),
        QStringLiteral("/private/var/spool/postfix/flush"),
        QStringLiteral("/private/var/spool/postfix/hold"),
        QStringLiteral("/private/var/spool/postfix/incoming"),
        QStringLiteral("/private/var/spool/postfix/maildrop"),
        QStringLiteral("/private/var/spool/postfix/saved"),
        QStringLiteral("/private/var/spool/postfix/trace"),
        QStringLiteral("/private/var/spool/uucp"),
        QStringLiteral("/private/var/virusmails"),
        QStringLiteral("/private/var/xgrid"),
    };
    return paths;
}

// The set is built at first use for each volume root (tests change the QA root).
QSet<QString> nonDeletableSet()
{
    static std::mutex mutex;
    static QString builtFor;
    static QSet<QString> set;
    const QString root = FilesetContainer::getRootPath();
    std::lock_guard<std::mutex> lock(mutex);
    if (set.isEmpty() || builtFor != root) {
        const QStringList paths = underRoot(nonDeletablePaths());
        set = QSet<QString>(paths.cbegin(), paths.cend());
        builtFor = root;
    }
    return set;
}

constexpr int kTarTimeoutMs = 30000;

QStringList folderEntryNames(const QString& folder, QDir::Filters filters)
{
    return QDir(folder).entryList(filters | QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}


} // namespace

const QString PathTool::existingNewManifestFilePrefix = QStringLiteral("BVEUM");
const QString PathTool::existingOldManifestFilePrefix = QStringLiteral("BVUM");
const QString PathTool::existingSmartFilterNewManifestFilePrefix = QStringLiteral("ESF");
const QString PathTool::existingSmartFilterOldManifestFilePrefix = QStringLiteral("SF");

namespace {

// The data folder of the setting, made once per thread while an absolute setting stays the same
// (a relative one depends on the current folder); every call still checks it is there.
const QDir& existingDataFolder()
{
    struct Cached {
        QString setting;
        QDir folder;
        QByteArray nativePath;
    };
    thread_local Cached cached;
    const QString setting = dataFolderSetting();
    if (cached.nativePath.isEmpty() || setting != cached.setting || !QDir::isAbsolutePath(setting)) {
        cached.setting = setting;
        cached.folder = QDir(setting);
        cached.nativePath = QFile::encodeName(cached.folder.absolutePath());
    }
    struct stat info {};
    // 0755 whatever the creation mask: the data folder holds the catalog and every fileset.
    if (::stat(cached.nativePath.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        Platform::makeFolderPath(cached.folder.absolutePath(), 0755);
    return cached.folder;
}

} // namespace

QDir PathTool::getBasePath()
{
    return existingDataFolder();
}

QString PathTool::dataFolderPath(const QString& name)
{
    return QDir::toNativeSeparators(existingDataFolder().absoluteFilePath(name));
}

QString PathTool::getScriptsFolder()
{
    return dataFolderPath(QStringLiteral("scripts"));
}

QString PathTool::catalogFilePath()
{
    return dataFolderPath(QStringLiteral("theCatalog"));
}

QString PathTool::newUserManifestPath()
{
    return dataFolderPath(QStringLiteral("newUserManifest"));
}

QString PathTool::imagingManifestPath()
{
    return dataFolderPath(QStringLiteral("imagingManifest"));
}

QString PathTool::getExistingManifestFolder()
{
    return getBasePath().absolutePath();
}

QString PathTool::getSmartFilterExistingManifestFolder()
{
    return getBasePath().absolutePath();
}

QString PathTool::existingManifestPathForModelNumber(unsigned int modelNumber)
{
    return dataFolderPath(qstr("%1%2", existingNewManifestFilePrefix, modelNumber));
}

QString PathTool::existingImagingManifestPathForModelNumber(unsigned int modelNumber)
{
    return dataFolderPath(qstr("BVIM%1", modelNumber));
}

QString PathTool::getSmartFilterManifestPathFor(ucgid_t group)
{
    return dataFolderPath(qstr("%1%2M", existingSmartFilterNewManifestFilePrefix, group));
}

QString PathTool::getFilesetContainerPathFor(unsigned int revisionId, unsigned int version)
{
    return dataFolderPath(qstr("Fileset%1v%2", revisionId, version));
}

QString PathTool::getFilesetIndexPathFor(unsigned int a, unsigned int b)
{
    return dataFolderPath(qstr("BV%1-%2.index", a, b));
}

std::unique_ptr<QDirIterator> PathTool::getFilesetContainerPerRevisionIter(unsigned int revisionId)
{
    return std::make_unique<QDirIterator>(getBasePath().absolutePath(), QStringList { qstr("Fileset%1v*", revisionId) },
                                          QDir::Files | QDir::Hidden | QDir::System);
}

QString PathTool::getPassivePathForFile(unsigned int fileId)
{
    return dataFolderPath(qstr("BV%1", fileId));
}

QString PathTool::getPassivePathForFile(const File* file)
{
    return getPassivePathForFile(file->fileId);
}

QString PathTool::storedNotificationsFilePath()
{
    return dataFolderPath(QStringLiteral("user_notifications.json"));
}

QString PathTool::getProcessMonitorDbPath()
{
    return dataFolderPath(QStringLiteral("procmon.db"));
}

QString PathTool::getAppUsageDbFilePath()
{
    return dataFolderPath(QStringLiteral("appusage/appusage.db"));
}

QString PathTool::getCustomDataFilePath()
{
    return dataFolderPath(QStringLiteral("custom.ini"));
}

QString PathTool::getCustomFieldDefinitionFilePath()
{
    return dataFolderPath(QStringLiteral("customfields.ini"));
}

QString PathTool::getCustomFieldValueCacheFilePath()
{
    return dataFolderPath(QStringLiteral("customfieldsvalues.ini"));
}

QString PathTool::getPersonalRecoveryKeyPath()
{
    return dataFolderPath(QStringLiteral("prk.ini"));
}

QString PathTool::trustStoreLocation()
{
    return dataFolderSetting() + QStringLiteral("/trust_store");
}

QString PathTool::imagingActivationPath()
{
    return QStringLiteral("/imaging/");
}

QString PathTool::oldWindowsInstallersFolder()
{
    return QString();
}

QString PathTool::findWinget(bool)
{
    return QString();
}

QString PathTool::getInstallersFolder()
{
    return Platform::path(AppleClientInstallersPath());
}

QString PathTool::old412WindowsInstallersFolder()
{
    return getInstallersFolder();
}

QString PathTool::getInstallerLogFolder()
{
    return Platform::path(QStringLiteral("/usr/local/etc/BrevaneInstallerLogfiles"));
}

QString PathTool::getLogfilePathForFileset(unsigned int filesetId)
{
    if (filesetId == 0) {
        std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
        return BVSingleton<PrefManager>::instance()->logFilePath;
    }
    return qstr("%1/%2.log", getInstallerLogFolder(), filesetId);
}

bool PathTool::deletePathRecursively(const QString& path, bool internalVolumeOnly, bool unlockFirst)
{
    return FileSystem::deletePathRecursively(path, internalVolumeOnly, true, unlockFirst);
}

void PathTool::extractArchiveInPlace(const QString& archive)
{
    const QFileInfo info(archive);
    ProcessRequest request;
    request.program = QStringLiteral("/usr/bin/tar");
    // "./" keeps a name that starts with "-" from reading as an option.
    request.arguments = QStringList { QStringLiteral("xf"), QStringLiteral("./") + info.fileName() };
    request.workingFolder = info.absolutePath();
    request.timeoutMs = kTarTimeoutMs;
    const ProcessResult result = Utilities::runProcess(request);
    if (!result.finished || result.exitCode != 0)
        DLOG(FATAL, "[%1] tar could not extract %2 (%3): %4", __func__, archive,
             !result.started        ? QStringLiteral("not started")
                 : !result.finished ? QStringLiteral("did not finish")
                                    : qstr("exit code %1", result.exitCode),
             QString::fromLocal8Bit(result.output).trimmed());
}

QStringList PathTool::extractArchiveInPlaceRecursive(const QString& archive)
{
    const QFileInfo info(archive);
    const QString folder = info.absolutePath();
    // What was there before is neither unpacked nor handed back.
    const QStringList before = folderEntryNames(folder, QDir::Hidden);
    QSet<QString> known(before.cbegin(), before.cend());
    known.insert(info.fileName());

    extractArchiveInPlace(archive);
    QSet<QString> extracted { info.fileName() };
    for (;;) {
        QString next;
        for (const QString& name : folderEntryNames(folder, QDir::Hidden)) {
            if (!known.contains(name) && !extracted.contains(name)
                && name.endsWith(QLatin1String(".tar"), Qt::CaseInsensitive)
                && QFileInfo(folder + QLatin1Char('/') + name).isFile()
                && !QFileInfo(folder + QLatin1Char('/') + name).isSymLink()) {
                next = name;
                break;
            }
        }
        if (next.isEmpty())
            break;
        extracted.insert(next);
        extractArchiveInPlace(folder + QLatin1Char('/') + next);
    }

    QStringList added;
    for (const QString& name : folderEntryNames(folder, {})) {
        if (!known.contains(name))
            added.append(folder + QLatin1Char('/') + name);
    }
    return added;
}

QSet<QString> PathTool::getNonDeletablePathList()
{
    return nonDeletableSet();
}

bool PathTool::isPathSpecialSystemPath(const QString& path)
{
    return nonDeletableSet().contains(path);
}

QStringList PathTool::getProtectedPaths()
{
    return underRoot(QStringList {
        QStringLiteral("/System"),
        QStringLiteral("/bin"),
        QStringLiteral("/usr"),
        QStringLiteral("/sbin"),
        QStringLiteral("/private/var/db/dyld"),
    });
}

QStringList PathTool::getProtectedPathsExceptions()
{
    return underRoot(QStringList {
        QStringLiteral("/usr/local"),
        QStringLiteral("/System/Library/Caches"),
        QStringLiteral("/System/Library/Extensions/"),
        QStringLiteral("/System/Library/Speech"),
        QStringLiteral("/System/Library/User Template"),
        QStringLiteral("/usr/libexec/cups"),
        QStringLiteral("/usr/share/man"),
    });
}

namespace {

// The data folder's absolute path, made again when the setting changes (or is relative).
QString absoluteDataFolder()
{
    thread_local QString setting;
    thread_local QString dataFolder;
    const QString current = dataFolderSetting();
    if (dataFolder.isEmpty() || current != setting || !current.startsWith(QLatin1Char('/'))) {
        setting = current;
        dataFolder = QDir(current).absolutePath();
    }
    return dataFolder;
}

} // namespace

PathTool::VerificationIgnoreRule::VerificationIgnoreRule()
    : m_etcFolder(underRoot(QStringLiteral("/usr/local/etc")))
    , m_dataFolder(absoluteDataFolder())
{
}

bool PathTool::VerificationIgnoreRule::matches(const QString& path) const
{
    return path.startsWith(m_etcFolder) || path.startsWith(m_dataFolder)
        || path.endsWith(QLatin1String("bvcld.newprefs.plist"));
}

bool PathTool::pathCanBeIgnoredForVerification(const QString& path)
{
    return VerificationIgnoreRule().matches(path);
}

bool PathTool::getUserIDFromPath(const QString& path, uint* uid, uint* gid)
{
    return UserHomes().userIDFromPath(path, uid, gid);
}

PathTool::UserHomes::UserHomes()
    : m_usersFolder(underRoot(QStringLiteral("/Users/")))
    , m_sharedFolder(underRoot(QStringLiteral("/Users/Shared")))
{
}

bool PathTool::UserHomes::userIDFromPath(const QString& path, uint* uid, uint* gid) const
{
    *uid = 0;
    *gid = 0;
    const QString& users = m_usersFolder;
    const QString& shared = m_sharedFolder;
    if (!path.startsWith(users) || path == shared
        || (path.startsWith(shared) && path.size() > shared.size() && path.at(shared.size()) == QLatin1Char('/')))
        return false;
    const QStringList parts = path.mid(users.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    BVFileMetadata library(qstr("%1%2/Library", users, parts.first()));
    library.readBasicData();
    if (library.owner == 0 || library.group == 0)
        return false;
    *uid = library.owner;
    *gid = library.group;
    return true;
}

bool PathTool::moveToTargetPath(const QString& source, const QString& target)
{
    const bool moved = FileSystem::moveFileAndOverwrite(source, target);
    if (!moved)
        DLOG(FATAL, "moveToTargetPath() renaming '%1' to '%2', failed", source, target);
    return moved;
}

int PathTool::removeLeftoverTemporaryFiles(const QString& folder)
{
    static const QRegularExpression atomicWrite(QStringLiteral("^(.+)\\.[A-Za-z0-9]{6}$"));
    static const QRegularExpression replacingMove(QStringLiteral("^\\..+\\.bv(move|old)-[0-9a-f]+$"));
    static const QRegularExpression containerDownload(
        QStringLiteral("^Fileset[0-9]+v[0-9]+(\\.tmp|\\.files\\.[A-Za-z0-9]{6})$"));
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    const QSet<QString> present(names.cbegin(), names.cend());
    int removed = 0;
    for (const QString& name : names) {
        const QRegularExpressionMatch write = atomicWrite.match(name);
        const bool leftover = (write.hasMatch()
                               && (present.contains(write.captured(1)) || write.captured(1) == QLatin1String("theCatalog")))
            || replacingMove.match(name).hasMatch() || containerDownload.match(name).hasMatch();
        if (!leftover)
            continue;
        const QString path = dir.filePath(name);
        if (QFile::remove(path)) {
            DLOG(INFO, "Removed the temporary file %1 that an earlier run left", path);
            ++removed;
        }
    }
    return removed;
}

bool PathTool::unlockSourcePathThenMoveToTargetPath(const QString& source, const QString& target)
{
    return unlockSourcePathThenMoveToTargetPath(source, target, [&source, &target] {
        return moveToTargetPath(source, target);
    });
}

bool PathTool::unlockSourcePathThenMoveToTargetPath(const QString& source, const QString& target,
                                                    const std::function<bool()>& move)
{
    QStringList unlocked;
    if (!FileSystem::unlockPathRecursively(source, unlocked)) {
        for (const QString& path : unlocked)
            FileSystem::lockFileAtPath(path);
        return false;
    }
    const bool moved = move();
    if (unlocked.removeAll(source) > 0)
        FileSystem::lockFileAtPath(moved ? target : source);
    for (const QString& path : unlocked)
        FileSystem::lockFileAtPath(path);
    return moved;
}

namespace {

// The entries of the open folder: names, and whether each is a folder (never a link to one).
QList<QPair<QByteArray, bool>> entriesOf(int folder)
{
    QList<QPair<QByteArray, bool>> entries;
    const int listing = ::dup(folder);
    DIR* list = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!list) {
        if (listing >= 0)
            ::close(listing);
        return entries;
    }
    while (const dirent* entry = ::readdir(list)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        const bool isFolder
            = ::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        entries.append({ name, isFolder });
    }
    ::closedir(list);
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Removes the folder name of the open folder parent (path names it) as removeEmptyFoldersAtPathInSet
// does, going down by folder handles only.
void removeEmptyFoldersAt(int parent, const QByteArray& name, const QString& path,
                          const std::unordered_set<QString>& folderSet)
{
    if (!folderSet.contains(path))
        return;
    const int folder = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    const QList<QPair<QByteArray, bool>> entries = entriesOf(folder);
    const QString prefix = path + QLatin1Char('/');
    for (const auto& [entry, isFolder] : entries) {
        if (isFolder)
            continue;
        if (entry != ".DS_Store") {
            ::close(folder);
            return;
        }
        const QString file = prefix + QFile::decodeName(entry);
        if (FileSystem::isFilePathOnDiskLocked(file))
            FileSystem::unlockFileAtPath(file);
        FileSystem::deleteItemAt(folder, entry, file, false);
    }

    const bool locked = FileSystem::isFilePathOnDiskLocked(path);
    FileSystem::unlockFileAtPath(path);

    bool hadSubfolders = false;
    for (const auto& [entry, isFolder] : entries) {
        if (!isFolder)
            continue;
        hadSubfolders = true;
        removeEmptyFoldersAt(folder, entry, prefix + QFile::decodeName(entry), folderSet);
    }
    ::close(folder);

    struct stat info {};
    if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
        || FileSystem::deleteItemAt(parent, name, path, true))
        return;
    if (locked)
        FileSystem::lockFileAtPath(path);
    if (!hadSubfolders)
        DLOG(INFO, "Failed to delete empty directory %1, perhaps it is in use.", path);
}

} // namespace

void PathTool::removeEmptyFoldersAtPathInSet(const QString& path, const std::unordered_set<QString>& folderSet)
{
    const TargetItem item(path);
    if (item.refused() || (item.inHome() && !item.below().isOpen()))
        return;
    removeEmptyFoldersAt(item.fd(), item.name(), path, folderSet);
}

QString PathTool::makeFullPath(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

} // namespace BV
