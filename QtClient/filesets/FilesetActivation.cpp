// Activation of a fileset revision: folders, files, missing files fetched from the server,
// activation executables, the delete list and the final status.

#include "QtClient/filesets/AllUsers.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/FilesetNeighbours.h"
#include "QtClient/filesets/Folder.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "core/filesystem/BVFileMetadata.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "platform/MetadataStore.h"
#include "platform/PlatformRoot.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

namespace BV {

namespace {

// "Network error" of the fileset status table: no server connection to fetch files through.
constexpr int kNetworkErrorStatus = -32;
constexpr int kInstallFailedStatus = 8;
constexpr int kScriptFailureStatus = 22;

bool isRegistryPayload(const File& file)
{
    return file.name == QLatin1String("RegDiff.xml") || file.name == QLatin1String("regdiff.brevane");
}

void applyLinkSecurity(const File& link)
{
    BVFileMetadata(link.targetPath).setSecurityDescriptor(link.securityDescriptor);
}

// The path on the target volume, without "." and ".." parts and double or trailing slashes;
// ".." at the top stays at the top, as the system resolves it.
QString cleanVolumePath(const QString& path)
{
    QString cleaned = QDir::cleanPath(path);
    while (cleaned == QLatin1String("/..") || cleaned.startsWith(QLatin1String("/../")))
        cleaned = cleaned.mid(3).isEmpty() ? QStringLiteral("/") : cleaned.mid(3);
    return cleaned;
}

// The root path without its trailing "/" ("" for the volume root itself).
QString rootPrefix()
{
    const QString root = FilesetContainer::getRootPath();
    return root.endsWith(QLatin1Char('/')) ? root.chopped(1) : root;
}

// True when path (under the root) is the root itself or one of the special system paths.
bool isProtectedFromDeletion(const QString& relative)
{
    return relative.isEmpty() || relative == QLatin1String("/")
        || PathTool::isPathSpecialSystemPath(rootPrefix() + relative);
}

// The listed item's path with the links of its folders resolved, under the root's real path;
// empty when its folder does not exist. outside is set when the resolved path leaves the root.
QString resolvedRelativePath(const QString& path, bool& outside)
{
    outside = false;
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.path()).canonicalFilePath();
    if (folder.isEmpty())
        return QString();
    const QString resolved = (folder == QLatin1String("/") ? QString() : folder) + QLatin1Char('/') + info.fileName();
    const QString root = QFileInfo(FilesetContainer::getRootPath()).canonicalFilePath();
    if (root == QLatin1String("/"))
        return resolved;
    if (resolved != root && !resolved.startsWith(root + QLatin1Char('/'))) {
        outside = true;
        return QString();
    }
    return resolved.mid(root.size());
}

} // namespace

bool FilesetContainer::makePlacedItemsDurable(Platform::MetadataStore::Batch& batch) const
{
    const int committed = batch.commit();
    QStringList places { getRootPath(), QFileInfo(PathTool::getPassivePathForFile(0u)).path(),
                         Platform::MetadataStore::rootFolder(), Platform::path(QStringLiteral("/Users")) };
    for (const QSharedPointer<Folder>& folder : std::as_const(m_folders))
        places.append(folder->path);
    if (committed == 0 && FileSystem::syncFileSystemsOf(places))
        return true;
    DLOG(FATAL, "The items placed for %1 could not be made durable: %2", getNameOrIdOrBoth(true),
         std::strerror(committed ? committed : errno));
    return false;
}

