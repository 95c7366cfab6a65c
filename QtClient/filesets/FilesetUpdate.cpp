// Updating an installed fileset revision in place from the revision it replaces: files and
// folders are paired by id, only new files are fetched, and what moved, was renamed, changed its
// access or went away is brought to the new layout on disk; the executables whose state changed
// run once at the end.

#include "QtClient/filesets/AllUsers.h"
#include "QtClient/filesets/ControllerServices.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/FilesetNeighbours.h"
#include "QtClient/filesets/Folder.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/filesets/TargetItem.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "core/filesystem/BVFileMetadata.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace BV {

namespace {

constexpr FilesetStatusValue kSkipped = 210;
constexpr FilesetStatusValue kUpdated = 4;
constexpr FilesetStatusValue kScriptFailure = 22;
constexpr int kPolicyFileset = 11;
constexpr int kUpdateFailed = 8;
constexpr quint32 kLockedFlag = 1u << 24;

// What one pass over the folders or the files changed.
struct Modifications {
    int moved = 0;
    int renamed = 0;
    int added = 0;
    int attributes = 0;
    int acls = 0;

    void log(const char* what) const
    {
        const int sum = moved + renamed + added + attributes + acls;
        if (sum != 0)
            DLOG(INFO, "%1 modifications: %2 (moved: %3, renamed: %4, added %5, attributes: %6, acls: %7)", what, sum,
                 moved, renamed, added, attributes, acls);
    }
};

bool sameAccess(const accessRecord& a, const accessRecord& b)
{
    return a.owner == b.owner && a.group == b.group && a.mode == b.mode;
}

// The full path of an item named name in the folder.
QString pathInFolder(const Folder& folder, const QString& name)
{
    return PathTool::makeFullPath(folder.path + QLatin1Char('/') + name);
}

bool isAllUsersPath(const QString& path)
{
    return BVSingleton<AllUsers>::instance()->isAllUsersFile(path);
}

// The item may be changed: no link a user made stands on the way (that is logged).
bool reachable(const QString& path)
{
    return !TargetItem(path).refused();
}

// The item's flags may be changed: it is reachable, and root may change its access (see
// TargetItem::mayChangeAccess) for an item of owner.
bool mayChangeFlags(const QString& path, uint owner)
{
    const TargetItem item(path);
    return !item.refused() && item.mayChangeAccess(owner);
}

} // namespace

