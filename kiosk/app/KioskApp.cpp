#include "kiosk/app/KioskApp.h"

#include "kiosk/desktop/SystemTray.h"
#include "kiosk/desktop/WindowManager.h"
#include "kiosk/home/DesktopHomeScreen.h"
#include "kiosk/navigation/Navigator.h"
#include "kiosk/theme/LightTheme.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QVBoxLayout>

namespace kiosk {

KioskLocale _localeResolutionCallback(const std::optional<KioskLocale>& device)
{
    return resolveLocale(device);
}

std::optional<KioskLocale> deviceLocale()
{
    for (const char* variable : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" }) {
        QString value = qEnvironmentVariable(variable);
        // "fr_CA.UTF-8@euro", or a list "fr:en" of which the first counts.
        value = value.section(QLatin1Char(':'), 0, 0).section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
        if (value.isEmpty())
            continue;
        if (value == QLatin1String("C") || value == QLatin1String("POSIX"))
            return std::nullopt;
        return KioskLocale::fromName(value);
    }
    return std::nullopt;
}

KioskApp::KioskApp(ServerApi& serverApi, std::shared_ptr<DesktopSystemTray> tray,
                   std::shared_ptr<DesktopWindowManager> windowManager, const UiSettingsModel& uiSettings,
                   const std::optional<KioskLocale>& device, QWidget* parent)
    : QWidget(parent)
    , m_serverApi(serverApi)
    , m_tray(std::move(tray))
    , m_windowManager(std::move(windowManager))
    , m_uiSettings(uiSettings)
    , m_locale(_localeResolutionCallback(device))
{
    setObjectName(QStringLiteral("KioskApp"));
    Translate::install(this, lookupTranslate(KioskLocale { m_locale.languageCode, {}, {} }));
    installTheme(this, LightTheme(m_uiSettings.primaryColor).theme());
    setPalette(LightTheme(m_uiSettings.primaryColor).theme().palette());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_navigator = new Navigator(this);
    m_navigator->setRouteObserver(&routeObserver());
    layout->addWidget(m_navigator);
    navigatorKey().attach(m_navigator);

    m_home = new DesktopHomeScreen(m_serverApi, m_tray.get(), m_windowManager.get(),
                                   [this](const UiSettingsModel& settings) { _onChangeUiSettings(settings); },
                                   m_uiSettings);
    m_navigator->push(m_home, kHomeRouteName);
}

KioskApp::~KioskApp()
{
    if (navigatorKey().currentState() == m_navigator)
        navigatorKey().attach(nullptr);
}

void KioskApp::_onChangeUiSettings(const UiSettingsModel& uiSettings)
{
    m_uiSettings = uiSettings;
    const KioskTheme theme = LightTheme(uiSettings.primaryColor).theme();
    installTheme(this, theme);
    setPalette(theme.palette());
    update();
}

} // namespace kiosk
