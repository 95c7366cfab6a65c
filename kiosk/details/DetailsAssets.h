#pragma once

// The drawings of the details page, by asset name.

#include <QString>

namespace kiosk {

namespace assets {
inline const QString kArrowLeftIcon = QStringLiteral("assets/icons/arrow--left.svg");
inline const QString kInformationIcon = QStringLiteral("assets/icons/information.svg");
inline const QString kCheckmarkOutlineIcon = QStringLiteral("assets/icons/checkmark--outline.svg");
inline const QString kUpdateNowIcon = QStringLiteral("assets/icons/update-now.svg");
inline const QString kRebootSoftIcon = QStringLiteral("assets/icons/reboot--soft.svg");
inline const QString kRebootHardIcon = QStringLiteral("assets/icons/reboot--hard.svg");
inline const QString kRecentlyViewedIcon = QStringLiteral("assets/icons/recently-viewed.svg");
inline const QString kVersionIcon = QStringLiteral("assets/icons/version.svg");
inline const QString kPackageIcon = QStringLiteral("assets/icons/package.svg");
} // namespace assets

// Registers the drawings above (and those of the item actions) with the app's resources.
void initDetailsAssets();

} // namespace kiosk
