#include "kiosk/status/FilesetInstallationStatusModel.h"

#include "kiosk/l10n/Translate.h"

#include <stdexcept>

namespace kiosk {

void FilesetInstallationStatusModel::request(FilesetStatus before, FilesetStatus pending, bool reinstall)
{
    m_requestTime = QDateTime::currentDateTimeUtc();
    m_statusBeforeRequest = before;
    m_status = pending;
    m_errorMessage.reset();
    m_reinstallNotBegun = reinstall;
}

void FilesetInstallationStatusModel::requestInstallation()
{
    request(FilesetStatus::notInstalled, FilesetStatus::pendingInstallation);
}

void FilesetInstallationStatusModel::requestReinstallation()
{
    request(FilesetStatus::notInstalled, FilesetStatus::pendingInstallation, true);
}

void FilesetInstallationStatusModel::requestUninstallation()
{
    request(FilesetStatus::installed, FilesetStatus::pendingUninstallation);
}

void FilesetInstallationStatusModel::updateStatus(FilesetStatus newStatus, const std::optional<QString>& errorMessage)
{
    // The first report of an item is taken as it is, and never reported to the user.
    if (m_status == FilesetStatus::uninitialized) {
        m_status = newStatus;
        m_errorMessage = errorMessage;
        return;
    }

    // A pending request holds against the daemon's stale reports. An item to reinstall is still
    // installed until the daemon has begun: its "installed" ends the request only after a report
    // of the daemon at work on it.
    const bool requested = m_requestTime.has_value();
    const bool wasInstalled = m_statusBeforeRequest == FilesetStatus::installed;
    if (requested && newStatus == FilesetStatus::pendingInstallation)
        m_reinstallNotBegun = false;
    if ((!wasInstalled && newStatus == FilesetStatus::notInstalled && requested)
        || (m_reinstallNotBegun && newStatus == FilesetStatus::installed && requested)
        || newStatus == FilesetStatus::pendingInstallation)
        newStatus = FilesetStatus::pendingInstallation;
    else if ((wasInstalled && newStatus == FilesetStatus::installed && requested)
             || newStatus == FilesetStatus::pendingUninstallation)
        newStatus = FilesetStatus::pendingUninstallation;

    const bool pendingReport
        = newStatus == FilesetStatus::pendingInstallation || newStatus == FilesetStatus::pendingUninstallation;
    // The daemon's own work on items this kiosk did not ask for shows no pending state.
    if (newStatus == m_status || (pendingReport && !requested) || (m_status == FilesetStatus::timeout && !requested))
        return;

    const bool wasPendingInstallation = m_status == FilesetStatus::pendingInstallation;
    const bool wasPendingUninstallation = m_status == FilesetStatus::pendingUninstallation;
    switch (newStatus) {
    case FilesetStatus::installed:
        m_errorMessage.reset();
        m_requestTime.reset();
        m_reportStatus = wasPendingInstallation;
        break;
    case FilesetStatus::notInstalled:
        m_errorMessage.reset();
        m_requestTime.reset();
        m_reportStatus = wasPendingUninstallation;
        break;
    case FilesetStatus::uninitialized:
    case FilesetStatus::pendingInstallation:
    case FilesetStatus::pendingUninstallation:
    case FilesetStatus::installationRequestSent:
    case FilesetStatus::uninstallationRequestSent:
        break;
    default:
        m_errorMessage = errorMessage;
        m_requestTime.reset();
        m_reportStatus = wasPendingInstallation || wasPendingUninstallation;
        break;
    }
    if (!m_requestTime)
        m_reinstallNotBegun = false;
    m_status = newStatus;
}

void FilesetInstallationStatusModel::resetPendingOperation()
{
    if (m_status != FilesetStatus::pendingInstallation && m_status != FilesetStatus::pendingUninstallation)
        return;
    if (!m_statusBeforeRequest)
        return;
    m_status = *m_statusBeforeRequest;
    m_requestTime.reset();
    m_reinstallNotBegun = false;
}

bool FilesetInstallationStatusModel::isError() const
{
    return isErrorStatus(m_status);
}

bool FilesetInstallationStatusModel::isInstallError() const
{
    return isInstallErrorStatus(m_status)
        || (m_status == FilesetStatus::timeout && m_statusBeforeRequest != FilesetStatus::installed);
}

QString getInstallationErrorMessage(const FilesetInstallationStatusModel& model,
                                    std::optional<FilesetInstallability> installability,
                                    std::optional<FilesetInstallability> uninstallability, const Translate& context)
{
    const auto text = [&context](const char* french, const char* english, const char* german) {
        return context.pick(QString::fromUtf8(french), QString::fromUtf8(english), QString::fromUtf8(german));
    };
    if (installability == FilesetInstallability::dependencyIsNotInstallable)
        return text("Une dépendance de cet élément ne peut pas être installée.", "Fileset has an uninstallable dependency",
                    "Das Fileset weist eine nicht installierbare Abhängigkeit auf.");
    if (uninstallability == FilesetInstallability::dependentIsInstalled)
        return text("Un élément dépendant est toujours installé.", "Dependent fileset is still installed",
                    "Der abhängige Dateisatz ist noch installiert.");

    switch (model.status()) {
    case FilesetStatus::installationError:
        return text("Échec de l'installation", "Installation failed", "Installation fehlgeschlagen");
    case FilesetStatus::uninstallationError:
        return text("Échec de la désinstallation", "Uninstallation failed", "Deinstallation fehlgeschlagen");
    case FilesetStatus::timeout:
        if (model.statusBeforeRequest() == FilesetStatus::installed)
            return text("La demande de désinstallation n'a pas abouti", "Uninstallation timeout expired",
                        "Abbruch! Zeitüberschreitung bei der Deinstallation.");
        return text("La demande d'installation n'a pas abouti", "Installation timeout expired",
                    "Abbruch! Zeitüberschreitung bei der Installation.");
    case FilesetStatus::appStoreFatalError:
        return text("Apple Web Services a renvoyé une erreur inattendue.",
                    "Apple Web Services returned an unexpected error.",
                    "Apple Web Services gaben einen unerwarteten Fehler zurück.");
    case FilesetStatus::appStoreNotEnoughLicenses:
        return text("Aucune licence disponible.", "Not enough licenses.", "Nicht genügend Lizenzen.");
    case FilesetStatus::appStoreNoVppToken:
        return text("Aucun jeton VPP configuré.", "No VPP token is configured.", "Es ist kein VPP-Token konfiguriert.");
    case FilesetStatus::appStoreAssetNotDeviceAssignable:
        return text("Cet élément ne peut pas être associé à l'appareil, il doit être associé à un utilisateur.",
                    "Asset is not assignable. It should be assigned to a user.",
                    "Anlage ist nicht zuweisbar. Es sollte einem Nutzer zugewiesen werden.");
    case FilesetStatus::mdmEnrollmentMissing:
        return text("L'appareil n'est pas enregistré en MDM.", "Device should be MDM-enrolled.",
                    "Gerät sollte MDM-registriert sein.");
    case FilesetStatus::invalid:
        return text("Une erreur inconnue s'est produite.", "An unknown error has occurred.",
                    "Ein unbekannter Fehler ist aufgetreten.");
    case FilesetStatus::appStoreNoVppUser:
        return text("Pas d'utilisateur VPP.", "No VPP user.", "Kein VPP Nutzer.");
    case FilesetStatus::appStoreVppUserNotAssociated:
        return text("Utilisateur VPP non associé.", "VPP user not associated.", "VPP Nutzer nicht assoziiert.");
    case FilesetStatus::appStoreVppUserIsRetired:
        return text("Compte VPP désactivé", "Acquired (but your VPP account was retired)",
                    "Erworben (Jedoch wurde Ihr VPP-Konto deaktiviert).");
    default:
        break;
    }
    throw std::logic_error(("Unexpected installation error status " + toText(model.status())).toStdString());
}

std::shared_ptr<FilesetInstallationStatusModel> FilesetInstallationStatusAdjuster::installationStatus(qint64 revisionId)
{
    std::shared_ptr<FilesetInstallationStatusModel>& model = m_statusModels[revisionId];
    if (!model)
        model = std::make_shared<FilesetInstallationStatusModel>();
    return model;
}

} // namespace kiosk
