#include "kiosk/widgets/ThemeScope.h"

#include "kiosk/theme/UiSettingsModel.h"

#include <QObject>

namespace kiosk {

namespace {

class ThemeHolder : public QObject {
public:
    ThemeHolder(QObject* parent, const KioskTheme& theme)
        : QObject(parent)
        , theme(theme)
    {
        setObjectName(QStringLiteral("kioskThemeHolder"));
    }
    KioskTheme theme;
};

ThemeHolder* holderOn(const QObject* object)
{
    for (QObject* child : object->children()) {
        if (child->objectName() == QLatin1String("kioskThemeHolder"))
            return static_cast<ThemeHolder*>(child);
    }
    return nullptr;
}

} // namespace

const KioskTheme& themeOf(const QObject* context)
{
    for (const QObject* object = context; object; object = object->parent()) {
        if (const ThemeHolder* holder = holderOn(object))
            return holder->theme;
    }
    static const KioskTheme fallback = LightTheme(defaultUiSettingsData().primaryColor).theme();
    return fallback;
}

void installTheme(QObject* root, const KioskTheme& theme)
{
    if (ThemeHolder* holder = holderOn(root))
        holder->theme = theme;
    else
        new ThemeHolder(root, theme);
}

} // namespace kiosk
