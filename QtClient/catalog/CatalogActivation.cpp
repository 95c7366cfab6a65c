// The activation action: a revision's dependencies, then the revision itself (requirements,
// priority, the wait for a log-out before a reboot, then its files, installer, package and
// postflight scripts, or the imaging path); the reboot scheduling and the logged-out check.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/catalog/CatalogPredicates.h"
#include "QtClient/Mac/AutopkgPackageManager.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/ControllerServices.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/filesets/ThirdPartyPackageManager.h"
#include "QtClient/servers/KioskServerController.h"
#include "brevane/bv_gpb/BVDjangoRestMessages.pb.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/MachineHelpers.h"
#include "core/foundation/Qstr.h"
#include "core/system/LoggedOnUsers.h"

#include <algorithm>
#include <memory>

namespace BV {

namespace {

constexpr int kTryLater = -2;
constexpr int kNotInInventory = -5;
constexpr int kWaitsForLogout = -51;
constexpr int kHigherPriorityWaiting = 99;
constexpr int kRequirementsNotMetSystemVersion = 97;
constexpr int kDependencyActivationFailed = 131;
constexpr int kDependencyWaitsForLogout = 135;
constexpr int kSkippedByRequirements = 210;
constexpr int kActiveStatus = 4;
constexpr int kErrorStatus = 11;

quint32 nowSeconds()
{
    return static_cast<quint32>(unitTestCurrentTime());
}

// The waits for a log-out or log-in, which the installer step does not stop.
bool isLoginWait(int result)
{
    return result == -50 || result == -51 || result == -52;
}

// An activation of the files that leaves the revision incomplete: a full disk, a failed
// activation executable, a profile that was not installed, a file that could not be placed,
// data that could not be loaded, and every download or container-read error.
bool filesActivationFailed(int result)
{
    switch (result) {
    case 8: case 9: case 13: case 22: case 2050:
        return true;
    default:
        return result < 0 && !isLoginWait(result);
    }
}

// Still on its way: downloading, downloaded, activating or waiting.
bool isOnItsWay(FilesetStatusValue status)
{
    switch (status) {
    case -5: case 2: case 3: case 10: case 21: case 99: case 1024:
        return true;
    default:
        return false;
    }
}

int priorityOf(FilesetContainer& container)
{
    return FilesetPropertyTools::readInt(container.properties(), priorityKey);
}

// The folder an imaging fileset maps: the first three folders of a driver's path, else the
// file's own folder. The path is taken on the target volume, under the root path.
QString imagingFolderFor(const QString& activePath, bool windowsDriver)
{
    const QString root = FilesetContainer::getRootPath().chopped(1);
    const QString onVolume = !root.isEmpty() && activePath.startsWith(root + QLatin1Char('/'))
        ? activePath.mid(root.size())
        : activePath;
    const QStringList sections = onVolume.split(QLatin1Char('/'));
    const qsizetype count = windowsDriver ? qMin<qsizetype>(4, sections.size()) : sections.size() - 1;
    return root + sections.mid(0, count).join(QLatin1Char('/'));
}

} // namespace

int Catalog::processActivateFilesAction(const ActionPointer& action)
{
    const quint32 revisionId = action->revisionId;
    const QSharedPointer<FilesetContainer> container = _inventory.value(revisionId);
    if (!container) {
        DLOG(DEBUG, "Activation: %1, version %2 is not in the inventory, trying later", action->filesetDescription(),
             action->version);
        return kTryLater;
    }
    if (!canActivate(container)) {
        if (canIgnoreActivationAction(container, 0, false)) {
            DLOG(DEBUG, "Activation not necessary for %1, version %2. Returning OK", container->getNameOrIdOrBoth(true),
                 container->version());
            return 0;
        }
        if (container->status() != kSkippedByRequirements)
            return kTryLater;
        DLOG(DEBUG, "Skipping activation of %1, as requested by requirements script (status: %2), yet activating its "
                    "dependencies.",
             container->getNameOrIdOrBoth(true), container->status());
    }

    DLOG(DEBUG, "... Activating dependencies for %1", action->filesetDescription());
    const QList<ActionDependency> dependencies = action->dependencies;
    for (const ActionDependency& dependency : dependencies) {
        DLOG(DEBUG, "... about to call actionActivateFileset for fileset ID %1, revision ID %2, version %3",
             dependency.filesetId, dependency.revisionId, dependency.version);
        const QSharedPointer<FilesetContainer> dependencyContainer = _inventory.value(dependency.revisionId);
        if (!dependencyContainer) {
            DLOG(DEBUG, "Activation: dependency fileset ID %1, revision ID %2, version %3 is not in the inventory, "
                        "trying later",
                 dependency.filesetId, dependency.revisionId, dependency.version);
            return kTryLater;
        }
        dependencyContainer->dependents().insert(revisionId);
        if (dependencyContainer->status() != kSkippedByRequirements
            && !canIgnoreActivationAction(dependencyContainer, dependency.version, true)) {
            const int activated
                = actionActivateFileset(dependency.revisionId, true, action->associationId, LongWaits::PutOff);
            // Put off between its tries: the action waits, the dependency keeps what it had.
            if (downloadPutOff(dependency.revisionId, activated))
                return activated;
            if (activated != 0) {
                DLOG(WARN, "Activating dependency fileset ID %1, revision ID %2, version %3 failed",
                     dependency.filesetId, dependency.revisionId, dependency.version);
                int failure = kDependencyWaitsForLogout;
                // A dependency waiting for a log-out keeps the -51 its activation reported.
                if (activated != kWaitsForLogout) {
                    setFilesetRevisionStatus(dependency.revisionId, dependency.version, activated, false,
                                             action->associationId, __FILE__, __LINE__);
                    failure = kDependencyActivationFailed;
                }
                setFilesetRevisionStatus(revisionId, action->version, failure, false, action->associationId, __FILE__,
                                         __LINE__);
                DLOG(WARN, "Activating %1, version %2, dependencies [%3] %4", action->filesetDescription(),
                     action->version, action->dependencies, "failed");
                return failure;
            }
        } else {
            DLOG(DEBUG, "Activation of dependency fileset ID %1, revision ID %2, version %3 not necessary. Returning OK",
                 dependency.filesetId, dependency.revisionId, dependency.version);
        }
        // A retry does not activate it again.
        const auto done = std::find_if(action->dependencies.begin(), action->dependencies.end(),
                                       [&dependency](const ActionDependency& listed) {
                                           return listed.revisionId == dependency.revisionId
                                               && listed.version == dependency.version
                                               && listed.filesetId == dependency.filesetId;
                                       });
        if (done != action->dependencies.end())
            action->dependencies.erase(done);
    }

    if (container->status() == kSkippedByRequirements)
        return kSkippedByRequirements;
    DLOG(DEBUG, "... about to call actionActivateFileset for %1", action->filesetDescription());
    const int result = actionActivateFileset(revisionId, false, action->associationId, LongWaits::PutOff);
    if (result == 0 || downloadPutOff(revisionId, result))
        return result;
    DLOG(WARN, "Activating %1, version %2, dependencies [%3] %4", action->filesetDescription(), action->version,
         action->dependencies, result == kWaitsForLogout ? "delayed, waiting for user to log out" : "failed");
    return result;
}

int Catalog::actionActivateFileset(quint32 revisionId, bool isDependency, quint32 associationId,
                                   LongWaits longWaits)
{
    const QSharedPointer<FilesetContainer> container = _inventory.value(revisionId);
    if (!container) {
        DLOG(INFO, "Fileset Revision ID %1, to be activated, is not in inventory", revisionId);
        return kNotInInventory;
    }
    const QString description = container->getNameOrIdOrBoth(true);
    if (container->status() == kSkippedByRequirements || canIgnoreActivationAction(container, 0, true)) {
        DLOG(INFO, "%1 can ignore the activation", description);
        return 0;
    }
    container->ensurePresentFilesetContainer();
    if (!_kioskFilesets.contains(revisionId)) {
        const int requirements = container->checkRequirements();
        if (requirements != 0)
            return requirements;
    }

    StatusServer* status = BVSingleton<StatusServer>::instance();
    KioskServerController& kiosk = _kioskServer.controller();
    const QString activating = qstr(tr("Activating %1"), description);
    status->setStatusText(activating);
    kiosk.setCurrentStatusText(activating);
    if (_completedActivations == 0)
        _completedActivations = 1;
    _totalActivations = qMax(_totalActivations, _completedActivations);
    status->setMoreDescriptiveStatusText(
        qstr(tr("Activating fileset %1 of %2"), _completedActivations, _totalActivations));

    if (!isDependency && higherPriorityFilesetFound(revisionId))
        return kHigherPriorityWaiting;

    if (!hasLoggedOut && container->needsReboot()) {
        scheduleLogoutAndReboot(revisionId);
        if (!hasLoggedOut) {
            DLOG(DEBUG, "[%1] %2 needs reboot, but there are logged users", "actionActivateFileset", description);
            if (container->status() != kWaitsForLogout) {
                container->setStatus(kWaitsForLogout);
                sendFilesetStatus(kWaitsForLogout, revisionId, container->version(), 0, associationId, __FILE__,
                                  __LINE__);
                container->setGuiText();
            } else {
                DLOG(TRACE, "Fileset already in kFailedToLogoutResult, not updating status");
            }
            return kWaitsForLogout;
        }
    }

    if (!container->isProcessed())
        container->processFilesetContainer();
    const qint32 appLinkType = FilesetPropertyTools::getIOSAppLinkType(container->properties());
    if (appLinkType == bv_rest_server::IOSAppLink_Type_BOOK || appLinkType == bv_rest_server::IOSAppLink_Type_OSX_APP
        || appLinkType == bv_rest_server::IOSAppLink_Type_UNIVERSAL_APP) {
        if (!getIsVPPCapable()) {
            DLOG(INFO, "Can't activate VPP %1: Wrong OS version.", description);
            container->setStatus(kRequirementsNotMetSystemVersion);
            sendFilesetStatus(kRequirementsNotMetSystemVersion, revisionId, container->version(), 0, associationId,
                              __FILE__, __LINE__);
            return 0;
        }
        DLOG(INFO, "Activating Mac App Store %1, version %2", description, container->version());
        return installVPPFileset(container, bv_rest_server::IOSAppLink_Type(appLinkType)) ? 0 : kTryLater;
    }

    if (container->isImagingFileset()) {
        const int imaging = activateImagingFileset(container);
        if (imaging != 0)
            return imaging;
    } else {
        const FilesetStatusValue before = container->status();
        const int activated = container->activateAllFiles(longWaits);
        // The files placed stay; the next activation goes on with the download.
        if (keepStatusOfPutOff(*container, before, activated))
            return activated;
        // The files of a reinstalled revision now belong to its new container.
        if (container->isActiveOrFailedScript())
            _reinstallingInventory.remove(revisionId);
        if (filesActivationFailed(activated))
            return activated;
        const int installer = runInstallerWithID(container);
        if (installer != 0) {
            DLOG(DEBUG, "Installer of %1 failed with error %2", description, installer);
            return installer;
        }
        if (const std::unique_ptr<ThirdPartyPackageManager> manager { container->thirdPartyPackageManager() }) {
            container->setStatus(manager->installPackage() == 0 ? kActiveStatus : kErrorStatus);
            manager->verifyFileset();
        }
        if (isLoginWait(activated))
            return activated;
        const int postflight = container->executeAllFilesetExecutables(ActivationState::Postflight);
        if (postflight != 0) {
            DLOG(DEBUG, "A postflight script of %1 failed with error %2", description, postflight);
            return postflight;
        }
        sendFilesetStatus(container->status(), revisionId, container->version(), 0, associationId, __FILE__, __LINE__);
    }

    if (container->needsReboot()) {
        DLOG(DEBUG, "[%1] %2 needs reboot and no users are logged, will reboot now", "actionActivateFileset",
             description);
        _rebootRequested = true;
        if (container->needsAuthRestart())
            _authenticatedRestartRequested = true;
    }
    status->setStatusText(ControllerServices::runningStatusString());
    kiosk.setRunningStatus();
    return 0;
}

ThirdPartyPackageManager* Catalog::autopkgPackageManager(FilesetContainer* container)
{
    return new AutopkgPackageManager(container, _serverConnection ? _serverConnection->messagingController() : nullptr);
}

bool Catalog::higherPriorityFilesetFound(quint32 revisionId)
{
    const QSharedPointer<FilesetContainer> mine = _inventory.value(revisionId);
    if (!mine)
        return false;
    const int myPriority = priorityOf(*mine);
    const quint32 now = nowSeconds();
    for (const ActionPointer& action : std::as_const(_worklist)) {
        if (action->originalTime > now || action->type != activateFiles)
            continue;
        const QSharedPointer<FilesetContainer> other = _inventory.value(action->revisionId);
        if (!other || priorityOf(*other) <= myPriority)
            continue;
        if (isOnItsWay(other->status())) {
            DLOG(INFO, "Found higher priority %1 (State=%2 - current %3)", action->filesetDescription(), other->status(),
                 mine->getNameOrIdOrBoth(true));
            return true;
        }
        DLOG(TRACE, "Found higher priority %1 - but skipped because its state: %2 (current %3)",
             action->filesetDescription(), other->status(), mine->getNameOrIdOrBoth(true));
    }
    return false;
}

int Catalog::activateImagingFileset(const QSharedPointer<FilesetContainer>& container)
{
    const int activated = container->activateAllFiles();
    if (activated != 0) {
        // The revision is not in place: it maps no folder.
        DLOG(FATAL, "Error while activating Imaging Filesets");
        return activated;
    }
    const bool windowsDriver = container->isWindowsDriverFileset();
    for (const QSharedPointer<File>& file : std::as_const(container->files())) {
        if (!file->targetPath.isEmpty())
            _imagingFolders.insert(container->catalogKey(), imagingFolderFor(file->targetPath, windowsDriver));
    }
    return 0;
}

void Catalog::scheduleLogoutAndReboot(quint32 revisionId)
{
    DLOG(DEBUG, "[%1] Scheduling logout and reboot for fileset revision ID %2", "scheduleLogoutAndReboot", revisionId);
    _rebootingFilesets.insert(revisionId);
    checkForLoggedInUsers();
}

void Catalog::scheduleForceReboot(quint32 revisionId)
{
    _rebootingFilesets.insert(revisionId);
}

bool Catalog::postponeRebootFilesetsActivationTime(const QList<quint32>& revisionIds)
{
    const quint32 time = nowSeconds() + 10;
    bool changed = false;
    for (quint32 revisionId : revisionIds) {
        for (const ActionPointer& action : std::as_const(_worklist)) {
            if (action->type != activateFiles || action->revisionId != revisionId)
                continue;
            action->time = time;
            changed = true;
            DLOG(DEBUG, "Delaying reboot activation on %1 to %2", action->filesetDescription(), time);
        }
    }
    return changed;
}

bool Catalog::anyActionsDelayed() const
{
    return std::any_of(_worklist.cbegin(), _worklist.cend(), [](const ActionPointer& action) { return action->delayed; });
}

void Catalog::checkForLoggedInUsers()
{
    if (hasLoggedOut || _rebootingFilesets.empty())
        return;
    if (!LoggedOnUsers::loggedOnGUIUsers().isEmpty())
        return;
    DLOG(INFO, "[%1] Setting hasLoggedOut to true", "checkForLoggedInUsers");
    hasLoggedOut = true;
    _kioskServer.controller().setRebootFsInstallationStarted();
}

} // namespace BV
