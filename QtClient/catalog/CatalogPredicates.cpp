#include "QtClient/catalog/CatalogPredicates.h"

#include "QtClient/catalog/Catalog.h"

#include "QtClient/Mac/ProfileHelper.h"
#include "brevane/bv_gpb/BVDjangoRestMessages.pb.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "core/foundation/DLog.h"

namespace BV {

namespace {

bool otherVersion(const FilesetContainer& container, uint version)
{
    return version != 0 && version != container.version();
}

// An App Store revision counts as installed by its app-link type; properties() reads the
// container file when it has not been read.
bool appStoreInstallationDone(FilesetContainer& container)
{
    switch (FilesetPropertyTools::getIOSAppLinkType(container.properties())) {
    case bv_rest_server::IOSAppLink_Type_IOS_APP:
    case bv_rest_server::IOSAppLink_Type_OSX_APP:
    case bv_rest_server::IOSAppLink_Type_UNIVERSAL_APP:
        return ProfileHelper::isMDMEnrolled();
    case bv_rest_server::IOSAppLink_Type_BOOK:
        return false;
    default:
        return true;
    }
}

} // namespace

bool canIgnoreActivationAction(QSharedPointer<FilesetContainer> container, uint version, bool quiet)
{
    if (otherVersion(*container, version))
        return false;
    bool ignore = false;
    switch (container->status()) {
    case 4:
        ignore = !container->updateAvailable();
        break;
    case 109:
    case 110:
        ignore = appStoreInstallationDone(*container);
        break;
    case 7:
    case 2048:
    case 2049:
        ignore = true;
        break;
    default:
        break;
    }
    if (quiet)
        return ignore;
    if (ignore)
        DLOG(DEBUG, "Skipping activation of %1 as it is already active (status: %2)",
             container->getNameOrIdOrBoth(true), container->status());
    else
        DLOG(DEBUG, "Activation not ignored for %1 (status: %2)", container->getNameOrIdOrBoth(true),
             container->status());
    return ignore;
}

bool canIgnoreDownloadAction(QSharedPointer<FilesetContainer> container, uint version)
{
    if (otherVersion(*container, version))
        return false;
    const bool ignore = container->status() == 3 || canIgnoreActivationAction(container, version, true);
    if (ignore)
        DLOG(DEBUG, "Skipping download of %1 as it is not necessary (status: %2)",
             container->getNameOrIdOrBoth(true), container->status());
    else
        DLOG(DEBUG, "Not skipping download of %1 as it is necessary (status: %2)",
             container->getNameOrIdOrBoth(true), container->status());
    return ignore;
}

bool canDownload(QSharedPointer<FilesetContainer> container)
{
    bool enabled = false;
    switch (container->status()) {
    case 2: case 22: case -5: case -32: case -149: case 130: case 134: case 1024:
        enabled = true;
        break;
    default:
        break;
    }
    if (enabled)
        DLOG(DEBUG, "Download of %1 enabled, status: %2", container->getNameOrIdOrBoth(true), container->status());
    else
        DLOG(DEBUG, "Download of %1 disabled, status: %2", container->getNameOrIdOrBoth(true), container->status());
    return enabled;
}

bool canSkipDownloadingFiles(QSharedPointer<FilesetContainer> container, uint version)
{
    // The properties in memory: the caller has loaded the container.
    if (container->status() == 210 || container->isMacMDMOSUpdate() || container->isDDMAsset()
        || container->isDDMConfiguration() || container->isProfileFileset() || container->isMacITunesAppFileset())
        return true;
    return canIgnoreDownloadAction(container, version);
}

bool canActivate(QSharedPointer<FilesetContainer> container)
{
    const FilesetStatusValue status = container->status();
    if (status == 4) {
        DLOG(DEBUG, "[%1] activated fileset:%2, updateAvailable:%3", "canActivate", container->getNameOrIdOrBoth(true),
             container->updateAvailable());
        return container->updateAvailable();
    }
    bool enabled = false;
    switch (status) {
    case 3: case 5: case 22: case -51: case -50: case 99: case 131: case 135:
    case 3500: case 3501: case 3600: case 3601:
    // An activation that ended on a download or container-read error is tried again.
    case -1: case -5: case -7: case -32: case 13: case -149:
        enabled = true;
        break;
    default:
        break;
    }
    if (enabled)
        DLOG(DEBUG, "Activation enabled for %1, status: %2", container->getNameOrIdOrBoth(true), status);
    else
        DLOG(DEBUG, "Activation disabled for %1, status: %2", container->getNameOrIdOrBoth(true), status);
    return enabled;
}

gpb_kiosk::KioskFileset_RebootMode Catalog::rebootMode(const PListDocument& properties)
{
    if (!FilesetPropertyTools::requiresReboot(properties))
        return gpb_kiosk::KioskFileset_RebootMode_None;
    return FilesetPropertyTools::rebootOption(properties) != 0 ? gpb_kiosk::KioskFileset_RebootMode_Hard
                                                               : gpb_kiosk::KioskFileset_RebootMode_Soft;
}

bool isMDMProfileFileset(const QMap<quint32, QSharedPointer<FilesetContainer>>& inventory, quint32 revisionId)
{
    const QSharedPointer<FilesetContainer> container = inventory.value(revisionId);
    return container && (container->isMDMProfileFileset(1) || container->isMDMProfileFileset(2));
}

} // namespace BV
