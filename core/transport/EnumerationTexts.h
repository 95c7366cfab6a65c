#pragma once

// Texts of the administration enumerations, and the protocol version of the admin server.

// BVObjectTypeToString comes with the object types.
#include "core/filesets/BVObjectType.h"

#include <QtGlobal>

const char* VerificationSettingsToString(unsigned int value);
const char* OverwriteSettingsToString(unsigned int value);
const char* BVItemPermissionToString(quint64 value);

// (major << 24) + (minor << 16) + 3 of the running build's version.
quint32 BV_ADMIN_SERVER_PROTOCOL_VERSION();
