// Manifests into worklist entries: the merge of the loaded manifests, the kiosk offer and the
// stores derived from the assignments, and the actions of every assigned revision.

#include "QtClient/catalog/Catalog.h"

#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/servers/KioskServerController.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace BV {

namespace {

quint32 nowSeconds()
{
    return static_cast<quint32>(unitTestCurrentTime());
}

// The association priority: the smaller distance to target wins, then the larger association.
bool takesPrecedence(quint32 distance, quint32 association, quint32 otherDistance, quint32 otherAssociation)
{
    return distance < otherDistance || (distance == otherDistance && association > otherAssociation);
}

void setStatusText(const QString& text)
{
    BVSingleton<StatusServer>::instance()->setStatusText(text);
}

bool isDeploymentExcluded(const std::unordered_set<quint64>& excluded, const gpb_client::UserManifestFileset& entry)
{
    return entry.has_deployment_id() && excluded.count(entry.deployment_id()) != 0;
}

void addKioskDependencies(gpb_kiosk::KioskFileset& item, const gpb_client::UserManifestFileset& entry)
{
    for (const gpb_client::UserFilesetDependency& dependency : entry.dependencies()) {
        gpb_kiosk::KioskFilesetDependency* added = item.add_dependencies();
        added->set_fileset_revision_id(dependency.fileset_revision_id());
        added->set_version(dependency.version());
        added->set_fileset_id(dependency.fileset_id());
    }
}

} // namespace

bool Catalog::processManifests(ManifestMap& map, const LoadedManifests& manifests, bool& hasUserManifest,
                               bool& hasNewUserManifest, int* modelNumber)
{
    loadDeploymentExclusions(manifests);
    SingleApplyConfigs singleApply;
    const QString newUserManifest = PathTool::newUserManifestPath();
    for (const LoadedManifest& manifest : manifests) {
        const QString& path = manifest.first;
        const bool isUserManifest = path.contains(QLatin1String("newUserManifest"))
            || path.contains(PathTool::existingNewManifestFilePrefix);
        if (isUserManifest)
            hasUserManifest = true;
        if (path == newUserManifest)
            hasNewUserManifest = true;
        if (!processManifest(map, manifest, singleApply, isUserManifest, modelNumber))
            return false;
        for (const gpb_client::UserManifestFileset& entry : manifest.second.filesets()) {
            if (!isDeploymentExcluded(_excludedDeployments, entry))
                continue;
            auto container = QSharedPointer<FilesetContainer>::create(
                this, entry.revision_id(), entry.version(), entry.id(), QString::fromStdString(entry.fileset_name()),
                QString::fromStdString(entry.fileset_revision_name()), 299, static_cast<long>(nowSeconds()));
            container->setAssociationId(entry.association_id());
            container->setDistanceToTarget(entry.distance_to_target());
            addExcludedFileset(entry.revision_id(), container);
        }
    }

    if (!singleApply.empty()) {
        const gpb_client::UserManifestSingleApplyDDMConfig& winner = singleApply.front();
        gpb_client::UserManifestFileset entry;
        entry.set_revision_id(winner.fileset_revision_id());
        entry.set_version(winner.fileset_version());
        entry.set_id(winner.fileset_id());
        entry.set_distance_to_target(winner.distance_to_target());
        entry.set_association_id(winner.association_id());
        if (winner.has_deployment_id())
            entry.set_deployment_id(winner.deployment_id());
        map.insert(entry.revision_id(), entry);
        singleApply.pop_front();
    }
    _supersededSingleApplyConfigs.clear();
    for (const gpb_client::UserManifestSingleApplyDDMConfig& config : singleApply)
        _supersededSingleApplyConfigs.insert(config.fileset_revision_id(),
                                             { config.fileset_version(), config.association_id() });
    return true;
}

