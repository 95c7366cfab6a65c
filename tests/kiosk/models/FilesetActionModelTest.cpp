// The colours of the item action buttons, taken from the theme in one place.

#include "kiosk/models/FilesetActionModel.h"

#include <gtest/gtest.h>

namespace {

TEST(FilesetActionModelTest, InstallUsesTheButtonColoursAndUninstallTheLightSplitButtonsOnTheSurface)
{
    for (const quint32 primary : { 0xFF0465DAu, 0xFFFFEB3Bu }) {
        SCOPED_TRACE(QString::number(primary, 16).toStdString());
        const kiosk::KioskTheme theme = kiosk::LightTheme(QColor::fromRgba(primary)).theme();
        const QColor onPrimary = theme.colorScheme.onPrimary;

        const kiosk::FilesetActionModel install = kiosk::FilesetActionModel::install(
            theme, QStringLiteral("Install"), QStringLiteral("assets/icons/download.svg"), true);
        EXPECT_EQ(install.backgroundColor.rgba(), primary);
        EXPECT_EQ(install.foregroundColor, onPrimary);
        EXPECT_EQ(install.iconColor, onPrimary);
        EXPECT_EQ(install.borderColor, std::nullopt);
        const kiosk::FilesetActionModel blocked
            = kiosk::FilesetActionModel::install(theme, QStringLiteral("Install"), std::nullopt, false);
        EXPECT_EQ(blocked.iconColor.rgba(), 0xFFC3C3C3u);

        const kiosk::FilesetActionModel uninstall = kiosk::FilesetActionModel::uninstall(
            theme, QStringLiteral("Uninstall"), QStringLiteral("assets/icons/trash-can.svg"));
        EXPECT_EQ(uninstall.backgroundColor.rgba(), 0xFFFAFAFAu);
        EXPECT_EQ(uninstall.foregroundColor, theme.colorScheme.onSurface);
        EXPECT_EQ(uninstall.iconColor.rgba(), 0xFF858585u);
        EXPECT_EQ(uninstall.borderColor, QColor::fromRgba(0xFF858585));

        const kiosk::FilesetActionModel requested = kiosk::FilesetActionModel::pending(theme, QStringLiteral("Requested"));
        EXPECT_EQ(requested.backgroundColor.rgba(), primary);
        EXPECT_EQ(requested.icon, std::nullopt);
    }
}

} // namespace
