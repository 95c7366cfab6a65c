#pragma once

// The root view: the page stack (reached through navigatorKey, observed by routeObserver) with
// the catalogue screen as its home page, the light theme of the UI settings' primary colour,
// and the translation of the chosen locale.

#include "kiosk/l10n/Translate.h"
#include "kiosk/theme/UiSettingsModel.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace kiosk {

class DesktopHomeScreen;
class DesktopSystemTray;
class DesktopWindowManager;
class Navigator;
class ServerApi;

// The locale the app runs in, from the device's: "de", "en" and "fr" are supported, in that order.
KioskLocale _localeResolutionCallback(const std::optional<KioskLocale>& deviceLocale);

// The device's locale: LANGUAGE, LC_ALL, LC_MESSAGES or LANG, in that order ("C" and "POSIX"
// count as none).
std::optional<KioskLocale> deviceLocale();

class KioskApp : public QWidget {
public:
    KioskApp(ServerApi& serverApi, std::shared_ptr<DesktopSystemTray> tray,
             std::shared_ptr<DesktopWindowManager> windowManager, const UiSettingsModel& uiSettings,
             const std::optional<KioskLocale>& deviceLocale, QWidget* parent = nullptr);
    ~KioskApp() override;

    Navigator* navigator() const { return m_navigator; }
    DesktopHomeScreen* homeScreen() const { return m_home; }
    DesktopSystemTray* tray() const { return m_tray.get(); }
    const UiSettingsModel& uiSettings() const { return m_uiSettings; }
    const KioskLocale& locale() const { return m_locale; }

    // New settings: the theme follows their primary colour.
    void _onChangeUiSettings(const UiSettingsModel& uiSettings);

private:
    ServerApi& m_serverApi;
    std::shared_ptr<DesktopSystemTray> m_tray;
    std::shared_ptr<DesktopWindowManager> m_windowManager;
    UiSettingsModel m_uiSettings;
    KioskLocale m_locale;
    Navigator* m_navigator;
    DesktopHomeScreen* m_home;
};

} // namespace kiosk
