#pragma once

// The drawings of the item actions and of their dialogs, by asset name.

#include <QString>

namespace kiosk {

namespace assets {
inline const QString kDownloadIcon = QStringLiteral("assets/icons/download.svg");
inline const QString kTrashCanIcon = QStringLiteral("assets/icons/trash-can.svg");
inline const QString kLaunchIcon = QStringLiteral("assets/icons/launch.svg");
inline const QString kResetIcon = QStringLiteral("assets/icons/reset.svg");
inline const QString kReset2Icon = QStringLiteral("assets/icons/reset2.svg");
inline const QString kEventsIcon = QStringLiteral("assets/icons/events--alt.svg");
// The picture of an item without an icon of its own.
inline const QString kAppIconPlaceholder = QStringLiteral("assets/images/app_icon.jpg");
} // namespace assets

// Registers the drawings above with the app's resources; every control of this room calls it
// before it draws one.
void initFilesetAssets();

} // namespace kiosk
