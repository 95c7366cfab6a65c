#pragma once

// What the catalog, the fileset containers and the installers ask of the main controller above
// them: a reboot, the inventory references in script texts, the imaging mode and the usage
// counters of the kiosk. The main
// controller implements it and registers itself when it is made; tests register a double.
// While none is registered nothing reboots, texts stay as written and imaging mode is off.
// The daemon's status texts need no controller: they are plain functions here.

#include "core/foundation/Registered.h"

#include <QString>

namespace BV {

class ControllerServices : public Registered<ControllerServices> {
public:
    virtual ~ControllerServices();

    // Reboots the machine now, as a FileVault authenticated restart when asked and possible.
    virtual void rebootNow(bool authRestart) = 0;
    // True while the daemon runs in imaging mode; verification then skips permission checks.
    virtual bool isImagingMode() const = 0;
    // Replaces the inventory references ("%name%", "%component.field%") of a text by their
    // cached values. Any thread may call it.
    virtual QString replaceCacheValues(const QString& text) const = 0;

    // One kiosk request to install, uninstall or reinstall an item, for the usage analytics. Any
    // thread may call it; by default nothing is counted.
    enum class KioskAppRequest { install, uninstall, reinstall };
    virtual void reportKioskAppRequest(KioskAppRequest request);

    // The translated idle status text "Running...", made once.
    static QString runningStatusString();
    // The translated "Client is archived.", "Installing %1" and "Blocked by local restriction",
    // made at each call; callers fill in what is installed.
    static QString archivedStatusString();
    static QString installingStatusString();
    static QString blockStatusString();
};

} // namespace BV
