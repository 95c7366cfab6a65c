#pragma once

// The object types of the server's model; a fileset's "subType" property holds one.

#include <QtGlobal>

enum class BVObjectType : quint32 {
    USER = 13,
    GROUP = 14,
    CLONE = 15,
    FILESET_GROUP = 16,
    FILESET = 17,
    GROUP_CLONE = 18,
    FOLDER = 19,
    FILE = 20,
    ASSOCIATION = 21,
    PROFILE_FILESET = 22,
    POLICY_FILESET = 23,
    iOS_CLIENT = 24,
    iTUNES_FILESET = 25,
    iOS_ENTERPRISE_FILESET = 26,
    ANDROID_CLIENT = 27,
    ANDROID_PACKAGE_FILESET = 28,
    iOS_HOSTED_MEDIA_FILESET = 29,
    macOS_IMAGE_FILESET = 30,
    WIN_IMAGE_FILESET = 31,
    WIN_DRIVER_FILESET = 32,
    WIN_MASTER_IMAGE_FILESET = 33,
    iOS_UPDATE_FILESET = 34,
    CHROMEBOOK_CLIENT = 35,
    BREVANE_POLICY_FILESET = 36,
    EMM_POLICY_FRAGMENT_FILESET = 37,
    EMM_CLIENT = 38,
    PLAY_STORE_FILESET = 39,
    MAC_OS_MDM_UPDATE_FILESET = 40,
    WINDOWS_PROFILE_FILESET = 41,
    WINDOWS_CLOUD_IMAGE_FILESET = 42,
    WIN_MASTER_CLOUD_IMAGE_FILESET = 43,
    WINGET_FILESET = 44,
    AUTOPKG_FILESET = 45,
    DDM_CONFIG_FILESET = 46,
    DDM_ASSET_FILESET = 47,
    WIN_UPDATE_FILESET = 48,
};

// The value's name ("USER" for 13 ... "WIN_UPDATE_FILESET" for 48); "?" for any other value.
const char* BVObjectTypeToString(unsigned int value);
