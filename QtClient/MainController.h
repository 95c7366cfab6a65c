#pragma once

// The daemon's main controller.

namespace BV {

class MainController {
public:
    // True while the daemon runs in imaging mode; verification then skips permission checks.
    static bool m_IsImagingMode;
};

} // namespace BV
