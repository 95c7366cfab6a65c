// The download action: the files of a revision and of its dependencies, after a free-space
// check and the preflight scripts; and the removal of a revision from every inventory.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/catalog/CatalogPredicates.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"
#include "core/system/ProcessGuard.h"

#include <algorithm>
#include <limits>

namespace BV {

namespace {

constexpr int kTryLater = -2;
constexpr int kWaitsForBooster = -5;
constexpr int kDiskFull = 9;
constexpr int kErrorStatus = 11;
constexpr int kDependencyDownloadFailed = 130;
constexpr int kSkippedByRequirements = 210;

} // namespace

int Catalog::processDownloadFilesAction(const ActionPointer& action)
{
    const quint32 revisionId = action->revisionId;
    QSharedPointer<FilesetContainer> container = _inventory.value(revisionId);
    if (!container)
        container = _deferredInventory.value(revisionId);
    if (!container) {
        DLOG(DEBUG, "Downloading: %1, version %2 is not in the inventory, trying later", action->filesetDescription(),
             action->version);
        return kTryLater;
    }
    // The skip predicates read the properties in memory.
    container->properties();
    if (canDownload(container)) {
        setFilesetRevisionStatus(container->catalogKey(), container->version(), 2, false, container->associationId(),
                                 __FILE__, __LINE__);
    } else {
        if (canIgnoreDownloadAction(container, 0)) {
            DLOG(DEBUG, "Download of %1, version %2 is not necessary. Returning OK", container->getNameOrIdOrBoth(true),
                 container->version());
            return 0;
        }
        if (!canSkipDownloadingFiles(container, 0))
            return kTryLater;
        DLOG(DEBUG, "Download of %1, version %2 skipped. Downloading its dependencies.",
             container->getNameOrIdOrBoth(true), container->version());
    }

    int result = 0;
    if (!action->dependencies.isEmpty())
        DLOG(DEBUG, "... Downloading %2 dependencies for %1", action->filesetDescription(),
             static_cast<qlonglong>(action->dependencies.size()));
    for (const ActionDependency& dependency : std::as_const(action->dependencies)) {
        DLOG(DEBUG, "... about to call actionDownloadFileset for fileset ID %1, revision ID %2, version %3",
             dependency.filesetId, dependency.revisionId, dependency.version);
        int downloaded = 0;
        const QSharedPointer<FilesetContainer> dependencyContainer = _inventory.value(dependency.revisionId);
        if (dependencyContainer)
            dependencyContainer->properties();
        if (dependencyContainer && canSkipDownloadingFiles(dependencyContainer, dependency.version)) {
            DLOG(DEBUG, "Download of dependency fileset ID %1, revision ID %2, version %3 is not necessary.",
                 dependency.filesetId, dependency.revisionId, dependency.version);
        } else {
            downloaded = actionDownloadFilesetFiles(dependency.revisionId, dependency.version);
        }
        if (downloaded == 0) {
            // Also when nothing was fetched: an Active dependency becomes Downloaded and is activated again.
            setFilesetRevisionStatus(dependency.revisionId, dependency.version, 3, false, action->associationId,
                                     __FILE__, __LINE__);
            continue;
        }
        if (downloadPutOff(dependency.revisionId, downloaded))
            return kWaitsForBooster;
        DLOG(WARN, "... Downloading dependency fileset ID %1, revision ID %2, version %3 failed (error %4)",
             dependency.filesetId, dependency.revisionId, dependency.version, downloaded);
        setFilesetRevisionStatus(dependency.revisionId, dependency.version, downloaded, false, action->associationId,
                                 __FILE__, __LINE__);
        result = kDependencyDownloadFailed;
        break;
    }

    if (result == 0) {
        // A retry fetches only the revision's own files.
        action->dependencies.clear();
        if (container->status() == kSkippedByRequirements)
            return kSkippedByRequirements;
        DLOG(DEBUG, "... about to call actionDownloadFileset for %1", action->filesetDescription());
        result = actionDownloadFilesetFiles(revisionId, action->version);
    } else {
        setFilesetRevisionStatus(revisionId, action->version, kDependencyDownloadFailed, true, action->associationId,
                                 __FILE__, __LINE__);
    }

    if (result == 0 && container->status() == 2)
        setFilesetRevisionStatus(container->catalogKey(), container->version(), 3, true, container->associationId(),
                                 __FILE__, __LINE__);
    else if (result != 0 && !(result == kWaitsForBooster && downloadPutOff(*action)))
        DLOG(WARN, "Downloading %1, version %2 failed with error %3", action->filesetDescription(), action->version,
             result);
    return result;
}

bool Catalog::downloadPutOff(const ActionContainer& action) const
{
    if (!_serverConnection)
        return false;
    if (_serverConnection->transferPutOff(action.revisionId))
        return true;
    return std::any_of(action.dependencies.cbegin(), action.dependencies.cend(),
                       [this](const ActionDependency& dependency) {
                           return _serverConnection->transferPutOff(dependency.revisionId);
                       });
}

bool Catalog::downloadPutOff(quint32 revisionId, int result) const
{
    return result == kWaitsForBooster && _serverConnection && _serverConnection->transferPutOff(revisionId);
}

bool Catalog::keepStatusOfPutOff(FilesetContainer& container, FilesetStatusValue before, int result)
{
    if (!downloadPutOff(container.catalogKey(), result))
        return false;
    DLOG(INFO, "%1 waits for its download, put off between its tries (status %2)", container.getNameOrIdOrBoth(true),
         before);
    takeBackStatus(container, before, false);
    return true;
}

void Catalog::takeBackStatus(FilesetContainer& container, FilesetStatusValue before, bool report)
{
    container.setStatus(before, 0);
    if (report)
        setFilesetRevisionStatus(container.catalogKey(), container.version(), before, false,
                                 container.associationId(), __FILE__, __LINE__);
}

int Catalog::actionDownloadFilesetFiles(quint32 revisionId, quint32 version)
{
    DLOG(DEBUG, "Catalog::actionDownloadFilesetFiles() -- filesetRevisionID: %1, version %2", revisionId, version);
    if (_completedDownloads == 0)
        _completedDownloads = 1;
    _totalDownloads = qMax(_totalDownloads, _completedDownloads);

    if (!_inventory.contains(revisionId)) {
        const auto deferred = _deferredInventory.constFind(revisionId);
        if (deferred == _deferredInventory.cend())
            return kErrorStatus;
        _inventory.insert(revisionId, deferred.value());
        _deferredInventory.erase(deferred);
        DLOG(DEBUG, "Fileset Container for Fileset Revision ID: %1 has been moved from deferred inventory to inventory",
             revisionId);
    } else {
        // A revision that waited stays in both; this attempt parks it again if it still waits.
        _deferredInventory.remove(revisionId);
    }

    const QSharedPointer<FilesetContainer> container = _inventory.value(revisionId);
    container->properties();
    const QString description = container->getNameOrIdOrBoth(true);
    if (canSkipDownloadingFiles(container, version)) {
        DLOG(INFO, "%1 can ignore the download", description);
        return 0;
    }
    if (refusedForSharedPath(*container))
        return kErrorStatus;

    const qint64 margin = BVSingleton<PrefManager>::instance()->freeSpaceMargin;
    const qint64 freeSpace = getFreeSpaceOnRootVolume();
    const qint64 available = freeSpace > margin ? freeSpace - margin : 0;
    qint64 needed = container->totalSizeBytes();
    if (_serverConnection->httpsFilesetsEnabled() && __builtin_mul_overflow(needed, 2, &needed))
        needed = std::numeric_limits<qint64>::max();
    StatusServer* status = BVSingleton<StatusServer>::instance();
    if (needed > available) {
        DLOG(FATAL,
             "Error! Downloading %1 failed, disk full! Fileset Size: %2, Free Space on root disk: %3, Free Space "
             "Margin %4",
             description, needed, freeSpace, margin);
        status->setStatusText(tr("No space left on device...Cannot download new Filesets."));
        return kDiskFull;
    }

    const int preflight = container->executeEmbeddedScripts(ActivationState::Preflight);
    if (preflight != 0) {
        DLOG(DEBUG, "A preflight script of %1 failed with error %2", description, preflight);
        return preflight;
    }

    status->setMoreDescriptiveStatusText(qstr(tr("Downloading fileset %1 of %2"), _completedDownloads, _totalDownloads));
    const int downloaded = container->downloadEveryFile();
    if (downloaded != kWaitsForBooster)
        return downloaded;
    // The files wait for a booster; the revision stays in the inventory as well.
    _deferredInventory.insert(revisionId, container);
    DLOG(INFO, "Fileset Container for %1 has been moved from inventory to deferred inventory", description);
    return kWaitsForBooster;
}

bool Catalog::refusedForSharedPath(FilesetContainer& container)
{
    if (!container.isProcessed())
        container.processFilesetContainer();
    const QString shared = container.sharedTargetPath();
    if (shared.isEmpty())
        return false;
    DLOG(FATAL, "%1, version %2 is refused: two of its files have the target path %3",
         container.getNameOrIdOrBoth(true), container.version(), shared);
    return true;
}

void Catalog::removeFromInventories(quint32 revisionId)
{
    _inventory.remove(revisionId);
    _failedRequirementsInventory.remove(revisionId);
    _deferredInventory.remove(revisionId);
    _putOffHealings.remove(revisionId);
    if (_serverConnection)
        _serverConnection->forgetPutOffTransfer(revisionId);
}

} // namespace BV
