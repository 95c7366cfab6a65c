#pragma once

// One fileset revision known to the daemon: its identity, status, properties, files and folders.
// The catalog owns one per revision, keyed by its catalog key (the revision id), and is its
// FilesetNeighbours.

#include "QtClient/filesets/FilesetNeighbours.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "core/foundation/StatusTexts.h"
#include "core/plist/PListDocument.h"
#include "platform/MetadataStore.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <memory>
#include <set>
#include <unordered_set>
#include <utility>

class NetworkReply;
class QFile;
class ThirdPartyPackageManager;

namespace gpb_client {
class FileToExecute;
class UserManifestFileset;
}
namespace gpb_installer {
class InstallerInfoList;
}
namespace gpb_kiosk {
class ModelProfile;
}

namespace BV {

class ClockTimer;
class File;
class FilesetNeighbours;
class Folder;

class FilesetContainer : public QObject {
    Q_OBJECT

public:
    // catalog: the neighbours the container reports to and downloads through; null for none.
    FilesetContainer(FilesetNeighbours* catalog, uint catalogKey, uint version, uint filesetId, QString name,
                     QString revisionName, FilesetStatusValue status, long statusTime);
    ~FilesetContainer() override;

    FilesetNeighbours* catalog() const { return m_catalog; }
    // The revision id: the key of the catalog's maps and the container file's first number.
    uint catalogKey() const { return m_catalogKey; }
    uint version() const { return m_version; }
    // The fileset's own id, the one user-facing texts show.
    uint filesetId() const { return m_filesetId; }
    const QString& name() const { return m_name; }
    const QString& revisionName() const { return m_revisionName; }
    FilesetStatusValue status() const { return m_status; }
    // When the status was last set, seconds since 1970.
    long statusTime() const { return m_statusTime; }

    // "Fileset <name>, revision <name>", with the ids where a name is empty or both is set.
    static QString getLogDescription(const QString& name, uint filesetId, const QString& revisionName,
                                     uint revisionId, bool both);
    static QString getLogDescription(const gpb_client::UserManifestFileset& entry, bool both);
    QString getNameOrIdOrBoth(bool both) const;

    // Status. Setting the same status without progress does nothing.
    void setStatus(FilesetStatusValue status, float progress = 0);
    QString statusString(uint installType) const;
    bool isActive() const;
    bool isActiveOrSkipped() const;
    bool isStatusVPPError() const;
    static bool isVppError(FilesetStatusValue status);
    bool activeFlag() const { return m_active; }
    void setActiveFlag(bool active) { m_active = active; }
    // A newer package exists (autopkg filesets); set by the package check, false at first.
    bool updateAvailable() const { return m_updateAvailable; }
    void setUpdateAvailable(bool available) { m_updateAvailable = available; }

    // The container file has been read completely.
    bool isProcessed() const { return m_processed; }
    void setProcessed(bool processed) { m_processed = processed; }
    // "Fileset<catalog key>v<version>" in the data folder.
    QString containerPath() const;
    // Reads the container file into the files, folders and properties: 0 when it was read
    // completely (or had been), -1 otherwise. A file that fails its checks is removed so that
    // it is downloaded again.
    int processFilesetContainer();
    // The full paths of every folder and file and the four path sets; files in protected
    // folders leave the file map, and a file whose folder the container does not describe gets
    // no target path (activation and verification skip it).
    void buildPathsForAllFilesAndFolders();
    // The first target path (in ascending file id) that two files of the revision share; empty
    // when each file has a path of its own. Such a revision cannot be put in place: each file
    // would replace the other at every verification.
    QString sharedTargetPath() const;

    // Properties; these load the container file first when it has not been read.
    PListDocument& properties();
    bool isCritical();
    bool needsReboot();
    bool needsAuthRestart();
    void setGuiText();
    qint64 totalSizeBytes();
    QString getSoftwareUpdateID() const;
    int checkRequirements();
    static int checkRequirements(uint catalogKey, const PListDocument& properties);
    // True when a release word of the list matches the running system.
    static bool checkOSRequirements(const QList<QVariant>& requirements);

    // Property "rebootOption" (a value of another type is converted), SoftReboot when absent.
    RebootOption rebootOption() { return FilesetPropertyTools::rebootOption(properties()); }
    // Reads exactly length bytes at the file's position as the properties and takes the
    // patch-installer flag from them; a short read keeps the earlier properties. Returns
    // whether all bytes arrived.
    bool processFilesetProperties(QFile& file, qint64 length);
    bool isPatchInstallerFlagSet() const { return m_patchInstaller; }

