// The processing tick of the catalog: the server exchange, the worklist pass with the dispatch
// of each action and the table that decides what a result does to it, the postponing helpers,
// the imaging mappings and the verification pass.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/catalog/CatalogPredicates.h"

#include "QtClient/Mac/ProfileHelper.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/AllUsers.h"
#include "QtClient/filesets/ControllerServices.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/filesets/ThirdPartyPackageManager.h"
#include "QtClient/policies/PolicyManager.h"
#include "QtClient/settings/PrefManager.h"
#include "core/filesets/ActivationState.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"
#include "core/http/NetworkManager.h"
#include "core/http/VPPRestClient.h"

#include <QHostAddress>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace BV {

namespace {

constexpr int kTryLater = -2;
constexpr int kUnknownAction = -1;
constexpr int kInventoryOnly = 23;
constexpr int kDeleteMustWait = -67;
constexpr int kWaitsForBooster = -5;
constexpr int kWaitsForLogout = -51;
constexpr int kSkipped = 210;
constexpr quint32 kDeleteRetrySeconds = 120;

quint32 nowSeconds()
{
    return static_cast<quint32>(unitTestCurrentTime());
}

bool isRequirementsFailure(int result)
{
    return result == 94 || result == 96 || result == 97 || result == 98;
}

bool isKnownType(ActionType type)
{
    return quint32(type) <= quint32(updateFilesetDependencies);
}

// Resets the status server's progress after an action.
void resetProgress()
{
    StatusServer* status = BVSingleton<StatusServer>::instance();
    status->progressCurrent = 0;
    status->setProgressMaximum(0);
    status->setFileName(QString());
}

} // namespace

// ---- The server exchange -------------------------------------------------------------------

void Catalog::checkForNewModel(bool bForceCheck)
{
    if (!bForceCheck && !shouldAttemptServerConnection())
        return;
    DLOG(TRACE, "_connected = %1", _connected);

    if (!_connected) {
        QString clientName;
        {
            std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
            PrefManager* prefs = BVSingleton<PrefManager>::instance();
            if (prefs->syncComputerName != 0 && FileSystem::getThisComputerName() != prefs->clientName)
                prefs->readConfig(false, false);
            clientName = prefs->clientName;
        }
        ucgid_t userId;
        if (_serverConnection->logonToServer(clientName, &userId)) {
            _connected = userId != ucgid_t(0);
            if (!_connected) {
                DLOG(DEBUG, "Connected to server but got null user ID");
                _userId = ucgid_t(0);
                resetCatalog();
            }
        } else {
            _connected = false;
        }
        if (userId != ucgid_t(0) && userId != _userId) {
            _userId = userId;
            resetCatalog();
            DLOG(DEBUG, "Forcing connected status");
            _connected = true;
        }
        if (_connected)
            emit connected(_connected);
    }
    if (!_connected)
        return;

    switch (_serverConnection->sendTickle()) {
    case 0:
        break;
    case 1:
        DLOG(INFO, "Could not send Tickle to Server, already busy sending a request ; will try again later.");
        return;
    case 2:
        DLOG(DEBUG, "Error sending Tickle to Server, reset connection");
        setConnected(false);
        return;
    default:
        DLOG(DEBUG, "No User Id yet, tickle could not be sent");
        return;
    }
    _lastTickleTime = Clock::current().secsSinceEpoch();

    if (_serverConnection->archived()) {
        DLOG(DEBUG, "Client archived, doing nothing");
        setConnected(false);
        return;
    }
    if (!_serverConnection->lastAllowed()) {
        DLOG(DEBUG, "Client not allowed, doing nothing");
        emit updatesFound(false);
        return;
    }
    if (!sendLoggedInUsersToServer()) {
        setConnected(false);
        DLOG(DEBUG, "WARN: identity call failed, aborting from check for new model");
        return;
    }
    if (_serverConnection->imagingMode()) {
        checkImagingManifest();
        return;
    }

    const bool matchesChanged = _serverConnection->filterMatchesChanged();
    bool forceScript = bForceCheck;
    if (matchesChanged) {
        const bool restrictionsFetched = checkRestrictions();
        _serverConnection->clearFilterMatchesChanged();
        forceScript = bForceCheck && !restrictionsFetched;
    }
    _serverConnection->setBlocked(_serverConnection->policyManager()->executeBlockerScript(forceScript));
    if (_serverConnection->blocked())
        return;

    const ManifestCheck check = checkUserManifests(_serverConnection->lastModelVersion(), matchesChanged);
    _manifestsChecked = check != ManifestCheck::NoUserManifest;
    switch (check) {
    case ManifestCheck::Process:
        emit updatesFound(true);
        break;
    case ManifestCheck::NothingToProcess:
        if (_kioskPropertiesAskAgainLater)
            updateKioskFilesetsWithProperties();
        emit updatesFound(false);
        break;
    case ManifestCheck::NoUserManifest:
        emit updatesFound(false);
        break;
    }
}

