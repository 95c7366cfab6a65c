// Updates of installed revisions: the update action (the dependencies first, then the revision's
// newer version merged in place) and the dependency-update action, which updates dependencies
// that are installed in an older version and installs those that are new.

#include "QtClient/catalog/Catalog.h"

#include "QtClient/filesets/File.h"
#include "QtClient/servers/KioskServerController.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"

#include <QScopeGuard>

#include <unordered_set>

namespace BV {

namespace {

constexpr int kError = 11;
constexpr int kPolicyFileset = 11;
constexpr int kSkipped = 210;
constexpr int kUpdateFailed = 8;
constexpr int kWaitsForLogout = -51;
constexpr int kDependencyUpdateFailed = 134;
constexpr int kDependencyWaitsForLogout = 135;
constexpr FilesetStatusValue kRequirementsMet = 1024;

quint32 nowSeconds()
{
    return static_cast<quint32>(unitTestCurrentTime());
}

int dependencyFailure(int result)
{
    return result == kWaitsForLogout ? kDependencyWaitsForLogout : kDependencyUpdateFailed;
}

// What a failed update fetched of the newer version goes, since the catalog keeps recording the
// installed one: the container file and the downloaded copies of the files the installed
// version lacks (those it has may hold its parked files).
void discardFetched(FilesetContainer& fetched, const FilesetContainer& installed)
{
    if (fetched.version() == installed.version())
        return;
    if (installed.isProcessed()) {
        for (const QSharedPointer<File>& file : std::as_const(fetched.files())) {
            if (!installed.findFileByID(file->fileId))
                file->deletePassiveFile();
        }
    }
    fetched.deleteFilesetContainer();
}

} // namespace

int Catalog::processUpdateFilesAction(const ActionPointer& action)
{
    const int dependencies = processUpdateDependenciesAction(action);
    if (dependencies != 0)
        return dependencies;
    if (!action->updateFiles)
        return 0;
    DLOG(DEBUG, "... updating %1, version %2", action->filesetDescription(), action->version);
    return mergeFilesetChanges(action->revisionId, action->version, action->filesetId, LongWaits::PutOff);
}

int Catalog::processUpdateDependenciesAction(const ActionPointer& action)
{
    DLOG(DEBUG, "... Downloading fileset containers of dependencies for %1, version %2", action->filesetDescription(),
         action->version);
    const auto setStatus = [this, &action](const ActionDependency& dependency, int status) {
        setFilesetRevisionStatus(dependency.revisionId, dependency.version, status, false, action->associationId,
                                 __FILE__, __LINE__);
    };
    std::unordered_set<quint32> updated;
    for (const ActionDependency& dependency : std::as_const(action->dependencies)) {
        DLOG(DEBUG, "... downloading fileset container for fileset ID %1, revision ID %2, version %3",
             dependency.filesetId, dependency.revisionId, dependency.version);
        int result = 0;
        if (_inventory.contains(dependency.revisionId)) {
            QSharedPointer<FilesetContainer> fetched;
            result = actionDownloadNewFilesetContainer(dependency.revisionId, dependency.version, dependency.filesetId,
                                                       fetched);
            if (result == 0 || result == kSkipped)
                updated.insert(dependency.revisionId);
        } else {
            result = actionDownloadFilesetContainer(dependency.revisionId, dependency.version, dependency.filesetId,
                                                    QString(), QString(), 0, 0, 0);
        }
        if (result == 0) {
            setStatus(dependency, kRequirementsMet);
        } else if (result == kSkipped) {
            DLOG(DEBUG, "Update of dependency fileset ID %1, revision ID %2, version %3 will be skipped.",
                 dependency.filesetId, dependency.revisionId, dependency.version);
            setStatus(dependency, kSkipped);
        } else {
            DLOG(WARN, "Downloading fileset container of dependency fileset ID %1, revision ID %2, version %3 failed",
                 dependency.filesetId, dependency.revisionId, dependency.version);
            setStatus(dependency, result);
            return dependencyFailure(result);
        }
    }

    DLOG(DEBUG, "... Updating dependencies for: %1, version %2", action->filesetDescription(), action->version);
    for (const ActionDependency& dependency : std::as_const(action->dependencies)) {
        int result = 0;
        if (updated.count(dependency.revisionId) != 0) {
            DLOG(DEBUG, "... updating the fileset ID %1, revision ID %2, version %3", dependency.filesetId,
                 dependency.revisionId, dependency.version);
            result = mergeFilesetChanges(dependency.revisionId, dependency.version, dependency.filesetId);
        } else {
            DLOG(DEBUG, "... installing the new dependency fileset ID %1, revision ID %2, version %3",
                 dependency.filesetId, dependency.revisionId, dependency.version);
            result = actionDownloadFilesetFiles(dependency.revisionId, dependency.version);
            if (result != 0) {
                setStatus(dependency, result);
                // The retried action fetches its container again.
                removeFromInventories(dependency.revisionId);
            } else {
                result = actionActivateFileset(dependency.revisionId, true, action->associationId);
            }
        }
        if (result == kSkipped) {
            DLOG(DEBUG, "Update of dependency fileset ID %1, revision ID %2, version %3 will be skipped.",
                 dependency.filesetId, dependency.revisionId, dependency.version);
            setStatus(dependency, kSkipped);
        } else if (result != 0) {
            DLOG(WARN, "Updating fileset for dependency fileset ID %1, revision ID %2, version %3 failed (error %4)",
                 dependency.filesetId, dependency.revisionId, dependency.version, result);
            setStatus(dependency, result);
            return dependencyFailure(result);
        }
    }
    return 0;
}

int Catalog::actionDownloadNewFilesetContainer(quint32 revisionId, quint32 version, quint32 filesetId,
                                               QSharedPointer<FilesetContainer>& fetched)
{
    fetched.reset();
    const QSharedPointer<FilesetContainer> old = _inventory.value(revisionId);
    if (!old) {
        DLOG(INFO, "Error! Fileset ID %1, revision ID %2, to be updated to new version %3 is not in inventory!!!",
             filesetId, revisionId, version);
        return kError;
    }
    fetched = QSharedPointer<FilesetContainer>::create(this, revisionId, version, filesetId, QString(), QString(),
                                                       old->status(), static_cast<long>(nowSeconds()));
    removeScriptStatus(revisionId);
    const int downloaded = fetched->downloadFilesetContainer();
    if (downloaded != 0)
        return downloaded;
    // The old container stays until the merge has recorded the new version.
    if (fetched->processFilesetContainer() != 0)
        return -1;
    if (!FilesetPropertyTools::readBool(fetched->properties(), applyToActiveKey))
        return 0;
    const int requirements = fetched->checkRequirements();
    if (requirements == 0)
        return 0;
    DLOG(INFO, "%1 removed because it failed requirements and ApplyToActive is engaged",
         fetched->getNameOrIdOrBoth(true));
    if (requirements == kSkipped) {
        old->deleteAllFiles(false);
        return kSkipped;
    }
    old->deleteAllFiles(true);
    removeFilesetWithRequirementsFailure(revisionId);
    return requirements;
}

int Catalog::mergeFilesetChanges(quint32 revisionId, quint32 version, quint32 filesetId, LongWaits longWaits)
{
    const QSharedPointer<FilesetContainer> old = _inventory.value(revisionId);
    if (!old) {
        DLOG(INFO, "Error! Fileset ID %1, revision ID %2, to be updated to new version %3 is not in inventory!!!",
             filesetId, revisionId, version);
        return kError;
    }
    auto updated = QSharedPointer<FilesetContainer>::create(this, revisionId, version, filesetId, QString(), QString(),
                                                            old->status(), static_cast<long>(nowSeconds()));
    updated->setAssociationId(old->associationId());
    updated->setDistanceToTarget(old->distanceToTarget());
    removeScriptStatus(revisionId);
    auto discard = qScopeGuard([&] { discardFetched(*updated, *old); });
    const int downloaded = updated->downloadFilesetContainer(longWaits);
    if (downloaded != 0)
        return downloaded;
    if (updated->processFilesetContainer() != 0)
        return -1;
    if (refusedForSharedPath(*updated))
        return kError;

    int result = 0;
    if (FilesetPropertyTools::readBool(updated->properties(), applyToActiveKey)) {
        const int requirements = updated->checkRequirements();
        if (requirements == kSkipped) {
            old->deleteAllFiles(false);
            setFilesetRevisionStatus(revisionId, version, kSkipped, false, updated->associationId(), __FILE__,
                                     __LINE__);
            // The container that replaces the old one carries it too.
            updated->setStatus(kSkipped);
            result = kSkipped;
        } else if (requirements != 0) {
            old->deleteAllFiles(true);
            DLOG(INFO,
                 "%1, version %2 removed instead of updated because the newer version %3 failed requirements (code "
                 "%4) and \"Evaluate requirements on change and uninstall...\" option is enabled.",
                 updated->getNameOrIdOrBoth(true), old->version(), version, requirements);
            removeFilesetWithRequirementsFailure(revisionId);
            return requirements;
        }
    } else if (old->status() == kSkipped) {
        result = kSkipped;
    }

    // The old version's container file is what tells which files it has on disk; without it
    // (gone, and no longer served) the new version is put in place as a fresh installation.
    bool fresh = false;
    if (result == 0 && !old->isProcessed()) {
        // In place: its tries, kept by revision, would go to the new container's fetch of the
        // next call, which comes first and starts afresh for its own version.
        old->ensurePresentFilesetContainer();
        if (old->processFilesetContainer() != 0) {
            DLOG(WARN, "The container of %1, version %2 cannot be read: version %3 is installed afresh",
                 old->getNameOrIdOrBoth(true), old->version(), version);
            fresh = true;
        }
    }
    if (fresh) {
        // What the old version had on disk is what its record of files tells: those the new
        // version has at no path of its own go first, and one that stays fails the update.
        const int left = updated->removeFilesDroppedFromRecord(*old);
        if (left != 0) {
            DLOG(WARN, "%1 files of %2, version %3 could not be removed", left, old->getNameOrIdOrBoth(true),
                 old->version());
            return kUpdateFailed;
        }
        const int activated = updated->activateAllFiles();
        if (activated != 0)
            return activated;
    } else if (result == 0) {
        _kioskServer.controller().setCurrentStatusText(
            qstr(tr("Updating %1 to new version"), updated->getNameOrIdOrBoth(true)));
        // A failed update (its new files could not be fetched, or their download was put off)
        // leaves the old revision in place: nothing on disk has changed yet, and the action
        // tries again.
        const int update = updated->updateFromOldFileset(old, longWaits);
        if (update != 0 && update != kPolicyFileset)
            return update;
        // The update of files verifies them itself before it reports the new version.
        if (update == kPolicyFileset || updated->isProfileFileset()) {
            const int verified = updated->verifyAllFilesAndFolders();
            if (verified != 0)
                return verified;
        }
    } else {
        DLOG(DEBUG, "%1 won't be updated to new version %2 and will be skipped instead, as requested by requirement "
                    "scripts.",
             updated->getNameOrIdOrBoth(true), version);
    }
    discard.dismiss();
    _inventory.insert(revisionId, updated);
    // The old container goes once the catalog file names the new version: a kill before that
    // runs the update again from the old one. (The same version shares the file's name.)
    if (saveCatalog() && old->version() != updated->version())
        old->deleteFilesetContainer();
    return result;
}

} // namespace BV
