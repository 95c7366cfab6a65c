#include "kiosk/home/DesktopHomeScreen.h"

#include "kiosk/api/ServerApi.h"
#include "kiosk/widgets/Logo.h"

#include <QVBoxLayout>

namespace kiosk {

DesktopHomeScreen::DesktopHomeScreen(ServerApi& serverApi, DesktopSystemTray* tray,
                                     DesktopWindowManager* windowManager, UiSettingsCallback onChangeUiSettings,
                                     const UiSettingsModel& uiSettings, QWidget* parent)
    : QWidget(parent)
    , m_serverApi(serverApi)
    , m_tray(tray)
    , m_windowManager(windowManager)
    , m_onChangeUiSettings(std::move(onChangeUiSettings))
    , m_uiSettings(uiSettings)
{
    setObjectName(QStringLiteral("DesktopHomeScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(new Logo(m_uiSettings, 42, this), 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch(1);
}

} // namespace kiosk
