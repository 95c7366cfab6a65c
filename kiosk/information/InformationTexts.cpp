#include "kiosk/information/InformationTexts.h"

#include "kiosk/widgets/Texts.h"

namespace kiosk {

InformationTexts InformationTexts::of(const QObject* context)
{
    const Translate& translate = activeTranslate(context);
    const auto pick = [&translate](const char* french, const char* english, const char* german) {
        return translate.pick(QString::fromUtf8(french), QString::fromUtf8(english), QString::fromUtf8(german));
    };
    InformationTexts texts;
    texts.back = pick("Retour", "Back", "Zurück");
    texts.deviceTable = pick("Informations sur l'appareil", "Device Information", "Geräteinformationen");
    texts.serverTable = pick("Serveur", "Server Information", "Server Information");
    texts.name = pick("Nom", "Name", "Name");
    texts.address = pick("Adresse", "Address", "Adresse");
    texts.clientVersion = pick("Version du client", "Client Version", "Klientversion");
    texts.platform = pick("Plateforme", "Platform", "Plattform");
    texts.modelVersion = pick("Version du modèle", "Model Version", "Model Version");
    texts.archived = pick("Cet appareil est archivé.", "Client is archived.", "Klient ist archiviert.");
    texts.tickleInterval = pick("Délai de synchronisation", "Tickle Interval", "Tickle Interval");
    texts.fileCheckInterval
        = pick("Délai de vérification des fichiers", "File Check Interval", "Dateiprüfungsintervall");
    texts.server = pick("Serveur Brevane", "Brevane Server", "Brevane Server");
    texts.encryption = pick("SSL", "SSL", "SSL");
    texts.encryptionValue = pick("Activé", "Enabled", "Aktiviert");
    texts.status = pick("Statut", "Status", "Status");
    texts.notConnected = pick("Déconnecté", "Not connected", "Nicht verbunden");
    texts.serverConnection = pick("Connexion au serveur", "Server Connection", "Server Verbindung");
    texts.withUpdates
        = pick("Connecté (mises à jour disponibles)", "Connected (updates found)", "Verbunden (Updates gefunden)");
    texts.withoutUpdates
        = pick("Connecté (aucune mise à jour disponible)", "Connected (no updates)", "Verbunden (keine Updates)");
    texts.lastConnection = pick("Dernière connexion", "Last Successful Connection", "Letzte erfolgreiche Verbindung");
    texts.organizationBox = pick("Informations de l'organisme", "Company Information", "Firmeninformation");
    texts.noOrganization
        = pick("Information indisponible", "No company information available", "Keine Firmeninformation verfügbar");
    texts.boostersBox = pick("Boosters", "Boosters", "Boosters");
    texts.noBoosters = pick("Aucun booster n'est configuré pour cet appareil",
                            "Boosters are not configured for this client",
                            "Booster sind nicht konfiguriert für diesen Klienten");
    texts.reportingNotice = pick(
        "Cette application peuvent transmettre des informations au serveur d'enregistrement. Ces réglages sont "
        "contrôlés par votre administrateur.",
        "This application has the potential to report information to the enrollment server. These settings are "
        "controlled by your local administrator.",
        "Diese Applikation hat die Möglichkeit, Informationen an den Enrollment-Server zu melden. Diese "
        "Einstellungen werden von Ihrem lokalen Administrator gesteuert.");
    texts.privacyLink = pick("Politique de Brevane sur le respect de la vie privée", "Brevane Privacy Policy",
                             "Brevane Datenschutzrichtlinie");
    texts.appVersionLabel = pick("Version de l'application: ", "App Version: ", "App Version: ");
    texts.buildLabel = pick("Révision: ", "Build Number: ", "Build Nummer: ");
    texts.legalNotice = pick("© Brevane. Tous droits réservés.", "© Brevane. All rights reserved.",
                             "© Brevane. Alle Rechte vorbehalten.");
    texts.verifyNotSent = pick("Vérifier l'appareil", "Verify Device", "Gerät überprüfen");
    texts.verifyPending
        = pick("Demande de vérification en cours", "Verify Request Pending", "Überprüfungsanfrage ausstehend");
    texts.verifyAccepted
        = pick("Demande de vérification acceptée", "Verify Request Accepted", "Überprüfungsanfrage akzeptiert");
    texts.verifySent = pick("La demande de vérification a été envoyée", "Verification sent successfully",
                            "Überprüfung erfolgreich gesendet");
    texts.verifyFailed = pick("La vérification a échoué", "Verification Failed", "Überprüfung fehlgeschlagen");
    return texts;
}

} // namespace kiosk
