#include "core/transport/EnumerationTexts.h"

#include "core/foundation/BrevaneVersion.h"

#include <iterator>

namespace {

constexpr const char* BVVerificationSettingString[] = {
    "Self Healing",
    "Download If Missing",
    "Ignore At Verify (Left Behind)",
};

constexpr const char* BVItemPermissionString[] = {
    "read / write / delete",
    "read / write",
    "read",
    "no permissions",
};

} // namespace

const char* VerificationSettingsToString(unsigned int value)
{
    return value < std::size(BVVerificationSettingString) ? BVVerificationSettingString[value] : "?";
}

const char* OverwriteSettingsToString(unsigned int value)
{
    switch (value) {
    case 16:
        return "No Overwrite";
    case 32:
        return "Don't overwrite existing files upon deployment";
    default:
        return "";
    }
}

const char* BVItemPermissionToString(quint64 value)
{
    return value < std::size(BVItemPermissionString) ? BVItemPermissionString[value] : "?";
}

quint32 BV_ADMIN_SERVER_PROTOCOL_VERSION()
{
    return BrevaneVersion().toBCD(2) + 3;
}
