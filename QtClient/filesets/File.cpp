#include "QtClient/filesets/File.h"

#include "QtClient/filesets/AllUsers.h"
#include "QtClient/filesets/ControllerServices.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/TargetItem.h"
#include "QtClient/settings/PrefManager.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/filesystem/BVFileMetadata.h"
#include "core/filesystem/CRC32.h"
#include "core/filesystem/FileSystem.h"
#include "core/filesystem/ResourceFork.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"
#include "core/foundation/Utilities.h"
#include "core/plist/PListDocument.h"
#include "platform/MetadataStore.h"
#include "platform/PlatformRoot.h"

#include <QDateTime>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace BV {

namespace {

// The daemon's imaging mode, as its main controller says.
bool imagingMode()
{
    const ControllerServices* controller = ControllerServices::registered();
    return controller && controller->isImagingMode();
}

constexpr uint kOneDay = 86400;
#ifdef SYS_fchmodat2
constexpr long kFchmodat2 = SYS_fchmodat2;
#else
constexpr long kFchmodat2 = 452; // the same number on every architecture
#endif
constexpr uint kAdministratorsGroup = 80;
const QString kNewPrefsName = QStringLiteral("bvcld.newprefs.plist");

File::OwnershipCall& ownershipCall()
{
    static File::OwnershipCall call;
    return call;
}

// The owner of the entry name of the open folder (or of the path name with AT_FDCWD), the link
// itself for a link; path names it for the test seam.
int changeOwner(int folder, const QByteArray& name, const QString& path, uint uid, uint gid)
{
    if (ownershipCall())
        return ownershipCall()(QFile::encodeName(path), uid, gid);
    return ::fchownat(folder, name.constData(), uid, gid, AT_SYMLINK_NOFOLLOW);
}

// fchmodat(AT_SYMLINK_NOFOLLOW) in one system call where the kernel has fchmodat2 (glibc's
// fchmodat opens the item, checks it and changes it through /proc otherwise).
int changeModeNoFollow(int folder, const char* name, mode_t mode)
{
    static std::atomic<bool> unavailable { false };
    if (!unavailable.load(std::memory_order_relaxed)) {
        const long result = ::syscall(kFchmodat2, folder, name, mode, AT_SYMLINK_NOFOLLOW);
        if (result == 0 || errno != ENOSYS)
            return int(result);
        unavailable.store(true, std::memory_order_relaxed);
    }
    return ::fchmodat(folder, name, mode, AT_SYMLINK_NOFOLLOW);
}

QString octal(uint mode)
{
    return QString::number(mode, 8);
}

QString usersFolderPrefix()
{
    return Platform::path(QStringLiteral("/Users")) + QLatin1Char('/');
}

QString dateText(uint seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds).toString();
}

// Differ by a day or more.
bool datesDiffer(uint a, uint b)
{
    return (a > b ? a - b : b - a) >= kOneDay;
}

// The destination of the link at the item; empty when it is no link.
QString readLinkDestination(const TargetItem& item)
{
    if (item.inHome() && !item.below().isOpen())
        return QString();
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    const ssize_t size = ::readlinkat(item.fd(), item.name().constData(), buffer.data(), buffer.size());
    return size > 0 && size < buffer.size() ? QFile::decodeName(buffer.left(size)) : QString();
}

bool isSystemLinkPath(const QString& path)
{
    const QString root = FilesetContainer::getRootPath();
    return path == root + QLatin1String("etc") || path == root + QLatin1String("tmp")
        || path == root + QLatin1String("var");
}

} // namespace

