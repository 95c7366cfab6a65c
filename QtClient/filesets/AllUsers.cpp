#include "QtClient/filesets/AllUsers.h"

#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/TargetItem.h"
#include "core/filesystem/BVFileMetadata.h"
#include "core/filesystem/FileSystem.h"
#include "core/filesystem/FolderHandle.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"
#include "core/foundation/Utilities.h"
#include "core/system/SystemProbes.h"
#include "platform/Folders.h"
#include "platform/MetadataStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BV {

namespace {

const QString kAllUsersName = QStringLiteral("All Users");
const QString kByHostFolder = QStringLiteral("/Users/All Users/Library/Preferences/ByHost");
const QString kPlistSuffix = QStringLiteral(".plist");
constexpr int kChownTimeoutMs = 60000;

using Status = FolderHandle::Status;

} // namespace

AllUsers::AllUsers() = default;
AllUsers::~AllUsers() = default;

QString AllUsers::usersRoot() const
{
    return FilesetContainer::getRootPath() + QStringLiteral("Users");
}

QString AllUsers::allUsersDir() const
{
    return usersRoot() + QLatin1Char('/') + kAllUsersName;
}

bool AllUsers::isAllUsersFile(const QString& path) const
{
    return isAllUsersFile(path, allUsersDir());
}

bool AllUsers::isAllUsersFile(const QString& path, const QString& allUsersFolder)
{
    return path.startsWith(allUsersFolder, Qt::CaseInsensitive);
}

bool AllUsers::isByHostPreferencesFile(const QString& path) const
{
    const QFileInfo info(path);
    return info.suffix() == QLatin1String("plist") && info.absolutePath().contains(kByHostFolder);
}

quint32 AllUsers::uidOf(const QString& user) const
{
    return m_uidByUser.value(user, 0);
}

quint32 AllUsers::gidOf(const QString& user) const
{
    return m_gidByUser.value(user, 0);
}

