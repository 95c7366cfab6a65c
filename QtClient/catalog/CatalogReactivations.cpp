// Reinstall requests: queued by the server's tickle reply, the kiosk and the verification pass
// (revisions stopped at "Disk Full!"), and turned on the next pass into fresh check-requirements,
// download and activation actions once the revisions are dropped from the inventories.

#include "QtClient/catalog/Catalog.h"

#include "core/filesets/FilesetPropertyTools.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <utility>

namespace BV {

namespace {

constexpr FilesetStatusValue kDiskFull = 9;
constexpr FilesetStatusValue kInventoryOnly = 23;

// Statuses in which a revision is not reinstalled: Downloading, Downloaded, Passive.
const QSet<FilesetStatusValue>& forbiddenForReinstall()
{
    static const QSet<FilesetStatusValue> statuses { 2, 3, 5 };
    return statuses;
}

// App-link types of volume-purchase items (OSX_APP, BOOK, UNIVERSAL_APP), reinstalled in any
// status on an enrolled machine.
const QSet<qint32>& vppTypes()
{
    static const QSet<qint32> types { 3, 2, 4 };
    return types;
}

quint32 nowSeconds()
{
    return static_cast<quint32>(unitTestCurrentTime());
}

QString joined(const QList<quint32>& ids)
{
    QStringList texts;
    for (const quint32 id : ids)
        texts.append(QString::number(id));
    return texts.join(QStringLiteral(", "));
}

} // namespace

void Catalog::reactivateDiskFullStatusFilesets()
{
    QList<quint32> found;
    for (auto it = _inventory.cbegin(); it != _inventory.cend(); ++it) {
        if (!it.value() || it.value()->status() != kDiskFull)
            continue;
        const DependenciesDB::RevisionSet& dependencies = _dependencies.getFilesetDependencies(it.key());
        QList<quint32> list(dependencies.cbegin(), dependencies.cend());
        std::sort(list.begin(), list.end());
        _reactivationRequests.append({ it.key(), list });
        _reactivationTops.insert(it.key());
        found.append(it.key());
    }
    if (!found.isEmpty())
        DLOG(INFO, "\"Disk Full!\" status check: filesets have status \"Disk Full!\" and will be reactivated. IDs of "
                   "reactivated filesets:\n%1",
             joined(found));
}

void Catalog::handleReactivations()
{
    if (_reactivationRequests.isEmpty())
        return;
    // Requests queued while these are handled wait for the next pass.
    const QList<QPair<quint32, QList<quint32>>> requests = std::exchange(_reactivationRequests, {});
    _reactivationTops.clear();
    QStringList lines;
    for (const auto& [top, dependencies] : requests)
        lines.append(QStringLiteral("Top FS %1\tDependencies: [%2]").arg(top).arg(joined(dependencies)));
    DLOG(DEBUG, "Reactivations list:\n%1", lines.join(QLatin1Char('\n')));

    std::optional<bool> enrolled;
    const auto isEnrolled = [&] {
        if (!enrolled)
            enrolled = isMDMEnrolled();
        return *enrolled;
    };
    QList<QPair<quint32, QList<quint32>>> accepted;
    for (const auto& request : requests) {
        const auto& [top, dependencies] = request;
        const bool missing = !_inventory.value(top)
            || std::any_of(dependencies.cbegin(), dependencies.cend(),
                           [this](quint32 dependency) { return !_inventory.value(dependency); });
        if (missing) {
            DLOG(INFO, "Attempted to reactivate fileset id: %1 with dependencies %2 (not in inventory)", top,
                 joined(dependencies));
            continue;
        }
        const QSharedPointer<FilesetContainer> container = _inventory.value(top);
        if (!container->isProcessed())
            container->processFilesetContainer();
        const FilesetStatusValue status = container->status();
        const qint32 appLinkType = FilesetPropertyTools::getIOSAppLinkType(container->properties());
        const bool profile = container->isProfileFileset() && isEnrolled();
        if (!profile && forbiddenForReinstall().contains(status) && !(vppTypes().contains(appLinkType) && isEnrolled())) {
            DLOG(INFO, "Will not reactivate fileset because its status is currently Passive, Downloaded or "
                       "Downloading: %1 (ID %2). Status: %3",
                 container->name(), top, status);
            continue;
        }
        const auto previous = std::find_if(accepted.cbegin(), accepted.cend(),
                                           [top = top](const auto& known) { return known.first == top; });
        if (previous != accepted.cend()) {
            DLOG(INFO, "Reinstall: there is a previous request for fileset %1, with dependencies [%2]. This request "
                       "has dependencies [%3] and will be ignored",
                 top, joined(previous->second), joined(dependencies));
            continue;
        }
        DLOG(DEBUG, "Will reinstall %1 with dependencies [%2]", top, joined(dependencies));
        accepted.append(request);
    }

    for (const auto& [top, dependencies] : std::as_const(accepted)) {
        const QSharedPointer<FilesetContainer> container = _inventory.value(top);
        // An earlier request of this pass already took a revision of this one out to reinstall it.
        if (!container
            || std::any_of(dependencies.cbegin(), dependencies.cend(),
                           [this](quint32 dependency) { return !_inventory.value(dependency); })) {
            DLOG(INFO, "Reinstall of %1 with dependencies [%2] is part of an earlier request", top, joined(dependencies));
            continue;
        }
        QList<ActionDependency> actionDependencies;
        for (const quint32 dependency : dependencies) {
            const QSharedPointer<FilesetContainer> installed = _inventory.value(dependency);
            actionDependencies.append({ dependency, installed->version(), installed->filesetId() });
        }
        quint32 version = container->version();
        const QList<ActionPointer> updates = getAllActions(top, updateFileset);
        if (!updates.isEmpty()) {
            const ActionPointer& last = updates.last();
            version = last->version;
            for (ActionDependency& dependency : actionDependencies) {
                for (const ActionDependency& listed : std::as_const(last->dependencies)) {
                    if (listed.revisionId == dependency.revisionId)
                        dependency.version = qMax(dependency.version, listed.version);
                }
            }
        }
        // The worklist refuses non-critical actions in "Inventory only" mode: such a request
        // keeps its revisions, their files and statuses, and only the refusal is reported.
        const bool critical = container->isCritical();
        if (!critical && isInventoryOnlyMode()) {
            DLOG(INFO, "Reinstall of %1 refused: only critical filesets are installed", container->getNameOrIdOrBoth(true));
            sendFilesetStatus(kInventoryOnly, top, version, 0, container->associationId(), __FILE__, __LINE__);
            continue;
        }
        removeActionForFilesetRevision(top, updateFileset);
        for (const ActionType type : { checkRequirements, downloadFiles, activateFiles }) {
            addActionToWorklist(nowSeconds(), std::string(), type, top, version, container->filesetId(), critical,
                                container->name(), container->revisionName(), actionDependencies,
                                container->associationId(), container->distanceToTarget(), true,
                                container->rebootDeadline());
        }
        // The next check-requirements action makes fresh containers for them; the installed
        // ones are kept aside until then, so that a withdrawal still finds their files.
        for (const quint32 revisionId : QList<quint32> { top } + dependencies) {
            const QSharedPointer<FilesetContainer> installed = _inventory.take(revisionId);
            if (installed && installed->isActiveOrFailedScript())
                _reinstallingInventory.insert(revisionId, installed);
            _failedRequirementsInventory.remove(revisionId);
        }
    }
}

} // namespace BV