// ---- The worklist pass ---------------------------------------------------------------------

void Catalog::processWorklist()
{
    DLOG(TRACE, "processWorkList()");
    BVSingleton<PrefManager>::instance()->readConfig(true, true);

    if (kioskController().currentState().locked_status() != BVSingleton<StatusServer>::instance()->clientLock.load())
        syncWithKioskController(true);
    if (!_serverConnection->lastAllowed())
        return;
    if (isShutdownRequested()) {
        DLOG(INFO, "[%1] About to Quit: saving the catalog....", "processWorklist");
        saveCatalog();
        _kioskServer.saveData();
        return;
    }

    handleReactivations();
    if (BVSingleton<AllUsers>::instance()->prepareUserAttributes() && _connected)
        checkAllFilesets(false, false, false);
    const bool imaging = _serverConnection->imagingMode();
    if (!imaging) {
        checkForLoggedInUsers();
        syncWithKioskController(false);
    }

    const qsizetype entries = _worklist.size();
    if (entries != 0)
        DLOG(DEBUG, "... entering processWorkList for loop, _worklist.size = %1", qlonglong(entries));

    QList<quint32> errors;
    std::sort(_worklist.begin(), _worklist.end(), actionContainerLessThan);
    _newUserManifestDownloaded = false;

    bool changed = false;
    bool failed = false;
    const QList<ActionPointer> snapshot = _worklist;
    for (const ActionPointer& entry : snapshot) {
        if (!entry) {
            DLOG(DEBUG, "... action is 0");
            resetProgress();
            break;
        }
        if (!_worklist.contains(entry))
            continue;
        DLOG(DEBUG, "Processing: start action: %1", entry->description());
        const int result = processAction(entry, false);
        DLOG(DEBUG, "Processing: end action %1 result: %2", entry->description(), result);
        if (result == 130)
            DLOG(DEBUG, "Download of dependencies failed");
        if (result == kTryLater)
            continue;
        if (result == 0 && (entry->type == activateFiles || entry->type == makeFilesPassive || entry->type == deleteFiles))
            changed = true;
        resetProgress();
        processActionErrorCode(errors, entry, result);
        failed = failed || (result != 0 && result != kSkipped);
        saveCatalog();
        if (isShutdownRequested()) {
            DLOG(INFO, "[%1] About to Quit: stop processing the WorkList", "processWorklist");
            return;
        }
    }

    healPutOffRevisions();

    const bool completed = entries != 0 && _worklist.isEmpty();
    if (completed) {
        DLOG(INFO, "Installation(s) Completed.");
        BVSingleton<AllUsers>::instance()->deleteAllUsersDir();
        if (_sendFullStatusWhenDone) {
            DLOG(INFO, "Sending full status update.");
            _sendFullStatusWhenDone = false;
            sendFullStatus();
        }
        emit installationsCompleted();
    }
    if (_worklist.isEmpty() && (completed || _manifestsChecked)) {
        _manifestsChecked = false;
        emit worklistDone();
    } else if (failed && !_worklist.isEmpty()) {
        emit worklistFailed();
    }

    if (imaging) {
        updateImagingMappings();
        const gpb_server::DjangoServerData settings = _serverConnection->currentInventorySettings();
        if (!google::protobuf::util::MessageDifferencer::Equals(settings, _lastInventoryConfiguration)) {
            _lastInventoryConfiguration = settings;
            _serverConnection->sendLastInventoryConfiguration();
        }
        return;
    }

    if (ProfileHelper::isMDMEnrolled())
        updateMacMDMInformation(false, false);
    if (postponeRebootFilesetsActivationTime(errors))
        saveCatalog();
    if (hasLoggedOut && !_rebootingFilesets.empty() && _rebootRequested) {
        DLOG(INFO, "[%1] Requesting reboot, there are %2 rebooting filesets", "processWorklist",
             qulonglong(_rebootingFilesets.size()));
        if (ControllerServices* controller = ControllerServices::registered())
            controller->rebootNow(_authenticatedRestartRequested);
    }
    syncWithKioskController(true);
    if (changed && !_manifestPaths.isEmpty())
        updateWorklistFromManifests();
}

