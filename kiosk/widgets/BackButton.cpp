#include "kiosk/widgets/BackButton.h"

#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QIcon>

namespace kiosk {

BackButton::BackButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    const KioskTheme& theme = themeOf(parent);
    setIcon(QIcon(renderSvgAsset(assets::kArrowLeftIcon, QSize(20, 20), theme.colorScheme.primary)));
    setIconSize(QSize(20, 20));
    setFixedWidth(kWidth);
    setFlat(true);
    setFont(theme.font(theme.textSizes.bodyLarge));
    setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; text-align: left; }")
                      .arg(theme.colorScheme.primary.name()));
}

} // namespace kiosk
