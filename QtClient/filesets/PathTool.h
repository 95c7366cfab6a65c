#pragma once

// Where the daemon keeps its files (the data folder of the settings), the system paths that
// filesets must not delete or write, and the path operations the fileset code shares.
//
// Fixed paths on the target volume are taken under FilesetContainer::getRootPath() (the QA
// root, else the platform root); on a Mac, whose root is "/", they stay as written.

#include "core/foundation/Ucgid.h"

#include <QDir>
#include <QDirIterator>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <unordered_set>

namespace BV {

class File;

class PathTool {
public:
    // File name prefixes of the stored user and smart-filter manifests, new and old naming.
    static const QString existingNewManifestFilePrefix;
    static const QString existingOldManifestFilePrefix;
    static const QString existingSmartFilterNewManifestFilePrefix;
    static const QString existingSmartFilterOldManifestFilePrefix;

    // The data folder of the settings, created 0755 with its parents when missing.
    static QDir getBasePath();

    // Files in the data folder (absolute, native separators).
    static QString catalogFilePath();
    static QString newUserManifestPath();
    static QString imagingManifestPath();
    static QString getExistingManifestFolder();
    static QString getSmartFilterExistingManifestFolder();
    // "BVEUM<model>", "BVIM<model>", "ESF<group>M".
    static QString existingManifestPathForModelNumber(unsigned int modelNumber);
    static QString existingImagingManifestPathForModelNumber(unsigned int modelNumber);
    static QString getSmartFilterManifestPathFor(ucgid_t group);
    // "Fileset<revision>v<version>": a fileset container file.
    static QString getFilesetContainerPathFor(unsigned int revisionId, unsigned int version);
    // "BV%1-%2.index" in the data folder: the index of a fileset fetched over HTTPS.
    static QString getFilesetIndexPathFor(unsigned int a, unsigned int b);
    // The stored versions of a revision's container ("Fileset<revision>v*"), this folder only.
    static std::unique_ptr<QDirIterator> getFilesetContainerPerRevisionIter(unsigned int revisionId);
    // "BV%1" in the data folder: where a fileset file waits before activation.
    static QString getPassivePathForFile(unsigned int fileId);
    static QString getPassivePathForFile(const File* file);
    // "scripts" in the data folder: where the daemon writes the scripts it runs (not created).
    static QString getScriptsFolder();
    static QString storedNotificationsFilePath();
    static QString getProcessMonitorDbPath();
    static QString getAppUsageDbFilePath();
    static QString getCustomDataFilePath();
    static QString getCustomFieldDefinitionFilePath();
    static QString getCustomFieldValueCacheFilePath();
    static QString getPersonalRecoveryKeyPath();
    // The data folder setting joined with "trust_store"; nothing is created.
    static QString trustStoreLocation();
    static QString imagingActivationPath();
    // Windows locations: none on this platform.
    static QString oldWindowsInstallersFolder();
    static QString findWinget(bool refresh);

    // The folder of downloaded installer packages, /usr/local/etc/BrevaneInstallers.
    static QString getInstallersFolder();
    // Where older clients kept installers of the other platform: the installers folder here.
    static QString old412WindowsInstallersFolder();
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

    // The folders a fileset never deletes or re-owns.
    static QSet<QString> getNonDeletablePathList();
    // Exactly one of those (no normalisation: a trailing "/" does not match).
    static bool isPathSpecialSystemPath(const QString& path);
    // The read-only system folders, and the writable places inside them, in order.
    static QStringList getProtectedPaths();
    static QStringList getProtectedPathsExceptions();

    // Under /usr/local/etc or the data folder, or a pushed preferences file: verification
    // leaves it alone.
    static bool pathCanBeIgnoredForVerification(const QString& path);
    // The same rule with its folders made once, for a walk over many paths.
    class VerificationIgnoreRule {
    public:
        VerificationIgnoreRule();
        bool matches(const QString& path) const;

    private:
        QString m_etcFolder;
        QString m_dataFolder;
    };
    // For a path in a user's home under /Users (not /Users/Shared): the owner of that home's
    // Library; false (and 0, 0) when the path is elsewhere or the owner is root.
    static bool getUserIDFromPath(const QString& path, uint* uid, uint* gid);
    // The same rule with its folders made once, for a walk over many paths.
    class UserHomes {
    public:
        UserHomes();
        bool userIDFromPath(const QString& path, uint* uid, uint* gid) const;

    private:
        QString m_usersFolder;
        QString m_sharedFolder;
    };
    // Moves source onto target, replacing it; a failure is logged.
    static bool moveToTargetPath(const QString& source, const QString& target);
    // The same with the locked flags of source and its folders lifted for the move and set
    // again afterwards (on target when source itself was locked and the move succeeded).
    static bool unlockSourcePathThenMoveToTargetPath(const QString& source, const QString& target);
    // The same with the move itself (item and metadata) done by move.
    static bool unlockSourcePathThenMoveToTargetPath(const QString& source, const QString& target,
                                                     const std::function<bool()>& move);
    // Removes path and its subfolders when they hold nothing but ".DS_Store" files and empty
    // folders, for the folders in folderSet only.
    static void removeEmptyFoldersAtPathInSet(const QString& path, const std::unordered_set<QString>& folderSet);
    // Removes from the folder (not below it) the temporary files the daemon's own writers left
    // when it was killed: "<name>.XXXXXX" of an atomic write beside a file <name> that is there
    // (or the catalog, whose first write it was), ".<name>.bvmove-<hex>" and ".<name>.bvold-<hex>"
    // of a replacing move, "<container>.tmp" of a container download and "<container>.files.XXXXXX"
    // of a file record's first write. Regular files only; the
    // number removed.
    static int removeLeftoverTemporaryFiles(const QString& folder);
    static QString makeFullPath(const QString& path);

private:
    static QString dataFolderPath(const QString& name);
};

} // namespace BV
