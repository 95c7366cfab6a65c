#pragma once

// The kiosk's category lists: look-ups, the built-in list and the structural check.

#include <QString>

namespace gpb_kiosk {
class KioskCategoryResponse;
} // namespace gpb_kiosk

struct KioskTools {
    // The id of the first category whose name is exactly name (case-sensitive); 0 when none is.
    static unsigned int findFirstCategoryWithName(const QString& name, const gpb_kiosk::KioskCategoryResponse& list);
    // The built-in list: eight top-level categories, 1001 "Applications" to 1008 "Documents".
    static gpb_kiosk::KioskCategoryResponse defaultCategoryResponse();
    // False when a category lacks a required field, two share an id, or the parent links of a
    // category reach an unknown id or come back to one already walked; the walk ends at 0.
    static bool kioskCategoryResponseIsValid(const gpb_kiosk::KioskCategoryResponse& list);
};