bool Catalog::processManifest(ManifestMap& map, const LoadedManifest& loaded, SingleApplyConfigs& singleApply,
                              bool isUserManifest, int* modelNumber)
{
    const QString& path = loaded.first;
    const gpb_client::UserManifest& manifest = loaded.second;
    DLOG(DEBUG, "[%1] Process manifest file: %2", "processManifest", path);
    if (!manifest.IsInitialized()) {
        DLOG(INFO, "[%1] Invalid User Manifest file found (%2)", "processManifest", path);
        setStatusText(tr("Running"));
        return false;
    }

    // The model number that names the kept user manifest is the user manifest's own; a
    // smart-filter manifest may carry another.
    if (isUserManifest && modelNumber)
        *modelNumber = manifest.model_number();
    DLOG(DEBUG, "[%1] Model Number: %2", "processManifest", manifest.model_number());

    // Smart-filter manifests carry their group's id; user id 101 is accepted for any client.
    if (ucgid_t(manifest.user_id()) != _userId && !path.contains(PathTool::existingSmartFilterNewManifestFilePrefix)
        && manifest.user_id() != 101) {
        DLOG(INFO,
             "[%1] Invalid User Manifest file found %2, user ID = %3, ID in Manifest = %4. Manifest deleted, update "
             "the model to get this client working",
             "processManifest", path, _userId, manifest.user_id());
        QFile::remove(path);
        setStatusText(tr("Running"));
        return false;
    }
    if (isUserManifest && manifest.model_number() != _modelNumber)
        DLOG(INFO, "[%1] Model version is %2", "processManifest", manifest.model_number());
    DLOG(INFO, "[%1] Number of filesets: %2 (%3)", "processManifest", manifest.filesets_size(),
         QFileInfo(path).completeBaseName());

    for (const gpb_client::UserManifestFileset& entry : manifest.filesets()) {
        if (isDeploymentExcluded(_excludedDeployments, entry)) {
            DLOG(DEBUG, "[%1] skipping the fileset:%2, revision:%3 because is excluded from deployment:%4",
                 "processManifest", entry.id(), entry.revision_id(), entry.deployment_id());
            continue;
        }
        DLOG(DEBUG, "[%1] Fileset ID %2, revision ID %3, LicenseAssignment %4, AppLinkType %5", "processManifest",
             entry.id(), entry.revision_id(), int(entry.license_assignment()), entry.applink_type());
        // Revision 66 is the remote wipe, never an assignment.
        if (entry.revision_id() == 66) {
            executeRemoteWipe();
            continue;
        }
        const auto stored = map.find(entry.revision_id());
        if (stored == map.end()) {
            map.insert(entry.revision_id(), entry);
        } else if (takesPrecedence(entry.distance_to_target(), entry.association_id(),
                                   stored->distance_to_target(), stored->association_id())) {
            DLOG(INFO, "[%1] Association to %2 from manifest %3 superceded another association to the same revision.",
                 "processManifest", FilesetContainer::getLogDescription(entry, true), path);
            *stored = entry;
        } else {
            DLOG(INFO,
                 "[%1] Association to %2 from manifest %3 was superceded by another association to the same revision .",
                 "processManifest", FilesetContainer::getLogDescription(entry, true), path);
        }
    }

    DLOG(INFO, "[%1] Number of restrictions: %2 (%3)", "processManifest", manifest.restrictions_size(),
         QFileInfo(path).completeBaseName());
    for (const gpb_client::UserManifestRestriction& restriction : manifest.restrictions()) {
        DLOG(DEBUG, "[%1] Restriction %2, fileset ID %3, revision ID %4, version %5", "processManifest",
             restriction.bundle_id(), restriction.fileset_id(), restriction.fileset_revision_id(),
             restriction.fileset_version());
    }

    for (const gpb_client::UserManifestSingleApplyDDMConfig& config : manifest.single_apply_configs()) {
        if (singleApply.empty()) {
            singleApply.push_front(config);
            continue;
        }
        const gpb_client::UserManifestSingleApplyDDMConfig& front = singleApply.front();
        if (takesPrecedence(config.distance_to_target(), config.association_id(), front.distance_to_target(),
                            front.association_id())) {
            if (front.fileset_id() == config.fileset_id())
                singleApply.pop_front();
            singleApply.push_front(config);
            continue;
        }
        const bool sameFileset = std::any_of(singleApply.cbegin(), singleApply.cend(), [&](const auto& queued) {
            return queued.fileset_id() == config.fileset_id();
        });
        if (!sameFileset)
            singleApply.push_back(config);
    }
    return true;
}

void Catalog::loadDeploymentExclusions(const LoadedManifests& manifests)
{
    for (const LoadedManifest& manifest : manifests) {
        for (quint64 deployment : manifest.second.excluded_deployments())
            _excludedDeployments.insert(deployment);
    }
}

