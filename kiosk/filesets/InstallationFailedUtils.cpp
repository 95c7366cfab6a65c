#include "kiosk/filesets/InstallationFailedUtils.h"

#include "kiosk/filesets/FilesetTexts.h"

namespace kiosk {

namespace {

using filesetTexts::pick;

QString licenceTitle(const QObject* c)
{
    return pick(c, "Impossible de traiter la licence pour", "We were unable to process your license for",
                "Wir konnten Ihre Lizenz nicht bearbeiten");
}

InstallationErrorMessage licenceMessage(const QObject* c, const char* french, const char* english, const char* german)
{
    return { licenceTitle(c), pick(c, french, english, german), std::nullopt };
}

InstallationErrorMessage vppUserMessage(const QObject* c, QString title, QString note)
{
    return { std::move(title),
             pick(c, "pourra être téléchargé après avoir rejoint le groupe correspondant.",
                  "can be downloaded after you join the relevant organization.",
                  "kann heruntergeladen werden, nachdem Sie der entsprechenden Organisation beigetreten sind."),
             std::move(note) };
}

QString askForInvite(const QObject* c)
{
    return pick(c, "Veuillez demander une invitation à votre administrateur.", "Ask your admin for an invite.",
                "Bitten Sie Ihren Administrator um eine Einladung.");
}

} // namespace

std::optional<InstallationErrorMessage> getErrorMessage(const FilesetModelBase& item, const QObject* c)
{
    if (item.installability == FilesetInstallability::dependencyIsNotInstallable)
        return licenceMessage(c,
                              "Une dépendance de cet élément ne peut pas être installée. Veuillez contacter votre "
                              "administrateur.",
                              "Fileset has an uninstallable dependency. Please contact your admin.",
                              "Das Fileset weist eine nicht installierbare Abhängigkeit auf. Bitte wenden Sie sich an "
                              "Ihren Administrator.");
    if (item.uninstallability == FilesetInstallability::dependentIsInstalled)
        return licenceMessage(c,
                              "Un élément dépendant est toujours installé. Veuillez contacter votre administrateur.",
                              "Dependent fileset is still installed. Please contact your admin",
                              "Der abhängige Dateisatz ist noch installiert. Bitte wenden Sie sich an Ihren "
                              "Administrator");

    switch (item.status()) {
    case FilesetStatus::installationError:
        return InstallationErrorMessage {
            pick(c, "Un problème est survenu lors de l'installation de", "There was a problem while trying to install",
                 "Bei der Installation ist ein Problem aufgetreten"),
            pick(c, "Veuillez réessayer ou contacter votre administrateur.", "Please try again or contact your admin.",
                 "Bitte versuchen Sie es erneut oder wenden Sie sich an Ihren Administrator."),
            std::nullopt,
        };
    case FilesetStatus::appStoreFatalError:
        return licenceMessage(c,
                              "Apple Web Services a renvoyé une erreur inattendue. Veuillez réessayer ou contacter "
                              "votre administrateur.",
                              "Apple Web Service returned an unexpected error. Please try again or contact your admin.",
                              "Apple Web Services gaben einen unerwarteten Fehler zurück. Bitte versuchen Sie es erneut "
                              "oder wenden Sie sich an Ihren Administrator.");
    case FilesetStatus::appStoreNotEnoughLicenses:
        return licenceMessage(c, "Aucune licence disponible. Veuillez contacter votre administrateur.",
                              "Not enough licenses. Please contact your admin.",
                              "Nicht genügend Lizenzen. Bitte wenden Sie sich an Ihren Administrator.");
    case FilesetStatus::appStoreNoVppToken:
        return licenceMessage(c, "Aucun jeton VPP n'est configuré. Veuillez contacter votre administrateur.",
                              "No VPP token is configured. Please contact your admin.",
                              "Es ist kein VPP-Token konfiguriert. Bitte wenden Sie sich an Ihren Administrator.");
    case FilesetStatus::appStoreAssetNotDeviceAssignable:
        return licenceMessage(c,
                              "Cet élément ne peut pas être associé à l'appareil, il doit être associé à un "
                              "utilisateur. Veuillez contacter votre administrateur.",
                              "Asset is not device assignable. It should be assigned to a user. Please contact your "
                              "admin.",
                              "Anlage ist nicht gerätezuweisbar. Es sollte einem Benutzer zugewiesen werden. Bitte "
                              "wenden Sie sich an Ihren Administrator.");
    case FilesetStatus::mdmEnrollmentMissing:
        return licenceMessage(c, "Enregistrement MDM manquant. Veuillez contacter votre administrateur.",
                              "MDM Enrollment is missing. Please contact your admin.",
                              "MDM Registrierung fehlt. Bitte wenden Sie sich an Ihren Administrator.");
    case FilesetStatus::invalid:
        return licenceMessage(c,
                              "Une erreur inconnue s'est produite. Veuillez réessayer ou contacter votre "
                              "administrateur.",
                              "An Unknown error has occurred. Please try again or contact your admin.",
                              "Ein unbekannter Fehler ist aufgetreten. Bitte versuchen Sie es erneut oder wenden Sie "
                              "sich an Ihren Administrator.");
    case FilesetStatus::appStoreNoVppUser:
        return vppUserMessage(c,
                              pick(c, "Une invitation est nécessaire", "Organization invite needed",
                                   "Organisationseinladung erforderlich"),
                              askForInvite(c));
    case FilesetStatus::appStoreVppUserNotAssociated:
        return vppUserMessage(c,
                              pick(c, "Une license VPP est nécessaire", "VPP License needed", "VPP-Lizenz erforderlich"),
                              pick(c, "Les changements peuvent demander quelque temps avant de prendre effet.",
                                   "After joining it will maybe take some time for changes to apply.",
                                   "Nach dem Beitritt kann es einige Zeit dauern, bis die Änderungen wirksam werden."));
    case FilesetStatus::appStoreVppUserIsRetired:
        return vppUserMessage(c,
                              pick(c, "L'utilisateur VPP a été désactivé", "VPP User is retired",
                                   "Der VPP-Benutzer ist deaktiviert"),
                              askForInvite(c));
    default:
        break;
    }
    return std::nullopt;
}

bool isRetryStatus(const FilesetModelBase& item)
{
    const FilesetStatus status = item.status();
    const bool retried = status == FilesetStatus::installationError || status == FilesetStatus::invalid
        || status == FilesetStatus::appStoreFatalError;
    return retried && item.installability != FilesetInstallability::dependencyIsNotInstallable
        && item.uninstallability != FilesetInstallability::dependentIsInstalled;
}

bool opensInstallationFailedModal(FilesetStatus status)
{
    switch (status) {
    case FilesetStatus::appStoreFatalError:
    case FilesetStatus::appStoreNotEnoughLicenses:
    case FilesetStatus::appStoreNoVppToken:
    case FilesetStatus::appStoreAssetNotDeviceAssignable:
    case FilesetStatus::mdmEnrollmentMissing:
    case FilesetStatus::invalid:
        return true;
    default:
        return false;
    }
}

bool opensVppLicenseNeededModal(FilesetStatus status)
{
    return status == FilesetStatus::appStoreNoVppUser || status == FilesetStatus::appStoreVppUserNotAssociated
        || status == FilesetStatus::appStoreVppUserIsRetired;
}

} // namespace kiosk
