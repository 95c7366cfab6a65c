#pragma once

// What the catalog keeps in its settings store beside the catalog file.

namespace BV {

class Catalog;

// The script statuses, the revisions installed through the kiosk and the reinstall counters,
// put into the catalog's settings store with at most one sync: none when all three are as the
// store holds them.
void saveCatalogSettings(const Catalog& catalog);

} // namespace BV
