#include "QtClient/policies/PolicyPayloads.h"

namespace {

const QString kName = QStringLiteral("name");

} // namespace

QString BlockerScriptPayload::bundleId() const { return _bundleId(); }

QString BlockerScriptPayload::script() const { return value(QStringLiteral("script")).toString(); }

QString BlockerScriptPayload::scriptExtension() const { return value(QStringLiteral("scriptExtension")).toString(); }

QStringList BlockerScriptPayload::arguments() const { return value(QStringLiteral("arguments")).toStringList(); }

QMap<QString, QString> BlockerScriptPayload::environment() const
{
    QMap<QString, QString> variables;
    const QVariantMap stored = value(QStringLiteral("environment")).toMap();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        variables.insert(it.key(), it.value().toString());
    return variables;
}

QString SoftwareUpdatePayload::bundleId() const { return _bundleId(); }

QString KioskPayload::bundleId() const { return _bundleId(); }

bool KioskPayload::has_app_name() const { return contains(QStringLiteral("app_name")); }
QString KioskPayload::app_name() const { return value(QStringLiteral("app_name")).toString(); }
void KioskPayload::set_app_name(const QString& name) { insert(QStringLiteral("app_name"), name); }
bool KioskPayload::has_app_logo_filename() const { return contains(QStringLiteral("app_logo_filename")); }
QString KioskPayload::app_logo_filename() const { return value(QStringLiteral("app_logo_filename")).toString(); }
bool KioskPayload::has_theme_color() const { return contains(QStringLiteral("theme_color")); }
QString KioskPayload::theme_color() const { return value(QStringLiteral("theme_color")).toString(); }
bool KioskPayload::has_use_color_tray_icon() const { return contains(QStringLiteral("use_color_tray_icon")); }
bool KioskPayload::use_color_tray_icon() const { return value(QStringLiteral("use_color_tray_icon")).toBool(); }
bool KioskPayload::has_win_shortcut_icon_filename() const
{
    return contains(QStringLiteral("win_shortcut_icon_filename"));
}
QString KioskPayload::win_shortcut_icon_filename() const
{
    return value(QStringLiteral("win_shortcut_icon_filename")).toString();
}
bool KioskPayload::has_app_logo() const { return contains(QStringLiteral("app_logo")); }
QString KioskPayload::app_logo() const { return value(QStringLiteral("app_logo")).toString(); }
bool KioskPayload::has_win_shortcut_icon() const { return contains(QStringLiteral("win_shortcut_icon")); }
QString KioskPayload::win_shortcut_icon() const { return value(QStringLiteral("win_shortcut_icon")).toString(); }

QString PolicyGeneralPayload::bundleId() const { return _bundleId(); }
QString PolicyGeneralPayload::name() const { return value(kName).toString(); }
void PolicyGeneralPayload::set_name(const QString& name) { insert(kName, name); }

QString DDMGeneralPayload::bundleId() const { return _bundleId(); }
QString DDMGeneralPayload::name() const { return value(kName).toString(); }

QString DDMAssetGeneralPayload::bundleId() const { return _bundleId(); }
QString DDMAssetGeneralPayload::name() const { return value(kName).toString(); }

QString GeofencePayload::bundleId() const { return _bundleId(); }
