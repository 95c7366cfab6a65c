#pragma once

// The configuration profiles of the machine, through the system's profiles tool. Static only:
// the installed-profile lists are cached for less than a minute, the full list until it is
// reloaded.

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVariant>

// The identifier prefix of the profile that enrols the machine in the product's MDM service.
inline const QString kMdmEnrolmentProfilePrefix = QStringLiteral("com.brevane.mdm");

class ProfileHelper {
public:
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

private:
    static QMap<bool, QPair<QDateTime, QList<QVariant>>> ms_cache;
    static QList<QVariant> s_allConfigurationProfiles;
};
