#pragma once

// Protobuf messages of the server schemas that cross threads in queued signals.

#include "brevane/bv_gpb/BVInventoryMessages.pb.h"

#include <QMetaType>

Q_DECLARE_METATYPE(gpb_server::DjangoServerData)

// Registers the server schema metatypes with Qt; calling it again is harmless.
void register_gpb_server_meta_types();