File::File(quint32 revisionId, quint32 fileId, quint32 folderId, QString name, quint32 typeCode, quint32 creatorCode,
           quint32 creationDate, quint32 modificationDate, qint64 dataSize, qint64 resourceSize, quint32 dataCrc,
           quint32 resourceCrc, quint32 osFlags, accessRecord access, quint32 flags, QByteArray securityDescriptor)
    : FileSystemObject(flags)
    , revisionId(revisionId)
    , fileId(fileId)
    , folderId(folderId < 100 ? 99 : folderId)
    , name(std::move(name))
    , typeCode(typeCode)
    , creatorCode(creatorCode)
    , creationDate(creationDate)
    , modificationDate(modificationDate)
    , dataSize(dataSize)
    , resourceSize(resourceSize)
    , dataCrc(dataCrc)
    , resourceCrc(resourceCrc)
    , osFlags(osFlags)
    , access(access)
    , securityDescriptor(std::move(securityDescriptor))
{
    const qsizetype slash = this->name.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        this->name[slash] = QLatin1Char(':');
}

File::~File() = default;

void File::setOwnershipCallForTests(OwnershipCall call)
{
    ownershipCall() = std::move(call);
}

bool File::isSymLink() const
{
    return osFlags & BVFileMetadata::kFlagSymbolicLink;
}

QString File::passivePath() const
{
    return PathTool::getPassivePathForFile(fileId);
}

File::RequiredAccess File::requiredAccess(const QString& path) const
{
    return requiredAccess(path, PathTool::getInstallersFolder(), usersFolderPrefix(), PathTool::UserHomes());
}

File::RequiredAccess File::requiredAccess(const QString& path, const VerificationPaths& paths) const
{
    return requiredAccess(path, paths.installersFolder, paths.usersPrefix, paths.homes);
}

File::RequiredAccess File::requiredAccess(const QString& path, const QString& installersFolder,
                                          const QString& usersPrefix, const PathTool::UserHomes& homes) const
{
    RequiredAccess required { access.owner, access.group, access.mode, true };
    if (BVSingleton<PrefManager>::instance()->setUsersFilesOwner != 0) {
        uint uid = 0;
        uint gid = 0;
        if (homes.userIDFromPath(path, &uid, &gid)) {
            required.uid = uid;
            required.gid = gid;
        }
    }
    if (path.startsWith(installersFolder)) {
        required.uid = 0;
        required.gid = 0;
    } else if (access.owner == 0 && access.group == 0 && access.mode == 0) {
        required.mode = path.startsWith(usersPrefix) ? 0777 : 0775;
        required.setOwner = false;
        return required;
    }
    if (required.mode == 0)
        required.mode = 0775;
    return required;
}

