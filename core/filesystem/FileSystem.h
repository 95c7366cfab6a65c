#pragma once

// Static helpers for files and folders. The members below are those of the macOS platform
// layer (FileSystemMac.cpp); the helpers that are the same on every platform join them here.

#include <QString>

namespace BV {

class FileSystem {
public:
    FileSystem() = delete;

    // Moves source onto target, replacing what is there. The target is replaced in one step:
    // when the move fails it stays as it was. A locked target is not replaced. The item's
    // metadata (flags, access list, resource fork) moves with it.
    static bool moveFileAndOverwrite(const QString& source, const QString& target);

    // False only when the volume holding path is known to be unmountable (external, removable
    // or network).
    static bool pathInInternalVolume(const QString& path);

    // The computer name; empty when there is none.
    static QString getThisComputerName();

    // Set and clear the locked (immutable) flag; true on success.
    static bool lockFileAtPath(const QString& path);
    static bool unlockFileAtPath(const QString& path);
    // The locked flag; false when the item cannot be examined.
    static bool isFilePathOnDiskLocked(const QString& path);
};

} // namespace BV
