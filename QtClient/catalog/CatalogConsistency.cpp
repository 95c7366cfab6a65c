// Consistency checks of the verification cycle: revisions in a download or activation state
// that no worklist entry carries on leave the inventory, and download entries that can never
// run leave the worklist.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/catalog/CatalogPredicates.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"

#include <algorithm>

namespace BV {

namespace {

constexpr FilesetStatusValue kScriptExecutionFailure = 22;

// The revision ids ascending, joined by ", ".
QString joinedIds(const std::unordered_set<quint32>& ids)
{
    QList<quint32> sorted(ids.cbegin(), ids.cend());
    std::sort(sorted.begin(), sorted.end());
    return toArg(sorted);
}

} // namespace

std::unordered_set<quint32> Catalog::consistencyRemoveFromInventoryIfBlocked(
    ActionType type, const std::function<bool(QSharedPointer<FilesetContainer>)>& needsAction)
{
    std::unordered_set<quint32> candidates;
    for (auto entry = _inventory.cbegin(); entry != _inventory.cend(); ++entry) {
        if (needsAction(entry.value()))
            candidates.insert(entry.key());
    }

    // An entry of the type, or an update, covers every revision of its fileset.
    QList<ActionPointer> covering = actionsWhere(
        [type](const ActionContainer& action) { return action.type == updateFileset || action.type == type; });
    const QList<ActionPointer> direct = covering;
    for (const ActionPointer& action : direct) {
        for (const ActionPointer& sameFileset : actionsWhere(
                 [&action](const ActionContainer& other) { return other.filesetId == action->filesetId; })) {
            covering.append(sameFileset);
        }
    }
    for (const ActionPointer& action : std::as_const(covering)) {
        candidates.erase(action->revisionId);
        for (const ActionDependency& dependency : action->dependencies)
            candidates.erase(dependency.revisionId);
        DLOG(DEBUG,
             "consistencyRemoveFromInventoryIfBlocked: remove fileset ID %1, revision ID %2, version %3 \n"
             "dependencies %4 from list, which is used to delete from _inventory.",
             action->filesetId, action->revisionId, action->version, action->dependencies);
    }

    for (quint32 revisionId : candidates) {
        // A failed script keeps its revision, which waits for the next manifest.
        const QSharedPointer<FilesetContainer> container = _inventory.value(revisionId);
        if (container && container->status() == kScriptExecutionFailure)
            continue;
        _inventory.remove(revisionId);
        _failedRequirementsInventory.remove(revisionId);
    }
    return candidates;
}

bool Catalog::consistencyCheckForDownloadingAndActivatingFilesets()
{
    DLOG(DEBUG, "%1 called", "bool BV::Catalog::consistencyCheckForDownloadingAndActivatingFilesets()");
    const std::unordered_set<quint32> noDownload = consistencyRemoveFromInventoryIfBlocked(
        downloadFiles, [](QSharedPointer<FilesetContainer> container) { return canDownload(container); });
    const std::unordered_set<quint32> noActivation
        = consistencyRemoveFromInventoryIfBlocked(activateFiles, [](QSharedPointer<FilesetContainer> container) {
              // Active revisions never count; Passive ones neither, although they may be activated.
              const FilesetStatusValue status = container->status();
              if (status == 5 || (status == 4 && container->updateAvailable()))
                  return false;
              return canActivate(container);
          });

    std::unordered_set<quint32> blocked;
    for (const ActionPointer& action : getAllActions(downloadFiles)) {
        if (hasAction(action->revisionId, checkRequirements))
            continue;
        const QSharedPointer<FilesetContainer> container = _inventory.value(action->revisionId);
        if (!container || !canDownload(container))
            blocked.insert(action->revisionId);
    }
    for (quint32 revisionId : blocked)
        removeAllActionsForFilesetRevision(revisionId);

    if (noDownload.empty() && noActivation.empty() && blocked.empty()) {
        DLOG(INFO, "Consistency check: no downloading / activating inconsistent filesets found [OK]");
        return false;
    }
    if (!noDownload.empty())
        DLOG(WARN,
             "Consistency check: filesets being downloaded but with no download action found. Fileset IDs removed "
             "from the inventory:\n%1",
             joinedIds(noDownload));
    if (!noActivation.empty())
        DLOG(WARN,
             "Consistency check: filesets being activated but with no activation action found. Fileset IDs removed "
             "from the inventory:\n%1",
             joinedIds(noActivation));
    if (!blocked.empty())
        DLOG(WARN,
             "Consistency check: filesets being downloaded but blocked due to their state. Fileset IDs whose actions "
             "were removed:\n%1",
             joinedIds(blocked));
    return true;
}

} // namespace BV
