#pragma once

// Paths in the daemon's data folder and of its installer packages and logs, and the path
// operations the fileset code shares.

#include <QDir>
#include <QSet>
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

    // Items under /usr/local/etc or the data folder, and pushed settings files, are never
    // checked by verification.
    static bool pathCanBeIgnoredForVerification(const QString& path);
    // The owner of the Library folder of the user whose home holds path; false outside the
    // homes, in /Users/Shared, and for a Library owned by root.
    static bool getUserIDFromPath(const QString& path, uint* uid, uint* gid);
    // The folders a fileset never deletes or re-owns, and the exact-match test on them.
    static const QSet<QString>& getNonDeletablePathList();
    static bool isPathSpecialSystemPath(const QString& path);
    static bool moveToTargetPath(const QString& source, const QString& target);
    // Moves source onto target with the locked flags of source and its folders lifted for the
    // move; they are set again afterwards, source's own flag on the item at its new place.
    static bool unlockSourcePathThenMoveToTargetPath(const QString& source, const QString& target);
};

} // namespace BV
