#pragma once

// Paths in the daemon's data folder and of its installer packages and logs, and the path
// operations the fileset code shares.

#include <QDir>
#include <QString>
#include <QStringList>

namespace BV {

class PathTool {
public:
    // The data folder of the settings, created with its parents when missing.
    static QDir getBasePath();
    // "BV%1" in the data folder: where a fileset file waits before activation.
    static QString getPassivePathForFile(unsigned int fileId);
    // "BV%1-%2.index" in the data folder: the index of a fileset fetched over HTTPS.
    static QString getFilesetIndexPathFor(unsigned int a, unsigned int b);

    // The folder of downloaded installer packages, /usr/local/etc/BrevaneInstallers.
    static QString getInstallersFolder();
    // The folder of the installer logs, /usr/local/etc/BrevaneInstallerLogfiles.
    static QString getInstallerLogFolder();
    // "<id>.log" in the installer log folder; for 0 the daemon's own log file.
    static QString getLogfilePathForFileset(unsigned int filesetId);

    // Removes the item and everything below it (see FileSystem::deletePathRecursively).
    static bool deletePathRecursively(const QString& path, bool internalVolumeOnly, bool unlockFirst);

    // Unpacks the tar archive into its own folder with /usr/bin/tar, waiting at most 30 s; a
    // failure is logged.
    static void extractArchiveInPlace(const QString& archive);
    // Unpacks the archive, then every ".tar" (any letter case) that this unpacking brought,
    // each once. Returns the absolute paths of the visible entries of the archive's folder that
    // were not there before, in name order; the archive itself is never among them.
    static QStringList extractArchiveInPlaceRecursive(const QString& archive);
};

} // namespace BV
