#pragma once

#include <QString>

namespace BV::Platform {

// Name of the environment variable that holds the platform root folder.
inline constexpr const char* kRootEnvironmentVariable = "BVCLD_PLATFORM_ROOT";

// The folder under which every fixed macOS path lives on this machine: the value of
// BVCLD_PLATFORM_ROOT, read once on first use, or "/" when it is unset or empty.
// The result never ends in a slash unless it is "/" itself.
QString root();

// Maps a fixed macOS path under root(). Relative paths, paths already under the root and
// Linux paths that are used as they are (/proc, /sys, /dev, /bin, /usr/bin, ...) come back
// unchanged.
QString path(const QString& macPath);

// The mapping itself, for a given root folder.
QString mapUnder(const QString& rootFolder, const QString& macPath);

// True when the path names one of the mapped macOS locations.
bool isMappedLocation(const QString& macPath);

} // namespace BV::Platform
