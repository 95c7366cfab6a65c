#pragma once

// The daemon's single fileset catalog: the machine's inventory of assigned fileset revisions,
// the worklist, the state derived from the server's manifests, the kiosk, MDM, volume-purchase
// and imaging state, and the three stores it keeps in its settings (script statuses, filesets
// installed through the kiosk, reinstall counters). It owns the server connection and the
// kiosk server. Main thread only; reached through Catalog::instance().
//
// The data members are the shared model that the catalog's operations work on; they keep the
// catalog's own naming.

#include "QtClient/catalog/ActionContainer.h"
#include "QtClient/catalog/DependenciesDB.h"
#include "QtClient/catalog/LazyInventory.h"
#include "QtClient/servers/KioskServer.h"
#include "QtClient/catalog/ProcessingSteps.h"
#include "QtClient/connection/ConnectionNeighbours.h"
#include "QtClient/servers/LocalServerNeighbours.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/FilesetNeighbours.h"
#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "brevane/bv_gpb/BVInventoryMessages.pb.h"
#include "brevane/bv_gpb/BVServerMessages.pb.h"
#include "brevane/bv_gpb/InstallersInfo.pb.h"
#include "brevane/bv_gpb/KioskProtocol.pb.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "core/foundation/StatusTexts.h"
#include "core/foundation/Ucgid.h"
#include "records/BVIFileset.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

class NetworkReply;
namespace bv_rest_server {
enum IOSAppLink_Type : int;
}
class QSaveFile;
class QSettings;