int File::activateFile(const PListDocument& properties)
{
    if (targetPath.isEmpty()) {
        DLOG(DEBUG, "File ID %1 has no target path: not activated", fileId);
        return 0;
    }
    const QString passive = passivePath();
    const TargetItem item(targetPath);
    if (item.refused()) {
        DLOG(DEBUG, "Problem activating file %1, from path %2 to path %3", fileId, passive, targetPath);
        return -1;
    }
    // Outside the homes one status of the target serves the comparison and the checks below.
    BVFileMetadata target(targetPath);
    const bool matched
        = item.inHome() ? activeFileDataMatchesExactly() : activeFileDataMatchesExactly(targetPath, target);
    if (matched) {
        deletePassiveFile();
        recentlyVerified = false;
    } else {
        BVFileMetadata source(passive);
        source.readBasicData();
        if (!source.exists) {
            DLOG(FATAL, "File to be activated not found, File ID: %1, was looking for path: %2", fileId, passive);
            return -1;
        }
        if (source.folder) {
            DLOG(FATAL, "source path '%1' for File ID: %2 is a directory - cannot activate", passive, fileId);
            return -1;
        }
        if (isSymLink()) {
            const int result = activateSymLinkFile(false);
            if (osFlags != 0 && item.mayChangeAccess(requiredAccess(targetPath).uid))
                BVFileMetadata::setFlags(osFlags, targetPath);
            return result;
        }
        // A short or long copy (a write that failed on a full disk) never replaces the target.
        if (source.dataSize != dataSize) {
            DLOG(FATAL, "File to be activated has size %1 instead of %2, File ID: %3, path: %4", source.dataSize,
                 dataSize, fileId, passive);
            return -1;
        }
        DLOG(DEBUG, "Activating file %1 (%2) to %3", fileId, passive, targetPath);
        struct stat info {};
        if (item.inHome()) {
            target.exists = item.stat(info);
            target.folder = target.exists && S_ISDIR(info.st_mode);
        } else {
            target.readBasicData();
        }
        if (target.folder) {
            DLOG(FATAL, "target path '%1' for File ID: %2 is a directory - cannot activate", targetPath, fileId);
            return -1;
        }
        // The installed file stays until the new one replaces it whole: the move renames, or
        // copies beside the target and renames over it.
        const bool unlocked = target.exists && FileSystem::isFilePathOnDiskLocked(targetPath)
            && FileSystem::unlockFileAtPath(targetPath);
        if (target.exists)
            DLOG(DEBUG, "File ID %1, %2 to be activated by overwriting target %3", fileId, passive, targetPath);
        if (!TargetItem::move(passive, item)) {
            if (unlocked)
                FileSystem::lockFileAtPath(targetPath);
            DLOG(DEBUG, "Problem activating file %1, from path %2 to path %3", fileId, passive, targetPath);
            return -1;
        }
    }

    if (name.endsWith(kNewPrefsName)) {
        DLOG(DEBUG, "Processing %1", targetPath);
        // The pushed settings may carry a password: only root may read them.
        changeOwner(item.fd(), item.name(), targetPath, 0, 0);
        setModeAt(item.fd(), item.name(), targetPath, 0600);
        BVSingleton<PrefManager>::instance()->mergeWithNewPrefs(targetPath);
        return 0;
    }

    if (!(matched && (neverOverwrite() || onlyOverwriteIfOlder()))) {
        BVFileMetadata(targetPath).setSecurityDescriptor(securityDescriptor);
        BVFileMetadata::setCreatorAndTypeCode(creatorCode, typeCode, targetPath);
        setFileAccess(item);
        setFileCreationAndModificationDate(item);
        if (osFlags != 0 && item.mayChangeAccess(requiredAccess(targetPath).uid))
            BVFileMetadata::setFlags(osFlags, targetPath);
        if (name == QLatin1String("PkgInfo"))
            setBundleBit();
    }
    AllUsers* allUsers = BVSingleton<AllUsers>::instance();
    if (allUsers->isAllUsersFile(targetPath)) {
        allUsers->copyFiletoAllUsers(this, properties.contains(fsInternalVersionKey));
        if (!securityDescriptor.isEmpty())
            allUsers->setSecurityDescriptorForPath(targetPath, securityDescriptor);
    }
    return 0;
}

int File::activateSymLinkFile(bool overwrite)
{
    const QString passive = passivePath();
    DLOG(DEBUG, "sourcePath : %1", passive);
    QFile source(passive);
    if (!source.open(QIODevice::ReadOnly)) {
        DLOG(INFO, "Error reading data for symlink ID %1", fileId);
        return -1;
    }
    const QByteArray data = source.readAll();
    source.close();
    QString destination;
    destination.resize(data.size() / 2);
    for (qsizetype i = 0; i < destination.size(); ++i)
        destination[i] = QChar(static_cast<char16_t>((static_cast<uchar>(data[2 * i]) << 8) | static_cast<uchar>(data[2 * i + 1])));

    const TargetItem item(targetPath);
    if (item.refused())
        return -1;
    if (overwrite && !isSystemLinkPath(targetPath)) {
        const bool removed = ::unlinkat(item.fd(), item.name().constData(), 0) == 0;
        DLOG(DEBUG, "Activating symlink %1 in overwrite mode. File Removed = %2", targetPath, removed ? 1 : 0);
    }
    AllUsers* allUsers = BVSingleton<AllUsers>::instance();
    if (allUsers->isAllUsersFile(targetPath))
        allUsers->createSymLinkForAllUsers(destination, targetPath);
    // The passive copy stays until the link is in place.
    if (!activateSymLink(destination))
        return -1;
    FileSystem::deleteFileAtPath(passive);
    return 0;
}