    // From the manifest entry: the reboot deadline (seconds since 1970, 0 = none), the
    // association that assigned the revision and the distance to target.
    quint32 rebootDeadline() const { return m_rebootDeadline; }
    void setRebootDeadline(quint32 deadline) { m_rebootDeadline = deadline; }
    quint32 associationId() const { return m_associationId; }
    void setAssociationId(quint32 id) { m_associationId = id; }
    quint32 distanceToTarget() const { return m_distanceToTarget; }
    void setDistanceToTarget(quint32 distance) { m_distanceToTarget = distance; }

    // Property predicates on the properties in memory, some also on a given document.
    bool isProfileFileset() const;
    static bool isProfileFileset(const PListDocument& properties);
    bool isImagingFileset() const;
    bool isWingetFileset() const;
    static bool isWingetFileset(const PListDocument& properties);
    bool isAutoPkgFileset() const;
    static bool isAutoPkgFileset(const PListDocument& properties);
    bool isWindowsSoftwareUpdateFileset() const;
    static bool isWindowsSoftwareUpdateFileset(const PListDocument& properties);
    bool isWindowsDriverFileset() const;
    bool isWindowsImageFileset() const;
    bool isWin64BitReady() const;
    static bool isWin64BitReady(const PListDocument& properties);
    bool isWinProfileFileset() const;
    bool isBrevanePolicy() const;
    bool isDDMConfiguration() const;
    bool isDDMAsset() const;
    bool getIsLegacySoftwareUpdateFileset() const;
    bool isMacMDMOSUpdate() const;
    bool isMacITunesAppFileset() const;
    bool uninstallWhenMadePassiveAutopkg();

    // Files and folders, by id.
    QMap<uint, QSharedPointer<File>>& files() { return m_files; }
    const QMap<uint, QSharedPointer<File>>& files() const { return m_files; }
    QMap<uint, QSharedPointer<Folder>>& folders() { return m_folders; }
    const QMap<uint, QSharedPointer<Folder>>& folders() const { return m_folders; }
    QSharedPointer<File> findFileByID(uint fileId) const;
    // 99 gives a new root folder whose path is getRootPath().
    QSharedPointer<Folder> findFolderByID(uint folderId) const;
    QString findFolderPathByID(uint folderId) const;
    QSharedPointer<File> findFileByName(const QString& name) const;
    uint findWinMDMFile() const;
    // The largest id among the files whose name ends with the suffix (letter case significant);
    // 0 when none does.
    uint findSpecialFile(const QString& suffix) const;
    uint findMobileprofileFile() const { return findSpecialFile(QStringLiteral(".mobileconfig")); }

    // Profile filesets, on the properties in memory. The identifier is the attributes'
    // profile_id when set, else the "PayloadIdentifier" of the passive profile file.
    QString getProfileID() const;
    // The scopes of the attributes, which read the container file when needed; false for a
    // fileset that is no profile fileset (or whose file has not been read yet).
    bool isSystemProfileFileset();
    bool isUsersProfileFileset();
    // A profile fileset whose install-type record for the scope (1 system, 2 the console
    // user) says installed by the MDM server.
    bool isMDMProfileFileset(int scope) const;
    // The model profile the kiosk state carries for the users' sessions.
    gpb_kiosk::ModelProfile getModelProfile();
    // 0 when a file is at path, else the result of fetching every file of the revision.
    int downloadPassiveProfileIfMissing(const QString& path) const;
    // The profile file's contents (its passive copy, fetched when missing); empty when it
    // cannot be had.
    QByteArray getProfileData() const;
    // On an enrolled machine: a system profile recorded as this client's is installed with the
    // profiles tool, any other is recorded only; a user-scope one needs a console user (-50).
    // 0, 2051 (not enrolled; the status is set), 2050 (the tool failed) or a download error.
    int installProfile();
    // Removes the user records (with scopeChanged, or for a user-scope profile, which stops
    // there without scopeChanged), then the system installation: only its record when the MDM
    // server installed it, else the profile through the tool and the passive copy. 0, the
    // tool's exit code or a download error.
    int removeProfile(bool scopeChanged);
    // The records hold the profile for the other scope than its single one.
    bool isProfileScopeChanged();
    // Removes and installs again when every scope is the MDM server's; else 2051, set and
    // reported.
    int updateProfile();
    // Installs again a system profile of this client's that is no longer installed (not for
    // CMS-signed profile files unless the properties say so).
    void verifyProfile();

    // The QA root when one is set, else the volume root; always ends in "/".
    static QString getRootPath();
    static void setQAGlobalRootPath(const QString& path);

