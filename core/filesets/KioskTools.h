#pragma once

// Look-ups in the kiosk's category lists.

#include <QString>

namespace gpb_kiosk {
class KioskCategoryResponse;
} // namespace gpb_kiosk

struct KioskTools {
    // The id of the first category whose name is exactly name (case-sensitive); 0 when none is.
    static unsigned int findFirstCategoryWithName(const QString& name, const gpb_kiosk::KioskCategoryResponse& list);
};