bool File::activateSymLink(const QString& linkDestination)
{
    const TargetItem item(targetPath);
    if (item.refused())
        return false;
    if (readLinkDestination(item) == linkDestination && !linkDestination.isEmpty()) {
        DLOG(DEBUG, "Skipped link %1 with target %2 because it already exists an has the correct target", targetPath,
             linkDestination);
        return true;
    }
    const int folder = item.fd();
    const QByteArray& native = item.name();
    const QByteArray destination = QFile::encodeName(linkDestination);
    if (::symlinkat(destination.constData(), folder, native.constData()) == 0)
        return true;
    if (readLinkDestination(item) == linkDestination)
        return true;
    if (::unlinkat(folder, native.constData(), 0) != 0) {
        const QByteArray aside = native + "_bv_deleted";
        if (::renameat(folder, native.constData(), folder, aside.constData()) != 0)
            DLOG(INFO, "Failed to delete or rename old link at path %1 to make room for the new link, err:%2 %3",
                 targetPath, errno, Utilities::getCurrentErrorString());
        else
            DLOG(DEBUG, "Deleted path %1 to make room for new link in the same location", targetPath);
    }
    if (::symlinkat(destination.constData(), folder, native.constData()) == 0)
        return true;
    DLOG(INFO, "Could not create symbolic link %1 (a file exists already)", targetPath);
    return false;
}

bool File::setFileAccess()
{
    return setFileAccess(TargetItem(targetPath));
}

bool File::setFileAccess(const TargetItem& item)
{
    const RequiredAccess required = requiredAccess(targetPath);
    if (item.refused() || !item.mayChangeAccess(required.uid))
        return true;
    if (required.setOwner)
        setOwnershipAt(item.fd(), item.name(), targetPath, required.uid, required.gid);
    return setModeAt(item.fd(), item.name(), targetPath, required.mode);
}

bool File::setOwnership(const QString& path, uint uid, uint gid)
{
    return setOwnershipAt(AT_FDCWD, QFile::encodeName(path), path, uid, gid);
}

bool File::setOwnershipAt(int folder, const QByteArray& name, const QString& path, uint uid, uint gid)
{
    if (changeOwner(folder, name, path, uid, gid) == 0) {
        DLOG(DEBUG, "set ownership: %2:%3 on %1", path, uid, gid);
        return false;
    }
    DLOG(DEBUG, "Couldn't set ownership %1:%2 on %3, trying 0:80", uid, gid, path);
    const uint retryUid = uid >= 100 ? 0 : uid;
    const uint retryGid = gid > 99 ? kAdministratorsGroup : gid;
    if (changeOwner(folder, name, path, retryUid, retryGid) != 0) {
        DLOG(FATAL, "failed setting ownership: %2:%3 on %1", path, retryUid, retryGid);
        return true;
    }
    DLOG(DEBUG, "set ownership: %2:%3 on %1", path, retryUid, retryGid);
    return false;
}

bool File::setMode(const QString& path, uint mode)
{
    return setModeAt(AT_FDCWD, QFile::encodeName(path), path, mode);
}

bool File::setModeAt(int folder, const QByteArray& name, const QString& path, uint mode)
{
    const mode_t bits = static_cast<mode_t>(mode & 0xFFFF);
    // Never follows a link: Linux refuses to change a link's own mode.
    if (changeModeNoFollow(folder, name.constData(), bits) == 0) {
        DLOG(DEBUG, "set mode: %2 on %1", path, octal(mode));
        return false;
    }
    DLOG(DEBUG, "failed setting mode: %2: for on %1 (could be a symlink), %3", path, octal(mode),
         Utilities::getCurrentErrorString());
    return true;
}

uint File::getMode() const
{
    struct stat info {};
    if (::stat(QFile::encodeName(targetPath).constData(), &info) != 0)
        return 0;
    return info.st_mode;
}

void File::setFileCreationAndModificationDate()
{
    setFileCreationAndModificationDate(TargetItem(targetPath));
}

void File::setFileCreationAndModificationDate(const TargetItem& item)
{
    struct stat info {};
    if (!item.refused() && item.stat(info))
        setCreationAndModificationDatesAt(item.fd(), item.name(), targetPath, creationDate, modificationDate, &info);
}