bool AllUsers::prepareUserAttributes()
{
    std::lock_guard lock(m_mutex);
    QStringList names = QDir(usersRoot()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    names.removeIf([](const QString& name) {
        return name == QLatin1String("Shared") || name == kAllUsersName || name == QLatin1String(".localized")
            || name.contains(QLatin1Char(' '));
    });
    if (names == m_userNames)
        return false;

    bool added = false;
    QStringList users;
    for (const QString& name : std::as_const(names)) {
        BVFileMetadata library(qstr("%1/%2/Library", usersRoot(), name));
        library.readBasicData();
        if (!library.exists)
            continue;
        if (library.owner == 0 || library.group == 0) {
            DLOG(DEBUG, "user %1 has zero uid-gid %2 %3 removing from userlist", name, library.owner, library.group);
            continue;
        }
        users.append(name);
        if (!m_uidByUser.contains(name) || !m_gidByUser.contains(name)) {
            m_uidByUser.insert(name, library.owner);
            m_gidByUser.insert(name, library.group);
            added = true;
        }
    }
    for (const QString& old : std::as_const(m_userNames)) {
        if (!users.contains(old)) {
            m_uidByUser.remove(old);
            m_gidByUser.remove(old);
        }
    }
    m_userNames = users;
    DLOG(TRACE, "Created/Changed the list for All Users. New list contains %1 entries.",
         static_cast<qulonglong>(m_userNames.size()));
    return added;
}

QStringList AllUsers::userList()
{
    std::lock_guard lock(m_mutex);
    prepareUserAttributes();
    return m_userNames;
}

QString AllUsers::userPathFor(const QString& path, const QString& user) const
{
    QString userPath = qstr("%1/%2", usersRoot(), user) + path.mid(allUsersDir().size());
    if (isByHostPreferencesFile(path)) {
        const QString uuid = hostUuid();
        if (!uuid.isEmpty())
            userPath.replace(kPlistSuffix, qstr(".%1.plist", uuid));
    }
    return userPath;
}

QStringList AllUsers::getStringListOfUserPaths(const QString& path) const
{
    std::lock_guard lock(m_mutex);
    QStringList paths;
    if (!isAllUsersFile(path))
        return paths;
    for (const QString& user : m_userNames)
        paths.append(userPathFor(path, user));
    return paths;
}

namespace {

// Names the link a user made that stopped the walk to path.
void reportLink(const QString& path, const FolderHandle& folder)
{
    if (folder.status() == Status::Link)
        DLOG(WARN, "Refusing %1: %2 is a symbolic link", path, folder.stoppedAt());
}

// The item at a user path, reached from the users folder without following a link that a
// user made.
ItemBelow reach(const QString& usersRoot, const QString& path)
{
    ItemBelow item(usersRoot, path);
    reportLink(path, item.folder());
    return item;
}

// A path that could not be reached, other than one whose folder is simply missing.
bool refused(const ItemBelow& item)
{
    return !item.isOpen() && item.folder().status() != Status::Missing;
}

bool isFolder(const ItemBelow& item)
{
    struct stat info {};
    return item.stat(info) && S_ISDIR(info.st_mode);
}

} // namespace

bool AllUsers::deleteUserItem(const ItemBelow& item)
{
    struct stat info {};
    if (!item.stat(info))
        return item.isOpen();
    if (S_ISDIR(info.st_mode) || FileSystem::isFilePathOnDiskLocked(QFileInfo(item.path()).path()))
        return false;
    if (FileSystem::isFilePathOnDiskLocked(item.path()))
        FileSystem::unlockFileAtPath(item.path());
    if (::unlinkat(item.fd(), item.name().constData(), 0) != 0)
        return false;
    Platform::MetadataStore::current().remove(item.path());
    return true;
}

bool AllUsers::copyToUserPath(const QString& source, const ItemBelow& target)
{
    if (!target.isOpen())
        return false;
    if (isFolder(target)) {
        DLOG(INFO, "copyPathToPath() A directory was the target of this copy, will not delete or overwrite, copy "
                   "failed.");
        return false;
    }
    if (!deleteUserItem(target))
        return false;

    const int from = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (from < 0)
        return false;
    struct stat info {};
    bool copied = ::fstat(from, &info) == 0 && S_ISREG(info.st_mode);
    // Made afresh, never through a link; private until it has its owner and mode.
    const int to = copied ? ::openat(target.fd(), target.name().constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                          : -1;
    copied = to >= 0 && TargetItem::copyData(from, to);
    if (to >= 0) {
        struct timespec times[2] {};
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = info.st_mtim;
        ::futimens(to, times);
        copied = ::close(to) == 0 && copied;
    }
    ::close(from);
    if (!copied) {
        if (to >= 0)
            ::unlinkat(target.fd(), target.name().constData(), 0);
        return false;
    }
    return File::copyForkAndMetadata(source, target.path());
}

bool AllUsers::copyFiletoAllUsers(File* file, bool force)
{
    std::lock_guard lock(m_mutex);
    const QString source = file->targetPath;
    if (!isAllUsersFile(source))
        return false;
    BVFileMetadata staged(source);
    staged.readBasicData();
    if (!staged.exists)
        return false;
    if (FileSystem::isFilePathOnDiskLocked(source))
        FileSystem::unlockFileAtPath(source);

    const bool specialMode = file->neverOverwrite() || file->onlyOverwriteIfOlder();
    for (const QString& user : std::as_const(m_userNames)) {
        const QString target = userPathFor(source, user);
        const ItemBelow item = reach(usersRoot(), target);
        const bool exists = item.exists();
        if (repairUserCopies && !force && exists)
            continue;
        if (specialMode && item.isOpen() && file->activeFileDataMatchesExactly(target))
            continue;
        if (repairUserCopies) {
            if (!specialMode && exists) {
                if (!file->isSelfHealing() || file->verifyFileSizesAndCreationModification(target))
                    continue;
            } else if (file->isSelfHealing() && item.isOpen() && file->verifyFileSizesAndCreationModification(target)) {
                continue;
            }
        }
        const bool copied = copyToUserPath(source, item);
        // A repair that could not replace the copy sets up what is there, if root may.
        if (item.exists() && (copied || (repairUserCopies && TargetItem(target).mayChangeAccess(uidOf(user))))) {
            if (file->osFlags != 0)
                BVFileMetadata::setFlags(file->osFlags, target);
            File::setOwnershipAt(item.fd(), item.name(), target, uidOf(user), gidOf(user));
            File::setModeAt(item.fd(), item.name(), target, file->requiredAccess(target).mode);
            File::setCreationAndModificationDatesAt(item.fd(), item.name(), target, file->creationDate,
                                                    file->modificationDate);
        }
        if (!copied && (!repairUserCopies || refused(item)))
            DLOG(INFO, "Error copying All Users file to %1", target);
    }
    return true;
}

bool AllUsers::deleteFileFromAllUsers(const QString& path, bool unlockFirst)
{
    std::lock_guard lock(m_mutex);
    if (!isAllUsersFile(path))
        return false;
    for (const QString& userPath : getStringListOfUserPaths(path)) {
        QStringList unlocked;
        if (unlockFirst && !FileSystem::unlockPathRecursively(userPath, unlocked)) {
            DLOG(DEBUG, "Error unlocking All Users file %1", userPath);
            for (const QString& again : std::as_const(unlocked))
                FileSystem::lockFileAtPath(again);
            continue;
        }
        DLOG(DEBUG, "Attempting to delete all users file: %1", userPath);
        const ItemBelow item = reach(usersRoot(), userPath);
        if (!deleteUserItem(item) || refused(item) || item.exists())
            DLOG(INFO, "Error deleting All Users file %1", userPath);
        for (const QString& again : std::as_const(unlocked))
            FileSystem::lockFileAtPath(again);
    }
    return true;
}

bool AllUsers::createSymLinkForAllUsers(const QString& destination, const QString& path)
{
    std::lock_guard lock(m_mutex);
    if (!isAllUsersFile(path))
        return false;
    const QByteArray link = QFile::encodeName(destination);
    for (const QString& userPath : getStringListOfUserPaths(path)) {
        const ItemBelow item = reach(usersRoot(), userPath);
        if (item.exists()) {
            DLOG(DEBUG, "Creating all users link file in overwrite mode, %1 -- target: %2", userPath, destination);
            deleteUserItem(item);
        } else {
            DLOG(DEBUG, "Creating all users link file %1 -- target: %2", userPath, destination);
        }
        if (!item.isOpen() || ::symlinkat(link.constData(), item.fd(), item.name().constData()) != 0)
            DLOG(INFO, "Error creating All Users folder at %1", userPath);
    }
    return true;
}

bool AllUsers::createFolderForAllUsers(const QString& path)
{
    std::lock_guard lock(m_mutex);
    if (!isAllUsersFile(path))
        return false;
    for (const QString& user : std::as_const(m_userNames)) {
        const QString userPath = userPathFor(path, user);
        if (FolderHandle::open(usersRoot(), userPath).isOpen())
            continue;
        const uint uid = uidOf(user);
        const uint gid = gidOf(user);
        const auto made = [&user, uid, gid](int parent, const QByteArray& name, const QString& folder) {
            DLOG(DEBUG, "Creating all users folder %1", folder);
            DLOG(DEBUG, "Setting ownership for user %1 to %2:%3", user, uid, gid);
            File::setOwnershipAt(parent, name, folder, uid, gid);
            if (File::setModeAt(parent, name, folder, 0700))
                DLOG(INFO, "Error setting folder ownership/permissions for All Users folder %1", folder);
        };
        const FolderHandle folder = FolderHandle::open(usersRoot(), userPath, made);
        if (!folder.isOpen()) {
            reportLink(userPath, folder);
            DLOG(INFO, "Error creating All Users folder at %1", folder.stoppedAt());
            DLOG(INFO, "Failed to create All Users Folder %1", userPath);
        }
    }
    return true;
}

bool AllUsers::deleteFolderFromAllUsersInSet(const QString& path, const std::unordered_set<QString>& folderSet)
{
    std::lock_guard lock(m_mutex);
    if (!isAllUsersFile(path))
        return false;
    for (const QString& user : std::as_const(m_userNames)) {
        const QString userPath = userPathFor(path, user);
        // Only a folder reached without a user's link is cleaned up.
        if (!FolderHandle::open(usersRoot(), userPath).isOpen())
            continue;
        if (userPath.endsWith(QLatin1String("Library")) || userPath.endsWith(QLatin1String("Desktop"))
            || userPath.endsWith(QLatin1String("Documents")) || userPath.endsWith(QLatin1String("Downloads"))
            || userPath.endsWith(user))
            continue;
        DLOG(DEBUG, "About to delete Empty All Users Folder(s) at: %1", userPath);
        std::unordered_set<QString> userSet;
        for (const QString& member : folderSet) {
            if (member.startsWith(path))
                userSet.insert(userPathFor(member, user));
        }
        PathTool::removeEmptyFoldersAtPathInSet(userPath, userSet);
    }
    return true;
}

bool AllUsers::setSecurityDescriptorForPath(const QString& path, const QByteArray& descriptor)
{
    std::lock_guard lock(m_mutex);
    if (!isAllUsersFile(path))
        return false;
    for (const QString& userPath : getStringListOfUserPaths(path)) {
        if (!reach(usersRoot(), userPath).exists())
            continue;
        if (!BVFileMetadata(userPath).setSecurityDescriptor(descriptor))
            return false;
    }
    return true;
}

void AllUsers::updateOSFlagsForFile(QSharedPointer<File>& file)
{
    std::lock_guard lock(m_mutex);
    for (const QString& userPath : getStringListOfUserPaths(file->targetPath)) {
        if (!TargetItem(userPath).mayChangeAccess(file->requiredAccess(userPath).uid))
            continue;
        if (FileSystem::isFilePathOnDiskLocked(userPath))
            FileSystem::unlockFileAtPath(userPath);
        BVFileMetadata::setFlags(file->osFlags, userPath);
    }
}

void AllUsers::updateModeForFile(const QSharedPointer<File>& file)
{
    std::lock_guard lock(m_mutex);
    for (const QString& userPath : getStringListOfUserPaths(file->targetPath)) {
        const bool locked = FileSystem::isFilePathOnDiskLocked(userPath);
        if (locked)
            FileSystem::unlockFileAtPath(userPath);
        setModeOfFileAtPath(userPath, file->requiredAccess(userPath).mode);
        if (locked)
            BVFileMetadata::setFlags(file->osFlags, userPath);
    }
}

bool AllUsers::unlockSourcePathThenMoveToTargetPath(const QString& source, const QString& target)
{
    std::lock_guard lock(m_mutex);
    const bool fromUsers = isAllUsersFile(source);
    const bool toUsers = isAllUsersFile(target);
    // Both ends are reached by folder handles: a user's own ends without following their links.
    const auto move = [](const QString& from, const QString& to) {
        if (TargetItem::move(from, to))
            DLOG(DEBUG, "Moved file %1 to new location %2", from, to);
        else
            DLOG(INFO, "Error moving file %1 to new location %2", from, to);
    };

    if (fromUsers && toUsers) {
        for (const QString& user : std::as_const(m_userNames))
            move(userPathFor(source, user), userPathFor(target, user));
    } else if (fromUsers) {
        if (!m_userNames.isEmpty())
            move(userPathFor(source, m_userNames.first()), target);
        deleteFileFromAllUsers(source, true);
    } else if (toUsers) {
        for (const QString& user : std::as_const(m_userNames)) {
            const QString userPath = userPathFor(target, user);
            if (copyToUserPath(source, reach(usersRoot(), userPath)))
                DLOG(DEBUG, "Copied file %1 to new location %2", source, userPath);
            else
                DLOG(INFO, "Error copying file %1 to new location %2", source, userPath);
        }
        FileSystem::deleteFileAtPath(source);
    }
    return fromUsers || toUsers;
}

QString AllUsers::getUserNameFromPath(const QString& path) const
{
    const QString prefix = usersRoot() + QLatin1Char('/');
    const qsizetype at = path.lastIndexOf(prefix);
    if (at < 0)
        return QString();
    const QString name = path.mid(at + prefix.size()).section(QLatin1Char('/'), 0, 0);
    std::lock_guard lock(m_mutex);
    return m_userNames.contains(name) ? name : QString();
}

void AllUsers::setOwnershipOfFileAtPath(const QString& path)
{
    std::lock_guard lock(m_mutex);
    const QString user = getUserNameFromPath(path);
    const uint uid = uidOf(user);
    const uint gid = gidOf(user);
    if (user.isEmpty() || uid == 0 || gid == 0)
        return;
    const ItemBelow item = reach(usersRoot(), path);
    if (!item.isOpen()) {
        DLOG(FATAL, "failed setting ownership: %2:%3 on %1", path, uid, gid);
        return;
    }
    if (!TargetItem(path).mayChangeAccess(uid))
        return;
    File::setOwnershipAt(item.fd(), item.name(), path, uid, gid);
}

bool AllUsers::setModeOfFileAtPath(const QString& path, uint mode)
{
    const ItemBelow item = reach(usersRoot(), path);
    if (!item.isOpen()) {
        DLOG(DEBUG, "failed setting mode: %2: for on %1 (could be a symlink), %3", path, QString::number(mode, 8),
             QStringLiteral("refused"));
        return true;
    }
    if (!TargetItem(path).mayChangeAccess())
        return true;
    return File::setModeAt(item.fd(), item.name(), path, mode);
}

void AllUsers::setDefaultOwnershipForUserFolders()
{
    std::lock_guard lock(m_mutex);
    DLOG(INFO, "AllUsers::setDefaultOwnershipForUserFolders(), resetting user folders to their proper owners...");
    for (const QString& user : std::as_const(m_userNames)) {
        Utilities::runProcess(QStringLiteral("/usr/sbin/chown"),
                              { QStringLiteral("-R"), user, qstr("%1Users/%2", FilesetContainer::getRootPath(), user) },
                              kChownTimeoutMs);
    }
}

bool AllUsers::deleteAllUsersDir()
{
    std::lock_guard lock(m_mutex);
    DLOG(TRACE, "About to delete %1", allUsersDir());
    return PathTool::deletePathRecursively(allUsersDir(), false, false);
}

} // namespace BV
