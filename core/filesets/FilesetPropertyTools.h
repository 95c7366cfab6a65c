#pragma once

// Typed access to the fileset properties: a property-list dictionary per fileset revision whose
// keys are in FilesetPropertyKeys.h.
//
// Reading is lenient: a key that is absent or whose value does not convert gives the key's
// default (false, 0, empty text, data or list unless a key names another); an integer reads as
// a boolean (non-zero is true) and a numeric text as a number. Writing inserts or replaces.
// Some values are data holding a serialised message; an absent one parses as the message's
// defaults.
//
// Executables are kept in three forms:
// - per state: each state's key (key(ActivationState)) holds a serialised FileToExecuteArray;
//   this form is in force exactly when "activationScripts" is present;
// - "filesToExecute": a serialised FileToExecuteArray, the activation phase of documents
//   without the per-state form;
// - "exec", the old form: an array of {"ID", "wait", "wtn#", "DOZ", "args"} dictionaries, with
//   neither environment nor wait_seconds.
// Every writer of the two top-level forms writes both from the same data. "embeddedScripts"
// holds serialised EmbeddedScripts under the decimal file id.

#include "core/filesets/ActivationState.h"
#include "core/filesets/BVObjectType.h"
#include "core/plist/PListDocument.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtGlobal>

#include <optional>

namespace google::protobuf {
class Message;
} // namespace google::protobuf

namespace gpb_client {
class EmbeddedScript;
class FileToExecute;
class FileToExecuteArray;
} // namespace gpb_client

namespace gpb_kiosk {
class KioskCategoryResponse;
class KioskInfo;
} // namespace gpb_kiosk

namespace bv_rest_server {
class IOSAppLink;
class ProfileAttributes;
} // namespace bv_rest_server

// How a fileset's restart is done; any non-zero value forces it.
enum RebootOption : quint8 {
    SoftReboot = 0,
    ForcedReboot = 1,
};

class FilesetPropertyTools {
public:
    // The top-level executables by file id, ascending.
    using ExecutablesMap = QMap<quint32, gpb_client::FileToExecute>;
    using EmbeddedScriptsMap = QMap<quint32, gpb_client::EmbeddedScript>;
    // Environment variables by name.
    using Environment = QMap<QString, QString>;

    FilesetPropertyTools() = delete;

    // ---- Lenient reading of one value (of the document or of a nested dictionary) ------------
    static bool readBool(const QVariantMap& map, const QString& key, bool defaultValue = false);
    static qint32 readInt(const QVariantMap& map, const QString& key, qint32 defaultValue = 0);
    static quint32 readUInt(const QVariantMap& map, const QString& key, quint32 defaultValue = 0);
    static quint64 readUInt64(const QVariantMap& map, const QString& key, quint64 defaultValue = 0);
    static QString readText(const QVariantMap& map, const QString& key, const QString& defaultValue = QString());
    static QByteArray readData(const QVariantMap& map, const QString& key);
    static QVariantList readList(const QVariantMap& map, const QString& key);

    // Parses the data under key into message (required fields enforced); absent data parses as
    // the message's defaults. Messages are stored as messageBytes (core/foundation).
    static bool readMessage(const QVariantMap& map, const QString& key, google::protobuf::Message& message);

    // ---- Mechanical accessors ----------------------------------------------------------------
    static QString getFilesetName(const PListDocument& doc);
    static void setFilesetName(PListDocument& doc, const QString& name);

    static bool isCritical(const PListDocument& doc);
    static bool requiresReboot(const PListDocument& doc);
    static RebootOption rebootOption(const PListDocument& doc);

    static bool getIsBVClientUpgradeKey(const PListDocument& doc);
    static void setIsBVClientUpgradeKey(PListDocument& doc, bool value);

    static QString getPatchInstallerName(const PListDocument& doc);
    static void setPatchInstallerName(PListDocument& doc, const QString& name);

    static QString getSoftwareUpdateID(const PListDocument& doc);
    static QString getSoftwareUpdateVersion(const PListDocument& doc);
    static QString getSoftwareUpdateDescription(const PListDocument& doc);
    static QString getSoftwareUpdateCategory(const PListDocument& doc);
    static quint64 getSoftwareUpdateSize(const PListDocument& doc);
    static QString getSoftwareUpdateKB(const PListDocument& doc);
    static QString getSoftwareUpdateSupportURL(const PListDocument& doc);
    static void setSoftwareUpdateID(PListDocument& doc, const QString& value);
    static void setSoftwareUpdateVersion(PListDocument& doc, const QString& value);
    static void setSoftwareUpdateDescription(PListDocument& doc, const QString& value);
    static void setSoftwareUpdateCategory(PListDocument& doc, const QString& value);
    static void setSoftwareUpdateSize(PListDocument& doc, quint64 value);
    static void setSoftwareUpdateKB(PListDocument& doc, const QString& value);
    static void setSoftwareUpdateSupportURL(PListDocument& doc, const QString& value);

