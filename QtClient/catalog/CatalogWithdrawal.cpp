// The withdrawal of revisions: the passive and delete actions with the dependencies that no
// other installed revision still needs, the dependents sets refilled from the dependency map,
// and the verification-time removal of installed revisions whose requirements now fail.

#include "QtClient/catalog/Catalog.h"

#include "QtClient/Mac/ProfileHelper.h"
#include "QtClient/servers/KioskServerController.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"

#include <QScopeGuard>

#include <optional>

namespace BV {

namespace {

constexpr int kTryLater = -2;
constexpr int kSkipped = 210;
constexpr FilesetStatusValue kUninstallFailed = 19;
constexpr FilesetStatusValue kDeleted = 6;
constexpr FilesetStatusValue kAvailableInKiosk = 25;
constexpr FilesetStatusValue kNotAvailableInKiosk = 26;
constexpr FilesetStatusValue kSuperseded = 138;

QString statusText(int result)
{
    return convertStatusToString(result, 0, false);
}

} // namespace

// ---- Dependents -------------------------------------------------------------------------------

void Catalog::refillDependentsFromDependencyMap()
{
    for (auto it = _inventory.cbegin(); it != _inventory.cend(); ++it) {
        if (!it.value())
            continue;
        DependenciesDB::RevisionSet depending;
        _dependencies.getDepending(it.key(), depending);
        std::unordered_set<quint32>& dependents = it.value()->dependents();
        dependents.clear();
        for (const quint32 dependent : depending) {
            const QSharedPointer<FilesetContainer> container = _inventory.value(dependent);
            if (container && container->isActive())
                dependents.insert(dependent);
        }
    }
    _dependentsRefilled = true;
}

bool Catalog::dependentsUnknown(const ActionPointer& action) const
{
    if (_dependentsRefilled || action->dependencies.isEmpty())
        return false;
    DLOG(DEBUG, "... %1 waits for the first manifest pass, which tells which revisions depend on its dependencies",
         action->filesetDescription());
    return true;
}

bool Catalog::stillNeededByOthers(const ActionDependency& dependency, quint32 revisionId)
{
    const QSharedPointer<FilesetContainer> container = _inventory.value(dependency.revisionId);
    if (!container)
        return false;
    container->dependents().erase(revisionId);
    return !container->dependents().empty();
}

// ---- The action handlers ----------------------------------------------------------------------

int Catalog::processMakeFilesPassiveAction(const ActionPointer& action)
{
    DLOG(DEBUG, "... about to call actionMakeFilesetPassive for %1", action->filesetDescription());
    if (anyActionsDelayed() || dependentsUnknown(action))
        return kTryLater;
    DLOG(DEBUG, "... make files passive dependencies for %1", action->filesetDescription());
    const quint32 revisionId = action->revisionId;
    LongWaits longWaits = LongWaits::PutOff;
    for (const ActionDependency& dependency : action->dependencies) {
        DLOG(DEBUG, "... about to call actionMakeFilesetPassive for fileset ID %1, revision ID %2",
             dependency.filesetId, dependency.revisionId);
        if (stillNeededByOthers(dependency, revisionId))
            continue;
        const int result
            = actionMakeFilesetPassive(dependency.revisionId, dependency.version, dependency.filesetId, longWaits);
        if (withdrawalPutOff(dependency.revisionId, result, longWaits))
            return result;
    }
    if (const QSharedPointer<FilesetContainer> container = _inventory.value(revisionId)) {
        const quint32 rank = _activationPriority.value(revisionId);
        for (const quint32 dependent : container->dependents()) {
            if (rank < _activationPriority.value(dependent))
                return 0;
        }
    }
    return actionMakeFilesetPassive(revisionId, action->version, action->filesetId, longWaits);
}

int Catalog::processDeleteFilesAction(const ActionPointer& action)
{
    DLOG(DEBUG, "... about to delete %1, making it passive first", action->filesetDescription());
    if (anyActionsDelayed() || dependentsUnknown(action))
        return kTryLater;
    DLOG(DEBUG, "... deleting files dependencies for %1", action->filesetDescription());
    LongWaits longWaits = LongWaits::PutOff;
    for (const ActionDependency& dependency : action->dependencies) {
        if (stillNeededByOthers(dependency, action->revisionId))
            continue;
        DLOG(DEBUG, "... about to call actionDeleteFileset for fileset ID %1, revision ID %2", dependency.filesetId,
             dependency.revisionId);
        const int result
            = actionDeleteFileset(dependency.revisionId, dependency.version, dependency.filesetId, longWaits);
        if (withdrawalPutOff(dependency.revisionId, result, longWaits))
            return result;
    }
    return actionDeleteFileset(action->revisionId, action->version, action->filesetId, longWaits);
}

bool Catalog::withdrawalPutOff(quint32 revisionId, int result, LongWaits& longWaits) const
{
    if (longWaits == LongWaits::PutOff && downloadPutOff(revisionId, result))
        return true;
    // What this one did is not done again by a retry of the action: the rest waits in place.
    longWaits = LongWaits::InPlace;
    return false;
}

// ---- One revision -----------------------------------------------------------------------------

QSharedPointer<FilesetContainer> Catalog::containerToWithdraw(quint32 revisionId, quint32 version, quint32 filesetId,
                                                              bool deleting, LongWaits longWaits,
                                                              std::optional<int>& done)
{
    const char* operation = deleting ? "actionDeleteFileset" : "actionMakeFilesetPassive";
    const char* outcome = deleting ? "deleted" : "made passive";
    // A revision out for reinstall whose new installation has not run: the installed container
    // knows the files on disk and is the one withdrawn.
    const QSharedPointer<FilesetContainer> reinstalling = _reinstallingInventory.take(revisionId);
    if (reinstalling) {
        const QSharedPointer<FilesetContainer> fresh = _inventory.value(revisionId);
        if (!fresh || !fresh->isActiveOrFailedScript())
            _inventory.insert(revisionId, reinstalling);
    }
    if (!_inventory.contains(revisionId)) {
        DLOG(DEBUG, deleting ? "%1 : fileset revision is not in _inventory" : "%1 : fileset not in _inventory",
             operation);
        // Fetched only to learn its files; it does not join the inventory.
        auto container = QSharedPointer<FilesetContainer>::create(this, revisionId, version, filesetId, QString(),
                                                                  QString(), 2, 0);
        const int downloaded = container->downloadFilesetContainer(longWaits);
        if (downloadPutOff(revisionId, downloaded)) {
            done = downloaded;
            return {};
        }
        if (downloaded == 0 && container->processFilesetContainer() == 0)
            return container;
        DLOG(INFO, "%1, version %2 to be %3 but can't download/process it", container->getNameOrIdOrBoth(true),
             version, outcome);
        sendFilesetStatus(deleting ? kDeleted : kUninstallFailed, revisionId, 0, 0, container->associationId(),
                          __FILE__, __LINE__);
        if (deleting && _kioskFilesets.contains(revisionId))
            reportKioskOffer(revisionId, version, container->associationId());
        done = 0;
        return {};
    }
    const QSharedPointer<FilesetContainer> container = _inventory.value(revisionId);
    if (!container) {
        DLOG(DEBUG, "%1 : no container, return", operation);
        done = 0;
        return {};
    }
    const int present = container->ensurePresentFilesetContainer(longWaits);
    if (downloadPutOff(revisionId, present)) {
        done = present;
        return {};
    }
    if (container->status() == kSkipped) {
        DLOG(DEBUG, "%1 will not be %2 because it was previously skipped.", container->getNameOrIdOrBoth(true),
             outcome);
        if (deleting)
            removeFromInventories(revisionId);
        done = kSkipped;
        return {};
    }
    DLOG(DEBUG, "%1 : fileset in _inventory", operation);
    return container;
}

void Catalog::reportKioskOffer(quint32 revisionId, quint32 version, quint32 associationId)
{
    const auto vpp = _vppInfo.constFind(revisionId);
    sendFilesetStatus(vpp != _vppInfo.cend() ? vpp->status : kAvailableInKiosk, revisionId, version, 0, associationId,
                      __FILE__, __LINE__);
}

int Catalog::actionMakeFilesetPassive(quint32 revisionId, quint32 version, quint32 filesetId, LongWaits longWaits)
{
    DLOG(DEBUG, "actionMakeFilesetPassive : fileset ID %1, revision ID %2, version %3", filesetId, revisionId, version);
    _rebootingFilesets.erase(revisionId);
    const auto dropScripts = qScopeGuard([this, revisionId] { removeScriptStatus(revisionId); });
    std::optional<int> done;
    const QSharedPointer<FilesetContainer> container = containerToWithdraw(revisionId, version, filesetId, false, longWaits, done);
    if (done)
        return *done;

    container->properties();
    if (container->isPatchInstall()) {
        DLOG(INFO, "%1 will not be made passive because it is a package fileset", container->getNameOrIdOrBoth(true));
        return 0;
    }
    DLOG(INFO, "Making passive %1", container->getNameOrIdOrBoth(true));
    const int result = container->makeAllFilesPassive(true);
    if (result != 0) {
        DLOG(INFO, "%1, version %2 could not be made passive: %3", container->getNameOrIdOrBoth(true),
             container->version(), statusText(result));
        return withdrawalFailed(revisionId, *container);
    }
    giveBackBookLicence(*container);
    if (_kioskFilesets.contains(revisionId))
        reportKioskOffer(revisionId, version, container->associationId());
    _kioskServer.controller().setRunningStatus();
    return 0;
}

int Catalog::withdrawalFailed(quint32 revisionId, FilesetContainer& container)
{
    // The revision stays in the catalog with what it still has on disk, and its action runs
    // again at the next pass; the server hears of the failure once.
    if (container.status() != kUninstallFailed)
        setFilesetRevisionStatus(revisionId, container.version(), kUninstallFailed, true, container.associationId(),
                                 __FILE__, __LINE__);
    _kioskServer.controller().setRunningStatus();
    return kUninstallFailed;
}

void Catalog::giveBackBookLicence(FilesetContainer& container)
{
    if (FilesetPropertyTools::getIOSAppLinkType(container.properties()) == 2 && ProfileHelper::isMDMEnrolled())
        uninstallLicenseAssociation(FilesetPropertyTools::getIOSAppLinkId(container.properties()), machineFingerprint());
}

int Catalog::actionDeleteFileset(quint32 revisionId, quint32 version, quint32 filesetId, LongWaits longWaits)
{
    DLOG(DEBUG, "actionDeleteFilesetRevision : fileset ID %1, revision ID %2, version %3", filesetId, revisionId,
         version);
    _rebootingFilesets.erase(revisionId);
    const auto dropScripts = qScopeGuard([this, revisionId] { removeScriptStatus(revisionId); });
    std::optional<int> done;
    const QSharedPointer<FilesetContainer> container = containerToWithdraw(revisionId, version, filesetId, true, longWaits, done);
    if (done)
        return *done;

    DLOG(INFO, "Deleting %1", container->getNameOrIdOrBoth(true));
    const bool superseded = _supersededSingleApplyConfigs.contains(revisionId);
    const int result = container->deleteAllFiles(!superseded);
    if (result != 0) {
        DLOG(INFO, "%1, version %2 could not be deleted: %3", container->getNameOrIdOrBoth(true), container->version(),
             statusText(result));
        return withdrawalFailed(revisionId, *container);
    }
    container->deleteAllFilesetContainers();
    giveBackBookLicence(*container);
    if (_kioskFilesets.contains(revisionId))
        sendFilesetStatus(kAvailableInKiosk, revisionId, version, 0, container->associationId(), __FILE__, __LINE__);
    else if (_kioskFilesetsNotAvailable.contains(revisionId))
        sendFilesetStatus(kNotAvailableInKiosk, revisionId, version, 0, container->associationId(), __FILE__, __LINE__);
    if (superseded)
        sendFilesetStatus(kSuperseded, revisionId, version, 0, container->associationId(), __FILE__, __LINE__);
    _kioskServer.controller().setRunningStatus();
    // The deferred copy goes too: the catalog file would keep it for ever.
    removeFromInventories(revisionId);
    return 0;
}

// ---- Requirements of installed revisions ----------------------------------------------------

void Catalog::deleteObsoleteFilesets()
{
    DLOG(DEBUG, "Checking for Obsolete Filesets...");
    QList<quint32> failed;
    const Inventory inventory = _inventory;
    for (auto it = inventory.cbegin(); it != inventory.cend(); ++it) {
        const QSharedPointer<FilesetContainer>& container = it.value();
        if (!container)
            continue;
        container->ensurePresentFilesetContainer();
        // The predicates read the properties in memory.
        container->properties();
        if (container->isImagingFileset())
            continue;
        // Only revisions that ask for it have their requirements checked again once installed.
        if (!FilesetPropertyTools::readBool(container->properties(), applyToActiveKey))
            continue;
        const int result = container->checkRequirements();
        if (result == 0)
            continue;
        if (result == kSkipped) {
            DLOG(INFO, "%1 removed because it requested installation to be skipped.",
                 container->getNameOrIdOrBoth(true));
            setFilesetRevisionStatus(it.key(), container->version(), kSkipped, false, container->associationId(),
                                     __FILE__, __LINE__);
            continue;
        }
        failed.append(it.key());
        DLOG(INFO, "%1 removed because it failed requirements and ApplyToActive is engaged",
             container->getNameOrIdOrBoth(true));
        container->deleteAllFiles(true);
    }
    for (const quint32 revisionId : std::as_const(failed))
        removeFilesetWithRequirementsFailure(revisionId);
}

} // namespace BV