int FilesetContainer::updateFromOldFileset(const QSharedPointer<FilesetContainer>& old,
                                           FilesetNeighbours::LongWaits longWaits)
{
    if (!old->isProcessed()) {
        const int read = old->processFilesetContainer();
        if (read != 0)
            return read;
    }
    if (!m_processed) {
        const int read = processFilesetContainer();
        if (read != 0)
            return read;
    }
    const QString description = getNameOrIdOrBoth(true);
    if (old->status() != kSkipped && !old->isActive()) {
        const int carried = updatePassiveFileset(old, longWaits);
        if (carried != 0)
            return carried;
        setStatus(old->status());
        if (m_catalog)
            m_catalog->sendFilesetStatus(m_status, m_catalogKey, m_version, 0, m_associationId, __FILE__, __LINE__);
        DLOG(INFO, "%1, version %2 updated (it is in status: %3)", description, m_version, m_status);
        return 0;
    }

    DLOG(INFO, "Update Container %1 from version %2 to version %3", description, old->version(), m_version);
    m_active = true;
    if (isProfileFileset())
        return updateProfile();
    if (isDDMAsset() || isDDMConfiguration()) {
        activationComplete();
        return 0;
    }
    buildPathsForAllFilesAndFolders();

    // New files. A file without a target path (its folder is not described) is passed over
    // here as in every later step.
    DLOG(INFO, "Download all new files:");
    FilesetNeighbours::FileMap newFiles;
    for (const QSharedPointer<File>& file : std::as_const(m_files)) {
        if (!old->files().contains(file->fileId) && !file->targetPath.isEmpty())
            newFiles.insert(file->fileId, file);
    }
    const int downloaded
        = m_catalog ? m_catalog->downloadSubsetofFilesetFiles(m_catalogKey, m_version, newFiles, longWaits) : -32;
    if (downloaded != 0)
        return downloaded;
    DLOG(INFO, "Done downloading %1 new files", static_cast<qlonglong>(newFiles.size()));
    if (isBrevanePolicy())
        return kPolicyFileset;

    updateFolders(*old);
    int failed = deleteObsoleteFiles(*old);
    const QList<uint> toRun = updateFiles(*old, failed);
    // A dropped file still in place, or a new one missing, fails the update: the old revision
    // keeps its record of what it has on disk and the update runs again.
    if (failed != 0) {
        DLOG(WARN, "The update of %1 to version %2 left %3 files unchanged", description, m_version, failed);
        return kUpdateFailed;
    }

    DLOG(INFO, "Check for folders to be deleted:");
    int foldersDeleted = 0;
    for (const QSharedPointer<Folder>& folder : std::as_const(old->folders())) {
        if (m_folders.contains(folder->folderId) || !folder->isDeletable())
            continue;
        old->deleteEmptyFilesetFoldersInFolder(folder->folderId);
        ++foldersDeleted;
    }
    DLOG(INFO, "Done deleting %1 obsolete and empty folders", foldersDeleted);

    const bool runFailed = runExecutablesAfterUpdate(toRun);
    // The files whose content changed are fetched and placed by a verification, before the
    // status tells the server that the new version is in place. It waits in place: a put-off
    // here would run the moves and executables above again.
    const int verified = verifyAllFilesAndFolders();
    if (verified != 0)
        return verified;
    if (unplacedFiles() != 0)
        return kUpdateFailed;
    if (isPatchInstall()) {
        if (m_catalog)
            m_catalog->sendFilesetStatus(m_status, m_catalogKey, m_version, 0, m_associationId, __FILE__, __LINE__);
    } else {
        const FilesetStatusValue status = runFailed ? kScriptFailure : kUpdated;
        if (m_catalog)
            m_catalog->sendFilesetStatus(status, m_catalogKey, m_version, 0, m_associationId, __FILE__, __LINE__);
        setStatus(status);
    }
    BVSingleton<StatusServer>::instance()->setStatusText(ControllerServices::runningStatusString());

    if (FilesetPropertyTools::readBool(m_properties, deleteActiveKey)) {
        const bool changed = FilesetPropertyTools::readList(m_properties, deleteListKey)
            != FilesetPropertyTools::readList(old->properties(), deleteListKey);
        if (changed || FilesetPropertyTools::readBool(m_properties, deleteVerifyKey))
            executeDeleteList();
    }
    return 0;
}

void FilesetContainer::updateFolders(FilesetContainer& old)
{
    DLOG(INFO, "Create all new folders:");
    int created = 0;
    for (const QSharedPointer<Folder>& folder : std::as_const(m_folders)) {
        if (old.folders().contains(folder->folderId))
            continue;
        folder->createFolder(this, false);
        ++created;
    }
    DLOG(INFO, "Done creating %1 new folders", created);

    DLOG(INFO, "Check for folder modifications:");
    const bool ignorePermissions = FilesetPropertyTools::readBool(m_properties, ignorePermissionsKey);
    Modifications changes;
    for (const QSharedPointer<Folder>& folder : std::as_const(m_folders)) {
        const QSharedPointer<Folder> before = old.folders().value(folder->folderId);
        if (!before || !before->existsOnDisk()) {
            ++changes.added;
            folder->createFolder(this, false);
            continue;
        }
        // The same place: the same parent, which lies where it lay.
        const bool samePlace = before->parentFolderId == folder->parentFolderId
            && old.findFolderPathByID(before->parentFolderId) == findFolderPathByID(folder->parentFolderId);
        if (before->name != folder->name && TargetItem::move(before->path, folder->path) && samePlace)
            ++changes.renamed;
        if (!samePlace) {
            ++changes.moved;
            moveFolder(*folder, *before, old);
        }
        if (!ignorePermissions) {
            if (!sameAccess(before->access, folder->access)) {
                ++changes.attributes;
                folder->setFolderAccess();
            }
            if (before->securityDescriptor != folder->securityDescriptor) {
                ++changes.acls;
                if (reachable(folder->path))
                    BVFileMetadata(folder->path).setSecurityDescriptor(folder->securityDescriptor);
            }
        }
        if (before->osFlags != folder->osFlags) {
            ++changes.attributes;
            if (mayChangeFlags(folder->path, folder->access.owner))
                BVFileMetadata::setFlags(folder->osFlags, folder->path);
        }
    }
    changes.log("Folder");
    DLOG(INFO, "Done checking for folder modifications");
}

