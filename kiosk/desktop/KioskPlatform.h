#pragma once

// The platform the kiosk is built for. The kiosk is the macOS self-service app, and this build
// stands in for it: isMacOS() is true unless a test says otherwise.

#include <optional>

namespace kiosk {

class KioskPlatform {
public:
    static bool isMacOS();

    // Tests: the answer of isMacOS() from now on; none restores the build's.
    static void setIsMacOSForTests(std::optional<bool> isMacOS);
};

} // namespace kiosk
