#include "core/filesets/BVObjectType.h"

#include <iterator>

namespace {

constexpr unsigned int kFirstObjectType = static_cast<unsigned int>(BVObjectType::USER);

constexpr const char* BVObjectTypeString[] = {
    "USER",
    "GROUP",
    "CLONE",
    "FILESET_GROUP",
    "FILESET",
    "GROUP_CLONE",
    "FOLDER",
    "FILE",
    "ASSOCIATION",
    "PROFILE_FILESET",
    "POLICY_FILESET",
    "iOS_CLIENT",
    "iTUNES_FILESET",
    "iOS_ENTERPRISE_FILESET",
    "ANDROID_CLIENT",
    "ANDROID_PACKAGE_FILESET",
    "iOS_HOSTED_MEDIA_FILESET",
    "macOS_IMAGE_FILESET",
    "WIN_IMAGE_FILESET",
    "WIN_DRIVER_FILESET",
    "WIN_MASTER_IMAGE_FILESET",
    "iOS_UPDATE_FILESET",
    "CHROMEBOOK_CLIENT",
    "BREVANE_POLICY_FILESET",
    "EMM_POLICY_FRAGMENT_FILESET",
    "EMM_CLIENT",
    "PLAY_STORE_FILESET",
    "MAC_OS_MDM_UPDATE_FILESET",
    "WINDOWS_PROFILE_FILESET",
    "WINDOWS_CLOUD_IMAGE_FILESET",
    "WIN_MASTER_CLOUD_IMAGE_FILESET",
    "WINGET_FILESET",
    "AUTOPKG_FILESET",
    "DDM_CONFIG_FILESET",
    "DDM_ASSET_FILESET",
    "WIN_UPDATE_FILESET",
};
static_assert(std::size(BVObjectTypeString)
              == static_cast<unsigned int>(BVObjectType::WIN_UPDATE_FILESET) - kFirstObjectType + 1);

} // namespace

const char* BVObjectTypeToString(unsigned int value)
{
    if (value < kFirstObjectType || value - kFirstObjectType >= std::size(BVObjectTypeString))
        return "?";
    return BVObjectTypeString[value - kFirstObjectType];
}
