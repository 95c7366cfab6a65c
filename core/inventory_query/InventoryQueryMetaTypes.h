#pragma once

// Registers the query model's signal types with Qt by name: PagedQueryResult. Run by the
// network layer's start-up; calling it again is harmless.
void registerInventoryQueryMetaTypes();
