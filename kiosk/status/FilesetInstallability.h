#pragma once

// Whether an item can be installed, uninstalled or reinstalled, in the kiosk's own terms (the
// screens never see the daemon's enum).

namespace kiosk {

enum class FilesetInstallability {
    installable,
    uninstallable,
    deviceRequiresMDMEnrolment,
    dependencyIsNotInstallable,
    dependentIsInstalled,
    installed,
    notInstalled,
    notUninstallable,
    vppIsNotReinstallable,
    reinstallable,
};

} // namespace kiosk
