#pragma once

// The entries of the type and status menus of the catalogue's top bar, as plain values.

#include "kiosk/filters/SearchAndFilter.h"
#include "kiosk/l10n/Translate.h"

#include <QList>
#include <QString>

#include <optional>

namespace kiosk {

// One entry of the type menu.
struct TypeFilterMap {
    QString icon;
    QString text;
    FilesetType type = FilesetType::all;

    bool operator==(const TypeFilterMap&) const = default;
};

// "all", "app", "book", "profile", "update".
QString filesetTypeName(FilesetType type);

TypeFilterMap getTypeFilterOption(FilesetType type, const Translate& translation);
QString getTypeFilterValueTranslation(FilesetType type, const Translate& translation);
// The types ordered by their names in lower case, each once.
QList<FilesetType> sortTypes(const QList<FilesetType>& types);

// The type menu: all types first, then the filter's options in the order of sortTypes.
QList<TypeFilterMap> typeFilterEntries(const FilterWithOptions<FilesetType>& filter, const Translate& translation);
// The entry the menu shows for the filter: its type's, or all types' when the filter is empty.
FilesetType shownTypeFilterEntry(const FilterWithOptions<FilesetType>& filter);

// One entry of the status menu: its text and the value it sets (none: every status).
struct StatusFilterEntry {
    QString text;
    std::optional<FilterStatus> status;

    bool operator==(const StatusFilterEntry&) const = default;
};

// All statuses, installed, not installed.
QList<StatusFilterEntry> statusFilterEntries(const Translate& translation);

} // namespace kiosk
