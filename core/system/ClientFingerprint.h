#pragma once

// The daemon's machine fingerprint: "ClientMachineFingerprint" of the system-wide settings of
// "Brevane"/"Client", computed from the serial number when nothing usable is stored. Reached
// as BV::BVSingleton<BV::ClientFingerprint>, through its base class.

#include "core/system/FingerprintHandler.h"

namespace BV {

class ClientFingerprint : public FingerprintHandler {
public:
    // Tells whether the daemon runs in imaging mode.
    using ImagingModeSource = bool (*)();

    ClientFingerprint();

    // The stored fingerprint; a missing or known-bad one (in imaging mode: any that does not
    // begin with "ivs-") is replaced by a generated one, which is stored. Safe on any thread.
    QString getMachineFingerprint() override;
    // generateMachineFingerprint().
    QString generate() override;

    // Installed by the main controller; without one imaging mode is off.
    static void setImagingModeSource(ImagingModeSource source);
};

} // namespace BV
