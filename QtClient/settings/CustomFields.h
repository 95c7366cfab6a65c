#pragma once

// The custom fields the client keeps outside the server's custom-field definitions, and the
// command-line custom-field file "custom.ini" that holds them.

#include <QStringList>

class QSettings;
class QString;

namespace BV {

// The legacy custom fields of the command-line custom-field file, copied into the client's
// inventory record under these names: "department", "building", "location", "monitor_id".
// Built once, on first use; the same list on every call.
const QStringList& defaultOldCF();

// Writes each key with an empty (invalid) value.
void writeEmptyCustomFieldValues(QSettings& settings, const QStringList& keys);

// Makes the command-line custom-field file with the legacy fields, empty, owner-only from the
// start. True when it exists afterwards (made now or before).
bool createCustomFieldFile(const QString& path);

} // namespace BV
