#pragma once

// The drawings of the details page; their asset names are in kiosk/widgets/Assets.h, shared
// with the screens that use the same drawings.

#include "kiosk/widgets/Assets.h"

#include <QString>

namespace kiosk {

// Registers the details page's drawings (and those of the item actions) with the app's resources.
void initDetailsAssets();

} // namespace kiosk
