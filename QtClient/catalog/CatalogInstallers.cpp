// The catalog's installer runs and the script statuses it keeps per revision.

#include "QtClient/catalog/Catalog.h"

#include "QtClient/Mac/InstallerSupport.h"
#include "QtClient/filesets/StatusServer.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/MachineHelpers.h"
#include "core/foundation/TextHelpers.h"
#include "core/software/InstallerInfo.h"

#include <QFileInfo>

namespace BV {

namespace {

constexpr FilesetStatusValue kInstallerRunning = 10;
constexpr FilesetStatusValue kInstalledSuccessfully = 7;
constexpr FilesetStatusValue kInstallFailed = 8;
constexpr unsigned int kMacMDMOSUpdate = 40;

} // namespace

gpb_installer::InstallerInfoList Catalog::getInstallerIdentifiersFromProperties(const PListDocument& properties)
{
    return FilesetContainer::installerIdentifiersFromProperties(properties);
}

int Catalog::runInstallerWithID(const QSharedPointer<FilesetContainer>& container)
{
    if (!container->isPatchInstall())
        return 0;
    const quint32 revisionId = container->catalogKey();
    const quint32 version = container->version();
    const quint32 associationId = container->associationId();
    sendFilesetStatus(kInstallerRunning, revisionId, version, 0, associationId, __FILE__, __LINE__);

    QString name;
    QString path;
    container->getPatchInstallerNameAndPath(name, path);
    DLOG(TRACE, "runInstallerWithID : name = %1, path = %2", name, path);
    const PListDocument& properties = container->properties();
    gpb_installer::InstallerInfoList list = getInstallerIdentifiersFromProperties(properties);
    DLOG(TRACE, "runInstallerWithID : installerList = %1", list.ShortDebugString());

    bool success = false;
    if (FilesetPropertyTools::isLegacySoftwareUpdate(properties)) {
        if (FilesetPropertyTools::filesetSubType(properties) != kMacMDMOSUpdate) {
            const int result = InstallerSupport::installSoftwareUpdatePackages(
                *container, name, FilesetPropertyTools::getSoftwareUpdateID(properties), list);
            if (result == 0) {
                DLOG(DEBUG, "SU %1 has been installed, removing it from the list of pending su filesets",
                     container->getNameOrIdOrBoth(true));
                _softwareUpdateFilesets.erase(revisionId);
                _newUserManifestDownloaded = true;
                success = true;
            }
        } else {
            if (list.installer_info_list_size() > 0)
                DLOG(INFO, "%1: OS update %2 is sent to MDM for management.",
                     "int BV::Catalog::runInstallerWithID(const FilesetContainerPtr &)",
                     list.installer_info_list(0).unique_identifier());
            success = true;
        }
    } else if (!FilesetPropertyTools::isWindowsSoftwareUpdateFileset(properties)) {
        // A relative path names the package under the root folder.
        QString packagePath = path;
        if (!packagePath.isEmpty() && !packagePath.startsWith(QLatin1Char('/')))
            packagePath = FilesetContainer::getRootPath() + packagePath;
        const bool found = !path.isEmpty() && QFileInfo::exists(packagePath);
        DLOG(TRACE, "runInstallerWithID : found #1 = %1", found ? 1 : 0);
        if (found) {
            if (list.installer_info_list_size() == 0)
                list = InstallerInfo(packagePath).getInstallerInfoList();
            DLOG(TRACE, "runInstallerWithID : new installerList #1 = %1", list.ShortDebugString());
            const QStringList parameters = parseParameters(
                FilesetPropertyTools::readText(properties, customMsiInstallOptions), kBackslashEscapesNext);
            const gpb_installer::InstallerInfo installer
                = list.installer_info_list_size() > 0 ? list.installer_info_list(0) : gpb_installer::InstallerInfo();
            DLOG(TRACE, "runInstallerWithID : installer #1 = %1", installer.ShortDebugString());
            DLOG(TRACE, "runInstallerWithID : parameters #1 = %1", parameters);
            const int result = InstallerSupport::installPackage(*container, packagePath, name, parameters, installer);
            DLOG(TRACE, "runInstallerWithID : installPackage returned %1", result);
            success = result == 0;
        }
    }

    setFilesetRevisionStatus(revisionId, version, success ? kInstalledSuccessfully : kInstallFailed, true,
                             associationId, __FILE__, __LINE__);
    const QString text = name + (success ? tr(" Installation Successfully") : tr(" Installation Failed"));
    setGuiText(text);
    BVSingleton<StatusServer>::instance()->setStatusText(text);
    return success ? 0 : kInstallFailed;
}

void Catalog::setScriptStatus(quint32 revisionId, const gpb_client::FilesetScriptStatus& status)
{
    QList<gpb_client::FilesetScriptStatus>& statuses = _scriptStatus[revisionId];
    bool replaced = false;
    for (gpb_client::FilesetScriptStatus& entry : statuses) {
        if (entry.file_id() == status.file_id()) {
            entry = status;
            replaced = true;
        }
    }
    if (!replaced)
        statuses.append(status);
}

void Catalog::sendInstallerScriptStatus(quint32 revisionId, quint32 exitCode, const QString& path)
{
    gpb_client::FilesetScriptStatus status;
    status.set_file_id(0);
    status.set_script_path(path.toStdString());
    status.set_activation_state(static_cast<quint32>(ActivationState::PackageInstallerScript));
    status.set_execution_date(static_cast<quint32>(unitTestCurrentTime()));
    status.set_exit_code(static_cast<qint32>(exitCode));
    status.set_script_type(gpb_client::FilesetScriptStatus::Installer);
    setScriptStatus(revisionId, status);
}

} // namespace BV
