#pragma once

#include "QtClient/catalog/Catalog.h"
#include "core/foundation/BVSingleton.h"

namespace bvtest {

// The process-wide catalog of a test program (each test runs in its own process), made at the
// first call without a kiosk listener.
inline BV::Catalog& processCatalog()
{
    static BV::Catalog* catalog = [] {
        auto* made = new BV::Catalog(false);
        BV::BVSingleton<BV::Catalog>::setTestInstance(made);
        return made;
    }();
    return *catalog;
}

} // namespace bvtest
