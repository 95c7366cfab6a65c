#pragma once

// Registers the query model's signal types with Qt by name: PagedQueryResult, Query and
// JsonObjectList<QueryReturnField>. Run by the network layer's start-up; calling it again is
// harmless.
void registerInventoryQueryMetaTypes();
