// Kiosk synchronisation: the kiosk state built from the catalog's stores and handed to the kiosk
// controller, the kiosk clients' requests turned into worklist actions, the download counts and
// categories fetched from the server, and the uninstallation of a kiosk item.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/servers/KioskServerController.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/system/ClientFingerprint.h"
#include "core/system/LoggedOnUsers.h"

#include <QSet>

#include <mutex>

namespace BV {

namespace {

using gpb_kiosk::KioskFileset;

constexpr FilesetStatusValue kInstallFailed = 8;
// Longer dependency lists from a kiosk client are not taken.
constexpr int kMaxKioskDependencies = 1000;

const char* const kSync = "syncWithKioskController";

QString titleOf(const KioskFileset& item)
{
    return QString::fromStdString(item.kiosk_info().title());
}

// The items of a list but those whose dependency list is too long.
void dropOversizedItems(QList<KioskFileset>& items)
{
    items.removeIf([](const KioskFileset& item) {
        if (item.dependencies_size() <= kMaxKioskDependencies)
            return false;
        DLOG(WARN, "[%1] Kiosk request for revision ID %2 names %3 dependencies; ignoring it", kSync,
             item.fileset_revision_id(), item.dependencies_size());
        return true;
    });
}

gpb_kiosk::ControllerState_TrackingState trackingState(BVIClient::EState state)
{
    switch (state) {
    case BVIClient::EState::Tracked:
        return gpb_kiosk::ControllerState::Tracked;
    case BVIClient::EState::Missing:
        return gpb_kiosk::ControllerState::Missing;
    default:
        return gpb_kiosk::ControllerState::Untracked;
    }
}

} // namespace

// What the controller's analysis sorted the outstanding requests into. The last list holds the
// items left to the enrolment, which the catalog leaves as they are.
struct Catalog::KioskRequestLists {
    QList<KioskFileset> install;
    QList<KioskFileset> uninstall;
    QList<KioskFileset> reinstall;
    QList<KioskFileset> failed;
    QList<KioskFileset> handled;
};

void Catalog::syncWithKioskController(bool push)
{
    if (_serverConnection->imagingMode())
        return;
    const bool inventoryOnly = isInventoryOnlyMode();
    if (inventoryOnly)
        _kioskFilesets.clear();
    updateKioskFilesetsWithInventory();

    KioskServerController& controller = kioskController();
    gpb_kiosk::ControllerState state = controller.currentState();
    const StatusServer* statusServer = BVSingleton<StatusServer>::instance();
    qint64 tickleInterval = 0;
    BVIClient::EState deviceState = BVIClient::EState::Untracked;
    {
        std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
        const PrefManager* settings = BVSingleton<PrefManager>::instance();
        tickleInterval = settings->tickleInterval;
        deviceState = settings->deviceState;
    }
    state.set_allow_user_data_collection(_serverConnection->allowedUserDataCollection());
    state.set_connected(_connected);
    const bool enrolled = statusServer->loggedOnToServer.load();
    state.set_enrolled(enrolled);
    state.set_locked_status(enrolled && statusServer->clientLock.load());
    state.set_tracking_state(trackingState(deviceState));

    if (!_connected && _userId != ucgid_t(0)) {
        const qint64 elapsed = Clock::current().secsSinceEpoch() - _lastTickleTime;
        const qint64 timeout = qMax<qint64>(900, 2 * tickleInterval);
        DLOG(DEBUG, "[%1] Time elapsed from last catalog download (%2s), timeout value (%3s) ", kSync, elapsed,
             timeout);
        if (elapsed > timeout) {
            state.clear_fileset();
            DLOG(DEBUG, "[%1] Server connection definitely lost: clear fileset for the kiosk", kSync);
        }
    } else if (!_connected) {
        DLOG(TRACE, "[%1] The client is not managed by BV server, clearing filesets", kSync);
        state.clear_fileset();
    }

    state.clear_profiles();
    state.set_ignoreprofilesinfo(LoggedOnUsers::activeUser().isEmpty());
    for (auto it = _inventory.cbegin(); it != _inventory.cend(); ++it) {
        const QSharedPointer<FilesetContainer>& container = it.value();
        // Scope 2: the MDM server installed it for the user.
        if (!container || !container->isUsersProfileFileset() || container->isMDMProfileFileset(2))
            continue;
        gpb_kiosk::ModelProfile profile = container->getModelProfile();
        profile.set_force_reinstall_count(_filesetReinstallCounters.value(it.key(), 0));
        *state.add_profiles() = profile;
    }

    if (_connected) {
        state.clear_fileset();
        if (!inventoryOnly) {
            for (auto it = _kioskFilesets.begin(); it != _kioskFilesets.end(); ++it) {
                it->set_dependent_fileset_installed(isDependencyOfInstalledFilesets(it.key()));
                const auto count = _kioskDownloadCounts.constFind(it.key());
                if (count != _kioskDownloadCounts.cend())
                    it->set_download_count(count.value());
                *state.add_fileset() = it.value();
            }
        }
    }
    // The state just built keeps the flags of the previous run.
    if (push && !inventoryOnly)
        checkInstallabilityFlags();

    KioskRequestLists lists;
    controller.analyzeRequestsAndDetermineActions(state, lists.install, lists.uninstall, lists.reinstall,
                                                  lists.failed, lists.handled);
    if (controller.userLoggedOut()) {
        DLOG(INFO, "[%1] bvGUI reports user has logged out or pressed start installation",
             "void BV::Catalog::syncWithKioskController(bool)");
        hasLoggedOut = true;
    } else if (hasLoggedOut && !LoggedOnUsers::loggedOnGUIUsers().isEmpty()) {
        // Nobody was logged in, or the session the logout was reported in has ended: a user
        // who logged in since is asked again.
        DLOG(INFO, "[%1] A user is logged in again, setting hasLoggedOut to false",
             "void BV::Catalog::syncWithKioskController(bool)");
        hasLoggedOut = false;
    }

    if (_connected) {
        if (!inventoryOnly) {
            processKioskRequests(lists, state);
            refreshKioskDownloadCounts(tickleInterval);
        }
        state.set_soft_reboot_deadline(getSmallestRebootDeadlineTime(SoftReboot));
        state.set_forced_reboot_deadline(getSmallestRebootDeadlineTime(ForcedReboot));
        *state.mutable_inventory_settings() = _serverConnection->currentInventorySettings();
        *state.mutable_mdm_settings() = _serverConnection->mdmConfiguration();
    }

    state.set_should_reboot(!_rebootingFilesets.empty());
    if (!_rebootingFilesets.empty())
        DLOG(DEBUG, "[%1] There are %2 rebooting filesets, requesting reboot in new controller state", kSync,
             qulonglong(_rebootingFilesets.size()));
    state.set_device_id(BVSingleton<ClientFingerprint>::instance()->getMachineFingerprint().toStdString());

    if (push) {
        controller.setCurrentControllerState(state);
        controller.clearOutstandingRequests();
    }
}

void Catalog::processKioskRequests(KioskRequestLists& lists, gpb_kiosk::ControllerState& state)
{
    for (QList<KioskFileset>* list : { &lists.install, &lists.uninstall, &lists.reinstall, &lists.failed,
                                       &lists.handled })
        dropOversizedItems(*list);

    QSet<quint32> scheduledInstall;
    QSet<quint32> scheduledUninstall;
    QSet<quint32> scheduledReinstall;
    QSet<quint32> failed;
    QSet<quint32> handled;

    for (const KioskFileset& item : std::as_const(lists.install)) {
        const quint32 revisionId = item.fileset_revision_id();
        if (hasAction(revisionId, activateFiles))
            continue;
        QList<ActionDependency> dependencies;
        QSet<quint32> seen;
        for (const gpb_kiosk::KioskFilesetDependency& dependency : item.dependencies()) {
            if (seen.contains(dependency.fileset_revision_id()))
                continue;
            seen.insert(dependency.fileset_revision_id());
            dependencies.append({ dependency.fileset_revision_id(), dependency.version(), dependency.fileset_id() });
        }
        DLOG(DEBUG, "mdmInformationUpdated flag is set to false by sync with kiosk controller");
        mdmInformationUpdated = false;
        const QString title = titleOf(item);
        addActionToWorklist(0, std::string(), checkRequirements, revisionId, item.version(), item.fileset_id(), false,
                            title, QString(), dependencies, item.trigger_association_id(), item.distance(), false,
                            item.reboot_deadline_date());
        for (const ActionType type : { downloadFiles, activateFiles })
            addActionToWorklist(0, std::string(), type, revisionId, item.version(), item.fileset_id(), false, title,
                                QString(), dependencies, item.trigger_association_id(), item.distance(), true, 0);
        scheduledInstall.insert(revisionId);
        DLOG(DEBUG, "setting fileset for kiosk installation: %1", title);
        if (item.update_available())
            continue;
        // The installed kiosk revision of the same fileset gives way; the requested revision
        // itself (in the inventory after a failed installation) is not its own predecessor.
        for (auto it = _inventory.cbegin(); it != _inventory.cend(); ++it) {
            if (it.key() == revisionId || !it.value() || it.value()->filesetId() != item.fileset_id()
                || !_kioskFilesets.contains(it.key()))
                continue;
            KioskFileset previous;
            previous.set_fileset_revision_id(it.key());
            previous.set_version(it.value()->version());
            previous.set_fileset_id(it.value()->filesetId());
            previous.mutable_kiosk_info()->set_title(it.value()->name().toStdString());
            lists.uninstall.append(previous);
            break;
        }
    }

    for (const KioskFileset& item : std::as_const(lists.uninstall)) {
        if (!scheduleUninstallFileset(item))
            continue;
        scheduledUninstall.insert(item.fileset_revision_id());
        DLOG(DEBUG, "setting fileset for kiosk uninstallation: %1, fileset ID %2, revision ID %3", titleOf(item),
             item.fileset_id(), item.fileset_revision_id());
    }

    for (const KioskFileset& item : std::as_const(lists.reinstall)) {
        QList<quint32> dependencies;
        for (const gpb_kiosk::KioskFilesetDependency& dependency : item.dependencies()) {
            dependencies.append(dependency.fileset_revision_id());
            scheduledReinstall.insert(dependency.fileset_revision_id());
        }
        setTopFilesetAndDepsForReactivation({ item.fileset_revision_id(), dependencies });
        scheduledReinstall.insert(item.fileset_revision_id());
    }

    for (const KioskFileset& item : std::as_const(lists.failed)) {
        const quint32 revisionId = item.fileset_revision_id();
        DLOG(FATAL, "Kiosk failed to install fileset %1, fileset ID %2, revision ID %3: %4", titleOf(item),
             item.fileset_id(), revisionId, QString::fromStdString(item.error_message()));
        failed.insert(revisionId);
        if (const QSharedPointer<FilesetContainer> container = _inventory.value(revisionId))
            container->setStatus(kInstallFailed, 0);
        sendFilesetStatus(kInstallFailed, revisionId, item.version(), 0, item.trigger_association_id(), __FILE__,
                          __LINE__);
    }

    for (const KioskFileset& item : std::as_const(lists.handled)) {
        DLOG(INFO, "Kiosk handled and set status to fileset %1, fileset ID %2, revision ID %3: %4", titleOf(item),
             item.fileset_id(), item.fileset_revision_id(), QString::fromStdString(item.error_message()));
        handled.insert(item.fileset_revision_id());
    }

    for (KioskFileset& entry : *state.mutable_fileset()) {
        const quint32 revisionId = entry.fileset_revision_id();
        if (scheduledInstall.contains(revisionId)) {
            _filesetsInstalledViaKiosk.insert(revisionId);
            entry.set_status(KioskFileset::WAITING_FOR_INSTALLATION);
        } else if (scheduledUninstall.contains(revisionId)) {
            _filesetsInstalledViaKiosk.erase(revisionId);
            entry.set_status(KioskFileset::UNINSTALLING);
        } else if (scheduledReinstall.contains(revisionId)) {
            entry.set_status(KioskFileset::REINSTALL);
        } else if (failed.contains(revisionId)) {
            entry.set_status(KioskFileset::INSTALL_FAILED);
        } else if (handled.contains(revisionId) || _inventory.contains(revisionId)) {
            continue;
        } else if (const auto vpp = _vppInfo.constFind(revisionId); vpp != _vppInfo.cend()) {
            entry.set_status(KioskServerController::convertFilesetStatusToKioskStatus(vpp->status));
        } else {
            entry.set_status(KioskFileset::NOT_INSTALLED);
        }
    }
}

void Catalog::refreshKioskDownloadCounts(qint64 tickleInterval)
{
    if (_kioskFilesetInfoTimer.isValid() && _kioskFilesetInfoTimer.elapsed() <= tickleInterval * 1000)
        return;
    gpb_client::KioskFilesetInfoList counts;
    if (!_serverConnection->getKioskFilesetInfoList(counts)) {
        DLOG(FATAL, "Error fetching kiosk fileset info from server");
    } else {
        for (const gpb_client::KioskFilesetInfo& info : counts.info()) {
            const auto item = _kioskFilesets.find(info.fsid());
            if (item == _kioskFilesets.end())
                continue;
            item->set_download_count(info.download_count());
            _kioskDownloadCounts.insert(info.fsid(), info.download_count());
        }
    }
    _kioskFilesetInfoTimer.start();
}

bool Catalog::scheduleUninstallFileset(const KioskFileset& item)
{
    const quint32 revisionId = item.fileset_revision_id();
    removeActionForFilesetRevision(revisionId, downloadFiles);
    removeActionForFilesetRevision(revisionId, activateFiles);
    if (!_inventory.contains(revisionId))
        return false;
    DependenciesDB::RevisionSet installed;
    for (auto it = _inventory.cbegin(); it != _inventory.cend(); ++it)
        installed.insert(it.key());
    QList<ActionDependency> dependencies;
    _dependencies.dependenciesToRemove(item, installed, dependencies);
    dependencies.removeIf([this](const ActionDependency& dependency) {
        return _filesetsInstalledViaKiosk.count(dependency.revisionId) != 0;
    });
    addActionToWorklist(0, std::string(), deleteFiles, revisionId, item.version(), item.fileset_id(), false,
                        titleOf(item), QString(), dependencies, 0, 0, true, 0);
    return true;
}

void Catalog::updateKioskFilesetsWithInventory()
{
    for (auto it = _kioskFilesets.begin(); it != _kioskFilesets.end(); ++it) {
        const QSharedPointer<FilesetContainer> container = _inventory.value(it.key());
        if (!container) {
            it->set_status(filesetActivationImminent(it.key()) ? KioskFileset::WAITING_FOR_INSTALLATION
                                                               : KioskFileset::NOT_INSTALLED);
            continue;
        }
        it->set_status(KioskServerController::convertFilesetStatusToKioskStatus(container->status()));
        it->set_update_available(container->updateAvailable());
    }
}

void Catalog::updateKioskCategories()
{
    gpb_kiosk::KioskCategoryResponse categories;
    if (!_serverConnection->getKioskCategoryResponse(categories))
        DLOG(FATAL, "Error while getting Kiosk categories.");
    kioskController().setCategoryResponse(categories);
}

} // namespace BV
