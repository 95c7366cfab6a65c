#include "kiosk/filters/FilterMenus.h"

#include <algorithm>

namespace kiosk {

QString filesetTypeName(FilesetType type)
{
    switch (type) {
    case FilesetType::app:
        return QStringLiteral("app");
    case FilesetType::book:
        return QStringLiteral("book");
    case FilesetType::profile:
        return QStringLiteral("profile");
    case FilesetType::update:
        return QStringLiteral("update");
    case FilesetType::all:
        break;
    }
    return QStringLiteral("all");
}

TypeFilterMap getTypeFilterOption(FilesetType type, const Translate& translation)
{
    switch (type) {
    case FilesetType::update:
        return { QStringLiteral("assets/icons/update-now.svg"),
                 translation.pick(QStringLiteral("Mises à jour"), QStringLiteral("Updates"), QStringLiteral("Updates")),
                 type };
    case FilesetType::app:
        return { QStringLiteral("assets/icons/application.svg"),
                 translation.pick(QStringLiteral("Applications"), QStringLiteral("Apps"), QStringLiteral("Apps")), type };
    case FilesetType::book:
        return { QStringLiteral("assets/icons/notebook.svg"),
                 translation.pick(QStringLiteral("Livres"), QStringLiteral("Books"), QStringLiteral("Bücher")), type };
    case FilesetType::profile:
        return { QStringLiteral("assets/icons/user--settings.svg"),
                 translation.pick(QStringLiteral("Profils"), QStringLiteral("Profiles"), QStringLiteral("Profile")),
                 type };
    case FilesetType::all:
        break;
    }
    return { QStringLiteral("assets/icons/list--boxes.svg"),
             translation.pick(QStringLiteral("Tous les types"), QStringLiteral("All Types"), QStringLiteral("Alle Typen")),
             FilesetType::all };
}

QString getTypeFilterValueTranslation(FilesetType type, const Translate& translation)
{
    return getTypeFilterOption(type, translation).text;
}

QList<FilesetType> sortTypes(const QList<FilesetType>& types)
{
    QList<FilesetType> sorted;
    for (const FilesetType type : types) {
        if (!sorted.contains(type))
            sorted.append(type);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](FilesetType a, FilesetType b) {
        return filesetTypeName(a).toLower() < filesetTypeName(b).toLower();
    });
    return sorted;
}

QList<TypeFilterMap> typeFilterEntries(const FilterWithOptions<FilesetType>& filter, const Translate& translation)
{
    QList<TypeFilterMap> entries { getTypeFilterOption(FilesetType::all, translation) };
    for (const FilesetType type : sortTypes(filter.availableOptions())) {
        if (type != FilesetType::all)
            entries.append(getTypeFilterOption(type, translation));
    }
    return entries;
}

FilesetType shownTypeFilterEntry(const FilterWithOptions<FilesetType>& filter)
{
    return filter.value().value_or(FilesetType::all);
}

QList<StatusFilterEntry> statusFilterEntries(const Translate& translation)
{
    return {
        { translation.pick(QStringLiteral("Tous les statuts"), QStringLiteral("All Statuses"), QStringLiteral("Alle Status")),
          std::nullopt },
        { translation.pick(QStringLiteral("Installé"), QStringLiteral("Installed"), QStringLiteral("Installiert")),
          FilterStatus::installed },
        { translation.pick(QStringLiteral("Non installé"), QStringLiteral("Not Installed"),
                           QStringLiteral("Nicht installiert")),
          FilterStatus::notInstalled },
    };
}

} // namespace kiosk
