#pragma once

// The looks of the item action buttons (install, uninstall, the pending states) and the entries
// of their menus. The colours of each kind of button are chosen here, once, from the theme.

#include "kiosk/theme/LightTheme.h"

#include <QColor>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

namespace kiosk {

enum class InstallMode { install, reinstall };

struct FilesetActionModel {
    QString label;
    // An asset path ("assets/icons/download.svg").
    std::optional<QString> icon;
    QColor iconColor;
    QColor foregroundColor;
    QColor backgroundColor;
    std::optional<QColor> borderColor;
    std::optional<QSizeF> fixedSize;

    // Install (also reinstall): the theme's default button colours; the icon in the on-primary
    // colour when the button is enabled, else muted.
    static FilesetActionModel install(const KioskTheme& theme, QString label, std::optional<QString> icon,
                                      bool enabled);
    // Uninstall: on the surface colour, with label, icon and border muted.
    static FilesetActionModel uninstall(const KioskTheme& theme, QString label, std::optional<QString> icon);
    // A request under way ("Requested", "Uninstalling..."): a disabled button in the default
    // colours.
    static FilesetActionModel pending(const KioskTheme& theme, QString label);

    bool operator==(const FilesetActionModel&) const = default;
};

// One entry of a split button's menu.
struct SplitButtonModel {
    QString label;
    QString icon;
    std::function<void()> action;
};

} // namespace kiosk
