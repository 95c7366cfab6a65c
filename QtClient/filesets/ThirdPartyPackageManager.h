#pragma once

// The package manager of a fileset whose software comes from an outside vendor's catalogue
// (autopkg filesets). FilesetContainer::thirdPartyPackageManager() makes one; the caller owns
// and deletes it.

namespace BV {
class FilesetContainer;
}

class ThirdPartyPackageManager {
public:
    // The container is not owned and outlives the manager.
    explicit ThirdPartyPackageManager(BV::FilesetContainer* container);
    virtual ~ThirdPartyPackageManager();

    // Fetches and installs the package: 0 on success.
    virtual int installPackage() = 0;
    // Removes the package; false when nothing was removed.
    virtual bool uninstallPackage() = 0;
    // Sets the fileset status 3500 when a listed fileset's package is missing, 3501 when an
    // installed package that follows the latest version is outdated, and the container's
    // update-available flag.
    virtual void verifyFileset();
    virtual bool isUpgradeAvailable() const = 0;
    virtual bool isPackageInstalled() const = 0;
    // The fileset follows the latest version.
    virtual bool autoUpgradeEnabled() const = 0;

protected:
    BV::FilesetContainer* m_container;
};
