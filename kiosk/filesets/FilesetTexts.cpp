#include "kiosk/filesets/FilesetTexts.h"

#include "kiosk/widgets/Texts.h"

namespace kiosk::filesetTexts {

QString pick(const QObject* context, const char* french, const char* english, const char* german)
{
    return pickText(context, QString::fromUtf8(french), QString::fromUtf8(english), QString::fromUtf8(german));
}

QString install(const QObject* context)
{
    return pick(context, "Installer", "Install", "Installieren");
}

QString uninstall(const QObject* context)
{
    return pick(context, "Désinstaller", "Uninstall", "Deinstallation");
}

QString requesting(const QObject* context)
{
    return pick(context, "Demande en cours...", "Requesting...", "Fragt an...");
}

QString requested(const QObject* context)
{
    return pick(context, "Demandé", "Requested", "Angefragt");
}

QString uninstalling(const QObject* context)
{
    return pick(context, "Désinstallation...", "Uninstalling...", "Deinstallieren...");
}

QString goToAppStore(const QObject* context)
{
    return pick(context, "Voir sur l'App Store", "Go to App Store", "Gehen Sie zum App Store");
}

QString reinstall(const QObject* context)
{
    return pick(context, "Réinstaller", "Reinstall", "Neuinstallation");
}

QString installationRequested(const QObject* context)
{
    return pick(context, "La demande d'installation a été envoyée", "Installation successfully requested",
                "Die Installation wurde angefordert");
}

QString uninstallationRequested(const QObject* context)
{
    return pick(context, "La demande de désinstallation a été envoyée", "Uninstallation successfully requested",
                "Deinstallation erfolgreich angefordert");
}

QString installationFailed(const QObject* context, const QString& title)
{
    return pickText(context,
                    QStringLiteral("L'installation a échoué. Veuillez réessayer ou contacter votre administrateur"),
                    QStringLiteral("Installation of ") + title
                        + QStringLiteral(" failed. Please try again later or contact your Administrator"),
                    title
                        + QStringLiteral(" Installation ist fehlgeschlagen. Bitte versuchen Sie es zu einem späteren "
                                         "Zeitpunkt oder kontaktieren Sie ihren Administrator"));
}

QString uninstallationFailed(const QObject* context, const QString& title)
{
    return pickText(context,
                    QStringLiteral("La désinstallation de ") + title
                        + QStringLiteral(" a échoué. Veuillez réessayer ou contacter votre administrateur"),
                    QStringLiteral("Uninstallation of ") + title
                        + QStringLiteral(" failed. Please try again later or contact your Administrator"),
                    QStringLiteral("Deinstallation von ") + title
                        + QStringLiteral(" fehlgeschlagen. Bitte versuchen Sie es zu einem späteren Zeitpunkt oder "
                                         "kontaktieren Sie ihren Administrator"));
}

QString uninstallTitlePrefix(const QObject* context)
{
    return pick(context, "Désinstaller ", "Uninstall ", "Deinstalliere ");
}

QString uninstallQuestion(const QObject* context, const QString& title)
{
    return pickText(context, QStringLiteral("Êtes-vous sûr de vouloir désinstaller ") + title + QStringLiteral("?"),
                    QStringLiteral("Are you sure you want to uninstall ") + title + QStringLiteral("?"),
                    QStringLiteral("Sind Sie sicher dass Sie ") + title + QStringLiteral(" deinstallieren wollen?"));
}

QString cancel(const QObject* context)
{
    return pick(context, "Annuler", "Cancel", "Abbrechen");
}

QString confirmUninstall(const QObject* context)
{
    return pick(context, "Désinstaller", "Uninstall", "Deinstallation");
}

QString installationFailedTitle(const QObject* context)
{
    return pick(context, "Échec de l'installation", "Installation failed", "Installation fehlgeschlagen");
}

QString errorPrefix(const QObject* context)
{
    return pick(context, "Erreur :", "Error:", "Fehler:");
}

QString tryAgain(const QObject* context)
{
    return pick(context, "Réessayer", "Try Again", "Versuchen Sie es erneut");
}

} // namespace kiosk::filesetTexts