// ---- Dispatch ------------------------------------------------------------------------------

int Catalog::processAction(const ActionPointer& action, bool checkOnly)
{
    const quint32 now = nowSeconds();
    const ActionType type = action->type;
    if (now < action->time) {
        DLOG(DEBUG, "Not processing the action type %1 for %2 yet. Still waiting %3 seconds.",
             ActionContainer::actionString(type), action->filesetDescription(), action->time - now);
        return kTryLater;
    }
    const bool scheduled = type == checkRequirements || type == downloadFiles || type == activateFiles;
    if (scheduled && !action->isAllowedBySchedule()) {
        DLOG(DEBUG, "[%1] Not processing the action type %2 for %3 yet because is not allowed by schedule",
             "processAction", ActionContainer::actionString(type), action->filesetDescription());
        return kTryLater;
    }
    if (checkOnly)
        return kUnknownAction;

    const QSharedPointer<FilesetContainer> container = _inventory.value(action->revisionId);
    if (container && isInventoryOnlyMode() && !container->isCritical())
        return kInventoryOnly;

    // The predicates read the properties in memory.
    if (container)
        container->properties();
    const bool osUpdate = container && container->isMacMDMOSUpdate();
    const bool appStore = container && container->isMacITunesAppFileset();
    const bool ddm = container && container->isDDMConfiguration();
    const bool mdmProfile = isMDMProfileFileset(_inventory, action->revisionId)
        || std::any_of(action->dependencies.begin(), action->dependencies.end(),
                       [this](const ActionDependency& dependency) {
                           return isMDMProfileFileset(_inventory, dependency.revisionId);
                       });

    switch (type) {
    case checkRequirements:
        return processCheckRequirementsAction(action);
    case downloadFiles:
        if (osUpdate)
            _mdmInformationChanged = action->originalTime != 0;
        return processDownloadFilesAction(action);
    case activateFiles: {
        const int result = processActivateFilesAction(action);
        if (result == kTryLater) {
            if (!mdmInformationUpdated)
                _mdmInformationChanged |= appStore;
            return kTryLater;
        }
        if (result != 0)
            return result;
        _mdmInformationChanged |= appStore || osUpdate || ddm || mdmProfile;
        return 0;
    }
    case makeFilesPassive:
        _mdmInformationChanged |= appStore || ddm || mdmProfile;
        return processMakeFilesPassiveAction(action);
    case deleteFiles:
        _mdmInformationChanged |= appStore || ddm || mdmProfile;
        return processDeleteFilesAction(action);
    case updateFileset:
        _mdmInformationChanged |= appStore || ddm || mdmProfile;
        return processUpdateFilesAction(action);
    case updateFilesetDependencies:
        return processUpdateDependenciesAction(action);
    }
    return kUnknownAction;
}

