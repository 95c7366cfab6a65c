// Verification of an installed fileset revision: folders made again, owners and modes repaired,
// missing or changed files fetched and put back, the delete list applied again, and for a patch
// installer the package receipts deciding between installed and failed.

#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/FilesetNeighbours.h"
#include "QtClient/filesets/Folder.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "brevane/bv_gpb/InstallersInfo.pb.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/software/InstallerInfo.h"
#include "core/transport/GPBUtilities.h"

#include <QFileInfo>

#include <limits>
#include <optional>
#include <vector>

namespace BV {

namespace {

constexpr int kNetworkErrorStatus = -32;
// Two files of the revision at one path.
constexpr int kSharedTargetPath = 11;
constexpr uint kRootFolderId = 99;
constexpr FilesetStatusValue kInstalledSuccessfully = 7;
constexpr FilesetStatusValue kInstallFailed = 8;

int progressMaximumFor(qsizetype count)
{
    return static_cast<int>(qMin<qint64>(count, std::numeric_limits<int>::max()));
}

void setVerifiedInstallerStatus(FilesetContainer& container, FilesetStatusValue status)
{
    container.setStatus(status);
    if (FilesetNeighbours* catalog = container.catalog())
        catalog->sendFilesetStatus(status, container.catalogKey(), container.version(), 0, container.associationId(),
                                   __FILE__, __LINE__);
}

// The package receipts decide between installed (7) and failed (8).
void verifyPatchInstallerReceipts(FilesetContainer& container)
{
    gpb_installer::InstallerInfoList list = FilesetContainer::installerIdentifiersFromProperties(container.properties());
    bool withVersions = true;
    if (list.installer_info_list_size() == 0) {
        withVersions = false;
        const QVariantList identifiers = FilesetPropertyTools::readList(container.properties(), patchInstallerIdentifier);
        for (const QVariant& identifier : identifiers)
            list.add_installer_info_list()->set_unique_identifier(identifier.toString().toStdString());
        if (list.installer_info_list_size() == 0)
            return;
    }
    bool anyIdentifier = false;
    for (const gpb_installer::InstallerInfo& entry : list.installer_info_list()) {
        if (InstallerInfo::isInstallerIDInstalled(entry, withVersions)) {
            setVerifiedInstallerStatus(container, kInstalledSuccessfully);
            return;
        }
        anyIdentifier = anyIdentifier || !entry.unique_identifier().empty();
    }
    if (!anyIdentifier)
        return;
    QString name;
    QString path;
    container.getPatchInstallerNameAndPath(name, path);
    DLOG(INFO, "pkg installer: %1, failed verification, could not find installerIDs: %2", name,
         container.getSoftwareUpdateID());
    setVerifiedInstallerStatus(container, kInstallFailed);
}

} // namespace

gpb_installer::InstallerInfoList FilesetContainer::installerIdentifiersFromProperties(const PListDocument& properties)
{
    gpb_installer::InstallerInfoList list;
    const QByteArray bytes = FilesetPropertyTools::readData(properties, patchInstallerInfoList);
    if (bytes.isEmpty() || !GPBUtilities::parseMessage(list, bytes))
        return gpb_installer::InstallerInfoList();
    DLOG(DEBUG, "Checking package identifier list: %1", list.ShortDebugString());
    return list;
}

int FilesetContainer::verifyAllFilesAndFolders(FilesetNeighbours::LongWaits longWaits)
{
    const QString description = getNameOrIdOrBoth(true);
    m_unplacedFiles = 0;
    if (!isActive()) {
        DLOG(TRACE, "Not verifying %1 as it's not active. Status: %2", description, m_status);
        return 0;
    }
    // The kind of fileset comes from its properties: read them when nothing has yet.
    ensureLoaded();
    if (isProfileFileset()) {
        DLOG(INFO, "Verifying profile %1", description);
        verifyProfile();
        return 0;
    }
    if (isDDMAsset() || isDDMConfiguration() || isWinProfileFileset())
        return 0;

    DLOG(INFO, "verifyAllFilesAndFolders of %1", description);
    if (!m_processed) {
        const int read = processFilesetContainer();
        if (read != 0)
            return read;
    }
    const QString shared = sharedTargetPath();
    if (!shared.isEmpty()) {
        DLOG(FATAL, "%1 has two files at %2: not verified", description, shared);
        return kSharedTargetPath;
    }
    // A version put in place before its files had a record gets one.
    if (!QFileInfo::exists(fileRecordPath()))
        saveFileRecord();
    for (const QSharedPointer<Folder>& folder : std::as_const(m_folders))
        folder->created = false;

    StatusServer* statusServer = BVSingleton<StatusServer>::instance();
    const qsizetype fileCount = m_files.size();
    DLOG(INFO, "Checking all %1 files of %2", static_cast<qlonglong>(fileCount), description);
    statusServer->setProgressMaximum(progressMaximumFor(fileCount));
    statusServer->progressCurrent = 0;
    statusServer->setStatusText(tr("Checking Files.."));

    const File::VerificationPaths paths;
    const QString rootPath = getRootPath();
    const qsizetype guiStep = fileCount < 5 ? 1 : fileCount / 5;
    qsizetype remaining = fileCount;
    QMap<uint, QSharedPointer<File>> toFetch;
    // The files' metadata is read in one go; what the checks repair is written in one batch.
    // Each file's folder is looked up once, for both walks; the second goes through this list.
    struct FileInFolder {
        const QSharedPointer<File>* file;
        Folder* folder;
    };
    std::vector<FileInFolder> filesInFolders;
    filesInFolders.reserve(size_t(fileCount));
    QStringList folders;
    for (const QSharedPointer<File>& file : std::as_const(m_files)) {
        const auto found = m_folders.constFind(file->folderId);
        Folder* folder = found != m_folders.cend() ? found->data() : nullptr;
        if (filesInFolders.empty() || folder != filesInFolders.back().folder)
            folders.append(folder ? folder->path : rootPath);
        filesInFolders.push_back({ &file, folder });
    }
    folders.removeDuplicates();
    const Platform::MetadataStore::Preload preload(folders, fileCount + folders.size());
    std::optional<Platform::MetadataStore::Batch> batch;
    batch.emplace();
    for (const FileInFolder& item : filesInFolders) {
        const QSharedPointer<File>& file = *item.file;
        statusServer->stepCurrentProgressValue();
        --remaining;
        if (m_catalog && (remaining % 500 == 0 || remaining % guiStep == 0))
            m_catalog->setGuiProgress(statusServer->getProgressPercentage());
        if (file->isNonSelfHealingAndDeletable() || file->name == QLatin1String(".bvplaceholderfile")
            || file->name == QLatin1String("regdiff.brevane"))
            continue;
        // A file whose folder the revision does not describe has no target path: it is passed
        // over, as activation passes it over.
        const bool inRoot = file->folderId == kRootFolderId;
        Folder* const folder = inRoot ? nullptr : item.folder;
        if (file->targetPath.isEmpty() || (!inRoot && !folder))
            continue;
        const QString& folderPath = folder ? folder->path : rootPath;
        if (folderPath.startsWith(paths.installersFolder))
            continue;
        if (folder)
            folder->createFolder(this, true);
        if (file->verifyFile(paths))
            toFetch.insert(file->fileId, file);
    }

    batch->commit();
    if (!toFetch.isEmpty()) {
        DLOG(INFO, "Need to download %1 files", static_cast<qlonglong>(toFetch.size()));
        const int downloaded = m_catalog
            ? m_catalog->downloadSubsetofFilesetFiles(m_catalogKey, m_version, toFetch, longWaits)
            : kNetworkErrorStatus;
        if (downloaded != 0)
            return downloaded;
        statusServer->setProgressMaximum(progressMaximumFor(toFetch.size()));
        statusServer->progressCurrent = 0;
        statusServer->setStatusText(tr("Activating Files..."));
        // A file that still cannot be placed is left for the next verification.
        batch.emplace();
        for (const QSharedPointer<File>& file : std::as_const(toFetch)) {
            statusServer->stepCurrentProgressValue();
            if (file->activateFile(m_properties) != 0)
                ++m_unplacedFiles;
        }
        // The download reported the revision as downloading: the server learns that it is
        // back in its own status, once every file is back and what was put back is durable.
        if (!makePlacedItemsDurable(*batch))
            return kInstallFailed;
        if (m_catalog && m_unplacedFiles == 0)
            m_catalog->sendFilesetStatus(m_status, m_catalogKey, m_version, 0, m_associationId, __FILE__, __LINE__);
    }

    if (FilesetPropertyTools::readBool(m_properties, deleteVerifyKey))
        executeDeleteList();
    if (isPatchInstall() && m_status != kInstallFailed)
        verifyPatchInstallerReceipts(*this);

    statusServer->progressCurrent = 0;
    statusServer->setProgressMaximum(0);
    statusServer->setStatusText(tr("Running.."));
    if (m_catalog)
        m_catalog->setGuiProgress(0);
    DLOG(INFO, "Done checking all files of %1...", description);
    return 0;
}

} // namespace BV
