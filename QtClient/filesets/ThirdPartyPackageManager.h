#pragma once

// The package manager of a fileset whose software comes from an outside vendor's catalogue
// (autopkg filesets). FilesetContainer::thirdPartyPackageManager() makes one; the caller owns
// and deletes it.

class ThirdPartyPackageManager {
public:
    virtual ~ThirdPartyPackageManager() = default;

    // Fetches and installs the package: 0 on success.
    virtual int installPackage() = 0;
    // Checks the installed package; may set the container's status and update-available flag.
    virtual void verifyFileset() = 0;
    // Removes the package; false when nothing was removed.
    virtual bool uninstallPackage() = 0;
};
