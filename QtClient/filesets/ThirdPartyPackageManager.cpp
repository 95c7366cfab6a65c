#include "QtClient/filesets/ThirdPartyPackageManager.h"

#include "QtClient/filesets/FilesetContainer.h"

namespace {

constexpr FilesetStatusValue kIdle = 1;
constexpr FilesetStatusValue kDownloading = 2;
constexpr FilesetStatusValue kActive = 4;
constexpr FilesetStatusValue kInstalledSuccessfully = 7;
constexpr FilesetStatusValue kApplicationMissing = 3500;
constexpr FilesetStatusValue kApplicationOutdated = 3501;

} // namespace

ThirdPartyPackageManager::ThirdPartyPackageManager(BV::FilesetContainer* container)
    : m_container(container)
{
}

ThirdPartyPackageManager::~ThirdPartyPackageManager() = default;

void ThirdPartyPackageManager::verifyFileset()
{
    const FilesetStatusValue status = m_container->status();
    const bool listed = status == kActive || status == kIdle || status == kDownloading || status == kInstalledSuccessfully;
    const bool installed = isPackageInstalled();
    if (listed && !installed)
        m_container->setStatus(kApplicationMissing, 0);
    const bool upgrade = isUpgradeAvailable();
    if (installed && upgrade && autoUpgradeEnabled())
        m_container->setStatus(kApplicationOutdated, 0);
    m_container->setUpdateAvailable(upgrade);
}
