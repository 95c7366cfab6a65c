// Status reporting of the catalog: install types, the full status, the command-line status,
// progress totals, paths still in use and the inventory records; and the test entry points
// that fill the stores.

#include "QtClient/Mac/ProfileHelper.h"
#include "QtClient/catalog/Catalog.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/servers/KioskServerController.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"
#include "core/foundation/StatusTexts.h"
#include "core/foundation/Utilities.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>

namespace BV {

namespace {

constexpr int kMdmOsUpdateSubType = 40;

quint32 nowSeconds()
{
    return static_cast<quint32>(unitTestCurrentTime());
}

bool isMdmOsUpdate(FilesetContainer& container)
{
    return FilesetPropertyTools::filesetSubType(container.properties()) == kMdmOsUpdateSubType;
}

template <typename Container>
void copyScripts(gpb_client::FilesetStatus& entry, const Container& scripts)
{
    for (const gpb_client::FilesetScriptStatus& script : scripts)
        *entry.add_scripts() = script;
}

} // namespace

void Catalog::removeFilesetWithRequirementsFailure(quint32 revisionId)
{
    const auto entry = _inventory.constFind(revisionId);
    if (entry == _inventory.cend())
        return;
    const QSharedPointer<FilesetContainer> container = entry.value();
    _inventory.erase(entry);
    if (!_failedRequirementsInventory.contains(revisionId))
        _failedRequirementsInventory.insert(revisionId, container);
}

uint Catalog::filesetInstallType(uint revisionId) const
{
    const InstallTypeInfo info = _installTypeInfo.value(revisionId);
    const bool inKiosk = _kioskFilesets.contains(revisionId);
    if (inKiosk && _filesetsInstalledViaKiosk.contains(revisionId))
        return 1;
    if (inKiosk && info.installedAsDependency) {
        const QSharedPointer<FilesetContainer> container = _inventory.value(revisionId);
        if (container && container->status() == 6)
            return 0;
    }
    if (inKiosk && isDependencyOfInstalledFilesets(revisionId))
        return 2;
    if (info.installedAsDependency && !info.inManifest)
        return 2;
    return 0;
}

bool Catalog::isDependencyOfInstalledFilesets(quint32 revisionId) const
{
    const InstallTypeInfo info = _installTypeInfo.value(revisionId);
    if (!info.installedAsDependency)
        return false;
    return std::any_of(info.dependents.cbegin(), info.dependents.cend(), [this](quint32 dependent) {
        const QSharedPointer<FilesetContainer> container = _inventory.value(dependent);
        return (container && container->isActive()) || _filesetsInstalledViaKiosk.contains(dependent);
    });
}

void Catalog::getFullStatus(gpb_client::FilesetStatusList& list)
{
    const auto addEntry = [&](quint32 revisionId, FilesetStatusValue status, quint32 associationId) {
        gpb_client::FilesetStatus* entry = list.add_filesetstatus();
        entry->set_fs_revision_id(revisionId);
        entry->set_status(status);
        entry->set_percentage(0);
        entry->set_installtype(static_cast<int>(filesetInstallType(revisionId)));
        entry->set_is_selected_by_default(_selectedByDefaultRevisions.contains(revisionId));
        entry->set_trigger_association_id(associationId);
        return entry;
    };

    // 1. The containers of the inventory and of the failed requirements, the inventory's first.
    Inventory containers = _inventory;
    for (auto it = _failedRequirementsInventory.cbegin(); it != _failedRequirementsInventory.cend(); ++it) {
        if (!containers.contains(it.key()))
            containers.insert(it.key(), it.value());
    }
    // The failure of an update that is to run again belongs to the version it installs, not to
    // the one still in place.
    const auto versionOf = [this](const FilesetContainer& container) {
        if (filesetHasError(container.status())) {
            for (const ActionPointer& update : getAllActions(container.catalogKey(), updateFileset)) {
                if (update->version != container.version())
                    return update->version;
            }
        }
        return container.version();
    };
    std::optional<bool> enrolled;
    for (const QSharedPointer<FilesetContainer>& container : std::as_const(containers)) {
        if (container->status() == 0)
            continue;
        if (isMdmOsUpdate(*container)) {
            if (!enrolled)
                enrolled = ProfileHelper::isMDMEnrolled();
            if (*enrolled)
                continue;
        }
        container->setStatus(container->status(), 0);
        gpb_client::FilesetStatus* entry =
            addEntry(container->catalogKey(), container->status(), container->associationId());
        entry->set_version(versionOf(*container));
        copyScripts(*entry, scriptStatus(container->catalogKey()));
    }

    // 2. Revisions dropped in activation-period conflicts.
    for (auto it = _droppedInConflictRevisions.cbegin(); it != _droppedInConflictRevisions.cend(); ++it) {
        const droppedRevisionData& dropped = it.value();
        addEntry(it.key(), dropped.inConflictRevisions.contains(it.key()) ? 24 : 137, dropped.associationId);
        for (auto other = dropped.inConflictRevisions.cbegin(); other != dropped.inConflictRevisions.cend(); ++other) {
            if (other.key() == it.key() || other.value())
                continue;
            gpb_client::FilesetStatus* entry = addEntry(other.key(), 24, dropped.associationId);
            entry->set_installtype(2);
            entry->set_is_selected_by_default(false);
        }
    }

    // 3. Kiosk items offered and not installed; 4. kiosk items not offered.
    for (const gpb_kiosk::KioskFileset& item : std::as_const(_kioskFilesets)) {
        if (_inventory.contains(item.fileset_revision_id()))
            continue;
        const auto vpp = _vppInfo.constFind(item.fileset_revision_id());
        gpb_client::FilesetStatus* entry = addEntry(item.fileset_revision_id(), vpp != _vppInfo.cend() ? vpp->status : 25,
                                                    item.trigger_association_id());
        entry->set_version(item.version());
        copyScripts(*entry, scriptStatus(item.fileset_revision_id()));
    }
    for (const gpb_kiosk::KioskFileset& item : std::as_const(_kioskFilesetsNotAvailable))
        addEntry(item.fileset_revision_id(), 26, item.trigger_association_id())->set_version(item.version());

    // 5. Excluded filesets the catalog holds nowhere else.
    for (const QSharedPointer<FilesetContainer>& container : std::as_const(_excludedFilesets)) {
        const quint32 revisionId = container->catalogKey();
        if (_inventory.contains(revisionId) || _failedRequirementsInventory.contains(revisionId))
            continue;
        gpb_client::FilesetStatus* entry = addEntry(revisionId, container->status(), container->associationId());
        entry->set_version(container->version());
        copyScripts(*entry, scriptStatus(revisionId));
    }

    // 6. Single-apply configurations superseded by another of the same type.
    for (auto it = _supersededSingleApplyConfigs.cbegin(); it != _supersededSingleApplyConfigs.cend(); ++it)
        addEntry(it.key(), 138, it.value().second)->set_version(it.value().first);
}

QString Catalog::printCatalogStatus()
{
    Catalog catalog(false);
    QString text = qstr("\n**************************\n**Brevane Client Status**\n**************************\nUser ID: %1\n",
                        catalog._userId);
    text += qstr(tr("Current Model Number: %1\n\nFilesets in Inventory:\n\n"), catalog._modelNumber);

    const auto describe = [](FilesetContainer& container, bool both) {
        container.properties();  // reads the container file when it has not been read
        return FilesetContainer::getLogDescription(container.name(), container.filesetId(),
                                                   container.revisionName(), container.catalogKey(), both);
    };
    int number = 0;
    for (const QSharedPointer<FilesetContainer>& container : std::as_const(catalog._inventory)) {
        const uint installType = catalog.filesetInstallType(container->catalogKey());
        text += qstr("%1. %2, ID %3, revision ID %4, version %5 - %6 (%7)\n", ++number, describe(*container, false),
                     container->filesetId(), container->catalogKey(), container->version(),
                     convertStatusToString(container->status(), installType, true), installType);
    }

    text += tr("Filesets not meeting requirements:\n\n");
    number = 0;
    for (const QSharedPointer<FilesetContainer>& container : std::as_const(catalog._failedRequirementsInventory)) {
        const uint installType = catalog.filesetInstallType(container->catalogKey());
        text += qstr("%1. %2, ID %3 (version %4) - %5 (%6)\n", ++number, describe(*container, false),
                     container->catalogKey(), container->version(),
                     convertStatusToString(container->status(), installType, true), installType);
    }

    text += tr("\nWorklist:\n\n");
    number = 0;
    for (const ActionPointer& action : std::as_const(catalog._worklist)) {
        const QSharedPointer<FilesetContainer> container = catalog._inventory.value(action->revisionId);
        const QString description = container
            ? describe(*container, true)
            : qstr(tr("<Fileset name still unknown> ID:%1, revision ID:%2"), action->filesetId, action->revisionId);
        const QString version = container ? QString::number(container->version()) : QStringLiteral("unknown");
        const QString when = action->time == 0
            ? QStringLiteral("immediately")
            : QStringLiteral("on ") + QDateTime::fromSecsSinceEpoch(action->time).toString(Qt::TextDate);
        text += qstr("%1. %2, version %3 - (%4 %5)\n", ++number, description, version,
                     ActionContainer::actionString(action->type), when);
        if (!action->dependencies.isEmpty()) {
            text += QStringLiteral("\tPending dependencies:\n");
            for (const ActionDependency& dependency : action->dependencies) {
                text += qstr("\t\tFileset ID: %1, revision ID: %2, version: %3\n", dependency.filesetId,
                             dependency.revisionId, dependency.version);
            }
        }
    }

    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    return text;
}

bool Catalog::filesetActivationImminent(quint32 revisionId) const
{
    const quint32 now = nowSeconds();
    return std::any_of(_worklist.cbegin(), _worklist.cend(), [&](const ActionPointer& action) {
        return action->type == activateFiles && action->revisionId == revisionId && action->originalTime <= now;
    });
}

void Catalog::setTotalsOfAction(ActionType type)
{
    qint32 tickleInterval = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
        tickleInterval = BVSingleton<PrefManager>::instance()->tickleInterval;
    }
    const quint32 horizon = nowSeconds() + static_cast<quint32>(std::max<qint32>(120, tickleInterval));
    const auto count = static_cast<quint32>(std::count_if(_worklist.cbegin(), _worklist.cend(), [&](const ActionPointer& action) {
        return action->type == type && action->time < horizon;
    }));
    if (type == downloadFiles) {
        _totalDownloads = count;
        _completedDownloads = 0;
    } else if (type == activateFiles) {
        _totalActivations = count;
        _completedActivations = 0;
    }
}