namespace BV {

class ServerConnection;

class Catalog : public QObject,
                public client::ConnectionNeighbours,
                public FilesetNeighbours,
                public LocalServerNeighbours,
                public ProcessingSteps {
    Q_OBJECT

public:
    using Inventory = QMap<quint32, QSharedPointer<FilesetContainer>>;

    struct ImagingClientInfo {
        QString clientName;
        QString serialNumber;
        QStringList macAddresses;
        bool locked = false;
    };

    // How a revision came to be installed.
    struct InstallTypeInfo {
        bool installedAsDependency = false;
        bool inManifest = false;
        std::unordered_set<quint32> dependents;
        QList<quint32> dependencyRevisions;
    };

    struct VppInfo {
        quint32 appLinkId = 0;
        FilesetStatusValue status = 0;
        quint32 licenseAssignment = 0;
        bool kiosk = false;
    };

    struct droppedRevisionData {
        quint32 associationId = 0;
        QHash<quint32, bool> inConflictRevisions;
    };

    // The settings application name of the catalog's store and its keys.
    static const QString kSettingsApplication;
    static const QString kScriptStatusKey;
    static const QString kFilesetsInstalledViaKioskKey;
    static const QString kFilesetReinstallCountersKey;

    // The process-wide catalog, built on first use with the kiosk server started.
    static Catalog* instance();

    // The singleton starts the kiosk server (not in a verification run); a one-shot reader of
    // the catalog does not. The
    // first catalog registers itself as the server connection's and the containers'
    // neighbours.
    explicit Catalog(bool startKioskServer = true);
    // Writes the reinstall counters; the catalog file is saved elsewhere.
    ~Catalog() override;

    // ---- Catalog file -------------------------------------------------------------------------
    // Writes the whole catalog to a new file that replaces the old one at once; then the
    // kiosk-installed set, the script statuses and the reinstall counters. False when nothing
    // was committed (the old file stays byte for byte).
    bool saveCatalog() const;
    // Appends one record per entry; false when a record did not reach the file whole.
    static bool saveInventoryToCatalog(QSaveFile& file, const Inventory& inventory);
    // Reads the saved catalog and takes it over; false, with an INFO line, when the file is
    // missing or damaged, and then nothing is taken over.
    bool readSavedCatalog();
    // Reads count inventory records of the file's bytes from position on, which it moves past
    // them; throws std::invalid_argument for a bad record or a count the bytes left cannot hold.
    static StoredInventoryRecords readInventoryFromCatalog(const QByteArray& bytes, qsizetype& position,
                                                           quint32 count);
    // Where saveCatalog writes: a save file on the path (tests give one that refuses writes).
    using SaveFileFactory = std::function<std::unique_ptr<QSaveFile>(const QString& path)>;
    static void setSaveFileFactory(SaveFileFactory factory);

    // ---- Small operations ---------------------------------------------------------------------
    // Reads the saved catalog and connects the status signals to the kiosk controller.
    void setupCatalog();
    // On a change: stores it, signals it and pushes it into the kiosk state.
    void setConnected(bool connected);
    // setConnected(false); connected to the server connection's connectionLost.
    void resetConnection();
    // Forgets the state of the last user (new user or different id); the user id, the stores
    // and the imaging maps stay.
    void resetCatalog();
    // The smallest reboot deadline of the revisions due for a reboot of that option (no
    // deadline counts as now); 0xFFFFFFFF when none.
    quint32 getSmallestRebootDeadlineTime(RebootOption option);
    // The current activity, shown by the kiosk clients.
    void setGuiText(const QString& text) override;
    // The value as a list, unwrapped once when it is a list holding only a list.
    static QVariantList extractListFromList(const QVariant& value);

    // ---- Settings stores ----------------------------------------------------------------------
    void loadScriptStatus();
    void saveScriptStatus() const;
    void removeScriptStatus(quint32 revisionId);
    void loadInfoAboutFilesetsInstalledViaKiosk();
    void saveInfoAboutFilesetsInstalledViaKiosk() const;

    // ---- Worklist -----------------------------------------------------------------------------
    // Replaces the entry of the same type and revision in place, else appends.
    void _addActionToWorklist(const ActionPointer& action);
    // The position of the type's action for the revision in _worklist, or -1.
    qsizetype worklistPositionOf(ActionType type, quint32 revisionId) const;
    // Whether the worklist holds an action of the type for the revision; found through the index.
    bool hasAction(quint32 revisionId, ActionType type) const;
    // Adds the action unless the client is inventory only and it is not critical; then the
    // revision gets status 23.
    void addActionToWorklist(quint32 time, const std::string& allowedTimeslots, ActionType type, quint32 revisionId,
                             quint32 version, quint32 filesetId, bool critical, const QString& name,
                             const QString& revisionName, const QList<ActionDependency>& dependencies,
                             quint32 associationId, quint32 distanceToTarget, bool updateFiles,
                             quint32 rebootDeadline);
    // Removes that very entry; a download or activation leaving counts as completed.
    void removeActionFromWorklist(const ActionPointer& action);
    void removeActionForFilesetRevision(quint32 revisionId, ActionType type);
    void removeAllActionsForFilesetRevision(quint32 revisionId);
    void removeActionForFileset(quint32 filesetId);
    QList<ActionPointer> getAllActions(quint32 revisionId, ActionType type) const;
    QList<ActionPointer> getAllActions(quint32 revisionId) const;
    QList<ActionPointer> getAllActions(ActionType type) const;
    // The entries of the revision that depend on the other revision.
    QList<ActionPointer> getAllActionsWithDependencies(quint32 revisionId, quint32 dependencyRevisionId) const;

    // ---- Status reporting ---------------------------------------------------------------------
    // Reports the status and stores it in the revision's container. file and line name the
    // caller for the trace line.
    void setFilesetRevisionStatus(quint32 revisionId, quint32 version, FilesetStatusValue status, bool saveNow,
                                  quint32 associationId, const char* file, int line) override;
    // Reports a status to the server without touching containers.
    void sendFilesetStatus(FilesetStatusValue status, uint revisionId, uint version, int percentage,
                           uint associationId, const char* file, int line) override;
    // Moves the revision from the inventory to the failed-requirements store, where an entry
    // already there stays.
    void removeFilesetWithRequirementsFailure(quint32 revisionId);
    // 1 installed at a kiosk user's request, 2 installed as a dependency, else 0.
    uint filesetInstallType(uint revisionId) const override;
    // True when some installed revision (active, or installed through the kiosk) depends on it.
    bool isDependencyOfInstalledFilesets(quint32 revisionId) const;
    // Appends the status of every revision the catalog knows of.
    void getFullStatus(gpb_client::FilesetStatusList& list);
    // The catalog status of the command line, from the saved catalog; also printed.
    static QString printCatalogStatus();
    // True when an activation of the revision is due by its original time.
    bool filesetActivationImminent(quint32 revisionId) const;
    // Counts the actions of that type due soon as the total of the pass (downloads and
    // activations only).
    void setTotalsOfAction(ActionType type);
    // Passes the progress (0.0 to 1.0) to the kiosk clients when its whole percent changes.
    void setGuiProgress(double progress) override;
    // The file and folder paths of the active revisions and of those about to be activated,
    // other than the excluded one.
    void getAllWaitingAndActivepaths(std::unordered_set<QString>& paths, quint32 excludedRevision) override;
    void getAllWaitingAndActiveFolders(std::unordered_set<QString>& folders, quint32 excludedRevision) override;
    // The installed revisions for the inventory upload.
    QList<BVIFileset> getListForInventory();

    // ---- Manifest files and the exchange schedule ----------------------------------------------
    // Whether this tick exchanges with the server; the status monitor's secondary text says
    // so, or how long until the next exchange.
    bool shouldAttemptServerConnection();
    // The tickleInterval setting in seconds, at least 1.
    static qint64 exchangeIntervalSeconds();
    // What a normal exchange does with the manifests.
    enum class ManifestCheck {
        NoUserManifest,    // the user manifest is not there: the exchange ends
        NothingToProcess,  // neither the model nor the smart-filter manifests changed
        Process,           // the manifest list is stored in _manifestPaths while connected
    };
    // The manifests of a normal exchange, given the model number of the last tickle reply and
    // whether the smart-filter matches changed: the kept user manifest of an unchanged model or
    // a fresh download, then the smart-filter manifests when something changed.
    ManifestCheck checkUserManifests(qint32 serverModelNumber, bool matchesChanged);
    // The user manifest ('M', flag 1) to "newUserManifest"; false (and disconnected) without a
    // user id or when the download fails.
    bool downloadUserManifestFile();
    // The smart-filter manifest ('S', flag 1) of every matched group, in match order, skipping
    // null identities; false at the first failure (disconnected) or without a user id (still
    // connected); true when there is none.
    bool downloadDynamicUserManifestFiles();
    // The smart-filter manifest paths of the current matches, in match order.
    QList<QString> manifestPathsForSmartFilters() const;
    // Deletes the smart-filter manifests of groups the client no longer matches.
    void purgeUnusedSmartFilterManifests();
    // One length-prefixed manifest; false when the file does not open or the manifest is cut
    // short, does not parse or lacks a required field.
    static bool loadManifestFile(const QString& path, gpb_client::UserManifest& manifest);
    // Every file in order; false at the first failure, with the pairs read before it kept.
    static bool loadManifestFiles(const QList<QString>& paths,
                                  std::vector<std::pair<QString, gpb_client::UserManifest>>& manifests);
    void setTotalDownloadsAndActivationsInManifest();
    // Moves "newUserManifest" over the kept manifest of _modelNumber and names the kept file in
    // _manifestPaths instead; false when the move failed.
    bool keepNewUserManifest();
    // Delete the kept user ("BVEUM") and imaging ("BVIM") manifests of model numbers 1 to n.
    static void deleteObsoleteUserManifests(qint32 n);
    static void deleteObsoleteImagingManifests(qint32 n);

    // ---- Imaging manifests ----------------------------------------------------------------------
    // Reads one imaging manifest: rebuilds the machine records and the imaging revisions per
    // machine, adds the actions of the revisions new to `revisions` and writes the model number.
    // False when the file does not open or a block is damaged or carries a wrong tag; what was
    // read before stays.
    bool processImagingManifestPath(std::unordered_set<quint32>& revisions, const QString& path, int* modelNumber);
    // Processes the imaging manifests, deletes the revisions no longer listed and keeps a freshly
    // downloaded manifest under its model number.
    bool processImagingManifestFiles(const QList<QString>& paths);
    // Downloads the imaging manifest to "imagingManifest"; a failure disconnects.
    bool downloadImagingManifestFile();
    // The imaging manifest step of an exchange: download, then processing while connected; a
    // failed processing disconnects.
    bool checkImagingManifest();
    // The compact JSON of the machines' imaging mappings for the imaging appliance.
    QByteArray imagingMappingsJson() const;

    // ---- Device duties ----------------------------------------------------------------------
    // Fetches the restrictions payload ("BVgr"), installs its policy and runs the blocker script
    // again; true when the request succeeded. Nothing changes when it failed.
    bool checkRestrictions() override;
    // Reports status 666 for revision 66, deletes the users' folders and the file-system root,
    // then asks for a reboot.
    void executeRemoteWipe();
    // Whether the wipe may delete under that platform root: never when it is the host's "/".
    static bool remoteWipeMayDelete(const QString& root);
    // The identities exchange; false without a user id.
    bool sendLoggedInUsersToServer();

    // ---- Activation-period conflicts ----------------------------------------------------------
    // Settles revisions that need the same fileset at overlapping times, in priority order:
    // moves times, adopts a dependency's times or drops entries. Fills
    // _droppedInConflictRevisions and _activationPriority (cleared by the caller).
    void resolveConflictingActivationPeriods(QMap<uint, gpb_client::UserManifestFileset>& map);

    // ---- Processing tick and action dispatch --------------------------------------------------
    // Runs one action: -2 while it is not due or its time slots forbid now, else the handler's
    // result (0 done, a fileset status or an error). With checkOnly, -1 for a due action,
    // which is not run.
    int processAction(const ActionPointer& action, bool checkOnly);
    // What the result does to the action: removal, a stored status, a postponement or nothing.
    // errors collects the revisions that wait for a log-out.
    void processActionErrorCode(QList<quint32>& errors, const ActionPointer& action, int result);
    // Seconds to wait before the action is tried again after that result.
    static quint32 delayTimeForError(int result);
    // Moves the revision's actions of the type by seconds; one not due in the future goes to
    // now + seconds.
    void postponeFilesetRevisionAction(ActionType type, quint32 revisionId, quint32 seconds);
    // The checkRequirements, updateFilesetDependencies, downloadFiles and activateFiles actions.
    void postponeDownloadAndActivationTime(quint32 revisionId, quint32 seconds);
    void postponeAllSimilarFilesetActivations(quint32 oldTime, quint32 newTime);
    // Posts the imaging mappings to the imaging appliance when they changed since the last
    // post that succeeded.
    void updateImagingMappings();

    // ---- Passive and delete actions ------------------------------------------------------------
    // Both treat first the dependencies that no other installed revision still needs; -2 while
    // an action waits for a booster, or, before the first manifest pass, for an action with
    // dependencies. 0 (also when the revision could not be fetched, 19 or 6 reported, or a
    // dependent of higher priority keeps it active) or 210 (skipped by its requirements).
    // Until a withdrawal of the action has got past its container fetch, that fetch keeps to
    // the retry budget: put off, the action ends with -5 with nothing withdrawn by it yet.
    virtual int processMakeFilesPassiveAction(const ActionPointer& action);
    virtual int processDeleteFilesAction(const ActionPointer& action);
    // A revision in no inventory is fetched to learn its files. A failure is reported with 19.
    // With PutOff a container fetch put off between its tries gives -5 before anything is done.
    int actionMakeFilesetPassive(quint32 revisionId, quint32 version, quint32 filesetId,
                                 LongWaits longWaits = LongWaits::InPlace);
    // The same, then the revision leaves every inventory.
    int actionDeleteFileset(quint32 revisionId, quint32 version, quint32 filesetId,
                            LongWaits longWaits = LongWaits::InPlace);
    // The verification-time check of installed revisions whose property "applyToActive" is
    // set: one whose requirements now fail is deleted and moves to the failed-requirements
    // store; one skipped by them (210) gets that status and keeps its files.
    void deleteObsoleteFilesets();
    // Each container's dependents: the installed revisions that the dependency map says
    // depend on it. Run at each manifest pass.
    void refillDependentsFromDependencyMap();
    // Set by the first refill; until then the dependents sets are those of activations since
    // the start.
    bool _dependentsRefilled = false;

    // ---- Update actions ---------------------------------------------------------------------
    // The dependencies' update, then, with updateFiles, the revision's newer version merged in
    // place: the dependency update's result when it is not 0, else mergeFilesetChanges's.
    virtual int processUpdateFilesAction(const ActionPointer& action);
    // Fetches the container of every dependency (1024 or 210 each), then updates in place
    // those installed in another version and downloads and activates the new ones. 0, 134 (a
    // dependency failed, its status is its error) or 135 (a dependency waits for a log-out).
    virtual int processUpdateDependenciesAction(const ActionPointer& action);
    // Fetches and reads the container of a newer version of an installed revision (not put into
    // the inventory). With "applyToActive" its requirements are checked: 210 deletes the
    // installed files quietly, another failure deletes them and moves the revision to the
    // failed-requirements store. 0, 11 (not installed), -1 (unreadable), the download or the
    // requirements result.
    int actionDownloadNewFilesetContainer(quint32 revisionId, quint32 version, quint32 filesetId,
                                          QSharedPointer<FilesetContainer>& fetched);
    // Replaces the installed revision by its newer version, updated in place and verified: 0,
    // 210 (skipped by its requirements: the container is replaced, no file touched), 11, -1, a
    // requirements result, or the update's or verification's error, with the old revision kept
    // in the inventory.
    // longWaits goes to the download of the new files (not to that of a fresh installation, nor
    // to the verification that ends the update).
    int mergeFilesetChanges(quint32 revisionId, quint32 version, quint32 filesetId,
                            LongWaits longWaits = LongWaits::InPlace);

    // ---- Reinstall requests ---------------------------------------------------------------------
    // Turns the queued requests into check-requirements, download and activation actions (with
    // the versions of a pending update of the top revision) and drops their revisions from the
    // inventories. Requests naming a revision that is not installed, a top revision Passive,
    // Downloaded or Downloading (unless a profile or a volume-purchase item on an enrolled
    // machine) and repeats of an accepted top are dropped; a request the worklist would refuse
    // ("Inventory only") keeps its revisions. The queue is empty afterwards.
    void handleReactivations();
    // Queues a request for every installed revision in status 9 ("Disk Full!").
    void reactivateDiskFullStatusFilesets();

    // ---- Test entry points: each fills one store without replacing an entry -------------------
    bool QAaddFilesetToInventory(quint32 revisionId, const QSharedPointer<FilesetContainer>& container);
    // Takes ownership: a container that is not inserted is deleted.
    bool QAaddFilesetToInventory(quint32 revisionId, FilesetContainer* container);
    bool QAaddFilesetToExcludedFilesetsList(quint32 revisionId, const QSharedPointer<FilesetContainer>& container);
    bool QAddFilesetToKiosk(quint32 revisionId, const gpb_kiosk::KioskFileset& fileset);
    bool QAdeleteFilesetFromInventory(quint32 revisionId);
    bool QAaddFilesetWithRequirementFailure(quint32 revisionId, const QSharedPointer<FilesetContainer>& container);
    bool QAdeleteFilesetWithDependencyFailure(quint32 revisionId);
    bool QAaddFilesetIdToSUFilesets(quint32 filesetId);
    void QAaddRevisionToDroppedInConflictRevisions(quint32 revisionId, quint32 otherRevisionId, bool flag);

    // ---- Check-requirements action -------------------------------------------------------------
    // Fetches and checks the containers of the dependencies, then the revision's own: 0 (met,
    // or already satisfied), 210, a requirements code (94 to 98), 220, 113, 130 (a dependency
    // failed; the revision itself is not looked at) or the container download or read error.
    virtual int processCheckRequirementsAction(const ActionPointer& action);
    // The revision is in the inventory and needs neither a download nor an activation.
    bool canIgnoreCheckRequirements(quint32 revisionId, quint32 version) const;
    // Puts the revision into the inventory (a new container carries the given deadline,
    // association and distance), downloads and reads its container file and checks its
    // requirements: 0 when they are met (also at once for a revision that is Downloaded, Active
    // or Passive), else the download, read or requirements result. longWaits goes to the
    // legacy download of the container file.
    int actionDownloadFilesetContainer(quint32 revisionId, quint32 version, quint32 filesetId, const QString& name,
                                       const QString& revisionName, quint32 rebootDeadline, quint32 associationId,
                                       quint32 distanceToTarget, LongWaits longWaits = LongWaits::InPlace);

    // ---- Download and activation actions ------------------------------------------------------
    // The download action: the dependencies' files, then the revision's own. 0, -2 (try
    // later), 210 (skipped by its requirements), 130 (a dependency failed), 9 (disk full), 11,
    // -5 (waits for a booster) or the preflight script's or download's error.
    int processDownloadFilesAction(const ActionPointer& action);
    // The files of one revision of the inventory or of the deferred inventory, after the
    // free-space check and the preflight scripts.
    int actionDownloadFilesetFiles(quint32 revisionId, quint32 version);
    // Erases the revision from the inventory, the failed-requirements and the deferred stores.
    void removeFromInventories(quint32 revisionId);
    // The activation action: the dependencies, then the revision. 0, -2, 210, -51, 131, 135, 99,
    // a requirements code, -5, or the activation's, installer's or postflight script's error.
    int processActivateFilesAction(const ActionPointer& action);
    // longWaits goes to the download of the missing files; put off, the revision takes back the
    // status it had (-5).
    int actionActivateFileset(quint32 revisionId, bool isDependency, quint32 associationId,
                              LongWaits longWaits = LongWaits::InPlace);
    // A due activation of higher priority whose revision is still on its way.
    bool higherPriorityFilesetFound(quint32 revisionId);
    // Activates the files and records the imaging folder; the activation's result.
    int activateImagingFileset(const QSharedPointer<FilesetContainer>& container);
    // The revision waits for a reboot; the first also checks whether the users have logged out.
    void scheduleLogoutAndReboot(quint32 revisionId);
    void scheduleForceReboot(quint32 revisionId);
    // Moves the activations of the revisions to now + 10 s; true when any entry moved.
    bool postponeRebootFilesetsActivationTime(const QList<quint32>& revisionIds);
    bool anyActionsDelayed() const;
    // Sets hasLoggedOut, once, when reboot filesets wait and no user is logged on to the GUI.
    void checkForLoggedInUsers();

    // ---- Consistency checks -------------------------------------------------------------------
    // Drops uncovered downloading and activating revisions and removes download entries that
    // cannot run; true when anything was found.
    bool consistencyCheckForDownloadingAndActivatingFilesets();
    // Drops from the inventories the revisions that need an action of the type and have none
    // (those in status 22 stay) and returns them all.
    std::unordered_set<quint32> consistencyRemoveFromInventoryIfBlocked(
        ActionType type, const std::function<bool(QSharedPointer<FilesetContainer>)>& needsAction);

    // ---- Installer packages and script statuses ------------------------------------------------
    // Runs the installer of a patch-install fileset: 0 when there is none or it succeeded, 8
    // when it failed. Reports 10, then 7 or 8, and shows the result in the kiosk and monitor.
    int runInstallerWithID(const QSharedPointer<FilesetContainer>& container);
    // The list under "patchInstallerInfoList"; empty when absent, empty or not parsable.
    static gpb_installer::InstallerInfoList getInstallerIdentifiersFromProperties(const PListDocument& properties);
    // How a kiosk item's revision restarts the machine: None without "reboot", else Hard for a
    // non-zero "rebootOption", else Soft.
    static gpb_kiosk::KioskFileset_RebootMode rebootMode(const PListDocument& properties);
    // Keeps one result per file id of the revision, in arrival order.
    void setScriptStatus(quint32 revisionId, const gpb_client::FilesetScriptStatus& status) override;
    // Keeps an installer result as the revision's script status of file id 0.
    void sendInstallerScriptStatus(quint32 revisionId, quint32 exitCode, const QString& path);

    // ---- Manifests into worklist entries -------------------------------------------------------
    // The merged assignments of a pass, by revision id.
    using ManifestMap = QMap<quint32, gpb_client::UserManifestFileset>;
    using LoadedManifest = std::pair<QString, gpb_client::UserManifest>;
    using LoadedManifests = std::vector<LoadedManifest>;
    using SingleApplyConfigs = std::deque<gpb_client::UserManifestSingleApplyDDMConfig>;
    // Loads the manifests and rebuilds from them the kiosk offer, the dependency map, the
    // volume-purchase, install-type and exclusion stores and the worklist; schedules the removal
    // of revisions no longer assigned and reports the status changes. False when a manifest
    // could not be loaded or processed.
    bool processManifestFiles(const QList<QString>& paths);
    // Processes _manifestPaths and refreshes the progress totals; a failure disconnects.
    bool updateWorklistFromManifests();
    // Merges the manifests into the map. modelNumber receives the user manifest's model number.
    bool processManifests(ManifestMap& map, const LoadedManifests& manifests, bool& hasUserManifest,
                          bool& hasNewUserManifest, int* modelNumber);
    // Merges one manifest; false (and the file deleted) for a manifest of another user.
    bool processManifest(ManifestMap& map, const LoadedManifest& manifest, SingleApplyConfigs& singleApply,
                         bool isUserManifest, int* modelNumber);
    void loadDeploymentExclusions(const LoadedManifests& manifests);
    void addExcludedFileset(quint32 revisionId, const QSharedPointer<FilesetContainer>& container);
    // kioskInstalledBefore: fileset id to the revision of the fileset's earlier kiosk installation.
    bool createWorklistEntries(const ManifestMap& map, std::unordered_set<quint32>& manifestRevisions,
                               const QHash<quint32, quint32>& kioskInstalledBefore,
                               QMap<quint32, FilesetStatusValue>& statusesToSend);
    // The actions a revision needs now: the full sequence for a new one, only what changed for
    // one in the inventory. Both may rewrite the times of the entry.
    void processFilesetNotInInventory(gpb_client::UserManifestFileset& entry, const QString& name,
                                      const QString& revisionName);
    void processFilesetInInventory(gpb_client::UserManifestFileset& entry, const QString& name,
                                   const QString& revisionName);
    // Whether a kiosk entry lies inside its availability window now.
    bool isKioskFilesetAvailable(const gpb_client::UserManifestFileset& entry) const;
    // Records a kiosk entry that is not offered.
    void addKioskFilesetToNotAvailable(const gpb_client::UserManifestFileset& entry,
                                       const QHash<quint32, quint32>& kioskInstalledBefore);
    // Whether the revision is a dependency of an offered kiosk item.
    bool isDependencyOfAssociatedKioskFilesets(quint32 revisionId) const;

    // ---- Kiosk items from the fileset properties -----------------------------------------------
    using KioskInstallability = gpb_kiosk::KioskFileset_KiokInstallability;
    using FilesetPropertyList = QList<gpb_server::FilesetProperty>;
    // Rebuilds _kioskFilesets from the fileset properties the server holds for the items and
    // their dependencies; a failed request leaves the items as the inventory left them.
    void updateKioskFilesetsWithProperties();
    // True when the list is not empty and every package of it is installed (with checkVersion,
    // in its version).
    static bool isKioskPatchInstallerFilesetInstalled(const gpb_installer::InstallerInfoList& installers,
                                                      bool checkVersion);
    // Whether the item is offered: found, not of sub type 36 or 37, its dependencies' and its own
    // requirements met, its packages not all installed. status receives the failing check's
    // result (0 otherwise); a failure of the item's own check records it in
    // _failedRequirementsInventory.
    bool shouldKioskFilesetBeMadeAvailable(const gpb_server::FilesetProperty& property,
                                           const gpb_kiosk::KioskFileset& item,
                                           const FilesetPropertyList& dependencyProperties,
                                           const gpb_installer::InstallerInfoList& installers,
                                           ErrorAndFilesetStatus& status);
    // The answered properties of the item's dependencies, in their order; those without an
    // answer are left out with a WARN line.
    static FilesetPropertyList kioskFilesetDependencyProperties(const gpb_kiosk::KioskFileset& item,
                                                                const QMap<quint32, gpb_server::FilesetProperty>& properties);
    // The three flags of an item. Dependencies are looked up in _kioskFilesets by revision; a
    // dependency met again on one walk (a cycle) counts as installable.
    KioskInstallability filesetInstallability(const gpb_kiosk::KioskFileset& item);
    KioskInstallability filesetUninstallability(const gpb_kiosk::KioskFileset& item);
    KioskInstallability filesetReinstallability(const gpb_kiosk::KioskFileset& item) const;
    // Sets the three flags of every item.
    void checkInstallabilityFlags();

    // ---- Kiosk synchronisation -----------------------------------------------------------------
    // Builds the kiosk state from the stores and turns the kiosk clients' outstanding requests
    // into actions; push publishes the state and clears the requests.
    void syncWithKioskController(bool push);
    // Schedules the deletion of an installed kiosk item; true when an action was added.
    bool scheduleUninstallFileset(const gpb_kiosk::KioskFileset& item);
    // The status and update mark of every kiosk item, from the inventory.
    void updateKioskFilesetsWithInventory();
    // Hands the server's category list (empty when it could not be read) to the kiosk.
    void updateKioskCategories();
    // Inventory only, read from the settings.
    static bool isInventoryOnlyMode();
    // The management mode and the MDM enrolment, read at most once during a manifest pass and
    // at each call outside one.
    bool passInventoryOnly();
    bool passMdmEnrolled();
    struct ManifestPassFacts {
        bool inventoryOnly = false;
        std::optional<bool> mdmEnrolled;
    };
    std::optional<ManifestPassFacts> _manifestPass;

    // ---- What the server connection asks ------------------------------------------------------
    qint32 modelNumber() const override { return _modelNumber; }
    // The revision's container in the inventory, or null.
    QSharedPointer<FilesetContainer> inventoryFileset(uint revisionId) const override { return _inventory.value(revisionId); }
    bool isRevisionSelectedByDefault(uint revisionId) const override { return _selectedByDefaultRevisions.contains(revisionId); }
    // The stored script statuses of the revision; empty when none.
    QList<gpb_client::FilesetScriptStatus> scriptStatus(uint revisionId) const override
    {
        return _scriptStatus.value(revisionId);
    }
    // A container made for the revision (fileset id 0, no names, status 0) answers these.
    bool filesetContainerProperties(uint revisionId, uint version, QByteArray& properties) override;
    int downloadFilesetContainer(uint revisionId, uint version) override;
    // Queues a reinstall of a top revision and its dependencies, counting it; ignored while
    // the server does not allow this client.
    void setTopFilesetAndDepsForReactivation(const std::pair<quint32, QList<quint32>>& request) override;
    // From a retry wait of the server connection: a check-in (not the exchange, which the next
    // pass makes) once the tickle interval has passed since the last tickle or check-in; the
    // milliseconds until the next one, negative before the first tickle.
    qint64 checkInIfDue() override;

    // ---- What the fileset containers ask --------------------------------------------------------
    QObject* signalTarget() override { return this; }
    void repeatFilesetStatusChanged(uint revisionId, FilesetStatusValue status, uint time, float progress) override
    {
        emit filesetStatusChanged(revisionId, status, time, progress);
    }
    void repeatRebootMessageChanged(const QString& message, const QString& detail) override
    {
        emit rebootMessageChanged(message, detail);
    }
    void resetGuiProgress() override;
    // The server connection's downloads.
    int downloadSubsetofFilesetFiles(uint revisionId, uint version, const FileMap& files,
                                     LongWaits longWaits) override;
    qint16 downloadAllFilesetFiles(uint revisionId) override;
    int downloadFilesetContainerFile(uint revisionId, uint version, const QString& path, const QString& description,
                                     LongWaits longWaits) override;
    // The server connection's archived mark and client id.
    bool archived() const override;
    ucgid_t userId() const override;
    // An autopkg package manager with the server connection's bus.
    ThirdPartyPackageManager* autopkgPackageManager(FilesetContainer* container) override;

    ServerConnection* serverConnection() const { return _serverConnection; }
    // ---- What the local servers ask -------------------------------------------------------------
    bool allowedUserDataCollection() const override;
    KioskServer& kioskServer() override { return _kioskServer; }
    // The kiosk state that the kiosk clients follow.
    KioskServerController& kioskController() { return _kioskServer.controller(); }
    QSettings* settings() const { return _settings.get(); }

    // The main controller's steps that the server connection answers.
    void initServer(bool imagingMode, int lastModelNumber, msg::MessagingControllerBase* bus) override;
    bool isArchived() const override;
    bool isBlocked() const override;
    bool isRequestInFlight() const override;
    // Drops the install-type records of every profile fileset whose profile is no longer
    // installed or whose revision is not active.
    void updateProfilesInstallType() override;

    // ---- Profile install types ("ProfilesInstallationType": "system" and one group per console
    // user; 1 installed by the profiles command, 2 by the MDM server) ---------------------------
    // 1 on a machine not enrolled; else the record, 2 when there is none (or nobody is logged in
    // at the console for the user scope, 2).
    int profileInstallType(const QString& profileId, int scope) const override;
    // Skipped, with a DEBUG line, for the user scope while nobody is logged in at the console.
    void setProfileInstallType(const QString& profileId, int scope, int type) override;
    bool isInstalledByMDMServer(const QString& profileId, int scope) const;
    void setInstalledByProfilesCommand(const QString& profileId, int scope);
    void setInstalledByMDMServer(const QString& profileId, int scope);
    // Scope 1 removes the system record, any other scope the record of every user.
    void removeInstalledByInfo(const QString& profileId, int scope) override;
    // The groups holding a record of the profile: scope 1 "system", 2 the users, else none.
    QStringList usersForProfileByType(const QString& profileId, int scope) const override;
    // The profiles tool (ProfileHelper) and the server connection's profile download, for the
    // containers.
    bool isMDMEnrolled() override;
    QString installProfileForCurrentUser(const gpb_kiosk::ModelProfile& model, const QString& path) override;
    int removeProfileForCurrentUser(const QString& profileId, QString& output) override;
    bool verifyProfileForCurrentUser(const QString& profileId, bool logFailure) override;
    int downloadProfileFile(const QString& profileId, uint fileId, const QString& userName) override;
    // The groups of the container's scopes whose record of its profile has the type; a missing
    // record counts as 2 when enrolled, else 1.
    QStringList usersForProfileInstalledBy(FilesetContainer& container, int type) const;
    // The volume-purchase status stored for the revision; 2147483647 when none is.
    int getLicenseStatus(quint32 revisionId) const override;

    // ---- Volume-purchase licences -------------------------------------------------------------
    // Asks the licence service for an association: 102, or the failure's "code" (101 when it
    // has no whole number).
    FilesetStatusValue createLicenseAssociation(uint catalogKey, uint appLinkId, const QString& fingerprint, bool kiosk,
                                                uint assignment);
    // Deletes the association of the revision's app-link (nothing without licence information).
    void deleteLicenseAssociation(uint catalogKey, const QString& fingerprint);
    void uninstallLicenseAssociation(uint appLinkId, const QString& fingerprint);
    // Hands an App Store fileset to the MDM service (or licenses a book or an app of a machine
    // without MDM itself) and reports its status; false when postponed until the MDM report
    // is answered.
    bool installVPPFileset(const QSharedPointer<FilesetContainer>& container, bv_rest_server::IOSAppLink_Type linkType);
    // The verification's licence report: kiosk App Store filesets whose licence is gone are
    // made passive, others not associated are associated again, waiting apps checked again.
    void slotLicenseReportComplete(const NetworkReply& reply);
    // The machine fingerprint the licence and MDM services know the machine by.
    static QString machineFingerprint();

    // ---- MDM information ----------------------------------------------------------------------
    // Sends the MDM service the profiles, OS updates, App Store apps and DDM configurations the
    // machine should have when the report differs from the last one answered, verify (or a
    // verification run) asks for the inventory, or a resend is forced; nothing while a failed
    // send's wait runs or before the first manifest pass. second sends at priority 0.
    void updateMacMDMInformation(bool verify, bool second);
    // The report as it stands, with the profile ids, update names and app names for the log.
    QVariantMap macMDMInformation(QStringList& profileIds, QStringList& updateNames, QStringList& appNames);
    // The answer: a failure waits the Retry-After (scaled by the failures in a row, unless 503,
    // which resends); a success records the report and takes the licence statuses of the list.
    void slotSetMDMProfileListReceived(const QVariantMap& report, const NetworkReply& reply, bool requestInventory,
                                       bool second);
    // The Windows variant: the profile revisions with their MDM files; this platform sends
    // nothing.
    void updateWinMDMInformation(bool verify);
    QVariantMap winMDMInformation();
    void slotSetWinMDMProfileListReceived(const QVariantMap& report, const NetworkReply& reply, bool verify);

public slots:
    // The server exchange: logon, tickle and, when the assignments changed, the manifests.
    void checkForNewModel(bool bForceCheck) override;
    // One pass over the due worklist actions.
    void processWorklist() override;
    // The verification pass over the inventory.
    void checkAllFilesets(bool onlyCheckProfiles, bool requestInvInfo, bool forceSend) override;
    // Sends the full status for this user; the answer decides whether the catalog is connected.
    void sendFullStatus();

signals:
    void catalogChanged();
    void wasReset();
    // A pass emptied the worklist: "Installation(s) Completed." (and the full status, when due).
    void installationsCompleted();
    // A pass emptied the worklist, or found it empty after a check of the user manifests
    // that had nothing to do.
    void worklistDone();
    // A pass ended with actions left in the worklist after one of them failed (its own retries
    // spent): what it tried cannot complete before a later pass.
    void worklistFailed();
    void filesetStatusChanged(uint fsid, FilesetStatusValue status, uint time, float progress = 0);
    void rebootMessageChanged(QString message, QString detail);
    void connected(bool connected);
    void updatesFound(bool found);
    void newModelNumber(uint modelNumber);

public:
    qint32 _modelNumber = 0;
    ucgid_t _userId;
    bool _connected = false;
    // Kept only for the catalog file: read from it and written back unchanged.
    quint32 _headerWord5 = 0;
    quint32 _startTime = 0;
    bool hasLoggedOut = false;
    std::unordered_set<quint32> _rebootingFilesets;
    bool _rebootRequested = false;
    bool _authenticatedRestartRequested = false;
    bool _mdmInformationChanged = false;
    bool _kioskListChanged = false;
    bool _sendFullStatusWhenDone = false;
    // The user manifests were read since the last pass that left the worklist empty.
    bool _manifestsChecked = false;
    QList<QString> _manifestPaths;
    // Its revisions read from the file become containers when first asked for.
    LazyInventory _inventory;
    Inventory _excludedFilesets;
    Inventory _failedRequirementsInventory;
    Inventory _deferredInventory;
    // The installed containers of revisions taken out of _inventory to be reinstalled: their
    // files stay on disk until the new installation replaces them or a withdrawal removes them.
    Inventory _reinstallingInventory;
    // The installed revisions whose healing was put off, with the time it goes on; in memory
    // only (the next verification heals them anyway).
    QMap<quint32, quint32> _putOffHealings;
    // Verifies and heals one installed revision, then runs its verification executables; a
    // healing whose download is put off heals the revision again after the delay for -5.
    // False when the verification did not end (put off, or failed: logged, the status from
    // before reported, and the next verification heals again).
    bool verifyInstalledRevision(const QSharedPointer<FilesetContainer>& container);
    // The healings put off whose time has come, in a worklist pass.
    void healPutOffRevisions();
    std::unordered_set<quint32> _softwareUpdateFilesets;
    QList<ActionPointer> _worklist;
    // Where each type and revision stands in _worklist: checked on use, rebuilt when the list
    // changed its length behind it; code that assigns the list drops it (size -1).
    mutable QHash<quint64, qsizetype> _worklistPositions;
    mutable qsizetype _worklistPositionsSize = -1;
    // The list held an entry twice for one type and revision when the index was built: the
    // index then knows only the first, and look-ups for every entry walk the list.
    mutable bool _worklistHasDuplicates = false;
    // Entries visited by walks of the list and index rebuilds, for tests of the look-up cost.
    mutable quint64 _worklistEntriesWalked = 0;
    QList<QPair<quint32, QList<quint32>>> _reactivationRequests;
    // The tops of _reactivationRequests.
    QSet<quint32> _reactivationTops;
    qint64 _lastTickleTime = 0;
    // The last check-in from a retry wait.
    qint64 _lastCheckInTime = 0;
    quint32 _totalDownloads = 0;
    quint32 _totalActivations = 0;
    quint32 _completedDownloads = 0;
    quint32 _completedActivations = 0;
    QElapsedTimer _kioskFilesetInfoTimer;
    KioskServer _kioskServer;
    QMap<quint32, gpb_kiosk::KioskFileset> _kioskFilesets;
    QMap<quint32, gpb_kiosk::KioskFileset> _kioskFilesetsNotAvailable;
    std::unordered_set<quint32> _selectedByDefaultRevisions;
    QHash<quint32, droppedRevisionData> _droppedInConflictRevisions;
    QHash<quint32, QPair<quint32, quint32>> _supersededSingleApplyConfigs;
    QHash<quint32, quint32> _activationPriority;
    // Pairs of entries the last conflict pass compared, each pair counted from both sides.
    quint64 _conflictPairsCompared = 0;
    QHash<quint32, quint32> _kioskDownloadCounts;
    QMultiMap<ucgid_t, quint32> _imagingFilesetsByClient;
    QMap<ucgid_t, ImagingClientInfo> _imagingClients;
    QMap<quint32, QString> _imagingFolders;
    QByteArray _lastImagingMappings;
    gpb_server::DjangoServerData _lastInventoryConfiguration;
    QMap<quint32, quint32> _filesetReinstallCounters;
    QMap<quint32, InstallTypeInfo> _installTypeInfo;
    QMap<quint32, VppInfo> _vppInfo;
    std::unordered_set<quint32> _vppRevisionsToCheck;
    ServerConnection* _serverConnection = nullptr;
    DependenciesDB _dependencies;
    QMap<quint32, QList<gpb_client::FilesetScriptStatus>> _scriptStatus;
    std::unordered_set<quint32> _filesetsInstalledViaKiosk;
    QMap<quint32, gpb_client::UserManifestFileset> _manifestFilesetRevisionRecords;
    bool _manifestFilesetRevisionRecordsFilled = false;
    QVariantMap _lastMdmReport;
    bool _mdmReportWaiting = false;
    bool mdmInformationUpdated = false;
    int _mdmReportFailures = 0;
    bool _mdmForceSend = false;
    QVariantMap _lastWinMdmReport;
    std::unordered_set<quint64> _excludedDeployments;
    std::unique_ptr<QSettings> _settings;
    bool _newUserManifestDownloaded = false;
    bool _kioskPropertiesAskAgainLater = false;

private:
    // The entries that match, in their order; a new list.
    QList<ActionPointer> actionsWhere(const std::function<bool(const ActionContainer&)>& matches) const;
    // Removes each entry through removeActionFromWorklist, so that the counters move.
    void removeActions(const QList<ActionPointer>& actions);
    void readReinstallCounters();
    void writeReinstallCounters() const;
    // Withdrawal helpers: the wait for the first refill of the dependents; whether another
    // revision still needs the dependency once revisionId no longer does; the container to
    // withdraw (fetched for a revision in no inventory), or null with the action's result in
    // done; the kiosk offer's status of a withdrawn revision.
    bool dependentsUnknown(const ActionPointer& action) const;
    bool stillNeededByOthers(const ActionDependency& dependency, quint32 revisionId);
    QSharedPointer<FilesetContainer> containerToWithdraw(quint32 revisionId, quint32 version, quint32 filesetId,
                                                         bool deleting, LongWaits longWaits, std::optional<int>& done);
    // One withdrawal of a passive or delete action, with the fetch's waits that action is at:
    // true when it was put off (result -5); later withdrawals of the action wait in place.
    bool withdrawalPutOff(quint32 revisionId, int result, LongWaits& longWaits) const;
    void reportKioskOffer(quint32 revisionId, quint32 version, quint32 associationId);
    // A revision two of whose files share a target path cannot be put in place (logged).
    static bool refusedForSharedPath(FilesetContainer& container);
    // The action's -5 came from a download of its revision or of a dependency put off between
    // its tries: the revision is still on its road, and the server keeps hearing what it heard.
    bool downloadPutOff(const ActionContainer& action) const;
    // The result is a -5 of a download of the revision put off between its tries.
    bool downloadPutOff(quint32 revisionId, int result) const;
    // After a road whose download was put off (downloadPutOff of its result): the container
    // takes back the status it had before the road, which the road's own statuses (Activating,
    // a download's progress) changed; true then.
    bool keepStatusOfPutOff(FilesetContainer& container, FilesetStatusValue before, int result);
    // The container takes back the status it had before a road that did not end; with report
    // the server hears it too, after the road's own (a download's Downloading).
    void takeBackStatus(FilesetContainer& container, FilesetStatusValue before, bool report);

    // A withdrawal that left files in place: status 19, stored and sent; its result.
    int withdrawalFailed(quint32 revisionId, FilesetContainer& container);
    // The kiosk synchronisation's lists and steps.
    struct KioskRequestLists;
    void processKioskRequests(KioskRequestLists& lists, gpb_kiosk::ControllerState& state);
    void refreshKioskDownloadCounts(qint64 tickleInterval);
    // A book withdrawn from an enrolled machine: its association is marked not installed.
    void giveBackBookLicence(FilesetContainer& container);
};

} // namespace BV
