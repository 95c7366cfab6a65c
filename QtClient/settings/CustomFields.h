#pragma once

// The custom fields the client keeps outside the server's custom-field definitions.

#include <QStringList>

namespace BV {

// The legacy custom fields of the command-line custom-field file, copied into the client's
// inventory record under these names: "department", "building", "location", "monitor_id".
// Built once, on first use; the same list on every call.
const QStringList& defaultOldCF();

} // namespace BV