    static QString getWingetPackageName(const PListDocument& doc);
    static QString getWingetPackageIdentifier(const PListDocument& doc);
    static QString getWingetPublisher(const PListDocument& doc);
    static QString getWingetPackageUrl(const PListDocument& doc);
    static QString getWingetDescription(const PListDocument& doc);
    static bool isWingetUpgradeAutomatically(const PListDocument& doc);
    static bool isWingetUninstallWhenPassive(const PListDocument& doc);
    static void setWingetPackageName(PListDocument& doc, const QString& value);
    static void setWingetPackageIdentifier(PListDocument& doc, const QString& value);
    static void setWingetPublisher(PListDocument& doc, const QString& value);
    static void setWingetPackageUrl(PListDocument& doc, const QString& value);
    static void setWingetDescription(PListDocument& doc, const QString& value);
    static void setWingetUpgradeAutomatically(PListDocument& doc, bool value);
    static void setWingetUninstallWhenPassive(PListDocument& doc, bool value);

    static QString getAutopkgPackageName(const PListDocument& doc);
    static QString getAutopkgPackageVersion(const PListDocument& doc);
    static QString getAutopkgPackageIdentifier(const PListDocument& doc);
    static QString getAutopkgPublisher(const PListDocument& doc);
    static QString getAutopkgPackageUrl(const PListDocument& doc);
    static QString getAutopkgDescription(const PListDocument& doc);
    static bool isAutopkgUninstallWhenPassive(const PListDocument& doc);
    static void setAutopkgPackageName(PListDocument& doc, const QString& value);
    static void setAutopkgPackageVersion(PListDocument& doc, const QString& value);
    static void setAutopkgPackageIdentifier(PListDocument& doc, const QString& value);
    static void setAutopkgPublisher(PListDocument& doc, const QString& value);
    static void setAutopkgPackageUrl(PListDocument& doc, const QString& value);
    static void setAutopkgDescription(PListDocument& doc, const QString& value);
    static void setAutopkgUninstallWhenPassive(PListDocument& doc, bool value);

    static bool isWin64BitReady(const PListDocument& doc);
    static bool isWinRedirectionDisabled(const PListDocument& doc);
    static void setIsWin64BitReady(PListDocument& doc, bool value);
    static void setDisableWinRedirection(PListDocument& doc, bool value);

    static quint32 getIOSAppLinkId(const PListDocument& doc);
    static qint32 getIOSAppLinkType(const PListDocument& doc);
    static quint64 getIOSAppLinkITunesId(const PListDocument& doc);
    static bool getIOSAppLinkInstallOnAppleSilicon(const PListDocument& doc);
    static QString getIOSAppLinkAutomaticAppUpdates(const PListDocument& doc);
    static QString getIOSAppLinkAllowDownloadsOverCellular(const PListDocument& doc);
    static quint64 getIOSAppLinkEVID(const PListDocument& doc);
    // Writes "iosApplicationId" (pk), "iosApplicationType" (type) and "iosApplicationITunesId".
    static void setIOSAppLinkInfo(PListDocument& doc, const bv_rest_server::IOSAppLink& link);

    // ---- Sub types ---------------------------------------------------------------------------
    static unsigned int filesetSubType(const PListDocument& doc);
    static bool filesetIsProfile(const PListDocument& doc);
    static bool filesetIsWindowsProfile(const PListDocument& doc);
    static bool isImagingFileset(const PListDocument& doc);
    static bool isWindowsImageFileset(const PListDocument& doc);
    static bool isWindowsDriverFileset(const PListDocument& doc);
    static bool isBrevanePolicy(const PListDocument& doc);
    static bool isGooglePolicyFragment(const PListDocument& doc);
    static bool isDDMConfiguration(const PListDocument& doc);
    static bool isDDMAsset(const PListDocument& doc);
    static bool isWingetFileset(const PListDocument& doc);
    static bool isAutopkgFileset(const PListDocument& doc);
    static bool isWindowsSoftwareUpdateFileset(const PListDocument& doc);
    // A non-empty "softwareUpdateID" on anything but a Windows software update.
    static bool isLegacySoftwareUpdate(const PListDocument& doc);

    // ---- Object types ------------------------------------------------------------------------
    static bool filesetTypeIsiOS(BVObjectType type);
    // Policy fragments and play-store filesets; the client's own policies unless excludePolicy.
    static bool filesetTypeIsEMM(unsigned int type, bool excludePolicy);
    static bool filesetTypeIsWindowsMDM(BVObjectType type);

    // ---- Profiles, kiosk, platform -----------------------------------------------------------
    static bv_rest_server::ProfileAttributes getProfileSettings(const PListDocument& doc);
    static void setProfileSettings(const bv_rest_server::ProfileAttributes& attributes, PListDocument& doc);

