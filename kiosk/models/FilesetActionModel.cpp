#include "kiosk/models/FilesetActionModel.h"

namespace kiosk {

FilesetActionModel FilesetActionModel::install(const KioskTheme& theme, QString label, std::optional<QString> icon,
                                               bool enabled)
{
    FilesetActionModel model;
    model.label = std::move(label);
    model.icon = std::move(icon);
    model.backgroundColor = theme.elevatedButton.background;
    model.foregroundColor = theme.elevatedButton.foreground;
    model.iconColor = enabled ? theme.colorScheme.onPrimary : theme.customColors.mutedGrey;
    return model;
}

FilesetActionModel FilesetActionModel::uninstall(const KioskTheme& theme, QString label, std::optional<QString> icon)
{
    FilesetActionModel model;
    model.label = std::move(label);
    model.icon = std::move(icon);
    // As the light split button draws it: the muted grey would read as disabled.
    model.backgroundColor = theme.colorScheme.surface;
    model.foregroundColor = theme.colorScheme.onSurface;
    model.iconColor = theme.colorScheme.secondary;
    model.borderColor = theme.colorScheme.secondary;
    return model;
}

FilesetActionModel FilesetActionModel::pending(const KioskTheme& theme, QString label)
{
    FilesetActionModel model;
    model.label = std::move(label);
    model.backgroundColor = theme.elevatedButton.background;
    model.foregroundColor = theme.elevatedButton.foreground;
    model.iconColor = theme.elevatedButton.disabledForeground;
    return model;
}

} // namespace kiosk