int FilesetContainer::deleteObsoleteFiles(FilesetContainer& old)
{
    QList<QSharedPointer<File>> obsolete;
    for (const QSharedPointer<File>& file : std::as_const(old.files())) {
        if (removedByUpdates(*file) && !m_files.contains(file->fileId))
            obsolete.append(file);
    }
    return removeObsoleteFiles(obsolete);
}

int FilesetContainer::removeObsoleteFiles(const QList<QSharedPointer<File>>& obsolete)
{
    int failed = 0;
    DLOG(INFO, "Check for files to be deleted:");
    int deleted = 0;
    bool collected = false;
    std::unordered_set<QString> usedElsewhere;
    for (const QSharedPointer<File>& file : obsolete) {
        DLOG(DEBUG, "Deleting obsolete file: %1", file->targetPath);
        if (!collected) {
            if (m_catalog)
                m_catalog->getAllWaitingAndActivepaths(usedElsewhere, m_catalogKey);
            collected = true;
        }
        if (usedElsewhere.count(file->targetPath) != 0 || pathSets().neverOverwrite.count(file->targetPath) != 0
            || pathSets().onlyIfOlder.count(file->targetPath) != 0) {
            DLOG(DEBUG,
                 "FilesetContainer::updateFromOldFileset() didn't delete file %1 because it is used by another "
                 "fileset or has no-overwrite options",
                 file->targetPath);
            continue;
        }
        // Gone already (an update that ran before) counts as removed.
        struct stat info {};
        if (file->deleteActiveFile() != 0 && TargetItem(file->targetPath).stat(info)) {
            DLOG(WARN, "The obsolete file %1 could not be removed", file->targetPath);
            ++failed;
            continue;
        }
        ++deleted;
    }
    DLOG(INFO, "Done deleting %1 obsolete files", deleted);
    return failed;
}

bool FilesetContainer::removedByUpdates(const File& file)
{
    return file.name != QLatin1String(".bvplaceholderfile") && !file.isNonSelfHealingAndDeletable()
        && !file.targetPath.isEmpty();
}

QString FilesetContainer::fileRecordPath() const
{
    return containerPath() + QStringLiteral(".files");
}

bool FilesetContainer::saveFileRecord() const
{
    QByteArray lines;
    for (const QSharedPointer<File>& file : std::as_const(m_files)) {
        if (removedByUpdates(*file))
            lines += QByteArray::number(file->fileId) + '\t' + file->targetPath.toUtf8() + '\n';
    }
    if (FileSystem::writeFileAtomically(fileRecordPath(), lines, 0600))
        return true;
    DLOG(WARN, "The record of the files of %1, version %2 could not be written (%3)", getNameOrIdOrBoth(true),
         m_version, fileRecordPath());
    return false;
}

int FilesetContainer::removeFilesDroppedFromRecord(const FilesetContainer& old)
{
    QFile record(old.fileRecordPath());
    if (!record.open(QIODevice::ReadOnly)) {
        DLOG(WARN, "No record of the files of %1, version %2: the files that version %3 drops stay",
             getNameOrIdOrBoth(true), old.version(), m_version);
        return 0;
    }
    std::unordered_set<QString> kept;
    for (const QSharedPointer<File>& file : std::as_const(m_files))
        kept.insert(file->targetPath);
    QList<QSharedPointer<File>> obsolete;
    while (!record.atEnd()) {
        QByteArray line = record.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        const qsizetype tab = line.indexOf('\t');
        bool numbered = false;
        const uint fileId = line.left(tab).toUInt(&numbered);
        const QString path = QString::fromUtf8(line.mid(tab + 1));
        if (tab <= 0 || !numbered || path.isEmpty() || kept.count(path) != 0)
            continue;
        auto file = QSharedPointer<File>::create(m_catalogKey, fileId, 0, QString(), 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 accessRecord {}, 0, QByteArray());
        file->targetPath = path;
        obsolete.append(file);
    }
    return removeObsoleteFiles(obsolete);
}

