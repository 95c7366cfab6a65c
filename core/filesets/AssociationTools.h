#pragma once

// Which fileset types may be associated with which targets.

#include "core/filesets/BVObjectType.h"

struct AssociationTools {
    // The combination is not allowed.
    static constexpr int kNotAllowed = -104;
    // The caller refused it.
    static constexpr int kRefused = -109;

    // 0 when a fileset of filesetType may be associated with a target of targetType (a clone
    // counts as its source when that is a user, an iOS client or an EMM client); else
    // kNotAllowed, or kRefused when the target is one that takes associations and refused is set.
    static int canCreateAssociation(unsigned int targetType, unsigned int cloneSourceType, BVObjectType filesetType,
                                    bool refused);
};
