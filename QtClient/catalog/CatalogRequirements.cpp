// The check-requirements action: the container files of a revision and of its dependencies,
// fetched, read and checked against the revision's requirements; and the containers the server
// connection asks for by revision id and version.

#include "QtClient/Mac/ProfileHelper.h"
#include "QtClient/catalog/Catalog.h"
#include "QtClient/catalog/CatalogPredicates.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"

#include <QFileInfo>

#include <memory>

namespace BV {

namespace {

constexpr FilesetStatusValue kDownloading = 2;
constexpr FilesetStatusValue kMdmOsUpdateNotSupported = 113;
constexpr FilesetStatusValue kDependencyDownloadFailed = 130;
constexpr FilesetStatusValue kSkippedByRequirements = 210;
constexpr FilesetStatusValue kWillNotRetry = 220;
constexpr FilesetStatusValue kRequirementsMet = 1024;
constexpr uint kMacMdmOsUpdateSubType = 40;

} // namespace

int Catalog::processCheckRequirementsAction(const ActionPointer& action)
{
    int result = 0;
    if (!action->dependencies.isEmpty())
        DLOG(DEBUG, "... Downloading the fileset containers of %2 dependencies for %1", action->filesetDescription(),
             static_cast<qlonglong>(action->dependencies.size()));
    for (const ActionDependency& dependency : std::as_const(action->dependencies)) {
        DLOG(DEBUG, "... about to call actionDownloadFilesetContainer for fileset ID %1, revision ID %2",
             dependency.filesetId, dependency.revisionId);
        if (result != 0) {
            removeScriptStatus(dependency.revisionId);
            setFilesetRevisionStatus(dependency.revisionId, dependency.version, kDependencyDownloadFailed, false,
                                     action->associationId, __FILE__, __LINE__);
            continue;
        }
        if (canIgnoreCheckRequirements(dependency.revisionId, dependency.version)) {
            DLOG(DEBUG, "Skipping requirements check for fileset ID %1, revision ID %2, version %3 as the requirements "
                        "are already satisfied",
                 dependency.filesetId, dependency.revisionId, dependency.version);
            continue;
        }
        const int fetched = actionDownloadFilesetContainer(dependency.revisionId, dependency.version,
                                                           dependency.filesetId, QString(), QString(), 0,
                                                           action->associationId, action->distanceToTarget,
                                                           LongWaits::PutOff);
        // Put off between its tries: the action waits, the dependency keeps what it had.
        if (downloadPutOff(dependency.revisionId, fetched))
            return fetched;
        if (fetched == 0 || fetched == kSkippedByRequirements) {
            setFilesetRevisionStatus(dependency.revisionId, dependency.version,
                                     fetched == 0 ? kRequirementsMet : kSkippedByRequirements, false,
                                     action->associationId, __FILE__, __LINE__);
            continue;
        }
        DLOG(WARN, "... Downloading fileset container of dependency fileset ID %1, revision %2, version %3 failed "
                   "(error code: %4 - %5)",
             dependency.filesetId, dependency.revisionId, dependency.version, fetched,
             convertStatusToString(fetched, 0, false));
        removeFilesetWithRequirementsFailure(dependency.revisionId);
        setFilesetRevisionStatus(dependency.revisionId, dependency.version, fetched, false, action->associationId,
                                 __FILE__, __LINE__);
        result = kDependencyDownloadFailed;
    }
    if (result == kDependencyDownloadFailed)
        return result;

    DLOG(DEBUG, "... about to call actionDownloadFilesetContainer for %1, association ID %2",
         action->filesetDescription(), action->associationId);
    if (canIgnoreCheckRequirements(action->revisionId, 0)) {
        DLOG(DEBUG, "Skipping requirements check for %1, version %2 as the requirements are already satisfied",
             action->filesetDescription(), action->version);
        return 0;
    }
    result = actionDownloadFilesetContainer(action->revisionId, action->version, action->filesetId, action->name,
                                            action->revisionName, action->rebootDeadline, action->associationId,
                                            action->distanceToTarget, LongWaits::PutOff);
    if (downloadPutOff(action->revisionId, result))
        return result;

    const QSharedPointer<FilesetContainer> container = _inventory.value(action->revisionId);
    if (container) {
        const PListDocument& properties = container->properties();
        const uint subType = FilesetPropertyTools::filesetSubType(properties);
        if (FilesetPropertyTools::isLegacySoftwareUpdate(properties) && subType != kMacMdmOsUpdateSubType) {
            result = kWillNotRetry;
        } else if (subType == kMacMdmOsUpdateSubType && !ProfileHelper::isMDMEnrolled()) {
            DLOG(INFO, "Cannot install Mac MDM OS update fileset %2 (#%1) on this mac which has this feature disabled",
                 container->catalogKey(), container->name());
            result = kMdmOsUpdateNotSupported;
        }
        setFilesetRevisionStatus(action->revisionId, action->version, result == 0 ? kRequirementsMet : result, false,
                                 action->associationId, __FILE__, __LINE__);
    }
    return result;
}

bool Catalog::canIgnoreCheckRequirements(quint32 revisionId, quint32 version) const
{
    QString text = qstr("Check requirements for fileset (revision ID %1)", revisionId);
    bool ignore = false;
    if (const QSharedPointer<FilesetContainer> container = _inventory.value(revisionId)) {
        ignore = canIgnoreDownloadAction(container, version) || canIgnoreActivationAction(container, version, false);
        text += qstr(" %1. (status: %2)",
                     ignore ? QStringLiteral("skipped (already satisfied)")
                            : QStringLiteral("not skipped. Proceeding to check them"),
                     container->status());
    } else {
        text += QStringLiteral(" not skipped. Proceeding to check them. (status: not yet in inventory)");
    }
    DLOG(DEBUG, "%1", text);
    return ignore;
}

int Catalog::actionDownloadFilesetContainer(quint32 revisionId, quint32 version, quint32 filesetId,
                                            const QString& name, const QString& revisionName, quint32 rebootDeadline,
                                            quint32 associationId, quint32 distanceToTarget, LongWaits longWaits)
{
    const QString description = FilesetContainer::getLogDescription(name, filesetId, revisionName, revisionId, true);
    DLOG(DEBUG, "Catalog::actionDownloadFilesetContainer() -- %1, version %2", description, version);
    StatusServer* status = BVSingleton<StatusServer>::instance();
    status->setStatusText(qstr(tr("Downloading Fileset Container (%1)"), description));
    status->setMoreDescriptiveStatusText(qstr(tr("Processing requirements of %1"), description));
    removeScriptStatus(revisionId);

    QSharedPointer<FilesetContainer> container = _inventory.value(revisionId);
    if (container) {
        const FilesetStatusValue current = container->status();
        if (current == 3 || current == 4 || current == 5)
            return 0;
    } else {
        container = QSharedPointer<FilesetContainer>::create(this, revisionId, version, filesetId, name, revisionName,
                                                            kDownloading, static_cast<long>(unitTestCurrentTime()));
        container->setRebootDeadline(rebootDeadline);
        container->setAssociationId(associationId);
        container->setDistanceToTarget(distanceToTarget);
        _inventory.insert(revisionId, container);
    }

    int result = container->downloadFilesetContainer(longWaits);
    if (result != 0) {
        DLOG(DEBUG, "container->downloadFilesetContainer() returned error: %1", result);
        return result;
    }
    result = container->processFilesetContainer();
    if (result != 0) {
        DLOG(DEBUG, "container->processFilesetContainer() returned error: %1", result);
        return result;
    }
    result = container->checkRequirements();
    if (result == 0 && container->needsReboot())
        DLOG(DEBUG, "[%1] Fileset %2 requires reboot after checking requirements", "actionDownloadFilesetContainer",
             description);
    if (result != 0 && result != kSkippedByRequirements)
        DLOG(DEBUG, "Requirements of %1 failed with error %2", description, result);
    return result;
}

} // namespace BV
