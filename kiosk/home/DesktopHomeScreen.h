#pragma once

// The catalogue screen, the app's home page and the first page of its stack. It takes the daemon
// client and the desktop services it works with when it is made.

#include "kiosk/theme/UiSettingsModel.h"

#include <QWidget>

#include <functional>

namespace kiosk {

class DesktopSystemTray;
class DesktopWindowManager;
class ServerApi;
class Logo;

class DesktopHomeScreen : public QWidget {
public:
    using UiSettingsCallback = std::function<void(const UiSettingsModel&)>;

    DesktopHomeScreen(ServerApi& serverApi, DesktopSystemTray* tray, DesktopWindowManager* windowManager,
                      UiSettingsCallback onChangeUiSettings, const UiSettingsModel& uiSettings,
                      QWidget* parent = nullptr);

    ServerApi& serverApi() const { return m_serverApi; }
    DesktopSystemTray* tray() const { return m_tray; }
    DesktopWindowManager* windowManager() const { return m_windowManager; }
    const UiSettingsModel& uiSettings() const { return m_uiSettings; }

private:
    ServerApi& m_serverApi;
    DesktopSystemTray* m_tray;
    DesktopWindowManager* m_windowManager;
    UiSettingsCallback m_onChangeUiSettings;
    UiSettingsModel m_uiSettings;
};

} // namespace kiosk
