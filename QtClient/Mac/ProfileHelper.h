#pragma once

// The configuration profiles of the machine, through the system's profiles tool. Static only:
// the installed-profile lists are cached for less than a minute, the full list until it is
// reloaded. Profiles installed here leave a model-profile record in the process's own settings
// ("user_profiles"), their removal passwords in the keychain of the process's user.

#include "brevane/bv_gpb/KioskProtocol.pb.h"
#include "core/crypto/MobileProfile.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVariant>

#include <utility>

class ProfileHelper {
public:
    // A stored model profile with the removal password of its profile (empty when it has none).
    using StoredModelProfile = std::pair<gpb_kiosk::ModelProfile, QString>;

    ProfileHelper() = delete;

    // The installed profiles of the computer level ("-C") or of the process's user ("-L"),
    // from the cache while it is younger than 60 seconds.
    static QList<QVariant> getProfilesList(bool computerLevel);
    static void clearCache();
    // Reads every profile of the machine ("-P") into the full list.
    static void reloadAllConfigurationProfiles();
    static QList<QVariant> getAllConfigurationProfiles();
    // True when a computer-level configuration profile carries the enrolment prefix.
    static bool isMDMEnrolled();
    // True when the first FileVault payload of the user-level profiles asks for a personal
    // recovery key.
    static bool isFDEwithPRKProfileInstalled();

    // The identifiers of the user-level profiles, in list order.
    static QList<QString> getInstalledProfilesForCurrentUser();
    // True when the identifier (letter case significant) is among them.
    static bool _executeVerifyProfileProcessAsCurrentUser(const QString& profileId);
    // The same; with logFailure, a missing profile is logged at INFO.
    static bool verifyProfileForCurrentUser(const QString& profileId, bool logFailure);

    // Installs the profile file (removing the installed profile first when its record holds a
    // removal password) and stores the model profile with the file's removal password, also
    // when the installation failed. Empty on success, else the failure with the tool's output.
    static QString installProfileForCurrentUser(const gpb_kiosk::ModelProfile& model, const QString& path);
    // Removes the profile, with its stored removal password; the tool's output is appended to
    // output. Its record goes once the profile is no longer listed. The tool's exit code, or
    // -1 when it did not finish.
    static int removeProfileForCurrentUser(const QString& profileId, QString& output);

    // Every stored record, by profile identifier.
    static QHash<QString, StoredModelProfile> loadModelProfiles();
    // The stored record; an empty model profile and password when there is none.
    static StoredModelProfile loadModelProfile(const QString& profileId);
    // Stores the record under the model's profile identifier; the password goes to the
    // keychain (an empty one removes the stored password).
    static void saveModelProfile(const gpb_kiosk::ModelProfile& model, const QString& removalPassword);
    // The "RemovalPassword" of the file's first removal-password payload; empty when the file
    // is no property list or has no such payload.
    static QString profileRemovalPasscode(const QString& path);

    // The time-out of every tool run, 30000 ms unless a test shortens it.
    static void setToolTimeoutForTests(int milliseconds);

private:
    // Makes the next listing run the tool, after a run that may have changed the profiles.
    static void expireCache();

    static QMap<bool, QPair<QDateTime, QList<QVariant>>> ms_cache;
    static QList<QVariant> s_allConfigurationProfiles;
};