void Catalog::setGuiProgress(double progress)
{
    KioskServerController& controller = _kioskServer.controller();
    // std::lround rounds halves away from zero.
    if (std::lround(100 * progress) != std::lround(100 * controller.currentProgress()))
        controller.setCurrentProgress(progress);
}

void Catalog::getAllWaitingAndActivepaths(std::unordered_set<QString>& paths, quint32 excludedRevision)
{
    DLOG(TRACE, "Catalog::getAllWaitingAndActivepaths( %1 ), started.", excludedRevision);
    for (const QSharedPointer<FilesetContainer>& container : std::as_const(_inventory)) {
        if (container->catalogKey() != excludedRevision
            && (container->isActive() || filesetActivationImminent(container->catalogKey())))
            container->getActiveFilePathSet(paths);
    }
    DLOG(DEBUG, "Catalog::getAllWaitingAndActivepaths( %1 ), finished, found %2 paths.", excludedRevision,
         paths.size());
}

void Catalog::getAllWaitingAndActiveFolders(std::unordered_set<QString>& folders, quint32 excludedRevision)
{
    DLOG(TRACE, "Catalog::getAllWaitingAndActiveFolders(%1), started.", excludedRevision);
    for (const QSharedPointer<FilesetContainer>& container : std::as_const(_inventory)) {
        if (container->catalogKey() != excludedRevision
            && (container->isActive() || filesetActivationImminent(container->catalogKey())))
            container->getActiveFolderPathSet(folders);
    }
}