// ---- The result table ----------------------------------------------------------------------

void Catalog::processActionErrorCode(QList<quint32>& errors, const ActionPointer& action, int result)
{
    const ActionType type = action->type;
    const quint32 revisionId = action->revisionId;
    if (result == 0 || result == kSkipped) {
        if (type != downloadFiles)
            _kioskListChanged = true;
        removeActionFromWorklist(action);
        return;
    }
    if (type == deleteFiles && result == kDeleteMustWait) {
        postponeFilesetRevisionAction(deleteFiles, revisionId, kDeleteRetrySeconds);
        return;
    }
    const bool withdrawal = type == makeFilesPassive || type == deleteFiles;
    // A withdrawal whose container fetch was put off waits without a status, and sets no
    // delayed flag: the withdrawals wait while one is set.
    if (withdrawal && result == kWaitsForBooster && downloadPutOff(*action)) {
        postponeFilesetRevisionAction(type, revisionId, delayTimeForError(result));
        return;
    }
    if (withdrawal || !isKnownType(type))
        return;

    // A download put off between its tries keeps the status it has, as during a wait in place;
    // the dependency update's downloads wait in place.
    const bool putOff
        = type != updateFilesetDependencies && result == kWaitsForBooster && downloadPutOff(*action);
    if (!putOff)
        setFilesetRevisionStatus(revisionId, action->version, result, false, action->associationId, __FILE__,
                                 __LINE__);
    const quint32 delay = delayTimeForError(result);
    StatusServer* status = BVSingleton<StatusServer>::instance();

    if (isRequirementsFailure(result)) {
        DLOG(INFO, "The requirements for %1 were not met, download/activation cancelled.", action->filesetDescription());
        removeActionForFileset(action->filesetId);
        removeFilesetWithRequirementsFailure(revisionId);
    } else if (result == 104 || result == 106) {
        DLOG(INFO, "Could not install VPP %1 - no token or no user or user not associated.",
             action->filesetDescription());
        removeActionFromWorklist(action);
    } else if (result == 220 || result == 113) {
        DLOG(INFO, "Will not try to install the %1 again, as requested by script.", action->filesetDescription());
        removeActionForFileset(action->filesetId);
    }

    if (type == checkRequirements || type == downloadFiles || type == activateFiles) {
        switch (result) {
        case 11:
            removeActionForFileset(action->filesetId);
            status->setMoreDescriptiveStatusText(qstr(tr("%1 (or dependency of) not found on server"),
                                                      action->filesetDescription()));
            break;
        case 99:
            postponeFilesetRevisionAction(activateFiles, revisionId, delay);
            break;
        case 135:
        case kWaitsForLogout:
            DLOG(DEBUG, "Postponing action:%1 on %2, version:%3 by %4 seconds...", ActionContainer::actionString(type),
                 action->filesetDescription(), action->version, delay);
            errors.append(revisionId);
            break;
        case kWaitsForBooster: {
            // The revision's download and activation need the container the check waits for.
            if (putOff && type == checkRequirements)
                postponeDownloadAndActivationTime(revisionId, delay);
            const quint32 oldTime = action->time;
            action->time = nowSeconds() + delay;
            postponeAllSimilarFilesetActivations(oldTime, action->time);
            if (!putOff)
                status->setMoreDescriptiveStatusText(
                    qstr(tr("Waiting for Booster - %1"), action->filesetDescription()));
            action->delayed = true;
            break;
        }
        case 2050:
        case 2051:
            removeActionForFileset(action->filesetId);
            break;
        default:
            postponeDownloadAndActivationTime(revisionId, delay);
            break;
        }
    } else if (!_inventory.contains(revisionId)) {
        // Start over with the full sequence of a new revision.
        const ActionContainer data = *action;
        removeActionFromWorklist(action);
        const quint32 time = nowSeconds() + delay;
        for (const ActionType fresh : { checkRequirements, updateFilesetDependencies, downloadFiles, activateFiles }) {
            addActionToWorklist(time, data.allowedTimeslots, fresh, data.revisionId, data.version, data.filesetId, true,
                                data.name, data.revisionName, data.dependencies, data.associationId,
                                data.distanceToTarget, true, data.rebootDeadline);
        }
    } else if (type == updateFileset) {
        postponeFilesetRevisionAction(updateFileset, revisionId, delay);
    } else {
        postponeDownloadAndActivationTime(revisionId, delay);
    }

    if (result != kWaitsForLogout && delay != 0)
        DLOG(DEBUG, "Postpone action:%1 on %2, version:%3 by %4 seconds...", ActionContainer::actionString(type),
             action->filesetDescription(), action->version, delay);
}

