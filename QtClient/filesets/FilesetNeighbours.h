#pragma once

// What the fileset containers ask of the catalog above them and of its server connection:
// status reports, the texts and progress the kiosk clients show, script statuses, the repeats
// of their own signals, the downloads of their container file and file contents, and (for the
// status store) the server's archived mark and client id. The
// catalog implements it and hands itself to the containers it makes; the first catalog also
// registers itself for the calls that have no container. Tests give a double.

#include "core/foundation/Registered.h"
#include "core/foundation/StatusTexts.h"
#include "core/foundation/Ucgid.h"

#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <unordered_set>

class ThirdPartyPackageManager;
class QObject;

namespace gpb_client {
class FilesetScriptStatus;
}
namespace gpb_kiosk {
class ModelProfile;
}

namespace BV {

class File;
class FilesetContainer;

class FilesetNeighbours : public Registered<FilesetNeighbours> {
public:
    using FileMap = QMap<uint, QSharedPointer<File>>;
    // How a download's retry waits go: in place through its whole preset, or kept to the
    // server connection's retry budget per call, past which the download is put off (-5) and
    // its next call goes on with the tries made so far.
    enum class LongWaits { InPlace, PutOff };

    virtual ~FilesetNeighbours();

    // The object whose thread the catalog's signals belong to; the repeats below are emitted
    // there (queued when called on another thread) and dropped once it is gone.
    virtual QObject* signalTarget() = 0;
    // Catalog: emits its filesetStatusChanged and rebootMessageChanged signals.
    virtual void repeatFilesetStatusChanged(uint revisionId, FilesetStatusValue status, uint time, float progress) = 0;
    virtual void repeatRebootMessageChanged(const QString& message, const QString& detail) = 0;

    // Catalog: reports one status of a revision to the server (file and line only label the
    // trace line).
    virtual void sendFilesetStatus(FilesetStatusValue status, uint revisionId, uint version, int percentage,
                                   uint associationId, const char* file, int line) = 0;
    // Catalog: reports the status and stores it in the revision's container of the inventory,
    // saving the catalog with saveNow.
    virtual void setFilesetRevisionStatus(quint32 revisionId, quint32 version, FilesetStatusValue status, bool saveNow,
                                          quint32 associationId, const char* file, int line) = 0;
    // Catalog: the volume-purchase licence status stored for the revision; 2147483647 when none.
    virtual int getLicenseStatus(quint32 revisionId) const = 0;
    // Catalog: the status text and the progress (0.0 to 1.0) the kiosk clients show.
    virtual void setGuiText(const QString& text) = 0;
    virtual void setGuiProgress(double progress) = 0;
    // Catalog: the kiosk clients' progress back to 0 (changes inside one percent are not passed
    // on).
    virtual void resetGuiProgress() = 0;
    // Catalog: the file and folder paths of the installed revisions and of those about to be
    // activated, other than the excluded one.
    virtual void getAllWaitingAndActivepaths(std::unordered_set<QString>& paths, quint32 excludedRevision) = 0;
    virtual void getAllWaitingAndActiveFolders(std::unordered_set<QString>& folders, quint32 excludedRevision) = 0;
    // Catalog: keeps one script result per file id of the revision.
    virtual void setScriptStatus(quint32 revisionId, const gpb_client::FilesetScriptStatus& status) = 0;
    // Who installed a profile, as the install-type records keep it.
    static constexpr int kInstalledByProfilesCommand = 1;
    static constexpr int kInstalledByMDMServer = 2;
    // Catalog: who installed the profile for the scope (1 system, 2 the console user): 1 this
    // client, 2 the MDM server.
    virtual int profileInstallType(const QString& profileId, int scope) const = 0;
    virtual void setProfileInstallType(const QString& profileId, int scope, int type) = 0;
    // Scope 1 removes the system record, 2 the record of every user.
    virtual void removeInstalledByInfo(const QString& profileId, int scope) = 0;
    // The record groups holding the profile: "system" for scope 1, the users for 2.
    virtual QStringList usersForProfileByType(const QString& profileId, int scope) const = 0;
    // The machine's profiles, through the profiles tool: MDM enrolment; an installation (empty,
    // else the failure); a removal (the tool's exit code, its output appended); whether the
    // profile is installed.
    virtual bool isMDMEnrolled() = 0;
    virtual QString installProfileForCurrentUser(const gpb_kiosk::ModelProfile& model, const QString& path) = 0;
    virtual int removeProfileForCurrentUser(const QString& profileId, QString& output) = 0;
    virtual bool verifyProfileForCurrentUser(const QString& profileId, bool logFailure) = 0;

    // Server connection: the contents of the given files of a revision; 0 or an error status.
    virtual int downloadSubsetofFilesetFiles(uint revisionId, uint version, const FileMap& files,
                                             LongWaits longWaits = LongWaits::InPlace)
        = 0;
    // Server connection: the contents of every file of a revision; 0 or an error status.
    virtual qint16 downloadAllFilesetFiles(uint revisionId) = 0;
    // Server connection: the user's copy of the profile into the passive copy of the file; 0
    // or an error status.
    virtual int downloadProfileFile(const QString& profileId, uint fileId, const QString& userName) = 0;
    // Server connection: fetches the revision's container file into path (over HTTPS when the
    // server offers it, else by the request protocol); 0 when it is in place, 13 when it cannot
    // be had this time, or the open error of the temporary file. description names the
    // revision in log lines. Put off by its retry budget (PutOff only): -5.
    virtual int downloadFilesetContainerFile(uint revisionId, uint version, const QString& path,
                                             const QString& description, LongWaits longWaits = LongWaits::InPlace)
        = 0;
    // Server connection, from any thread (the status store reads them): the server reported
    // this client archived; the client's id on the server, 0 until a logon gave one.
    virtual bool archived() const = 0;
    virtual ucgid_t userId() const = 0;

    // Catalog: a new package manager (owned by the caller) for the autopkg fileset, with the bus
    // of its server connection; null when there is none.
    virtual ThirdPartyPackageManager* autopkgPackageManager(FilesetContainer* container);
};

} // namespace BV