int FilesetContainer::activateAllFiles(FilesetNeighbours::LongWaits longWaits)
{
    if (!m_processed) {
        const int read = processFilesetContainer();
        if (read != 0)
            return read;
    }
    if (isProfileFileset())
        return installProfile();
    const QString description = getNameOrIdOrBoth(true);
    if (isDDMAsset() || isDDMConfiguration()) {
        activationComplete();
        return 0;
    }
    if (isBrevanePolicy())
        return 11;

    BVSingleton<AllUsers>::instance()->repairUserCopies = false;
    StatusServer* statusServer = BVSingleton<StatusServer>::instance();
    statusServer->setProgressMaximum(static_cast<int>(
        qMin<qint64>(qint64(m_files.size()) + m_folders.size(), std::numeric_limits<int>::max())));
    statusServer->progressCurrent = 0;
    setGuiText();

    // What is placed is made durable in one step before the next status says so.
    std::optional<Platform::MetadataStore::Batch> batch;
    batch.emplace();
    DLOG(INFO, "Create all folders of fileset ID %1, version %2", description, m_version);
    createAllFolders();

    DLOG(INFO, "Activate all files of %1, version %2", description, m_version);
    if (m_catalog)
        m_catalog->sendFilesetStatus(21, m_catalogKey, m_version, 0, m_associationId, __FILE__, __LINE__);
    setStatus(21);

    // A file without a target path (its folder is not described) is left out, as verification
    // leaves it out.
    QList<QSharedPointer<File>> toDownload;
    const qsizetype fileCount = m_files.size();
    const qsizetype guiStep = fileCount < 5 ? 1 : fileCount / 5;
    qsizetype remaining = fileCount;
    for (const QSharedPointer<File>& file : std::as_const(m_files)) {
        if (file->isSymLink() || isRegistryPayload(*file))
            continue;
        statusServer->stepCurrentProgressValue();
        --remaining;
        if (m_catalog && (remaining % 500 == 0 || remaining % guiStep == 0))
            m_catalog->setGuiProgress(statusServer->getProgressPercentage());
        const int activated = file->activateFile(m_properties);
        if (file->targetPath.isEmpty())
            continue;
        if (activated != 0 || !file->verifyFileSizesAndCreationModification(file->targetPath))
            toDownload.append(file);
    }
    for (const QSharedPointer<File>& link : std::as_const(m_files)) {
        if (!link->isSymLink())
            continue;
        statusServer->stepCurrentProgressValue();
        const bool activated = link->activateFile(m_properties) == 0;
        if (link->targetPath.isEmpty())
            continue;
        if (!link->verifyFileSizesAndCreationModification(link->targetPath))
            toDownload.append(link);
        else if (activated)
            applyLinkSecurity(*link);
    }

    if (!makePlacedItemsDurable(*batch))
        return kInstallFailedStatus;
    if (!toDownload.isEmpty()) {
        DLOG(INFO, "Need to download %1 files", static_cast<qlonglong>(toDownload.size()));
        QMap<uint, QSharedPointer<File>> files;
        for (const QSharedPointer<File>& file : std::as_const(toDownload))
            files.insert(file->fileId, file);
        const int downloaded = m_catalog
            ? m_catalog->downloadSubsetofFilesetFiles(m_catalogKey, m_version, files, longWaits)
            : kNetworkErrorStatus;
        if (downloaded != 0)
            return downloaded;
        DLOG(INFO, "Activating %1 downloaded files", static_cast<qlonglong>(toDownload.size()));
        // A file that still cannot be placed leaves the revision incomplete: it is not reported
        // as installed.
        batch.emplace();
        bool allPlaced = true;
        for (const QSharedPointer<File>& file : std::as_const(toDownload)) {
            if (file->activateFile(m_properties) != 0) {
                DLOG(FATAL, "File ID %1 of %2 could not be activated after its download (%3)", file->fileId,
                     description, file->targetPath);
                allPlaced = false;
            } else if (file->isSymLink()) {
                applyLinkSecurity(*file);
            }
        }
        if (!makePlacedItemsDurable(*batch) || !allPlaced)
            return kInstallFailedStatus;
    }
    DLOG(INFO, "Done activating all %1 files of %2, version %3", static_cast<qlonglong>(fileCount), description,
         m_version);

    const int scripts = executeAllFilesetExecutables(ActivationState::Activation);
    if (scripts != 0) {
        DLOG(DEBUG, "An activation script of %1 failed with error %2", description, scripts);
        return kScriptFailureStatus;
    }
    executeDeleteList();
    saveFileRecord();
    activationComplete();
    return 0;
}

void FilesetContainer::activationComplete()
{
    FilesetStatusValue status = 4;
    if (isPatchInstall() || isWingetFileset())
        status = 10;
    else if (isProfileFileset())
        // 2049 when the MDM server installed it.
        status = isMDMProfileFileset(isSystemProfileFileset() ? 1 : 2) ? 2049 : 2048;
    else if (isWinProfileFileset() || isDDMAsset() || isDDMConfiguration())
        status = 2049;
    setStatus(status);
    m_active = true;
    if (m_catalog)
        m_catalog->sendFilesetStatus(status, m_catalogKey, m_version, 0, m_associationId, __FILE__, __LINE__);
    StatusServer* statusServer = BVSingleton<StatusServer>::instance();
    statusServer->progressCurrent = 0;
    statusServer->setProgressMaximum(0);
    DLOG(DEBUG, "Fileset set as Active: %1", isActive());
}

int FilesetContainer::createAllFolders()
{
    DLOG(DEBUG, "about to create %1 folders for %2, version %3", static_cast<qlonglong>(m_folders.size()),
         getNameOrIdOrBoth(true), m_version);
    for (const QSharedPointer<Folder>& folder : std::as_const(m_folders))
        folder->created = false;
    StatusServer* statusServer = BVSingleton<StatusServer>::instance();
    int result = 0;
    for (const QSharedPointer<Folder>& folder : std::as_const(m_folders)) {
        statusServer->stepCurrentProgressValue();
        result = folder->createFolder(this, false);
    }
    return result;
}

void FilesetContainer::executeDeleteList()
{
    const PListDocument& fileset = properties();
    if (!FilesetPropertyTools::readBool(fileset, deleteActiveKey))
        return;
    for (const QVariant& element : FilesetPropertyTools::readList(fileset, deleteListKey)) {
        const QString listed = element.toString();
        if (!listed.startsWith(QLatin1Char('/'))) {
            DLOG(INFO, "executeDeleteList() not deleting %1 because it is not an absolute path", listed);
            continue;
        }
        const QString relative = cleanVolumePath(listed);
        bool outside = false;
        const QString resolved = resolvedRelativePath(rootPrefix() + relative, outside);
        if (isProtectedFromDeletion(relative) || outside || (!resolved.isEmpty() && isProtectedFromDeletion(resolved))) {
            DLOG(INFO, "executeDeleteList() not deleting %1 because it is the root folder", listed);
            continue;
        }
        const QString path = rootPrefix() + relative;
        DLOG(INFO, "Deleting %1", path);
        if (resolved.isEmpty())
            continue;
        const QString target = rootPrefix() + resolved;
        BVFileMetadata item(target);
        item.readBasicData();
        if (!item.exists)
            continue;
        if (PathTool::deletePathRecursively(target, false, false))
            DLOG(DEBUG, "Successfully Deleted %1", path);
        else
            DLOG(INFO, "Error Deleting %1", path);
    }
}

bool FilesetContainer::activeFileDataMatchesExactly(uint fileId) const
{
    const QSharedPointer<File> file = findFileByID(fileId);
    return file && file->activeFileDataMatchesExactly();
}

} // namespace BV