quint32 Catalog::delayTimeForError(int result)
{
    switch (result) {
    case 0:
    case 94:
    case 96:
    case 97:
    case 98:
        return 0;
    case 9:
        return 1800;
    case 99:
        return 5;
    case -149:
        return 3600;
    case kWaitsForLogout:
        return 10;
    case kWaitsForBooster:
        return 30;
    default:
        return 120;
    }
}

// ---- Postponing ----------------------------------------------------------------------------

void Catalog::postponeFilesetRevisionAction(ActionType type, quint32 revisionId, quint32 seconds)
{
    const quint32 now = nowSeconds();
    for (const ActionPointer& action : getAllActions(revisionId, type)) {
        if (action->time != 0 && action->time >= now) {
            action->time += seconds;
            DLOG(DEBUG, "postponing action %1 for %2, %3 seconds", ActionContainer::actionString(type),
                 action->filesetDescription(), seconds);
        } else {
            action->time = now + seconds;
            DLOG(DEBUG, "postponing action %1 for %2, %3 seconds, currentTime == 0", ActionContainer::actionString(type),
                 action->filesetDescription(), action->time);
        }
    }
}

void Catalog::postponeDownloadAndActivationTime(quint32 revisionId, quint32 seconds)
{
    for (const ActionType type : { checkRequirements, updateFilesetDependencies, downloadFiles, activateFiles })
        postponeFilesetRevisionAction(type, revisionId, seconds);
}

void Catalog::postponeAllSimilarFilesetActivations(quint32 oldTime, quint32 newTime)
{
    for (const ActionPointer& action : getAllActions(activateFiles)) {
        if (action->time != oldTime)
            continue;
        action->time = newTime;
        DLOG(DEBUG, "Delaying reboot activation on %1 to %2", action->filesetDescription(), newTime);
    }
}

// ---- Imaging mappings ----------------------------------------------------------------------