    // "kioskInfo" when present, and nothing else; otherwise built from the older keys, with
    // rating 5.0 for "kioskRecommended".
    static gpb_kiosk::KioskInfo getKioskSettings(const PListDocument& doc);
    static void setKioskSettings(PListDocument& doc, const QString& title, const QString& description);
    // Writes "kioskInfo" and the older keys from info; without a category_id "kioskCategoryID"
    // is removed and "kioskCategory" kept.
    static void setKioskSettings(PListDocument& doc, const gpb_kiosk::KioskInfo& info);
    // The category id of the kiosk settings, else the first category named "kioskCategory".
    static unsigned int getKioskCategory(const PListDocument& doc, const gpb_kiosk::KioskCategoryResponse& categories);
    static void setKioskCategoryName(PListDocument& doc, const QString& name);

    // "osxKey" or "windows" when "requirements" holds "platformCheck" and exactly one of them.
    static std::optional<QString> determineScriptPlatform(const PListDocument& doc);

    // ---- Executables: reading ----------------------------------------------------------------
    // The top-level executables: "filesToExecute" when present and parsing, else "exec".
    static ExecutablesMap parseExecuteFileData(const PListDocument& doc);
    // True when "filesToExecute" was present and parsed (then map holds it).
    static bool getNewExecOptionsFromFilesetProperties(const PListDocument& doc, ExecutablesMap& map);
    static void getOldExecOptionsFromFilesetProperties(const PListDocument& doc, ExecutablesMap& map);
    // The executables of one state. Without the per-state form only the activation state has
    // any (the top-level ones, appended by ascending id); array is left as it is for the others.
    static void parseExecuteFileData(const PListDocument& doc, gpb_client::FileToExecuteArray& array,
                                     ActivationState state);
    static bool containsActivationStates(const PListDocument& doc);
    // The state's list; false when it is absent or does not parse.
    static bool getExecuteFilesForActivationState(ActivationState state, const PListDocument& doc,
                                                  gpb_client::FileToExecuteArray& array);
    // Merges the stored settings of one file into out.
    static void getExecuteDataForFile(quint32 fileId, const PListDocument& doc, gpb_client::FileToExecute& out);
    static void getExecuteDataForFile(quint32 fileId, const PListDocument& doc, gpb_client::FileToExecute& out,
                                      ActivationState state);
    // The first state whose list holds the file; activation when none does or without the
    // per-state form.
    static ActivationState getActivationStateForFileId(const PListDocument& doc, quint32 fileId);
    // The valid embedded scripts by file id; false unless "embeddedScripts" is a dictionary.
    static bool getEmbeddedScripts(const PListDocument& doc, EmbeddedScriptsMap& map);

    // ---- Executables: writing ----------------------------------------------------------------
    // Replaces both top-level forms; an empty map removes them. Each entry keeps its
    // wait_seconds in "filesToExecute".
    static void setExecuteFileData(const ExecutablesMap& map, PListDocument& doc);
    // Replaces both top-level forms, "filesToExecute" with the array as given.
    static void setExecuteFileData(const gpb_client::FileToExecuteArray& array, PListDocument& doc);
    static void removeExecOptions(PListDocument& doc);
    // Stores one file's settings in both top-level forms, replacing that file's entries.
    // wait_seconds is not stored.
    static void setExecOptionsForFile(const gpb_client::FileToExecute& entry, PListDocument& doc);
    static void setExecOptionsForFile(quint32 fileId, bool wait, qint32 waitMinutes, const QStringList& arguments,
                                      const Environment& environment, bool dosWindow, PListDocument& doc);
    // In the per-state form: the state's list (created when absent), and for the activation
    // state the top-level forms as its mirror. Without it, as the variant without a state.
    static void setExecOptionsForFile(quint32 fileId, bool wait, qint32 waitMinutes, const QStringList& arguments,
                                      const Environment& environment, bool dosWindow, PListDocument& doc,
                                      ActivationState state);
    static void setOldExecOptionsForFile(quint32 fileId, bool wait, qint32 waitMinutes, const QString& argumentText,
                                         bool dosWindow, PListDocument& doc);
    static void setExecuteFilesForActivationState(ActivationState state, PListDocument& doc,
                                                  const gpb_client::FileToExecuteArray& array);
    static void setEmbeddedScripts(PListDocument& doc, const EmbeddedScriptsMap& map);

    // ---- Executables: editing (true when something changed) ----------------------------------
    // Removes the file from the top-level forms, every state's list and the embedded scripts.
    static bool deleteExecuteDataForFile(quint32 fileId, PListDocument& doc);
    static bool deleteExecuteDataForFiles(const QSet<quint32>& fileIds, PListDocument& doc);
    // Renumbers the files of idMap (old id to new id) in the state lists and the top-level
    // forms, all at once; with keepOnlyMapped every other file's entries are dropped. Embedded
    // scripts keep their ids.
    static bool updateExecuteFiles(const QMap<quint32, quint32>& idMap, PListDocument& doc, bool keepOnlyMapped);
    static bool moveExecuteDataToAnotherFile(quint32 fromId, quint32 toId, PListDocument& doc);
    // Moves one file's entries, state lists and top-level settings, from one document to the
    // other. Embedded scripts stay.
    static bool moveFileExecuteData(quint32 fileId, PListDocument& fromDoc, PListDocument& toDoc);
};
