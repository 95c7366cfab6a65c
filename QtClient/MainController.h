#pragma once

// The daemon's main controller.

#include <QString>

#include <functional>

namespace BV {

class MainController {
public:
    // True while the daemon runs in imaging mode; verification then skips permission checks.
    static bool m_IsImagingMode;

    // The translated idle status text "Running...", made once.
    static QString runningStatusString();

    // Replaces the inventory references ("%name%", "%component.field%") of a text by their
    // cached values. The controller sets it once its inventory manager exists; until then
    // texts come back unchanged. Any thread may call replaceCacheValues.
    using CacheValueReplacement = std::function<QString(const QString&)>;
    static void setCacheValueReplacement(CacheValueReplacement replacement);
    static QString replaceCacheValues(const QString& text);

    // The translated "Installing %1", made at each call; callers fill in what is installed.
    static QString installingStatusString();
};

} // namespace BV
