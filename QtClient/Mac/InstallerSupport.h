#pragma once

// Installs the installer packages that filesets carry, through the system installer run by
// the service manager as the console user, with a log per revision, the pair of markers of
// the last installation and a receipt for packages that leave none. Also repairs the
// service-manager items of the daemon and the GUI agent. Every operation is static and blocks
// its caller until it is done; there is no time-out.
//
// Results: 0 success; the installer's exit code when it is not 0; -1 package missing, archive
// not extracted, installer not started or a software-update id that is not a folder name;
// -1000 the installer succeeded but the receipt could not be written.

#include "brevane/bv_gpb/InstallersInfo.pb.h"

#include <QList>
#include <QString>

namespace BV {
class FilesetContainer;
}

class InstallerSupport {
public:
    InstallerSupport() = default;

    // Installs the package (a ".tar" in any letter case is unpacked first and its last ".pkg"
    // installed), then deletes the given path. The parameters are not used on this platform;
    // the name only labels logs and status texts.
    static int installPackage(const BV::FilesetContainer& fileset, QString& path, const QString& name,
                              const QList<QString>& parameters, const gpb_installer::InstallerInfo& info);
    static int platformSpecific_installPackage(const BV::FilesetContainer& fileset, const QString& path,
                                               const QString& name, const QList<QString>& parameters,
                                               const gpb_installer::InstallerInfo& info);

    // Installs each named package of the update's folder in the installers folder, then
    // deletes that folder. 0 when one package installed, else the last failure, -1 when
    // nothing was tried.
    static int installSoftwareUpdatePackages(const BV::FilesetContainer& fileset, const QString& name,
                                             const QString& updateId, gpb_installer::InstallerInfoList list);
    // Disabled on this platform: logs it and returns 1.
    static int platformSpecific_installSoftwareUpdatePackages(const BV::FilesetContainer& fileset,
                                                              const QString& name, const QString& folder,
                                                              gpb_installer::InstallerInfoList& list);

    // Removes the GUI agent from the old login-items list, re-enables a disabled daemon or
    // agent item, recreates a missing one and deletes the obsolete startup item. Writes files
    // only; failures are not reported.
    static void setupLoginItem();
};
