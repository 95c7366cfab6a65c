#pragma once

// The daemon's main controller.

#include <QString>

namespace BV {

class MainController {
public:
    // True while the daemon runs in imaging mode; verification then skips permission checks.
    static bool m_IsImagingMode;

    // The translated "Installing %1", made at each call; callers fill in what is installed.
    static QString installingStatusString();
};

} // namespace BV