QList<uint> FilesetContainer::updateFiles(FilesetContainer& old, int& failed)
{
    DLOG(INFO, "Check for file modifications:");
    Modifications changes;
    QList<uint> toRun;
    for (const QSharedPointer<File>& file : std::as_const(m_files)) {
        if (file->targetPath.isEmpty())
            continue;
        const QSharedPointer<File> before = old.files().value(file->fileId);
        if (!before) {
            ++changes.added;
            if (file->activateFile(m_properties) != 0) {
                DLOG(WARN, "The new file %1 could not be put in place", file->targetPath);
                ++failed;
            }
            if (!file->fileShouldBeIgnoredForDeployment() && shouldExecuteFileID(file->fileId))
                toRun.append(file->fileId);
            continue;
        }
        if (before->targetPath.isEmpty())
            continue;
        const bool oldRan = old.shouldExecuteFileID(before->fileId) && before->fileShouldBeIgnoredForDeployment();
        if (file->fileShouldBeIgnoredForDeployment())
            continue;
        if (FileSystem::isFilePathOnDiskLocked(before->targetPath)
            && mayChangeFlags(before->targetPath, before->requiredAccess(before->targetPath).uid))
            FileSystem::unlockFileAtPath(before->targetPath);

        QSharedPointer<Folder> folder = old.findFolderByID(before->folderId);
        if (before->folderId != file->folderId) {
            ++changes.moved;
            const QSharedPointer<Folder> to = findFolderByID(file->folderId);
            if (folder && to)
                moveOneFile(*before, *folder, *to);
            // A file that moves and is renamed gets its new name in its new folder.
            folder = to;
        }
        if (before->name != file->name) {
            ++changes.renamed;
            if (folder)
                renameOneFile(*before, *file, *folder);
        }
        if (!sameAccess(before->access, file->access)) {
            ++changes.attributes;
            if (isAllUsersPath(file->targetPath))
                BVSingleton<AllUsers>::instance()->updateModeForFile(file);
            else
                file->setFileAccess();
        }
        if (before->securityDescriptor != file->securityDescriptor) {
            ++changes.acls;
            if (isAllUsersPath(file->targetPath))
                BVSingleton<AllUsers>::instance()->setSecurityDescriptorForPath(file->targetPath,
                                                                                file->securityDescriptor);
            else if (reachable(file->targetPath))
                BVFileMetadata(file->targetPath).setSecurityDescriptor(file->securityDescriptor);
        }
        if (before->flags != file->flags)
            ++changes.attributes;
        if (before->osFlags != file->osFlags || (file->osFlags & kLockedFlag) != 0) {
            ++changes.attributes;
            if (isAllUsersPath(file->targetPath)) {
                QSharedPointer<File> updated = file;
                BVSingleton<AllUsers>::instance()->updateOSFlagsForFile(updated);
            } else if (mayChangeFlags(file->targetPath, file->requiredAccess(file->targetPath).uid)) {
                BVFileMetadata::setFlags(file->osFlags, file->targetPath);
            }
        }
        if (oldRan || (shouldExecuteFileID(file->fileId) && !old.shouldExecuteFileID(before->fileId)))
            toRun.append(file->fileId);
    }
    changes.log("File");
    DLOG(INFO, "Done checking for file modifications");
    return toRun;
}

