// The kiosk items from the fileset properties the server holds for them: which items are
// offered, what they are, whether their packages are already installed, and the flags that say
// whether the user may install, uninstall or reinstall each one and how it restarts the machine.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/servers/KioskServerController.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/software/InstallerInfo.h"

#include <QBuffer>

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

namespace BV {

namespace {

using gpb_kiosk::KioskFileset;
using gpb_kiosk::KioskInfo;
using Installability = Catalog::KioskInstallability;

constexpr FilesetStatusValue kInstalledSuccessfully = 7;

QString titleOf(const KioskFileset& item)
{
    return QString::fromStdString(item.kiosk_info().title());
}

// The property list of an answer; one that does not parse counts as not found and gives an
// empty document.
PListDocument parsedProperties(gpb_server::FilesetProperty& property)
{
    PListDocument document;
    if (!property.found())
        return document;
    QByteArray bytes = QByteArray::fromRawData(property.plist_data().data(), qsizetype(property.plist_data().size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    if (!PListDocument::read(&buffer, document)) {
        DLOG(DEBUG, "The properties of fileset revision %1 do not parse; they count as not found", property.id());
        property.set_found(false);
        document.clear();
    }
    return document;
}

PListDocument parsedProperties(const gpb_server::FilesetProperty& property)
{
    gpb_server::FilesetProperty copy = property;
    return parsedProperties(copy);
}

// A state's executable list that is there and not empty.
bool hasExecutables(ActivationState state, const PListDocument& properties)
{
    gpb_client::FileToExecuteArray executables;
    return FilesetPropertyTools::getExecuteFilesForActivationState(state, properties, executables)
        && executables.filestoexecute_size() > 0;
}

bool isInstalledStatus(KioskFileset::Status status)
{
    return status == KioskFileset::INSTALLED || status == KioskFileset::APP_STORE_INSTALLED;
}

// Kiosk item types that only an enrolled device can install.
bool needsMdmEnrolment(const KioskFileset& item)
{
    switch (item.kiosk_info().fileset_type()) {
    case KioskInfo::TypeAppStoreMacApp:
    case KioskInfo::TypeAppStoreBook:
    case KioskInfo::TypeAppStoreUniversalApp:
    case KioskInfo::TypeProfile:
        return true;
    default:
        return false;
    }
}

} // namespace

void Catalog::updateKioskFilesetsWithProperties()
{
    _kioskPropertiesAskAgainLater = false;
    updateKioskFilesetsWithInventory();

    gpb_server::FilesetPropertiesList answer;
    std::unordered_set<quint32> dependencyRevisions;
    if (!_kioskFilesets.isEmpty()) {
        const auto ask = [&answer](quint32 revisionId, quint32 version) {
            gpb_server::FilesetProperty* property = answer.add_fs_property();
            property->set_id(revisionId);
            property->set_version(version);
            property->set_plist_data("0");
            property->set_found(false);
        };
        for (auto it = _kioskFilesets.cbegin(); it != _kioskFilesets.cend(); ++it) {
            ask(it.key(), it->version());
            for (const gpb_kiosk::KioskFilesetDependency& dependency : it->dependencies()) {
                ask(dependency.fileset_revision_id(), dependency.version());
                dependencyRevisions.insert(dependency.fileset_revision_id());
            }
        }
        if (!_serverConnection->getFilesetPropertiesList(answer)) {
            DLOG(FATAL, "Failed downloading fileset properties list to update kiosk filesets");
            return;
        }
    }

    // The first answer for each dependency.
    QMap<quint32, gpb_server::FilesetProperty> dependencyProperties;
    for (const gpb_server::FilesetProperty& property : answer.fs_property()) {
        if (dependencyRevisions.erase(property.id()) != 0)
            dependencyProperties.insert(property.id(), property);
    }

    const gpb_kiosk::KioskCategoryResponse categories = kioskController().currentState().category_response();
    QMap<quint32, KioskFileset> offered;
    for (gpb_server::FilesetProperty property : answer.fs_property()) {
        const quint32 revisionId = property.id();
        if (property.askagainlater()) {
            _kioskPropertiesAskAgainLater = true;
            continue;
        }
        // A pure dependency is no item, and the answer names nothing else that was not asked.
        const auto current = _kioskFilesets.constFind(revisionId);
        if (current == _kioskFilesets.cend())
            continue;

        const PListDocument properties = parsedProperties(property);
        KioskFileset item = current.value();
        item.set_version(property.version());
        const gpb_installer::InstallerInfoList installers = getInstallerIdentifiersFromProperties(properties);
        const bool patchInstaller = FilesetPropertyTools::readBool(properties, isPatchInstaller);
        const bool autopkg = FilesetPropertyTools::isAutopkgFileset(properties);
        const bool winget = FilesetPropertyTools::isWingetFileset(properties);

        item.set_package(installers.installer_info_list_size() > 0 || patchInstaller);
        bool uninstallable = false;
        if (autopkg || patchInstaller || winget) {
            uninstallable = FilesetPropertyTools::readBool(properties, useMsiUninstaller)
                || hasExecutables(ActivationState::PostUninstallation, properties)
                || hasExecutables(ActivationState::PreUninstallation, properties);
            if (uninstallable)
                DLOG(DEBUG, "The Kiosk package fileset %1, fileset ID %2, revision ID %3, can be uninstalled",
                     titleOf(item), item.fileset_id(), revisionId);
        }
        item.set_package_uninstallable(uninstallable);
        item.set_is_vpp(_vppInfo.contains(revisionId));

        if (isKioskPatchInstallerFilesetInstalled(installers, true) && item.status() != KioskFileset::INSTALLED) {
            DLOG(INFO, "Package fileset %1, fileset ID %2, revision ID %3, already installed on the system, mark it as "
                       "installed.",
                 titleOf(item), item.fileset_id(), revisionId);
            item.set_status(KioskFileset::INSTALLED);
            auto container = QSharedPointer<FilesetContainer>::create(
                this, revisionId, item.version(), item.fileset_id(), titleOf(item), QString(), kInstalledSuccessfully,
                long(unitTestCurrentTime()));
            container->setRebootDeadline(item.reboot_deadline_date());
            _inventory.insert(revisionId, container);
            setFilesetRevisionStatus(revisionId, item.version(), kInstalledSuccessfully, true,
                                     item.trigger_association_id(), __FILE__, __LINE__);
        }

        if (item.status() != KioskFileset::INSTALLED) {
            ErrorAndFilesetStatus status = 0;
            if (!shouldKioskFilesetBeMadeAvailable(property, item,
                                                   kioskFilesetDependencyProperties(item, dependencyProperties),
                                                   installers, status)) {
                if (status != 0)
                    sendFilesetStatus(status, revisionId, property.version(), 0, item.trigger_association_id(),
                                      __FILE__, __LINE__);
                continue;
            }
        }

        if (isKioskPatchInstallerFilesetInstalled(installers, false) && item.status() == KioskFileset::NOT_INSTALLED)
            item.set_update(true);
        const std::string manifestTitle = item.kiosk_info().title();
        *item.mutable_kiosk_info() = FilesetPropertyTools::getKioskSettings(properties);
        KioskInfo& info = *item.mutable_kiosk_info();
        if (info.title().empty())
            info.set_title(FilesetPropertyTools::getFilesetName(properties).toStdString());
        // Without a name in the properties the item keeps the manifest's.
        if (info.title().empty())
            info.set_title(manifestTitle);
        const unsigned int category = FilesetPropertyTools::getKioskCategory(properties, categories);
        if (info.category_id() != category)
            info.set_category_id(category);
        if (FilesetPropertyTools::isLegacySoftwareUpdate(properties))
            info.set_fileset_type(KioskInfo::TypeOSUpdate);
        else if (FilesetPropertyTools::filesetIsProfile(properties) || FilesetPropertyTools::filesetIsWindowsProfile(properties))
            info.set_fileset_type(KioskInfo::TypeProfile);
        else if (autopkg)
            info.set_fileset_type(KioskInfo::TypeAutopkg);
        else if (winget)
            info.set_fileset_type(KioskInfo::TypeWinget);

        gpb_kiosk::KioskFileset_RebootMode reboot = rebootMode(properties);
        for (const gpb_kiosk::KioskFilesetDependency& dependency : item.dependencies()) {
            const auto found = dependencyProperties.constFind(dependency.fileset_revision_id());
            if (found != dependencyProperties.cend())
                reboot = std::max(reboot, rebootMode(parsedProperties(found.value())));
        }
        item.set_reboot_mode(reboot);

        offered.insert(revisionId, item);
        sendFilesetStatus(KioskServerController::convertKioskStatusToFilesetStatus(item.status()), revisionId,
                          property.version(), 0, item.trigger_association_id(), __FILE__, __LINE__);
    }

    _kioskFilesets = offered;
    checkInstallabilityFlags();
    for (auto it = _filesetsInstalledViaKiosk.begin(); it != _filesetsInstalledViaKiosk.end();) {
        if (_kioskFilesets.contains(*it))
            ++it;
        else
            it = _filesetsInstalledViaKiosk.erase(it);
    }
}

bool Catalog::isKioskPatchInstallerFilesetInstalled(const gpb_installer::InstallerInfoList& installers,
                                                    bool checkVersion)
{
    bool all = installers.installer_info_list_size() > 0;
    for (const gpb_installer::InstallerInfo& installer : installers.installer_info_list()) {
        if (!InstallerInfo::isInstallerIDInstalled(installer, checkVersion)) {
            all = false;
            continue;
        }
        DLOG(DEBUG, "found a kiosk pkg fileset already installed, %1, version %2",
             QString::fromStdString(installer.unique_identifier()), QString::fromStdString(installer.version()));
    }
    return all;
}

bool Catalog::shouldKioskFilesetBeMadeAvailable(const gpb_server::FilesetProperty& property,
                                                const KioskFileset& item,
                                                const FilesetPropertyList& dependencyProperties,
                                                const gpb_installer::InstallerInfoList& installers,
                                                ErrorAndFilesetStatus& status)
{
    status = 0;
    gpb_server::FilesetProperty own = property;
    const PListDocument properties = parsedProperties(own);
    if (!own.found())
        return false;
    const unsigned int subType = FilesetPropertyTools::filesetSubType(properties);
    if (subType == 36 || subType == 37)
        return false;

    for (const gpb_server::FilesetProperty& dependency : dependencyProperties) {
        DLOG(DEBUG, "Checking requirements of dependency fileset %1.", dependency.id());
        status = FilesetContainer::checkRequirements(dependency.id(), parsedProperties(dependency));
        if (status != 0 && status != 210) {
            DLOG(DEBUG, "Requirements of dependency %1 not met. Fileset %2 will not be available in the Kiosk.",
                 dependency.id(), property.id());
            return false;
        }
    }

    status = FilesetContainer::checkRequirements(property.id(), properties);
    if (status != 0) {
        _failedRequirementsInventory.insert(
            property.id(), QSharedPointer<FilesetContainer>::create(this, property.id(), property.version(),
                                                                    item.fileset_id(), QString(), QString(), status, 0));
        return false;
    }
    return !isKioskPatchInstallerFilesetInstalled(installers, true);
}

Catalog::FilesetPropertyList Catalog::kioskFilesetDependencyProperties(
    const KioskFileset& item, const QMap<quint32, gpb_server::FilesetProperty>& properties)
{
    FilesetPropertyList list;
    for (const gpb_kiosk::KioskFilesetDependency& dependency : item.dependencies()) {
        const auto found = properties.constFind(dependency.fileset_revision_id());
        if (found == properties.cend()) {
            DLOG(WARN, "Properties for dependency revision %1 not found.", dependency.fileset_revision_id());
            continue;
        }
        list.append(found.value());
    }
    return list;
}

namespace {

// What an item's own state decides before its dependencies are looked at: Installed, or
// DeviceRequiresMDMEnrolment; nothing otherwise.
std::optional<Installability> ownInstallability(const KioskFileset& item, const std::function<bool()>& enrolled)
{
    if (isInstalledStatus(item.status()) && !item.update_available())
        return KioskFileset::Installed;
    if (needsMdmEnrolment(item) && !enrolled())
        return KioskFileset::DeviceRequiresMDMEnrolment;
    return std::nullopt;
}

} // namespace

Catalog::KioskInstallability Catalog::filesetInstallability(const KioskFileset& item)
{
    const std::function<bool()> enrolled = [this] { return passMdmEnrolled(); };
    if (const std::optional<Installability> own = ownInstallability(item, enrolled))
        return *own;
    // A dependency that is not installable makes every item above it so; a revision is walked
    // once, so a cycle among the items ends and counts as installable.
    std::unordered_set<quint32> walked { item.fileset_revision_id() };
    std::vector<const KioskFileset*> pending { &item };
    while (!pending.empty()) {
        const KioskFileset* current = pending.back();
        pending.pop_back();
        for (const gpb_kiosk::KioskFilesetDependency& dependency : current->dependencies()) {
            if (!walked.insert(dependency.fileset_revision_id()).second)
                continue;
            const auto entry = std::as_const(_kioskFilesets).find(dependency.fileset_revision_id());
            if (entry == _kioskFilesets.cend())
                continue;
            const std::optional<Installability> own = ownInstallability(entry.value(), enrolled);
            if (own == KioskFileset::Installed)
                continue;
            if (own)
                return KioskFileset::DependencyIsNotInstallable;
            pending.push_back(&entry.value());
        }
    }
    return KioskFileset::Installable;
}

Catalog::KioskInstallability Catalog::filesetUninstallability(const KioskFileset& item)
{
    if (!isInstalledStatus(item.status()))
        return KioskFileset::NotInstalled;
    if (needsMdmEnrolment(item) && !passMdmEnrolled())
        return KioskFileset::DeviceRequiresMDMEnrolment;
    if (item.dependent_fileset_installed())
        return KioskFileset::DependentIsInstalled;
    if (item.package() && !item.package_uninstallable())
        return KioskFileset::NotUninstallable;
    const KioskInfo::KioskFilesetType type = item.kiosk_info().fileset_type();
    if ((type == KioskInfo::TypeAutopkg || type == KioskInfo::TypeWinget) && !item.package_uninstallable())
        return KioskFileset::NotUninstallable;
    return KioskFileset::Uninstallable;
}

Catalog::KioskInstallability Catalog::filesetReinstallability(const KioskFileset& item) const
{
    if (_vppInfo.contains(item.fileset_revision_id()))
        return KioskFileset::VPPNotReinstallable;
    if (item.status() == KioskFileset::INSTALLED || item.status() == KioskFileset::INSTALL_FAILED)
        return KioskFileset::Reinstallable;
    return KioskFileset::NotInstalled;
}

void Catalog::checkInstallabilityFlags()
{
    for (auto it = _kioskFilesets.begin(); it != _kioskFilesets.end(); ++it) {
        const Installability installability = filesetInstallability(it.value());
        const Installability uninstallability = filesetUninstallability(it.value());
        const Installability reinstallability = filesetReinstallability(it.value());
        it->set_installability(installability);
        it->set_uninstallability(uninstallability);
        it->set_reinstallability(reinstallability);
    }
}

} // namespace BV
