#include "core/filesets/AssociationTools.h"

#include "core/filesets/FilesetPropertyTools.h"

namespace {

constexpr unsigned int value(BVObjectType type)
{
    return static_cast<unsigned int>(type);
}

// The target an association really goes to; 0 for a target type that takes none.
unsigned int effectiveTarget(unsigned int targetType, unsigned int cloneSourceType)
{
    switch (static_cast<BVObjectType>(targetType)) {
    case BVObjectType::USER:
    case BVObjectType::GROUP:
    case BVObjectType::GROUP_CLONE:
    case BVObjectType::iOS_CLIENT:
    case BVObjectType::EMM_CLIENT:
        return targetType;
    case BVObjectType::CLONE:
        switch (static_cast<BVObjectType>(cloneSourceType)) {
        case BVObjectType::USER:
        case BVObjectType::iOS_CLIENT:
        case BVObjectType::EMM_CLIENT:
            return cloneSourceType;
        default:
            return targetType;
        }
    default:
        return 0;
    }
}

} // namespace

int AssociationTools::canCreateAssociation(unsigned int targetType, unsigned int cloneSourceType,
                                           BVObjectType filesetType, bool refused)
{
    if (targetType > value(BVObjectType::EMM_CLIENT))
        return kNotAllowed;
    const unsigned int target = effectiveTarget(targetType, cloneSourceType);
    if (target == 0)
        return kNotAllowed;
    if (refused)
        return kRefused;

    switch (static_cast<BVObjectType>(target)) {
    case BVObjectType::EMM_CLIENT:
        return FilesetPropertyTools::filesetTypeIsEMM(value(filesetType), false) ? 0 : kNotAllowed;
    case BVObjectType::iOS_CLIENT:
        return FilesetPropertyTools::filesetTypeIsiOS(filesetType) ? 0 : kNotAllowed;
    case BVObjectType::USER:
        switch (filesetType) {
        case BVObjectType::iOS_ENTERPRISE_FILESET:
        case BVObjectType::iOS_HOSTED_MEDIA_FILESET:
        case BVObjectType::iOS_UPDATE_FILESET:
            return kNotAllowed;
        default:
            return FilesetPropertyTools::filesetTypeIsEMM(value(filesetType), true) ? kNotAllowed : 0;
        }
    default:
        return 0;
    }
}
