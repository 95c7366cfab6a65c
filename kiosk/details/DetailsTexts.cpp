#include "kiosk/details/DetailsTexts.h"

#include "kiosk/filesets/FilesetTexts.h"

namespace kiosk::detailsTexts {

using filesetTexts::pick;

QString back(const QObject* c)
{
    return pick(c, "Retour", "Back", "Zurück");
}

QString softReboot(const QObject* c)
{
    return pick(c, "Vous devrez redémarrer l'appareil après l'installation",
                "This installation requires a restart of the device",
                "Diese Installation erfordert einen Neustart des Geräts");
}

QString hardReboot(const QObject* c)
{
    return pick(c, "L'appareil redémarrera après l'installation", "Device will restart during installation",
                "Das Gerät wird während der Installation neu gestartet");
}

QString status(const QObject* c)
{
    return pick(c, "Statut", "Status", "Status");
}

QString installed(const QObject* c)
{
    return pick(c, "Installé", "Installed", "Installiert");
}

QString updateAvailable(const QObject* c)
{
    return pick(c, "Mise à jour disponible", "Update available", "Update verfügbar");
}

QString description(const QObject* c)
{
    return pick(c, "Description", "Description", "Beschreibung");
}

QString readMore(const QObject* c)
{
    return pick(c, "Voir plus", "Read More", "Mehr anzeigen");
}

QString readLess(const QObject* c)
{
    return pick(c, "Voir moins", "Read Less", "Weniger anzeigen");
}

QString information(const QObject* c)
{
    return pick(c, "Information", "Information", "Information");
}

QString updated(const QObject* c)
{
    return pick(c, "Mis à jour", "Updated", "Aktualisiert");
}

QString version(const QObject* c)
{
    return pick(c, "Version", "Version", "Version");
}

QString size(const QObject* c)
{
    return pick(c, "Taille", "Size", "Größe");
}

} // namespace kiosk::detailsTexts