void Catalog::addExcludedFileset(quint32 revisionId, const QSharedPointer<FilesetContainer>& container)
{
    _excludedFilesets.insert(revisionId, container);
}

bool Catalog::createWorklistEntries(const ManifestMap& map, std::unordered_set<quint32>& manifestRevisions,
                                    const QHash<quint32, quint32>& kioskInstalledBefore,
                                    QMap<quint32, FilesetStatusValue>& statusesToSend)
{
    static const std::unordered_set<quint32> requiredAppLinkTypes { 3, 4, 1 };
    static const std::unordered_set<FilesetStatusValue> settledLicenceStatuses { 102, 21, 101, 104, 106, 107, 108, 103 };

    std::unordered_set<quint32> nonKioskFilesetIds;
    std::unordered_set<quint32> installedViaKioskThisPass;
    std::unordered_set<quint32> dependencyRevisions;

    const auto processEntry = [&](gpb_client::UserManifestFileset& entry) {
        for (const gpb_client::UserFilesetDependency& dependency : entry.dependencies()) {
            dependencyRevisions.insert(dependency.fileset_revision_id());
            if (dependency.revision_selected_by_default())
                _selectedByDefaultRevisions.insert(dependency.fileset_revision_id());
        }
        const QString name = QString::fromStdString(entry.fileset_name());
        const QString revisionName = QString::fromStdString(entry.fileset_revision_name());
        if (_inventory.contains(entry.revision_id()))
            processFilesetInInventory(entry, name, revisionName);
        else
            processFilesetNotInInventory(entry, name, revisionName);
        manifestRevisions.insert(entry.revision_id());
    };

    for (const gpb_client::UserManifestFileset& mapped : map) {
        gpb_client::UserManifestFileset entry = mapped;
        const quint32 revision = entry.revision_id();
        DLOG(DEBUG, "[%1] Fileset ID %2, revision ID %3, LicenseAssignment %4, AppLinkType %5",
             "createWorklistEntries", entry.id(), revision, int(entry.license_assignment()), entry.applink_type());
        _dependencies.setFilesetDependencies(entry);

        if (entry.applink_id() != 0) {
            VppInfo& info = _vppInfo[revision];
            const bool settled = info.appLinkId != 0 && settledLicenceStatuses.count(info.status) != 0
                && info.licenseAssignment == quint32(entry.license_assignment());
            if (!settled) {
                if (requiredAppLinkTypes.count(entry.applink_type()) == 0)
                    info.status = 112;
                else if (!passMdmEnrolled())
                    info.status = createLicenseAssociation(revision, entry.applink_id(), machineFingerprint(),
                                                           entry.kiosk(), quint32(entry.license_assignment()));
                else if (entry.kiosk())
                    info.status = 25;
                info.appLinkId = entry.applink_id();
                info.licenseAssignment = quint32(entry.license_assignment());
                info.kiosk = entry.kiosk();
            }
        }
        _vppRevisionsToCheck.erase(revision);

        _installTypeInfo[revision].inManifest = true;
        for (const gpb_client::UserFilesetDependency& dependency : entry.dependencies()) {
            DLOG(DEBUG, "Fileset ID %1, revision ID %2 has dependency fileset ID %3, revision ID %4", entry.id(),
                 revision, dependency.fileset_id(), dependency.fileset_revision_id());
            InstallTypeInfo& dependencyInfo = _installTypeInfo[dependency.fileset_revision_id()];
            dependencyInfo.installedAsDependency = true;
            dependencyInfo.dependents.insert(revision);
            QList<quint32>& ownDependencies = _installTypeInfo[revision].dependencyRevisions;
            if (!ownDependencies.contains(dependency.fileset_revision_id()))
                ownDependencies.append(dependency.fileset_revision_id());
        }
        if (entry.revision_selected_by_default())
            _selectedByDefaultRevisions.insert(revision);

        if (!entry.kiosk()) {
            nonKioskFilesetIds.insert(entry.id());
            // A kiosk item of the same fileset outside its window gives way to this entry.
            const QList<quint32> kioskRevisions = _kioskFilesets.keys();
            for (quint32 kioskRevision : kioskRevisions) {
                if (_kioskFilesets.value(kioskRevision).fileset_id() != entry.id())
                    continue;
                const gpb_client::UserManifestFileset kioskEntry = map.value(kioskRevision);
                if (isKioskFilesetAvailable(kioskEntry))
                    continue;
                addKioskFilesetToNotAvailable(kioskEntry, kioskInstalledBefore);
                statusesToSend.remove(kioskRevision);
                _kioskFilesets.remove(kioskRevision);
            }
            processEntry(entry);
            continue;
        }

        if (nonKioskFilesetIds.count(entry.id()) != 0 && !isKioskFilesetAvailable(entry)) {
            addKioskFilesetToNotAvailable(entry, kioskInstalledBefore);
            continue;
        }
        const auto vpp = _vppInfo.constFind(revision);
        const FilesetStatusValue status = vpp != _vppInfo.cend() ? vpp->status : 25;
        if (!passInventoryOnly()) {
            gpb_kiosk::KioskFileset item;
            item.set_fileset_revision_id(revision);
            item.set_fileset_id(entry.id());
            item.set_status(KioskServerController::convertFilesetStatusToKioskStatus(status));
            item.set_version(entry.version());
            item.mutable_kiosk_info()->set_title(entry.fileset_name());
            item.set_trigger_association_id(entry.association_id());
            item.set_distance(entry.distance_to_target());
            addKioskDependencies(item, entry);
            item.set_license_assignment(entry.license_assignment());
            if (entry.has_reboot_deadline_time())
                item.set_reboot_deadline_date(entry.reboot_deadline_time());
            _kioskFilesets.insert(revision, item);
        }

        const QSharedPointer<FilesetContainer> installed = _inventory.value(revision);
        if (installed && installed->isActive()) {
            installedViaKioskThisPass.insert(entry.id());
            processEntry(entry);
            continue;
        }
        const auto before = kioskInstalledBefore.constFind(entry.id());
        if (before != kioskInstalledBefore.cend()) {
            // The user's earlier kiosk installation was replaced by this revision.
            if (installedViaKioskThisPass.count(entry.id()) == 0 && !map.contains(before.value())) {
                _filesetsInstalledViaKiosk.insert(revision);
                installedViaKioskThisPass.insert(entry.id());
                processEntry(entry);
            }
            continue;
        }
        statusesToSend[revision] = passInventoryOnly() ? 23 : status;
        removeAllActionsForFilesetRevision(revision);
    }

    manifestRevisions.insert(dependencyRevisions.cbegin(), dependencyRevisions.cend());
    return true;
}