void Catalog::updateImagingMappings()
{
    const QByteArray json = imagingMappingsJson();
    if (json == _lastImagingMappings)
        return;
    _lastImagingMappings = json;

    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QHostAddress(QHostAddress::LocalHost).toString());
    url.setPort(int(_serverConnection->getImagingServerPort()));
    url.setPath(QStringLiteral("/imaging/set_mappings/"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The appliance's certificate is checked against the trusted authorities, name included.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);

    const NetworkReply reply = NetworkManager::blockingPost(request, json);
    if (reply.networkError != 0) {
        DLOG(FATAL, "Could not update Imaging mapping on appliance - imaging will not work : %1", reply.errorMessage());
        _lastImagingMappings.clear();
    }
}

// ---- The verification pass -----------------------------------------------------------------

bool Catalog::verifyInstalledRevision(const QSharedPointer<FilesetContainer>& container)
{
    const quint32 revisionId = container->catalogKey();
    const FilesetStatusValue before = container->status();
    const int verified = container->verifyAllFilesAndFolders(LongWaits::PutOff);
    if (keepStatusOfPutOff(*container, before, verified)) {
        const quint32 delay = delayTimeForError(verified);
        _putOffHealings.insert(revisionId, nowSeconds() + delay);
        DLOG(INFO, "The healing of %1 goes on in %2 seconds", container->getNameOrIdOrBoth(true), delay);
        return false;
    }
    _putOffHealings.remove(revisionId);
    if (verified != 0) {
        DLOG(WARN, "Verification of %1 failed with error %2", container->getNameOrIdOrBoth(true), verified);
        takeBackStatus(*container, before, true);
        return false;
    }
    container->executeAllFilesetExecutables(ActivationState::Verification);
    return true;
}

void Catalog::healPutOffRevisions()
{
    const quint32 now = nowSeconds();
    const QMap<quint32, quint32> due = _putOffHealings;
    for (auto healing = due.cbegin(); healing != due.cend(); ++healing) {
        if (healing.value() > now)
            continue;
        const QSharedPointer<FilesetContainer> container = _inventory.value(healing.key());
        if (!container || !container->isActive()) {
            _putOffHealings.remove(healing.key());
            continue;
        }
        DLOG(INFO, "Going on with the healing of %1", container->getNameOrIdOrBoth(true));
        verifyInstalledRevision(container);
        if (isShutdownRequested())
            return;
    }
}

void Catalog::checkAllFilesets(bool onlyCheckProfiles, bool requestInvInfo, bool forceSend)
{
    StatusServer* status = BVSingleton<StatusServer>::instance();
    if (status->clientLock.load()) {
        DLOG(INFO, "Can't start checking all files, because this client is locked");
        return;
    }
    deleteObsoleteFilesets();
    DLOG(INFO, onlyCheckProfiles ? "Start checking all profile filesets..." : "Start checking all files...");
    status->setStatusText(tr("Checking Files..."));
    setGuiText(tr("Verifying Files..."));
    if (!ProfileHelper::isMDMEnrolled())
        ProfileHelper::reloadAllConfigurationProfiles();

    const bool inventoryOnly = isInventoryOnlyMode();
    const qsizetype total = _inventory.size();
    qsizetype i = 1;
    const Inventory inventory = _inventory;
    for (const QSharedPointer<FilesetContainer>& container : inventory) {
        status->setMoreDescriptiveStatusText(qstr(tr("Verifying %1 of %2 filesets"), qlonglong(i), qlonglong(total)));
        container->ensurePresentFilesetContainer();
        if (!container->isCritical() && inventoryOnly) {
            DLOG(DEBUG, "[%1] Inventory Only Client: skipping non critical %2", "checkAllFilesets",
                 container->getNameOrIdOrBoth(true));
            continue;
        }
        if (!onlyCheckProfiles || container->isProfileFileset()) {
            ++i;
            if (!verifyInstalledRevision(container))
                continue;
        }
        if (const std::unique_ptr<ThirdPartyPackageManager> manager { container->thirdPartyPackageManager() })
            manager->verifyFileset();
    }

    if (ProfileHelper::isMDMEnrolled())
        updateMacMDMInformation(requestInvInfo, forceSend);
    if (!_serverConnection->imagingMode() && !VPPRestClient::instance()->host().isEmpty())
        VPPRestClient::instance()->licenseReport(machineFingerprint(), this, &Catalog::slotLicenseReportComplete);
    consistencyCheckForDownloadingAndActivatingFilesets();
    QList<QString> manifests { PathTool::existingManifestPathForModelNumber(static_cast<quint32>(_modelNumber)) };
    manifests += manifestPathsForSmartFilters();
    processManifestFiles(manifests);
    reactivateDiskFullStatusFilesets();
    status->setStatusText(tr("Running.."));
    DLOG(INFO, "Done checking all files...");
    setGuiText(tr("Finished Verifying Files..."));
    BVSingleton<AllUsers>::instance()->deleteAllUsersDir();
    _newUserManifestDownloaded = true;
}

} // namespace BV
