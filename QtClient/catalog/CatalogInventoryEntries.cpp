// The worklist actions one assigned revision needs now: the full sequence for a revision not
// yet in the inventory, and only what changed for one that is.

#include "QtClient/catalog/Catalog.h"

#include "QtClient/Mac/ProfileHelper.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"

#include <algorithm>
#include <initializer_list>

namespace BV {

namespace {

quint32 nowSeconds()
{
    return static_cast<quint32>(unitTestCurrentTime());
}

// The entry's dependencies in manifest order, each revision once (the first wins).
QList<ActionDependency> entryDependencies(const gpb_client::UserManifestFileset& entry)
{
    QList<ActionDependency> dependencies;
    for (const gpb_client::UserFilesetDependency& dependency : entry.dependencies()) {
        const bool seen = std::any_of(dependencies.cbegin(), dependencies.cend(), [&](const ActionDependency& known) {
            return known.revisionId == dependency.fileset_revision_id();
        });
        if (!seen)
            dependencies.append({ dependency.fileset_revision_id(), dependency.version(), dependency.fileset_id() });
    }
    return dependencies;
}

bool isFailedRequirementStatus(FilesetStatusValue status)
{
    return (status >= 94 && status <= 98) || status == 113 || status == 220;
}

// Adds the entry's actions with what they share: time slots, identity, names, association.
class EntryActions {
public:
    EntryActions(Catalog& catalog, const gpb_client::UserManifestFileset& entry, const QString& name,
                 const QString& revisionName, QList<ActionDependency> dependencies)
        : m_catalog(catalog)
        , m_entry(entry)
        , m_name(name)
        , m_revisionName(revisionName)
        , m_dependencies(std::move(dependencies))
    {
    }