bool File::setCreationAndModificationDates(const QString& path, uint creation, uint modification)
{
    return setCreationAndModificationDatesAt(AT_FDCWD, QFile::encodeName(path), path, creation, modification);
}

bool File::setCreationAndModificationDatesAt(int folder, const QByteArray& name, const QString& path, uint creation,
                                             uint modification, const struct stat* status)
{
    const uint modified = qMax(creation, modification);
    struct timespec times[2] {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(modified);
    if (::utimensat(folder, name.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // Linux cannot set a birth time: the metadata store keeps it.
    const auto keepCreation = [creation](Platform::ItemMetadata& metadata) { metadata.creationDate = creation; };
    Platform::MetadataStore& store = Platform::MetadataStore::current();
    return (status ? store.update(path, status->st_dev, status->st_ino, keepCreation) : store.update(path, keepCreation))
        == 0;
}

bool File::setBundleBit()
{
    const QFileInfo file(targetPath);
    const QDir contents = file.dir();
    if (contents.dirName() == QLatin1String("Contents")) {
        const QString bundle = QFileInfo(contents.absolutePath()).absolutePath();
        Platform::MetadataStore::current().update(bundle, [](Platform::ItemMetadata& metadata) {
            metadata.isPackage = true;
        });
        DLOG(DEBUG, "Set bundle bit for folder %1", QFileInfo(bundle).fileName());
    }
    return true;
}

bool File::copyPathToPath(const QString& source, const QString& target, bool overwrite)
{
    BVFileMetadata from(source);
    from.readBasicData();
    if (overwrite && from.exists) {
        BVFileMetadata to(target);
        to.readBasicData();
        if (to.folder) {
            DLOG(INFO, "copyPathToPath() A directory was the target of this copy, will not delete or overwrite, copy "
                       "failed.");
            return false;
        }
        if (to.exists)
            FileSystem::deleteFileAtPath(target);
    }
    if (!from.exists || from.folder || !QFile::copy(source, target) || !copyForkAndMetadata(source, target))
        return false;
    struct timespec times[2] {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(from.modificationDate);
    ::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, AT_SYMLINK_NOFOLLOW);
    return true;
}

bool File::copyForkAndMetadata(const QString& source, const QString& target)
{
    const QString sourceFork = ResourceFork::resourceForkPathForFile(source);
    if (QFileInfo::exists(sourceFork)) {
        const QString targetFork = ResourceFork::resourceForkPathForFile(target);
        QFile::remove(targetFork);
        if (!QFile::copy(sourceFork, targetFork))
            return false;
    }
    Platform::ItemMetadata metadata;
    if (Platform::MetadataStore::current().read(source, metadata) == 0)
        Platform::MetadataStore::current().update(target, [&metadata](Platform::ItemMetadata& stored) {
            stored = metadata;
        });
    return true;
}

bool File::activeFileDataMatchesExactly()
{
    return activeFileDataMatchesExactly(targetPath);
}

bool File::activeFileDataMatchesExactly(const QString& path)
{
    BVFileMetadata existing(path);
    return activeFileDataMatchesExactly(path, existing);
}

bool File::activeFileDataMatchesExactly(const QString& path, BVFileMetadata& existing)
{
    if (isSymLink())
        return false;
    existing.readBasicData();
    if (existing.exists) {
        if (neverOverwrite()) {
            DLOG(DEBUG, "File::activeFileMatchesExactly( ID %1 ) target: %2 (verification set to kNeverOverwrite)",
                 fileId, path);
            return true;
        }
        if (onlyOverwriteIfOlder() && creationDate <= existing.creationDate) {
            DLOG(DEBUG,
                 "File::activeFileMatchesExactly( ID %1 ) target: %2 (skipping overwriting newer files. Existing "
                 "creation: %3, bv creation: %4)",
                 fileId, path, existing.creationDate, creationDate);
            return true;
        }
        if (existing.dataSize == dataSize && existing.resourceForkSize == resourceSize && !existing.symbolicLink) {
            if (recentlyVerified) {
                DLOG(DEBUG, "File::activeFileMatchesExactly( ID %1 ) target: %2 found recent success", fileId, path);
                return true;
            }
            bool dataMatches = true;
            if (dataSize != 0) {
                dataMatches = getCRC32FromFileAtPath(path) == dataCrc;
                DLOG(DEBUG, "File::activeFileMatchesExactly data fork ( ID %1 ) target: %2 result: %3", fileId, path,
                     dataMatches ? 1 : 0);
            }
            bool forkMatches = true;
            if (existing.resourceForkSize != 0) {
                forkMatches = ResourceFork::crc(path) == resourceCrc;
                DLOG(DEBUG, "File::activeFileMatchesExactly resource fork ( ID %1 ) target: %2 result: %3", fileId,
                     path, forkMatches ? 1 : 0);
            }
            if (dataMatches && forkMatches) {
                recentlyVerified = true;
                return true;
            }
        }
    }
    DLOG(DEBUG, "File::activeFileMatchesExactly( ID %1 ) target: %2 result: 0", fileId, path);
    recentlyVerified = false;
    return false;
}

bool File::fileShouldBeIgnoredForDeployment()
{
    BVFileMetadata existing(targetPath);
    return fileShouldBeIgnoredForDeployment(existing);
}

bool File::fileShouldBeIgnoredForDeployment(BVFileMetadata& existing)
{
    if (!neverOverwrite() && !onlyOverwriteIfOlder())
        return false;
    existing.readBasicData();
    if (!existing.exists)
        return false;
    if (neverOverwrite())
        return true;
    return existing.creationDate >= creationDate;
}

bool File::fileCreationDateisNewerOrEqualAndOnlyOverwriteIfOlderIsSet(uint date) const
{
    return onlyOverwriteIfOlder() && date >= creationDate;
}

bool File::sameEnoughDateTime(long a, long b)
{
    const long difference = a > b ? a - b : b - a;
    return difference / 3600 < 24;
}

File::VerificationPaths::VerificationPaths()
    : installersFolder(PathTool::getInstallersFolder())
    , usersPrefix(usersFolderPrefix())
    , allUsersFolder(BVSingleton<AllUsers>::instance()->allUsersDir())
{
}

bool File::verifyFileSizesAndCreationModification(const QString& path)
{
    BVFileMetadata existing(path);
    return verifyFileSizesAndCreationModification(path, existing);
}

bool File::verifyFileSizesAndCreationModification(const QString& path, BVFileMetadata& existing)
{
    return verifySizesAndDates(path, existing, PathTool::pathCanBeIgnoredForVerification(path));
}

bool File::verifySizesAndDates(const QString& path, BVFileMetadata& existing, bool ignored)
{
    if (ignored || isNonSelfHealingAndDeletable())
        return true;
    existing.readBasicData();
    if (!existing.exists) {
        DLOG(DEBUG, "Verifying File: %2 (ID %1) was not found on disk", fileId, path);
        return false;
    }
    if (!isSelfHealing() || existing.symbolicLink)
        return true;

    bool passed = true;
    if (existing.dataSize != dataSize) {
        DLOG(DEBUG, "file ID: %1 has different data size (actual value: %2, value in fileset: %3)", fileId,
             existing.dataSize, dataSize);
        passed = false;
    }
    if (existing.resourceForkSize != resourceSize) {
        DLOG(DEBUG, "file ID: %1 has different resource fork size (actual value: %2, value in fileset: %3)", fileId,
             existing.resourceForkSize, resourceSize);
        passed = false;
    }
    if (datesDiffer(creationDate, existing.creationDate)) {
        DLOG(DEBUG, "File ID: %1 has different creation date", fileId);
        DLOG(DEBUG, "actual date value    : %1", dateText(existing.creationDate));
        DLOG(DEBUG, "date in fileset      : %1", dateText(creationDate));
        return false;
    }
    if (!passed || modificationDate < creationDate)
        return passed;
    if (datesDiffer(modificationDate, existing.modificationDate)) {
        DLOG(DEBUG, "File ID: %1 has different modification date", fileId);
        DLOG(DEBUG, "actual date value    : %1", dateText(existing.modificationDate));
        DLOG(DEBUG, "date in fileset      : %1", dateText(modificationDate));
        return false;
    }
    return true;
}

bool File::verifyPermissions(const QString& path, bool skipOwner)
{
    BVFileMetadata existing(path);
    return verifyPermissions(path, skipOwner, existing);
}

bool File::verifyPermissions(const QString& path, bool skipOwner, BVFileMetadata& existing)
{
    return verifyAccess(path, skipOwner, existing, PathTool::pathCanBeIgnoredForVerification(path),
                        VerificationPaths());
}

bool File::verifyAccess(const QString& path, bool skipOwner, BVFileMetadata& existing, bool ignored,
                        const VerificationPaths& paths)
{
    if (ignored || isNotSelfHealingNonDeletable() || isNonSelfHealingAndDeletable() || isSymLink() || imagingMode())
        return true;
    const RequiredAccess required = requiredAccess(path, paths);
    existing.readBasicData();
    bool passed = true;
    if (!skipOwner && required.setOwner && (existing.owner != required.uid || existing.group != required.gid)) {
        if (existing.owner < 100 && existing.group < 100)
            DLOG(INFO, "Owner and group set incorrectly on %1, setting them to %2:%3", path, required.uid,
                 required.gid);
        else
            DLOG(INFO,
                 "Owner and group don't match db on %1, attempting to set them to %2:%3.  If this message persists, "
                 "consider setting the ownership on this file to root:admin",
                 path, required.uid, required.gid);
        passed = false;
    }
    if (((existing.mode ^ required.mode) & 07777) != 0) {
        DLOG(INFO, "access set incorrectly on %1, setting mode to %2", path, octal(required.mode));
        passed = false;
    }
    return passed;
}

bool File::verifyFile()
{
    return verifyFile(VerificationPaths());
}

bool File::verifyFile(const VerificationPaths& paths)
{
    if (targetPath.isEmpty())
        return false;
    AllUsers* allUsers = BVSingleton<AllUsers>::instance();
    if (AllUsers::isAllUsersFile(targetPath, paths.allUsersFolder)) {
        // The users' copies are checked; the staging copy may be gone.
        bool failed = false;
        for (const QString& userPath : allUsers->getStringListOfUserPaths(targetPath)) {
            BVFileMetadata existing(userPath);
            const bool ignored = paths.ignored.matches(userPath);
            if (!verifySizesAndDates(userPath, existing, ignored)) {
                allUsers->repairUserCopies = true;
                failed = true;
            } else if (!verifyAccess(userPath, true, existing, ignored, paths)) {
                allUsers->setModeOfFileAtPath(userPath, requiredAccess(userPath, paths).mode);
                allUsers->setOwnershipOfFileAtPath(userPath);
            }
        }
        return failed;
    }
    BVFileMetadata existing(targetPath);
    const bool ignored = paths.ignored.matches(targetPath);
    if (verifySizesAndDates(targetPath, existing, ignored)) {
        if (!verifyAccess(targetPath, false, existing, ignored, paths)) {
            const TargetItem item(targetPath);
            const RequiredAccess required = requiredAccess(targetPath, paths);
            if (!item.refused() && item.mayChangeAccess(required.uid)) {
                setModeAt(item.fd(), item.name(), targetPath, required.mode);
                if (required.setOwner)
                    setOwnershipAt(item.fd(), item.name(), targetPath, required.uid, required.gid);
            }
        }
        return false;
    }
    DLOG(INFO, "File ID: %1 - %2 failed verification", fileId, targetPath);
    return true;
}

int File::makeFilePassive()
{
    DLOG(DEBUG, "Make file passive %1 %2", fileId, targetPath);
    AllUsers* allUsers = BVSingleton<AllUsers>::instance();
    if (allUsers->isAllUsersFile(targetPath))
        allUsers->deleteFileFromAllUsers(targetPath, false);
    if (isSymLink())
        return makeSymLinkPassive();
    const TargetItem item(targetPath);
    if (item.refused())
        return -1;
    struct stat info {};
    if (!item.stat(info))
        return 0;
    const QString passive = passivePath();
    bool done;
    if (hasPassiveFile())
        done = item.remove();
    else
        // Into root's store only what is the fileset's own.
        done = item.mayChangeAccess(requiredAccess(targetPath).uid) && TargetItem::move(targetPath, passive);
    return done ? 0 : -1;
}

int File::makeSymLinkPassive()
{
    DLOG(DEBUG, "Make sym link passive %1 %2", fileId, targetPath);
    const TargetItem item(targetPath);
    if (item.refused())
        return -1;
    // Parked already (or never placed): the passive copy, if any, is kept as it is.
    struct stat info {};
    if (!item.stat(info))
        return 0;
    const QString destination = readLinkDestination(item);
    QByteArray data;
    data.reserve(destination.size() * 2);
    for (const QChar c : destination) {
        data.append(static_cast<char>(c.unicode() >> 8));
        data.append(static_cast<char>(c.unicode() & 0xFF));
    }
    // The passive copy first: the link goes only once its destination is kept.
    if (!FileSystem::writeFileAtomically(passivePath(), data, 0644)) {
        DLOG(INFO, "failed to keep symlink: %1, id: %2 (%3)", targetPath, fileId, Utilities::getCurrentErrorString());
        return -1;
    }
    if (::unlinkat(item.fd(), item.name().constData(), 0) != 0 && errno != ENOENT) {
        DLOG(INFO, "failed to delete symlink: %1, id: %2", targetPath, fileId);
        return -1;
    }
    DLOG(DEBUG, "made symlink ID: %1 passive", fileId);
    return 0;
}

bool File::makeHardLink()
{
    const QString passive = passivePath();
    if (QFileInfo::exists(passive) || QFileInfo(passive).isSymLink()) {
        if (!FileSystem::deleteFileAtPath(passive)) {
            DLOG(WARN, "make link: file already exists but can't be removed!");
            return false;
        }
    }
    // In a home or a folder others may write to, the item is reached through folder handles, and
    // a second name or another's file is not taken into root's store.
    const TargetItem item(targetPath);
    if (item.refused() || !item.mayChangeAccess())
        return false;
    if (::linkat(item.fd(), item.name().constData(), AT_FDCWD, QFile::encodeName(passive).constData(), 0) == 0)
        return true;
    // A copy by path could read what another account put there since the check: downloaded.
    if (item.inHome())
        return false;
    DLOG(TRACE, "failure in link(). Copying %1 to %2", targetPath, passive);
    if (!copyPathToPath(targetPath, passive, true)) {
        DLOG(FATAL, "failed to create hard link from: %1 to %2", targetPath, passive);
        return false;
    }
    return true;
}

int File::deleteActiveFile()
{
    const TargetItem item(targetPath);
    if (item.refused())
        return -1;
    if (FileSystem::isFilePathOnDiskLocked(targetPath) && !FileSystem::unlockFileAtPath(targetPath)) {
        DLOG(INFO, "file %1 was locked, and the bvcld failed to unlock it before attempting to delete it",
             targetPath);
        return -1;
    }
    DLOG(DEBUG, "Deleting active file %1 %2", fileId, targetPath);
    AllUsers* allUsers = BVSingleton<AllUsers>::instance();
    if (allUsers->isAllUsersFile(targetPath))
        allUsers->deleteFileFromAllUsers(targetPath, false);
    return item.remove() ? 0 : -1;
}

bool File::hasPassiveFile() const
{
    const QString passive = passivePath();
    return QFileInfo::exists(passive) || QFileInfo(passive).isSymLink();
}

bool File::deletePassiveFile()
{
    const QString passive = passivePath();
    if (!hasPassiveFile())
        return false;
    DLOG(DEBUG, "Deleting Passive File at %1", passive);
    return FileSystem::deleteFileAtPath(passive);
}

} // namespace BV