int FilesetContainer::updatePassiveFileset(const QSharedPointer<FilesetContainer>& old,
                                           FilesetNeighbours::LongWaits longWaits)
{
    // A revision that is not in place has nothing on disk: its new files wait as passive
    // copies until an activation places them.
    FilesetNeighbours::FileMap newFiles;
    for (const QSharedPointer<File>& file : std::as_const(m_files)) {
        if (!old->files().contains(file->fileId))
            newFiles.insert(file->fileId, file);
    }
    if (!newFiles.isEmpty()) {
        const int downloaded
            = m_catalog ? m_catalog->downloadSubsetofFilesetFiles(m_catalogKey, m_version, newFiles, longWaits) : -32;
        if (downloaded != 0)
            return downloaded;
    }
    for (const QSharedPointer<File>& file : std::as_const(old->files())) {
        if (!m_files.contains(file->fileId))
            file->deletePassiveFile();
    }
    m_active = false;
    return 0;
}

void FilesetContainer::moveOneFile(const File& file, const Folder& from, const Folder& to)
{
    const QString source = pathInFolder(from, file.name);
    const QString destination = pathInFolder(to, file.name);
    if (isAllUsersPath(source) || isAllUsersPath(destination)) {
        BVSingleton<AllUsers>::instance()->unlockSourcePathThenMoveToTargetPath(source, destination);
        return;
    }
    if (TargetItem::move(source, destination))
        DLOG(DEBUG, "Moved file %1 ID: %2 to new location %3", source, file.fileId, destination);
    else
        DLOG(INFO, "Error moving file %1 ID: %2 to new location %3", source, file.fileId, destination);
}

void FilesetContainer::renameOneFile(const File& oldFile, const File& newFile, const Folder& folder)
{
    const QString source = pathInFolder(folder, oldFile.name);
    const QString destination = pathInFolder(folder, newFile.name);
    if (isAllUsersPath(source) || isAllUsersPath(destination)) {
        BVSingleton<AllUsers>::instance()->unlockSourcePathThenMoveToTargetPath(source, destination);
        return;
    }
    if (TargetItem::move(source, destination))
        DLOG(DEBUG, "Renamed file %1 ID: %2 to file %3", source, oldFile.fileId, destination);
    else
        DLOG(INFO, "Error renaming file %1 ID: %2 to file %3", source, oldFile.fileId, destination);
}

bool FilesetContainer::moveFolder(const Folder& newFolder, const Folder& oldFolder, const FilesetContainer& old)
{
    const QString containing = QFileInfo(newFolder.path).absolutePath();
    const TargetItem target(newFolder.path);
    struct stat info {};
    const bool exists = target.stat(info);
    if (exists && !S_ISDIR(info.st_mode)) {
        DLOG(INFO, "Error creating moved folder ID: %1 at new location. A file already exists at this location (%2)",
             newFolder.folderId, containing);
        return false;
    }
    if (!exists) {
        bool made = false;
        if (target.refused()) {
            made = false;
        } else if (target.inHome()) {
            // Made part by part from the users folder, never through a user's link.
            const auto access = [](int parent, const QByteArray& name, const QString&) {
                ::fchmodat(parent, name.constData(), 0755, AT_SYMLINK_NOFOLLOW);
            };
            const QString users = BVSingleton<AllUsers>::instance()->usersRoot();
            const FolderHandle folder = FolderHandle::open(users, newFolder.path, access);
            if (folder.status() == FolderHandle::Status::Link)
                DLOG(WARN, "Refusing %1: %2 is a symbolic link", newFolder.path, folder.stoppedAt());
            made = folder.isOpen();
        } else {
            made = QDir(getRootPath()).mkpath(QDir(getRootPath()).relativeFilePath(newFolder.path));
        }
        if (!made) {
            DLOG(INFO, "Error creating moved folder ID: %1 at new location: %2", newFolder.folderId, containing);
            return false;
        }
    }
    DLOG(DEBUG, "Moved folder %1 ID: %2 to new location %3", oldFolder.path, newFolder.folderId, containing);
    for (const QSharedPointer<File>& file : std::as_const(old.files())) {
        if (file->folderId == oldFolder.folderId)
            moveOneFile(*file, oldFolder, newFolder);
    }
    return true;
}

} // namespace BV
