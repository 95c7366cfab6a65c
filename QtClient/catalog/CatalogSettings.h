#pragma once

// What the catalog keeps in its settings store beside the catalog file.

namespace BV {

class Catalog;

// The script statuses, the revisions installed through the kiosk and the reinstall counters,
// put into the catalog's settings store, read again first; written once, and only when one of
// them differs from what the store holds.
void saveCatalogSettings(const Catalog& catalog);

} // namespace BV