    std::unordered_set<QString>& activeFilePaths() { return pathSets().activeFiles; }
    std::unordered_set<QString>& activeFolderPaths() { return pathSets().activeFolders; }
    std::unordered_set<QString>& neverOverwritePaths() { return pathSets().neverOverwrite; }
    std::unordered_set<QString>& onlyIfOlderPaths() { return pathSets().onlyIfOlder; }
    void getActiveFilePathSet(std::unordered_set<QString>& set);
    void getActiveFolderPathSet(std::unordered_set<QString>& set);

    bool isPatchInstall();
    void getPatchInstallerNameAndPath(QString& name, QString& path);
    // The packages of the property "patchInstallerInfoList"; empty when absent or unreadable.
    static gpb_installer::InstallerInfoList installerIdentifiersFromProperties(const PListDocument& properties);
    // Windows registry files: nothing to do on this platform.
    void activateRegistry(QSharedPointer<File> file);

    // ---- Container file and file downloads -------------------------------------------------------
    // 0 when the container file is on disk afterwards (an existing one is trusted); 13 when it
    // cannot be obtained now; a file error code when the legacy download's temporary file
    // cannot be made. Over HTTPS first when the server enables it: three "not yet" answers of
    // the metadata make the caller wait (13), later ones and every failure there fall back to
    // the request protocol. With PutOff the legacy download keeps to the retry budget and is
    // put off past it (-5).
    int downloadFilesetContainer(FilesetNeighbours::LongWaits longWaits = FilesetNeighbours::LongWaits::InPlace);
    // 0 when the container file exists, else downloadFilesetContainer's result.
    int ensurePresentFilesetContainer(FilesetNeighbours::LongWaits longWaits = FilesetNeighbours::LongWaits::InPlace);
    // Fetches the contents of all files through the catalog's server connection: 0, or its
    // error (-7 becomes -32). A profile fileset with a profile file and identifier fetches the
    // console directory user's copy of its profile instead (-32 on failure). Reads the
    // properties in memory: the caller has loaded them.
    int downloadEveryFile() const;

    // The revisions that depend on this one and were activated with it; in memory only.
    std::unordered_set<quint32>& dependents();

    // ---- Activation ---------------------------------------------------------------------------
    // Puts the revision in place: folders, files (fetching what is missing), activation
    // executables, delete list, final status; a profile fileset goes to installProfile. 0, or
    // the container read error, installProfile's result (profile filesets), 11 (a policy fileset), a download error (status stays
    // 21), 8 (a fetched file still could not be placed, or what was placed could not be made
    // durable) or 22 (an activation executable failed). longWaits goes to the download of the
    // missing files.
    int activateAllFiles(FilesetNeighbours::LongWaits longWaits = FilesetNeighbours::LongWaits::InPlace);
    // Commits the batch of the store's writes and syncs the file systems of the revision's
    // folders, the root, the data folder, the store and the homes: what a road placed is durable
    // before a status says so. False (logged) when either fails.
    bool makePlacedItemsDurable(Platform::MetadataStore::Batch& batch) const;
    // Sets and reports the final installed status of the revision's kind and the active flag.
    void activationComplete();
    // Creates or checks every folder; the result of the last one, 0 without folders.
    int createAllFolders();
    // Removes the paths of the "deleteList" property when "deleteListActive" is set. Each path
    // names an item on the target volume (under getRootPath()); relative paths, the root and
    // the special system paths are refused, after "." and ".." are resolved.
    void executeDeleteList();
    // The container has the file and its target matches it exactly.
    bool activeFileDataMatchesExactly(uint fileId) const;

    // ---- Verification -------------------------------------------------------------------------
    // Checks an installed revision on disk and heals it: missing folders made again, owners
    // and modes repaired, missing or changed files fetched and put back, the delete list again
    // with "deleteAtVerify", and for a patch installer status 7 or 8 from the package receipts.
    // Profiles go to verifyProfile; DDM and Windows MDM filesets and revisions that are not
    // active are left alone. 0, or the container read error or the download error (the revision
    // is then left as it was). longWaits goes to the download of the files to put back.
    int verifyAllFilesAndFolders(FilesetNeighbours::LongWaits longWaits = FilesetNeighbours::LongWaits::InPlace);
    // The files the last verification fetched but could not put in place.
    int unplacedFiles() const { return m_unplacedFiles; }

