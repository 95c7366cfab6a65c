#pragma once

// Registers the inventory value types with Qt: VuByteSize, VuHertz and TimespanField with a
// conversion to text, HashTaggedJsonQuery and a set of it. Run by the network layer's start-up;
// calling it again is harmless.
void registerInventorySchemaMetaTypes();
