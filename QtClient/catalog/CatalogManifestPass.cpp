// The manifest pass as a whole: the kiosk snapshot, the stores cleared and rebuilt, the
// revisions no longer assigned, the status reports and the worklist clean-up.

#include "QtClient/catalog/Catalog.h"

#include "QtClient/filesets/ControllerServices.h"
#include "QtClient/filesets/StatusServer.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"

#include <QScopeGuard>

#include <algorithm>

namespace BV {

bool Catalog::updateWorklistFromManifests()
{
    DLOG(DEBUG, "[%1] Manifest Files: %2", "updateWorklistFromManifests", _manifestPaths);
    if (!processManifestFiles(_manifestPaths)) {
        setConnected(false);
        DLOG(FATAL, "[%1] Could not process manifest file, disconnecting", "updateWorklistFromManifests");
        return false;
    }
    setTotalsOfAction(downloadFiles);
    setTotalsOfAction(activateFiles);
    return true;
}

bool Catalog::processManifestFiles(const QList<QString>& paths)
{
    DLOG(DEBUG, "[%1] Manifest files: %2", "processManifestFiles", paths);

    // The management mode and the MDM enrolment hold for the whole pass.
    _manifestPass = ManifestPassFacts { isInventoryOnlyMode(), std::nullopt };
    const auto endPass = qScopeGuard([this] { _manifestPass.reset(); });

    const QList<quint32> kioskBefore = _kioskFilesets.keys();
    const QList<quint32> notAvailableBefore = _kioskFilesetsNotAvailable.keys();
    QHash<quint32, quint32> kioskInstalledBefore;
    std::unordered_set<quint32> kioskOfferedBefore;
    for (const gpb_kiosk::KioskFileset& item : std::as_const(_kioskFilesets)) {
        if (_inventory.contains(item.fileset_revision_id()))
            kioskInstalledBefore.insert(item.fileset_id(), item.fileset_revision_id());
        else
            kioskOfferedBefore.insert(item.fileset_revision_id());
    }

    _kioskFilesets.clear();
    _kioskFilesetsNotAvailable.clear();
    _installTypeInfo.clear();
    _dependencies.clear();
    _excludedDeployments.clear();
    _excludedFilesets.clear();
    _vppRevisionsToCheck.clear();
    for (auto it = _vppInfo.cbegin(); it != _vppInfo.cend(); ++it)
        _vppRevisionsToCheck.insert(it.key());
    _selectedByDefaultRevisions.clear();
    const QList<quint32> droppedBefore = _droppedInConflictRevisions.keys();
    _droppedInConflictRevisions.clear();
    _activationPriority.clear();

    LoadedManifests manifests;
    if (!loadManifestFiles(paths, manifests))
        return false;
    ManifestMap map;
    bool hasUserManifest = false;
    bool hasNewUserManifest = false;
    int modelNumber = _modelNumber;
    if (!processManifests(map, manifests, hasUserManifest, hasNewUserManifest, &modelNumber))
        return false;

    resolveConflictingActivationPeriods(map);
    std::unordered_set<quint32> manifestRevisions;
    QMap<quint32, FilesetStatusValue> statusesToSend;
    createWorklistEntries(map, manifestRevisions, kioskInstalledBefore, statusesToSend);
    refillDependentsFromDependencyMap();

    // Licences no longer assigned: a book's, or an app's of a machine without MDM, goes back to
    // the licence service.
    for (quint32 revision : std::as_const(_vppRevisionsToCheck)) {
        if (const QSharedPointer<FilesetContainer> container = _inventory.value(revision)) {
            const qint32 linkType = FilesetPropertyTools::getIOSAppLinkType(container->properties());
            const bool app = linkType == 1 || linkType == 3 || linkType == 4;
            if (linkType == 2 || (app && !passMdmEnrolled()))
                deleteLicenseAssociation(revision, machineFingerprint());
        }
        _vppInfo.remove(revision);
    }
    _vppRevisionsToCheck.clear();

    const auto mayProcess = [this](const QSharedPointer<FilesetContainer>& container) {
        return !passInventoryOnly() || container->isCritical();
    };
    const auto hasActivation = [this](quint32 revision) { return hasAction(revision, activateFiles); };

    // Revisions no longer assigned.
    const Inventory inventory = _inventory;
    for (auto it = inventory.cbegin(); it != inventory.cend(); ++it) {
        const quint32 revision = it.key();
        const QSharedPointer<FilesetContainer>& container = it.value();
        if (!mayProcess(container))
            continue;
        // Pending when the revision or any revision depending on it is still to be activated.
        bool pending = hasActivation(revision);
        if (!pending) {
            DependenciesDB::RevisionSet depending;
            _dependencies.getDepending(revision, depending);
            bool neededByKioskItem = false;
            for (quint32 dependent : depending) {
                if (!hasActivation(dependent))
                    continue;
                pending = true;
                neededByKioskItem = neededByKioskItem || _kioskFilesets.contains(dependent);
            }
            if (neededByKioskItem)
                continue;
        }
        if (manifestRevisions.count(revision) != 0)
            continue;
        if (_kioskFilesets.contains(revision) && (pending || FilesetContainer::isVppError(container->status())))
            continue;
        if (_softwareUpdateFilesets.count(revision) != 0)
            continue;
        _sendFullStatusWhenDone = true;
        addActionToWorklist(0, std::string(), deleteFiles, revision, 0, container->filesetId(), container->isCritical(),
                            container->name(), container->revisionName(), {}, 0, 0, true, 0);
    }

    // Revisions whose requirements failed and that are no longer assigned.
    bool failedRequirementErased = false;
    for (auto it = _failedRequirementsInventory.begin(); it != _failedRequirementsInventory.end();) {
        const quint32 revision = it.key();
        const bool keep = !mayProcess(it.value()) || manifestRevisions.count(revision) != 0
            || _kioskFilesets.contains(revision) || _softwareUpdateFilesets.count(revision) != 0;
        if (keep) {
            ++it;
            continue;
        }
        it = _failedRequirementsInventory.erase(it);
        failedRequirementErased = true;
    }

    // Status reports, in a fixed order: new conflicts, withdrawn offers, new unavailable items,
    // then the offers' own statuses.
    const auto report = [this](quint32 revision, FilesetStatusValue status) {
        sendFilesetStatus(status, revision, 0, 0, 0, __FILE__, __LINE__);
    };
    QList<quint32> dropped = _droppedInConflictRevisions.keys();
    std::sort(dropped.begin(), dropped.end());
    for (quint32 revision : dropped) {
        if (droppedBefore.contains(revision))
            continue;
        report(revision, _droppedInConflictRevisions.value(revision).inConflictRevisions.contains(revision) ? 24 : 137);
    }
    QList<quint32> offeredBefore(kioskOfferedBefore.cbegin(), kioskOfferedBefore.cend());
    std::sort(offeredBefore.begin(), offeredBefore.end());
    for (quint32 revision : offeredBefore) {
        if (!_kioskFilesets.contains(revision) && !_kioskFilesetsNotAvailable.contains(revision)
            && !isDependencyOfAssociatedKioskFilesets(revision))
            report(revision, 6);
    }
    for (quint32 revision : notAvailableBefore) {
        if (!_kioskFilesetsNotAvailable.contains(revision) && !statusesToSend.contains(revision))
            report(revision, 6);
    }
    for (auto it = _kioskFilesetsNotAvailable.cbegin(); it != _kioskFilesetsNotAvailable.cend(); ++it) {
        if (!notAvailableBefore.contains(it.key()))
            report(it.key(), 26);
    }
    for (auto it = statusesToSend.cbegin(); it != statusesToSend.cend(); ++it)
        report(it.key(), it.value());

    // Pending work of revisions no longer assigned; a critical one is deleted instead.
    QMap<quint32, ActionPointer> replacements;
    const QList<ActionPointer> snapshot = _worklist;
    for (const ActionPointer& action : snapshot) {
        const bool pendingWork = action->type == checkRequirements || action->type == downloadFiles
            || action->type == activateFiles || action->type == updateFileset
            || action->type == updateFilesetDependencies;
        const quint32 revision = action->revisionId;
        if (!pendingWork || manifestRevisions.count(revision) != 0)
            continue;
        if ((action->type == activateFiles && _kioskFilesets.contains(revision))
            || _softwareUpdateFilesets.count(revision) != 0)
            continue;
        removeActionFromWorklist(action);
        const QSharedPointer<FilesetContainer> container = _inventory.value(revision);
        if (container && container->isCritical() && !replacements.contains(revision)) {
            replacements.insert(revision, std::make_shared<ActionContainer>(
                                              0, deleteFiles, revision, action->version, action->filesetId, action->name,
                                              action->revisionName, QList<ActionDependency>(), true, 0, 0, 0,
                                              std::string()));
        }
    }
    for (const ActionPointer& replacement : std::as_const(replacements))
        _addActionToWorklist(replacement);
    std::sort(_worklist.begin(), _worklist.end(), actionContainerLessThan);

    if (hasUserManifest && hasNewUserManifest) {
        _modelNumber = modelNumber;
        emit newModelNumber(_modelNumber);
        keepNewUserManifest();
    }
    saveCatalog();
    _manifestFilesetRevisionRecords = map;
    _manifestFilesetRevisionRecordsFilled = true;

    updateKioskCategories();
    updateKioskFilesetsWithProperties();
    BVSingleton<StatusServer>::instance()->setStatusText(ControllerServices::runningStatusString());
    if (_modelNumber > 2)
        deleteObsoleteUserManifests(_modelNumber - 2);
    if (_kioskFilesets.keys() != kioskBefore)
        _kioskListChanged = true;
    if (failedRequirementErased && !_sendFullStatusWhenDone) {
        DLOG(INFO, "Sending full status update due to filesets with failed requirements not in the manifest.");
        sendFullStatus();
    }
    return true;
}

} // namespace BV