    // ---- Making passive and deleting -----------------------------------------------------------
    // An installed revision, or one whose activation executables failed (status 22): its files
    // are in place.
    bool isActiveOrFailedScript() const;
    // Parks the files of an installed revision in the data folder between the pre- and
    // post-uninstallation executables, then removes its empty folders, its profile and its
    // package. With report, status 5 is set and sent (also for a revision that was not
    // installed). 0, the container read error or the failing executables' result (nothing
    // more is undone then).
    int makeAllFilesPassive(bool report);
    // Parks the files, in ascending file id, except those left in place (verification mode 2,
    // no target path, a path another installed or waiting revision deploys) and the
    // post-uninstallation executables, whose ids come back for the second half.
    std::pair<int, std::set<quint32>> makeFilesPassiveTopHalf();
    // Parks the kept files (ascending id), clears the active flag, removes the empty folders,
    // the profile and the package; with report, status 5 is sent and set. Always 0.
    int makeFilesPassiveBottomHalf(const std::set<quint32>& kept, bool report);
    // Makes an installed revision passive, then removes its passive copies and its container
    // file; with report, status 6 is set and sent. 0 or the result of making passive.
    int deleteAllFiles(bool report);
    // Removes the revision's empty folders, except those another installed or waiting revision
    // uses and those holding a placeholder.
    void deleteAllTargetFolders();
    // Removes the empty folders of the revision at and below the folder (and the users' copies).
    void deleteEmptyFilesetFoldersInFolder(uint folderId);
    // "Fileset<key>v<version>"; a missing file is passed over.
    void deleteFilesetContainer();
    // Every stored version of this revision's container file.
    void deleteAllFilesetContainers();
    // Windows registry files: nothing to do on this platform.
    void makeRegistryPassive(QSharedPointer<File> file);

    // ---- Revision update ------------------------------------------------------------------------
    // Brings an installed old revision of this one's fileset to this revision in place: new
    // files fetched and placed, folders created, moved and renamed, obsolete files and empty
    // folders removed, access and flags brought up to date, the executables whose state changed
    // run; status 4 (22 after a failed executable; unchanged for a patch installer). An old
    // revision that is not installed is only carried over (updatePassiveFileset) and its status
    // taken. 0, 11 for a policy fileset, updateProfile's result, or the read or download error
    // (nothing changed on disk then). longWaits goes to the download of the new files, which
    // comes before any change; the verification that ends the update waits in place.
    int updateFromOldFileset(const QSharedPointer<FilesetContainer>& old,
                             FilesetNeighbours::LongWaits longWaits = FilesetNeighbours::LongWaits::InPlace);
    // The new files are fetched into their passive copies only and the removed files' passive
    // copies go; nothing is put in place. 0 or the download error.
    int updatePassiveFileset(const QSharedPointer<FilesetContainer>& old,
                             FilesetNeighbours::LongWaits longWaits = FilesetNeighbours::LongWaits::InPlace);
    // Beside the container file, the ids and target paths of the files an update removes when
    // the next version drops them: what tells the files of this version on disk once the
    // container file can no longer be read. False when it could not be written.
    bool saveFileRecord() const;
    QString fileRecordPath() const;
    // The files of the old version's record that this version has at no target path are
    // removed as an update removes them; the count of those still in place. Without a record
    // nothing is removed (logged).
    int removeFilesDroppedFromRecord(const FilesetContainer& old);
    // Moves the file, under its name, from one folder to the other; a failure is logged.
    void moveOneFile(const File& file, const Folder& from, const Folder& to);
    // Gives the file in the folder its new name; a failure is logged.
    void renameOneFile(const File& oldFile, const File& newFile, const Folder& folder);
    // Makes the folder's new place (unless a folder is there) and moves the old revision's files
    // of the old folder into it; false when a file stands there or it cannot be made.
    bool moveFolder(const Folder& newFolder, const Folder& oldFolder, const FilesetContainer& old);
    // Runs the executables of the ids in order, each result stored as a script status of the
    // activation phase; true when any run failed.
    bool runExecutablesAfterUpdate(const QList<uint>& fileIds);