bool Catalog::isKioskFilesetAvailable(const gpb_client::UserManifestFileset& entry) const
{
    const quint32 activate = entry.activate_time();
    const quint32 remove = entry.delete_time();
    if (activate == 0 && remove == 0)
        return false;
    const quint32 now = nowSeconds();
    return activate <= now && (remove == 0 || now < remove);
}

void Catalog::addKioskFilesetToNotAvailable(const gpb_client::UserManifestFileset& entry,
                                            const QHash<quint32, quint32>& kioskInstalledBefore)
{
    gpb_kiosk::KioskFileset item;
    item.set_fileset_revision_id(entry.revision_id());
    item.set_fileset_id(entry.id());
    item.set_version(entry.version());
    item.mutable_kiosk_info()->set_title(entry.fileset_name());
    addKioskDependencies(item, entry);
    item.set_reboot_deadline_date(entry.reboot_deadline_time());
    item.set_status(KioskServerController::convertFilesetStatusToKioskStatus(26));
    // The user's earlier kiosk installation of the fileset goes, when this revision is installed.
    const auto before = kioskInstalledBefore.constFind(entry.id());
    if (before != kioskInstalledBefore.cend() && _filesetsInstalledViaKiosk.erase(before.value()) != 0)
        scheduleUninstallFileset(item);
    _kioskFilesetsNotAvailable.insert(entry.revision_id(), item);
}

bool Catalog::isDependencyOfAssociatedKioskFilesets(quint32 revisionId) const
{
    const auto info = _installTypeInfo.constFind(revisionId);
    if (info == _installTypeInfo.cend() || !info->installedAsDependency)
        return false;
    return std::any_of(info->dependents.cbegin(), info->dependents.cend(),
                       [this](quint32 dependent) { return _kioskFilesets.contains(dependent); });
}

} // namespace BV