QList<BVIFileset> Catalog::getListForInventory()
{
    QList<BVIFileset> records;
    for (const QSharedPointer<FilesetContainer>& container : std::as_const(_inventory)) {
        if (container->status() != 210 && !(container->isActive() && container->status() != -51))
            continue;
        BVIFileset record;
        record.setFileset_id(container->filesetId());
        record.setRevision_id(container->catalogKey());
        record.setInstall_date(QDateTime::fromSecsSinceEpoch(container->statusTime()));
        record.setInstall_size(container->totalSizeBytes());
        record.setKiosk(filesetInstallType(container->catalogKey()) == 1);
        record.setName(container->name());
        record.setVersion(container->version());
        records.append(record);
    }
    return records;
}

bool Catalog::QAaddFilesetToInventory(quint32 revisionId, const QSharedPointer<FilesetContainer>& container)
{
    if (_inventory.contains(revisionId))
        return false;
    _inventory.insert(revisionId, container);
    return true;
}

bool Catalog::QAaddFilesetToInventory(quint32 revisionId, FilesetContainer* container)
{
    return QAaddFilesetToInventory(revisionId, QSharedPointer<FilesetContainer>(container));
}

bool Catalog::QAaddFilesetToExcludedFilesetsList(quint32 revisionId, const QSharedPointer<FilesetContainer>& container)
{
    if (_excludedFilesets.contains(revisionId))
        return false;
    _excludedFilesets.insert(revisionId, container);
    return true;
}

bool Catalog::QAddFilesetToKiosk(quint32 revisionId, const gpb_kiosk::KioskFileset& fileset)
{
    if (_kioskFilesets.contains(revisionId))
        return false;
    _kioskFilesets.insert(revisionId, fileset);
    return true;
}

bool Catalog::QAdeleteFilesetFromInventory(quint32 revisionId)
{
    return _inventory.remove(revisionId) > 0;
}

bool Catalog::QAaddFilesetWithRequirementFailure(quint32 revisionId, const QSharedPointer<FilesetContainer>& container)
{
    if (_failedRequirementsInventory.contains(revisionId))
        return false;
    _failedRequirementsInventory.insert(revisionId, container);
    return true;
}

bool Catalog::QAdeleteFilesetWithDependencyFailure(quint32 revisionId)
{
    return _failedRequirementsInventory.remove(revisionId) > 0;
}

bool Catalog::QAaddFilesetIdToSUFilesets(quint32 filesetId)
{
    return _softwareUpdateFilesets.insert(filesetId).second;
}

void Catalog::QAaddRevisionToDroppedInConflictRevisions(quint32 revisionId, quint32 otherRevisionId, bool flag)
{
    _droppedInConflictRevisions[revisionId].inConflictRevisions[otherRevisionId] = flag;
}

void Catalog::sendFullStatus()
{
    gpb_client::FilesetStatusList list;
    getFullStatus(list);
    list.set_ucgid(_userId.value());
    setConnected(_serverConnection->sendFullStatus(list));
}

} // namespace BV