    // ---- Scripts ------------------------------------------------------------------------------
    // Runs the executables of the phase in their order, each result stored as a script status;
    // a failing one does not stop the others. 0, -1 when any failed, or a container read error.
    int executeAllFilesetExecutables(ActivationState state);
    // Runs the embedded scripts of the requirements or preflight phase: 0, 210 (a script asked
    // to skip the fileset), 220 (requirements will not be met), 22 (a script failed) or 11.
    int executeEmbeddedScripts(ActivationState state);
    static int executeEmbeddedScripts(uint catalogKey, const PListDocument& properties, ActivationState state);
    // Writes the script to a new file named after the last part of path in the daemon's own
    // scripts folder, runs it as a file of that revision, removes it and returns the run's
    // result. Nothing is written at path itself. Throws ScriptException (22) when the file
    // cannot be made.
    static int executeScriptFromTemp(const QString& path, uint catalogKey, const gpb_client::FileToExecute& data,
                                     const char* contents, long long length, const PListDocument& properties,
                                     QByteArray* outputBuffer, QByteArray* errorBuffer);
    // True when the file is one of the fileset's executables.
    bool shouldExecuteFileID(uint fileId);
    // The package manager of an autopkg fileset (made by the catalog), owned by the caller;
    // null for every other fileset.
    ThirdPartyPackageManager* thirdPartyPackageManager();

    // ---- App Store filesets ---------------------------------------------------------------------
    // For app-link types 2 to 4: the status the activation ends with when the stored licence
    // status is missing (101) or an error; nothing when a licence check has been started (or
    // for another type).
    QVariant activateVPPFileset(int linkType);
    // 109 when the app (by its bundle identifier) or the book is there, with the status set and
    // recorded when setStatus; else 21, and for an app another check 3 s later.
    int slotVerifyAppBundleInstalled(bool setStatus);
    // The app's bundle identifier, from the last licence status that named it.
    const QString& bundleIdentifier() const { return m_bundleIdentifier; }
    // Asks the licence service for the status of the app-link; the answer reaches
    // slotVPPLicenseVerified.
    void slotVerifyVPPLicense();
    // A failure sets and reports 101; 102 on an enrolled machine waits for the app (21, then a
    // new licence check 30 s later) or ends in 109; another status is set and recorded.
    void slotVPPLicenseVerified(const NetworkReply& reply);

signals:
    void statusUpdated(uint fsid, FilesetStatusValue status, uint time, float progress = 0);
    void rebootMessageChanged(QString message, QString detail);

private:
    // Reads the container file when it has not been read; true when it has been.
    bool ensureLoaded();
    // The profile identifier; without profile_id the profile file is fetched first when
    // missing (downloadError gets the download's error, the identifier is then empty).
    QString fetchedProfileID(int& downloadError) const;
    // Forgets every file, folder and path read so far (a damaged container file).
    void dropContents();
    // The steps of updateFromOldFileset: new folders and folder changes; obsolete files
    // (returning how many are still in place); file changes, returning the ids to run and
    // counting in failed the new files that could not be placed.
    void updateFolders(FilesetContainer& old);
    int deleteObsoleteFiles(FilesetContainer& old);
    int removeObsoleteFiles(const QList<QSharedPointer<File>>& obsolete);
    // Not a placeholder, not a file users may remove, and one with a target path.
    static bool removedByUpdates(const File& file);
    QList<uint> updateFiles(FilesetContainer& old, int& failed);
    // deleteEmptyFilesetFoldersInFolder, sparing the folders of other revisions in keep.
    void deleteEmptyFoldersInFolder(uint folderId, const std::unordered_set<QString>& keep);

    FilesetNeighbours* m_catalog;
    // The catalog's signal target, which repeats the two signals; null once it is gone.
    QPointer<QObject> m_signalCatalog;
    uint m_catalogKey;
    uint m_version;
    QString m_name;
    QString m_revisionName;
    FilesetStatusValue m_status;
    long m_statusTime;
    uint m_filesetId;
    bool m_active = false;
    bool m_processed = false;
    int m_unplacedFiles = 0;
    bool m_patchInstaller = false;
    bool m_updateAvailable = false;
    quint32 m_rebootDeadline = 0;
    quint32 m_associationId = 0;
    quint32 m_distanceToTarget = 0;
    QString m_bundleIdentifier;
    // The 30 s licence check and the 3 s app check of App Store filesets, made on first use.
    ClockTimer* m_licenceCheck = nullptr;
    ClockTimer* m_appCheck = nullptr;
    QMap<uint, QSharedPointer<File>> m_files;
    QMap<uint, QSharedPointer<Folder>> m_folders;
    // The path sets and the dependents are made when first asked for: most containers of a
    // catalog never read their container file, and a catalog holds thousands.
    struct PathSets {
        std::unordered_set<QString> activeFolders;
        std::unordered_set<QString> activeFiles;
        std::unordered_set<QString> neverOverwrite;
        std::unordered_set<QString> onlyIfOlder;
    };
    PathSets& pathSets();
    std::unique_ptr<PathSets> m_pathSets;
    PListDocument m_properties;
    std::unique_ptr<std::unordered_set<quint32>> m_dependents;
};

} // namespace BV
