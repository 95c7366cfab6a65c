#include "kiosk/widgets/Texts.h"

#include "kiosk/navigation/Navigator.h"

#include <QObject>

namespace kiosk {

namespace {

const Translate* installedOn(const QObject* context)
{
    if (!context)
        return nullptr;
    try {
        return &Translate::of(context);
    } catch (const std::logic_error&) {
        return nullptr;
    }
}

} // namespace

const Translate& activeTranslate(const QObject* context)
{
    if (const Translate* translate = installedOn(context))
        return *translate;
    if (const Translate* translate = installedOn(navigatorKey().currentState()))
        return *translate;
    static const TranslateEn english;
    return english;
}

QString pickText(const QObject* context, const QString& french, const QString& english, const QString& german)
{
    return activeTranslate(context).pick(french, english, german);
}

namespace texts {

QString connectionErrorTitle(const QObject* context)
{
    return pickText(context, QStringLiteral("Erreur de connexion"), QStringLiteral("Connection Error"),
                    QStringLiteral("Verbindungsfehler"));
}

QString serverConnectionFailed(const QObject* context)
{
    return pickText(context,
                    QStringLiteral("Connexion au serveur impossible. Veuillez vérifier votre connexion internet ou "
                                   "contacter votre administrateur."),
                    QStringLiteral("Connection to the server failed. Please check your internet connection or "
                                   "contact your admin."),
                    QStringLiteral("Die Verbindung zum Server ist fehlgeschlagen. Bitte überprüfen Sie Ihre "
                                   "Internetverbindung oder kontaktieren Sie Ihren Administrator."));
}

QString clientConnectionFailed(const QObject* context)
{
    return pickText(context,
                    QStringLiteral("Connexion au client impossible. Veuillez contacter votre administrateur."),
                    QStringLiteral("Connection to the client failed. Please contact your admin."),
                    QStringLiteral("Die Verbindung zum Klienten ist fehlgeschlagen. Bitte kontaktieren Sie Ihren "
                                   "Administrator."));
}

QString ok(const QObject*)
{
    return QStringLiteral("OK");
}

QString moreOptions(const QObject* context)
{
    return pickText(context, QStringLiteral("Plus d'options"), QStringLiteral("More Options"),
                    QStringLiteral("Weitere Optionen"));
}

QString failedToLoadData(const QObject* context)
{
    return pickText(context, QStringLiteral("Impossible de charger les données"), QStringLiteral("Failed to load data"),
                    QStringLiteral("Daten konnten nicht abgerufen werden"));
}

QString failedToLoadLine1(const QObject* context)
{
    return pickText(context, QStringLiteral("Impossible de se connecter au serveur."),
                    QStringLiteral("Connection to the server failed."),
                    QStringLiteral("Die Verbindung zum Server ist fehlgeschlagen."));
}

QString failedToLoadLine2(const QObject* context)
{
    return pickText(context, QStringLiteral("Veuillez vérifier votre connexion ou contacter votre administrateur."),
                    QStringLiteral("Please check your internet connection or contact your admin."),
                    QStringLiteral("Bitte überprüfen Sie Ihre Internetverbindung oder kontaktieren Sie Ihren "
                                   "Administrator."));
}

} // namespace texts

} // namespace kiosk
