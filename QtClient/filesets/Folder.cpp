#include "QtClient/filesets/Folder.h"

#include "QtClient/filesets/AllUsers.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/TargetItem.h"
#include "QtClient/settings/PrefManager.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/filesystem/BVFileMetadata.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"
#include "platform/PlatformRoot.h"

#include <QDir>

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>

namespace BV {

namespace {

constexpr quint32 kRootFolderId = 99;
constexpr quint32 kFirstDeletableFolderId = 200;

// A link that root does not own stands on the way to the folder, or in its place.
bool refusedLink(const TargetItem& item)
{
    if (item.refused())
        return true;
    struct stat info {};
    if (item.inHome() && item.stat(info) && S_ISLNK(info.st_mode) && info.st_uid != 0) {
        DLOG(WARN, "Refusing %1: %2 is a symbolic link", item.path(), item.path());
        return true;
    }
    return false;
}

// As Folder::folderExists, for the item reached through its folder handle.
bool folderAt(const TargetItem& item)
{
    if (!item.inHome())
        return Folder::folderExists(item.path());
    struct stat info {};
    if (!item.below().isOpen() || ::fstatat(item.fd(), item.name().constData(), &info, 0) != 0) {
        DLOG(FATAL, "Folder %1 doesn't exist", item.path());
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        DLOG(FATAL, "Folder %1 is not a folder", item.path());
        return false;
    }
    return true;
}

bool setModeOf(const TargetItem& item, uint mode)
{
    return folderAt(item) && File::setModeAt(item.fd(), item.name(), item.path(), mode);
}

bool setOwnershipOf(const TargetItem& item, uint uid, uint gid)
{
    return folderAt(item) && File::setOwnershipAt(item.fd(), item.name(), item.path(), uid, gid);
}

// Makes the single folder at path (its parent must exist); below the users folder through the
// parent's handle, private until its access is set.
bool makeFolder(const QString& path)
{
    const TargetItem item(path);
    if (!item.inHome())
        return QDir(QStringLiteral("/")).mkdir(path);
    return !item.refused() && item.below().isOpen() && ::mkdirat(item.fd(), item.name().constData(), 0700) == 0;
}

} // namespace

Folder::Folder(quint32 folderId, quint32 parentFolderId, QString name, quint32 creationDate, quint32 modificationDate,
               quint32 osFlags, accessRecord access, quint32 flags, QByteArray securityDescriptor, bool hasPlaceholder)
    : FileSystemObject(flags)
    , folderId(folderId)
    , parentFolderId(parentFolderId)
    , name(std::move(name))
    , creationDate(creationDate)
    , modificationDate(modificationDate)
    , osFlags(osFlags)
    , access(access)
    , securityDescriptor(std::move(securityDescriptor))
    , hasPlaceholder(hasPlaceholder)
{
    const qsizetype slash = this->name.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        this->name[slash] = QLatin1Char(':');
}

Folder::~Folder() = default;

int Folder::createFolder(FilesetContainer* container, bool skipAccessOfExisting)
{
    if (created || folderId == kRootFolderId)
        return 0;
    AllUsers* allUsers = BVSingleton<AllUsers>::instance();
    if (allUsers->isAllUsersFile(path)) {
        allUsers->createFolderForAllUsers(path);
        if (!securityDescriptor.isEmpty() && !allUsers->setSecurityDescriptorForPath(path, securityDescriptor))
            DLOG(FATAL, "Error while setting ACLs on %1", path);
    }

    const TargetItem target(path);
    if (refusedLink(target)) {
        DLOG(FATAL, "Error creating folder at %1", path);
        return -1;
    }
    BVFileMetadata item(path);
    if (target.inHome()) {
        struct stat info {};
        item.exists = target.stat(info);
        item.folder = item.exists && (S_ISDIR(info.st_mode) || (S_ISLNK(info.st_mode) && folderAt(target)));
    } else {
        item.readBasicData();
    }
    if (item.folder) {
        container->properties();
        const bool ignorePermissions = container->properties().value(ignorePermissionsKey).toBool();
        if (!skipAccessOfExisting && !ignorePermissions) {
            DLOG(DEBUG, "About to set folder access for existing folder: %1 ID: %2", path, folderId);
            setFolderAccess();
        }
        created = true;
        return 0;
    }
    if (item.exists) {
        if (path == FilesetContainer::getRootPath() + QLatin1String("var")) {
            DLOG(DEBUG, "[%1] Path is known symlink on macOS: %2", "createFolder", path);
            return 0;
        }
        DLOG(FATAL, "Filesystem object at %1 already exists but it is not a folder", path);
        return -1;
    }

    DLOG(DEBUG, "About to create new folder: %1 ID: %2", path, folderId);
    if (!makeFolder(path)) {
        DLOG(DEBUG, "About to create missing parent of folder: %1 ID: %2", path, folderId);
        const QSharedPointer<Folder> parent = container->findFolderByID(parentFolderId);
        if (!parent)
            return -2;
        if (parent->createFolder(container, skipAccessOfExisting) != 0 || !makeFolder(path)) {
            DLOG(FATAL, "Error creating folder at %1", path);
            return -1;
        }
    }
    DLOG(DEBUG, "About to set access of new folder: %1 ID: %2", path, folderId);
    setFolderAccess();
    created = true;
    if (!securityDescriptor.isEmpty())
        BVFileMetadata(path).setSecurityDescriptor(securityDescriptor);
    return 0;
}

void Folder::setFolderAccess()
{
    try {
        const TargetItem item(path);
        if (refusedLink(item)) {
            DLOG(FATAL, "Error %1 setting access privileges for folder ID %2", ELOOP, folderId);
            return;
        }
        if (!item.mayChangeAccess(access.owner))
            return;
        if (osFlags != 0)
            BVFileMetadata::setFlags(osFlags, path);
        if (PathTool::isPathSpecialSystemPath(path)) {
            DLOG(DEBUG, "Not setting folder access on %1 because it is a system path", path);
            return;
        }
        if (BVSingleton<PrefManager>::instance()->setUsersFilesOwner != 0) {
            DLOG(DEBUG, "About to getUserIDFromPath: %1", path);
            uint uid = 0;
            uint gid = 0;
            if (PathTool::getUserIDFromPath(path, &uid, &gid)) {
                access.owner = uid;
                access.group = gid;
                access.mode |= 0700;
            }
        }
        DLOG(DEBUG, "About to check for installers folder: %1", path);
        if (path.startsWith(PathTool::getInstallersFolder())) {
            setOwnershipOf(item, 0, 0);
            if (access.mode == 0)
                access.mode = 0775;
            setModeOf(item, access.mode);
            return;
        }
        if (path.startsWith(FilesetContainer::getRootPath() + QLatin1String("imaging/"))) {
            access.mode = 0775;
            setModeOf(item, access.mode);
        }
        uint mode = access.mode;
        if (mode == 0)
            mode = path.startsWith(Platform::path(QStringLiteral("/Users"))) ? 0777 : 0775;
        DLOG(DEBUG, "About to set owner and access on %1 to %2:%3 (%4)", path, access.owner, access.group,
             QString::number(mode, 8));
        setModeOf(item, mode);
        setOwnershipOf(item, access.owner, access.group);
    } catch (const std::exception&) {
        DLOG(FATAL, "Error %1 setting access privileges for folder ID %2", errno, folderId);
    }
}

bool Folder::existsOnDisk() const
{
    BVFileMetadata item(path);
    item.readBasicData();
    return item.folder;
}

bool Folder::folderExists(const QString& path)
{
    BVFileMetadata item(path);
    item.readBasicData();
    if (!item.exists) {
        DLOG(FATAL, "Folder %1 doesn't exist", path);
        return false;
    }
    if (!item.folder) {
        DLOG(FATAL, "Folder %1 is not a folder", path);
        return false;
    }
    return true;
}

bool Folder::setOwnership(const QString& path, uint uid, uint gid)
{
    return folderExists(path) && File::setOwnership(path, uid, gid);
}

bool Folder::setMode(const QString& path, uint mode)
{
    return folderExists(path) && File::setMode(path, mode);
}

uint Folder::getMode(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return 0;
    return info.st_mode & 07777;
}

bool Folder::isBadFolder() const
{
    if (path.isEmpty() || path.back() != QChar(0))
        return false;
    return path.size() >= 5 && path.right(5) == QString(5, QChar(0));
}

bool Folder::isDeletable() const
{
    return !path.isEmpty() && !PathTool::isPathSpecialSystemPath(path) && folderId >= kFirstDeletableFolderId
        && !isBadFolder() && !hasPlaceholder;
}

bool Folder::isEmptyAtPath(const QString& folder) const
{
    BVFileMetadata item(folder);
    item.readBasicData();
    if (!item.folder)
        return false;
    const QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink()) {
            if (entry.isDir())
                continue;
            return false;
        }
        if (entry.isDir()) {
            if (!isEmptyAtPath(entry.absoluteFilePath()))
                return false;
        } else if (entry.fileName() != QLatin1String(".DS_Store")) {
            return false;
        }
    }
    return true;
}

} // namespace BV
