// Withdrawing a fileset revision: making it passive (its files parked in the data folder around
// the uninstallation executables, its empty folders, profile and package removed) and deleting
// it (its passive copies and container files removed).

#include "QtClient/filesets/AllUsers.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/FilesetNeighbours.h"
#include "QtClient/filesets/Folder.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/filesets/ThirdPartyPackageManager.h"
#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"

#include <QFile>

#include <cstring>
#include <limits>
#include <memory>

namespace BV {

namespace {

constexpr FilesetStatusValue kScriptFailure = 22;
constexpr FilesetStatusValue kPassive = 5;
constexpr FilesetStatusValue kDeleted = 6;
constexpr FilesetStatusValue kUninstallFailed = 19;

int countOf(qsizetype count)
{
    return static_cast<int>(qMin<qsizetype>(count, std::numeric_limits<int>::max()));
}

// Starts a count on the status server with its text; the kiosk clients show the text too
// when a catalog is given.
void startCount(qsizetype maximum, const QString& text, FilesetNeighbours* kiosk)
{
    StatusServer* status = BVSingleton<StatusServer>::instance();
    status->setProgressMaximum(countOf(maximum));
    status->progressCurrent = 0;
    status->setStatusText(text);
    if (kiosk)
        kiosk->setGuiText(text);
}

void endCount()
{
    StatusServer* status = BVSingleton<StatusServer>::instance();
    status->progressCurrent = 0;
    status->setProgressMaximum(0);
}

// The end of making passive or deleting: with report the status is set and sent; the
// progress of the status server and the kiosk clients goes back to 0.
void finish(FilesetContainer& container, FilesetStatusValue status, bool report)
{
    FilesetNeighbours* catalog = container.catalog();
    if (report) {
        container.setStatus(status);
        if (catalog)
            catalog->sendFilesetStatus(status, container.catalogKey(), container.version(), 0,
                                       container.associationId(), __FILE__, __LINE__);
    }
    endCount();
    if (catalog)
        catalog->setGuiProgress(0);
}

} // namespace

bool FilesetContainer::isActiveOrFailedScript() const
{
    return m_status == kScriptFailure || isActive();
}

int FilesetContainer::makeAllFilesPassive(bool report)
{
    DLOG(DEBUG, "FilesetContainer : makeAllFilesPassive");
    if (!m_processed) {
        const int read = processFilesetContainer();
        if (read != 0)
            return read;
    }
    const QString description = getNameOrIdOrBoth(true);
    if (isActiveOrFailedScript()) {
        const int before = executeAllFilesetExecutables(ActivationState::PreUninstallation);
        if (before != 0) {
            DLOG(DEBUG, "A pre-uninstallation script of %1 failed with error %2", description, before);
            return before;
        }
        const auto [moved, kept] = makeFilesPassiveTopHalf();
        if (moved != 0)
            return moved;
        const int after = executeAllFilesetExecutables(ActivationState::PostUninstallation);
        if (after != 0) {
            DLOG(DEBUG, "A post-uninstallation script of %1 failed with error %2", description, after);
            return after;
        }
        const int parked = makeFilesPassiveBottomHalf(kept, report);
        if (parked != 0)
            return parked;
    }

    startCount(m_files.size(), qstr(tr("Making %1 passive"), description), m_catalog);
    StatusServer* status = BVSingleton<StatusServer>::instance();
    for (qsizetype step = 0; step < m_files.size(); ++step)
        status->stepCurrentProgressValue();

    finish(*this, kPassive, report);
    return 0;
}

std::pair<int, std::set<quint32>> FilesetContainer::makeFilesPassiveTopHalf()
{
    DLOG(DEBUG, "FilesetContainer : makeAllFilesPassive");
    if (!m_processed) {
        const int read = processFilesetContainer();
        if (read != 0)
            return { read, {} };
    }
    if (!uninstallWhenMadePassiveAutopkg())
        return { 0, {} };
    buildPathsForAllFilesAndFolders();
    if (!isActiveOrFailedScript())
        return { 0, {} };

    startCount(m_files.size(), qstr(tr("Making %1 passive"), getNameOrIdOrBoth(true)), m_catalog);
    std::unordered_set<QString> usedElsewhere;
    if (m_catalog)
        m_catalog->getAllWaitingAndActivepaths(usedElsewhere, m_catalogKey);

    // These must still be in place when the post-uninstallation executables run.
    gpb_client::FileToExecuteArray afterwards;
    FilesetPropertyTools::parseExecuteFileData(m_properties, afterwards, ActivationState::PostUninstallation);
    std::unordered_set<quint32> runAfterwards;
    for (const gpb_client::FileToExecute& executable : afterwards.filestoexecute())
        runAfterwards.insert(executable.id());

    std::set<quint32> kept;
    int failed = 0;
    StatusServer* status = BVSingleton<StatusServer>::instance();
    // The files' metadata goes with them in one batch, durable before the road goes on.
    Platform::MetadataStore::Batch batch;
    for (const QSharedPointer<File>& file : std::as_const(m_files)) {
        status->stepCurrentProgressValue();
        if (file->isNonSelfHealingAndDeletable() || file->targetPath.isEmpty()
            || file->name == QLatin1String("regdiff.brevane"))
            continue;
        if (usedElsewhere.count(file->targetPath) != 0) {
            DLOG(DEBUG, "FilesetContainer::makeAllFilesPassive() skipped file %1 because it is used by another fileset",
                 file->targetPath);
            continue;
        }
        if (runAfterwards.count(file->fileId) != 0) {
            kept.insert(file->fileId);
            continue;
        }
        if (file->makeFilePassive() != 0)
            ++failed;
    }
    // A file still in place keeps the revision installed: the withdrawal is tried again.
    if (failed != 0) {
        DLOG(WARN, "%1 of %2 could not be made passive", failed, getNameOrIdOrBoth(true));
        return { kUninstallFailed, kept };
    }
    if (!makePlacedItemsDurable(batch))
        return { -1, {} };
    return { 0, kept };
}

int FilesetContainer::makeFilesPassiveBottomHalf(const std::set<quint32>& kept, bool report)
{
    int failed = 0;
    for (const quint32 fileId : kept) {
        const QSharedPointer<File> file = findFileByID(fileId);
        if (file && file->makeFilePassive() != 0)
            ++failed;
    }
    if (failed != 0) {
        DLOG(WARN, "%1 of %2 could not be made passive", failed, getNameOrIdOrBoth(true));
        endCount();
        return kUninstallFailed;
    }
    m_active = false;
    DLOG(INFO, "Done making all files passive of %1", getNameOrIdOrBoth(true));
    deleteAllTargetFolders();
    removeProfile(false);
    if (const std::unique_ptr<ThirdPartyPackageManager> manager { thirdPartyPackageManager() })
        manager->uninstallPackage();
    if (report) {
        if (m_catalog)
            m_catalog->sendFilesetStatus(kPassive, m_catalogKey, m_version, 0, m_associationId, __FILE__, __LINE__);
        setStatus(kPassive);
    }
    endCount();
    m_active = false;
    return 0;
}

int FilesetContainer::deleteAllFiles(bool report)
{
    DLOG(DEBUG, "FilesetContainer : deleteAllFiles");
    if (!m_processed) {
        const int read = processFilesetContainer();
        if (read != 0)
            return read;
    }
    if (isActiveOrFailedScript()) {
        const int passive = makeAllFilesPassive(report);
        if (passive != 0)
            return passive;
    }
    startCount(m_files.size(), qstr(tr("Deleting %1"), getNameOrIdOrBoth(true)), m_catalog);
    StatusServer* status = BVSingleton<StatusServer>::instance();
    int failed = 0;
    // The copies' metadata goes in one transaction, not one per file.
    Platform::MetadataStore::Batch batch;
    for (const QSharedPointer<File>& file : std::as_const(m_files)) {
        file->deletePassiveFile();
        if (file->hasPassiveFile())
            ++failed;
        status->stepCurrentProgressValue();
    }
    if (const int error = batch.commit())
        DLOG(WARN, "The metadata of the passive copies of %1 could not be dropped: %2", getNameOrIdOrBoth(true),
             std::strerror(error));
    // The container file stays with the passive copies it describes.
    if (failed != 0) {
        DLOG(WARN, "%1 passive copies of %2 could not be removed", failed, getNameOrIdOrBoth(true));
        endCount();
        return kUninstallFailed;
    }
    deleteFilesetContainer();
    finish(*this, kDeleted, report);
    return 0;
}

void FilesetContainer::deleteAllTargetFolders()
{
    const QString description = getNameOrIdOrBoth(true);
    startCount(m_folders.size(), qstr(tr("Deleting empty folders of %1"), description), nullptr);
    std::unordered_set<QString> usedElsewhere;
    if (m_catalog)
        m_catalog->getAllWaitingAndActiveFolders(usedElsewhere, m_catalogKey);
    DLOG(INFO, "Delete empty target folders of %1, version %2", description, m_version);
    StatusServer* status = BVSingleton<StatusServer>::instance();
    for (const QSharedPointer<Folder>& folder : std::as_const(m_folders)) {
        if (usedElsewhere.count(folder->path) != 0)
            continue;
        if (folder->hasPlaceholder) {
            DLOG(TRACE, "folder %1 has .bvplaceholder flag, don't delete it.", folder->name);
            continue;
        }
        status->stepCurrentProgressValue();
        deleteEmptyFoldersInFolder(folder->folderId, usedElsewhere);
        folder->created = false;
    }
    DLOG(INFO, "Done deleting all empty target folders of %1, version %2", description, m_version);
}

void FilesetContainer::deleteEmptyFilesetFoldersInFolder(uint folderId)
{
    std::unordered_set<QString> usedElsewhere;
    if (m_catalog)
        m_catalog->getAllWaitingAndActiveFolders(usedElsewhere, m_catalogKey);
    deleteEmptyFoldersInFolder(folderId, usedElsewhere);
}

void FilesetContainer::deleteEmptyFoldersInFolder(uint folderId, const std::unordered_set<QString>& keep)
{
    const QString path = findFolderPathByID(folderId);
    if (path.isEmpty())
        return;
    // A subfolder that another revision still uses stays, however empty.
    std::unordered_set<QString> removable;
    const QSet<QString> systemFolders = PathTool::getNonDeletablePathList();
    for (const QString& folder : pathSets().activeFolders) {
        if (!systemFolders.contains(folder) && keep.count(folder) == 0)
            removable.insert(folder);
    }
    BVSingleton<AllUsers>::instance()->deleteFolderFromAllUsersInSet(path, removable);
    PathTool::removeEmptyFoldersAtPathInSet(path, removable);
}

void FilesetContainer::deleteFilesetContainer()
{
    const QString path = PathTool::getFilesetContainerPathFor(m_catalogKey, m_version);
    if (QFile::remove(path))
        DLOG(DEBUG, "Removing the fileset container %1", path);
    QFile::remove(fileRecordPath());
}

void FilesetContainer::deleteAllFilesetContainers()
{
    DLOG(DEBUG, "Removing all the fileset containers for fs revision %1", m_catalogKey);
    const std::unique_ptr<QDirIterator> stored = PathTool::getFilesetContainerPerRevisionIter(m_catalogKey);
    if (!stored)
        return;
    while (stored->hasNext()) {
        const QString path = stored->next();
        DLOG(DEBUG, "Found fileset container to remove %1", path);
        QFile::remove(path);
    }
}

void FilesetContainer::makeRegistryPassive(QSharedPointer<File> file)
{
    Q_UNUSED(file);
}

} // namespace BV
