#pragma once

// The texts of the device-information page in the active language.

#include <QString>

class QObject;

namespace kiosk {

struct InformationTexts {
    QString back;
    QString deviceTable;
    QString serverTable;
    QString name;
    QString address;
    QString clientVersion;
    QString platform;
    QString modelVersion;
    QString archived;
    QString tickleInterval;
    QString fileCheckInterval;
    QString server;
    QString encryption;
    QString encryptionValue;
    QString status;
    QString notConnected;
    QString serverConnection;
    QString withUpdates;
    QString withoutUpdates;
    QString lastConnection;
    QString organizationBox;
    QString noOrganization;
    QString boostersBox;
    QString noBoosters;
    QString reportingNotice;
    QString privacyLink;
    QString appVersionLabel;
    QString buildLabel;
    QString legalNotice;
    QString verifyNotSent;
    QString verifyPending;
    QString verifyAccepted;
    QString verifySent;
    QString verifyFailed;

    // The texts of the translation in force for the context.
    static InformationTexts of(const QObject* context);
};

} // namespace kiosk
