#pragma once

#include <QString>

#include <optional>

namespace BV::Platform {

// Whether the volume that holds path can be unmounted, as an external disk, a disk image or a
// network share can and the start-up volume cannot. Symbolic links in path are followed; a
// missing path is judged by the nearest folder above it that exists.
//
// Unmountable: a volume under "/Volumes" of the platform root (where a Mac mounts every volume
// but the start-up one), a network file system, or a block device that reports itself
// removable. nullopt when the volume cannot be found.
std::optional<bool> volumeIsUnmountable(const QString& path);

} // namespace BV::Platform