    void add(ActionType type, quint32 time, quint32 rebootDeadline = 0) const
    {
        addWith(type, time, m_dependencies, m_entry.critical_level() != 0, m_entry.association_id(),
                m_entry.distance_to_target(), true, rebootDeadline);
    }
    void addWith(ActionType type, quint32 time, const QList<ActionDependency>& dependencies, bool critical,
                 quint32 associationId, quint32 distance, bool updateFiles, quint32 rebootDeadline = 0) const
    {
        m_catalog.addActionToWorklist(time, m_entry.allowed_timeslot(), type, m_entry.revision_id(), m_entry.version(),
                                      m_entry.id(), critical, m_name, m_revisionName, dependencies, associationId,
                                      distance, updateFiles, rebootDeadline);
    }
    void remove(std::initializer_list<ActionType> types) const
    {
        for (ActionType type : types)
            m_catalog.removeActionForFilesetRevision(m_entry.revision_id(), type);
    }

private:
    Catalog& m_catalog;
    const gpb_client::UserManifestFileset& m_entry;
    const QString& m_name;
    const QString& m_revisionName;
    QList<ActionDependency> m_dependencies;
};

} // namespace

bool Catalog::passInventoryOnly()
{
    return _manifestPass ? _manifestPass->inventoryOnly : isInventoryOnlyMode();
}

bool Catalog::passMdmEnrolled()
{
    if (!_manifestPass)
        return ProfileHelper::isMDMEnrolled();
    if (!_manifestPass->mdmEnrolled)
        _manifestPass->mdmEnrolled = ProfileHelper::isMDMEnrolled();
    return *_manifestPass->mdmEnrolled;
}

void Catalog::processFilesetNotInInventory(gpb_client::UserManifestFileset& entry, const QString& name,
                                           const QString& revisionName)
{
    const quint32 revision = entry.revision_id();
    if (passInventoryOnly() && entry.critical_level() == 0) {
        removeAllActionsForFilesetRevision(revision);
        setFilesetRevisionStatus(revision, entry.version(), 23, true, entry.association_id(), __FILE__, __LINE__);
        return;
    }

    const quint32 now = nowSeconds();
    quint32 download = entry.download_time() >= now ? entry.download_time() : 0;
    quint32 activate = entry.activate_time() >= now ? entry.activate_time() : 0;
    quint32 passive = entry.passive_time();
    quint32 remove = entry.delete_time();
    const auto reached = [now](quint32 time) { return time >= 1 && time <= now; };
    // Already passive or deleted by now.
    if (download == 0 && activate == 0 && (reached(passive) || reached(remove)))
        return;

    if (activate < download)
        activate = download + 1;
    if (activate != 0 && now < passive && passive < activate)
        passive = activate + 1;
    if (passive != 0 && now < remove && remove < passive)
        remove = passive + 1;
    entry.set_download_time(download);
    entry.set_activate_time(activate);
    entry.set_passive_time(passive);
    entry.set_delete_time(remove);

    DLOG(DEBUG, "mdmInformationUpdated flag is set to false by processing fileset not in inventory");
    mdmInformationUpdated = false;

    const QList<ActionDependency> dependencies = entryDependencies(entry);
    QList<ActionDependency> dependencyUpdates;
    for (const ActionDependency& dependency : dependencies) {
        const QSharedPointer<FilesetContainer> installed = _inventory.value(dependency.revisionId);
        if (installed && installed->version() != dependency.version) {
            DLOG(DEBUG, "[%1] Dependency fileset ID %2, revision ID %3, version %4 scheduled to be updated",
                 "processFilesetNotInInventory", dependency.filesetId, dependency.revisionId, dependency.version);
            dependencyUpdates.append(dependency);
        }
    }

    const EntryActions actions(*this, entry, name, revisionName, dependencies);
    actions.remove({ updateFileset, updateFilesetDependencies, checkRequirements, downloadFiles, activateFiles });
    actions.add(checkRequirements, download, entry.reboot_deadline_time());
    if (!dependencyUpdates.isEmpty()) {
        actions.addWith(updateFilesetDependencies, download, dependencyUpdates, entry.critical_level() != 0,
                        entry.association_id(), entry.distance_to_target(), true);
    }
    actions.add(downloadFiles, download);
    actions.add(activateFiles, activate);
    if (passive > now)
        actions.add(makeFilesPassive, passive);
    if (remove > now)
        actions.add(deleteFiles, remove);
}

void Catalog::processFilesetInInventory(gpb_client::UserManifestFileset& entry, const QString& name,
                                        const QString& revisionName)
{
    const quint32 revision = entry.revision_id();
    QSharedPointer<FilesetContainer> container = _inventory.value(revision);
    if (!container)
        return;
    container->setRebootDeadline(entry.reboot_deadline_time());

    // A new association reports the status again under its id.
    const auto takeAssociation = [&](const QSharedPointer<FilesetContainer>& target, quint32 targetRevision) {
        if (entry.association_id() == target->associationId())
            return;
        target->setAssociationId(entry.association_id());
        target->setDistanceToTarget(entry.distance_to_target());
        sendFilesetStatus(target->status(), targetRevision, target->version(), 0, entry.association_id(), __FILE__,
                          __LINE__);
    };
    takeAssociation(container, revision);

    const quint32 now = nowSeconds();
    const QList<ActionDependency> dependencies = entryDependencies(entry);
    QList<ActionDependency> dependencyUpdates;
    for (const ActionDependency& dependency : dependencies) {
        if (const QSharedPointer<FilesetContainer> installed = _inventory.value(dependency.revisionId)) {
            takeAssociation(installed, dependency.revisionId);
            if (installed->version() != dependency.version) {
                DLOG(DEBUG, "[%1] Dependency fileset ID %2, revision ID %3, version %4 scheduled to be updated",
                     "processFilesetInInventory", dependency.filesetId, dependency.revisionId, dependency.version);
                dependencyUpdates.append(dependency);
            }
            continue;
        }
        // An activation due soon that brings this very dependency along needs no update.
        const QList<ActionPointer> soon = actionsWhere([&](const ActionContainer& action) {
            return action.revisionId == revision && action.type == activateFiles && action.time < now + 300
                && std::any_of(action.dependencies.cbegin(), action.dependencies.cend(), [&](const ActionDependency& d) {
                       return d.revisionId == dependency.revisionId && d.version == dependency.version;
                   });
        });
        if (soon.isEmpty())
            dependencyUpdates.append(dependency);
    }

    const EntryActions actions(*this, entry, name, revisionName, dependencies);
    const quint32 download = entry.download_time();
    const quint32 activate = entry.activate_time();
    const auto addRetryActions = [&] {
        actions.add(checkRequirements, download);
        actions.add(downloadFiles, download);
        actions.add(activateFiles, activate);
    };

    const bool versionChanged = container->version() != entry.version();
    if (versionChanged || !dependencyUpdates.isEmpty()) {
        const bool pendingDownload = hasAction(revision, downloadFiles);
        actions.remove({ checkRequirements, updateFilesetDependencies, downloadFiles, activateFiles });
        bool inPlaceUpdate = false;
        if (isFailedRequirementStatus(container->status())) {
            if (versionChanged)
                removeFilesetWithRequirementsFailure(revision);
            DLOG(INFO, "[%1] Detected %2 with failed requirements. Scheduling it to retry activation with the version %3.",
                 "processFilesetInInventory", FilesetContainer::getLogDescription(entry, true), entry.version());
            addRetryActions();
        } else if (!pendingDownload) {
            actions.addWith(updateFileset, 0, dependencyUpdates, container->isCritical(), container->associationId(),
                            container->distanceToTarget(), versionChanged);
            inPlaceUpdate = true;
        } else {
            if (versionChanged) {
                auto renewed = QSharedPointer<FilesetContainer>::create(this, revision, entry.version(), entry.id(),
                                                                         QString(), QString(), container->status(),
                                                                         static_cast<long>(now));
                renewed->setAssociationId(entry.association_id());
                renewed->setDistanceToTarget(entry.distance_to_target());
                _inventory.insert(revision, renewed);
            }
            DLOG(INFO, "[%1] Detected %2 which was not downloaded. Scheduling it to retry activation with the version %3.",
                 "processFilesetInInventory", FilesetContainer::getLogDescription(entry, true), entry.version());
            addRetryActions();
        }
        if (!dependencyUpdates.isEmpty()) {
            actions.addWith(updateFilesetDependencies, inPlaceUpdate ? 0 : download, dependencyUpdates,
                            entry.critical_level() != 0, entry.association_id(), entry.distance_to_target(), true);
        }
        return;
    }

    const FilesetStatusValue status = container->status();
    const bool reinstall = (status == 220 && FilesetContainer::isWindowsSoftwareUpdateFileset(container->properties()))
        || (status == 8 && FilesetContainer::isProfileFileset(container->properties()))
        || ((status == 2050 || status == 2051) && FilesetContainer::isProfileFileset(container->properties())
            && passMdmEnrolled());
    if (reinstall)
        addRetryActions();

    quint32 passive = entry.passive_time();
    quint32 remove = entry.delete_time();
    const auto firstMissingDependency = [&]() -> const ActionDependency* {
        for (const ActionDependency& dependency : dependencies) {
            if (!_inventory.contains(dependency.revisionId))
                return &dependency;
        }
        return nullptr;
    };
    const bool noEndTimes = passive == 0 && remove == 0;
    if (!container->isActive() && (container->status() == -7 || container->status() == 13) && noEndTimes) {
        setFilesetRevisionStatus(revision, entry.version(), -32, false, entry.association_id(), __FILE__, __LINE__);
        if (const ActionDependency* missing = firstMissingDependency()) {
            DLOG(DEBUG,
                 "[%1] Adding checkRequirements action for %2, version %3 because dependency fileset ID %4, revision ID "
                 "%5, version %6 not in inventory",
                 "processFilesetInInventory", FilesetContainer::getLogDescription(entry, true), entry.version(),
                 missing->filesetId, missing->revisionId, missing->version);
            actions.add(checkRequirements, download);
        }
        actions.add(downloadFiles, download);
        actions.add(activateFiles, activate);
    }
    if (!container->isActive() && (container->status() == 5 || container->status() == 3) && noEndTimes) {
        if (const ActionDependency* missing = firstMissingDependency()) {
            DLOG(DEBUG,
                 "[%1] Adding checkRequirements and downloadFiles actions for %2, version %3 because dependency fileset "
                 "ID %4, revision ID %5, version %6 not in inventory",
                 "processFilesetInInventory", FilesetContainer::getLogDescription(entry, true), entry.version(),
                 missing->filesetId, missing->revisionId, missing->version);
            actions.add(checkRequirements, download);
            actions.add(downloadFiles, download);
        }
        actions.add(activateFiles, activate);
    }

    if (passive == 0)
        actions.remove({ makeFilesPassive });
    else if (container->status() != 5)
        actions.add(makeFilesPassive, passive);

    if (remove == 0) {
        actions.remove({ deleteFiles });
        return;
    }
    if (passive != 0 && remove < passive) {
        remove = passive + 1;
        entry.set_delete_time(remove);
    }
    actions.add(deleteFiles, remove);
}

} // namespace BV
