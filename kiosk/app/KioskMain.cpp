#include "kiosk/app/KioskMain.h"

#include "kiosk/AppHost.h"
#include "kiosk/api/BvcldServerApi.h"
#include "kiosk/app/KioskApp.h"
#include "kiosk/async/Delay.h"
#include "kiosk/async/Futures.h"
#include "kiosk/config/BvcldConfigurationService.h"
#include "kiosk/desktop/IpAddressFinderMac.h"
#include "kiosk/desktop/LocalNotifications.h"
#include "kiosk/desktop/PackageInfo.h"
#include "kiosk/desktop/PlatformService.h"
#include "kiosk/desktop/SystemTray.h"
#include "kiosk/desktop/UrlLauncher.h"
#include "kiosk/desktop/WindowManager.h"
#include "kiosk/models/InformationModels.h"
#include "kiosk/services/ServiceRegistry.h"

#include <QApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace kiosk {

namespace {

// Shows the main window, restoring it when minimised, in front and with the focus.
void showMainWindow(QWidget* window)
{
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

// App's side of the native channel: "showMainWindow" shows the window that holds the root;
// every other method is ignored and answered with no value. Lives as long as the root, and takes
// itself off the host when it goes.
class AppChannel : public QObject, public NativeChannel {
public:
    AppChannel(KioskHost* host, QWidget* root)
        : QObject(root)
        , m_host(host)
        , m_root(root)
    {
        m_host->setAppChannel(this);
    }
    ~AppChannel() override { m_host->setAppChannel(nullptr); }

    QVariant invokeMethod(const QString& method, const QVariant&) override
    {
        if (method == QLatin1String("showMainWindow") && m_root)
            showMainWindow(m_root->window());
        return QVariant();
    }

private:
    KioskHost* m_host;
    QPointer<QWidget> m_root;
};

// What lives as long as the application: the settings reader and its watch, the shell's channel,
// the address finder and the daemon client.
struct AppCore {
    std::shared_ptr<BvcldConfigurationServiceMac> configuration;
    StreamSubscription configurationUpdates;
    std::shared_ptr<DesktopPlatformService> platform;
    std::unique_ptr<IpAddressFinderMac> addressFinder;
    std::shared_ptr<BvcldServerApi> serverApi;
};

AppCore& core()
{
    static auto* instance = new AppCore();
    return *instance;
}

} // namespace

bool hasFlag(const QStringList& arguments, const QString& name)
{
    return arguments.contains(QStringLiteral("--") + name) || arguments.contains(QLatin1Char('-') + name);
}

QFuture<int> runVerification(ServerApi& serverApi, bool silent, PrefixLogger& log)
{
    QFuture<void> timedOut = delay(kVerifyConnectionWait).then(QtFuture::Launch::Sync, []() {
        throw KioskException(QStringLiteral("failed to connect to bvcld"));
    });
    QFuture<void> sent = afterFuture<void>(firstOf(serverApi.waitForBvcldConnection(), timedOut),
                                           [&serverApi]() { return serverApi.verifyDevice(); });
    CompletionSlot<int> exitCode;
    ServerApi* api = &serverApi;
    PrefixLogger* logger = &log;
    whenFinished(sent, [api, logger, silent, exitCode](QFuture<void> finished) {
        int code = 0;
        try {
            finished.waitForFinished();
            if (!silent)
                logger->i(QStringLiteral("Verify command sent"));
        } catch (...) {
            code = 1;
            if (!silent)
                logger->e(QStringLiteral("Could not send verify command: ") + errorText(std::current_exception()));
        }
        // The link stops at its next check, which a quiet daemon may never give: no wait for it.
        api->disconnectFromBvcld();
        exitCode.complete(code);
    });
    return exitCode.future();
}

void exitApp(int code)
{
    whenFinished(quitLogging(), [code](QFuture<void>) { QCoreApplication::exit(code); });
}

QWidget* kioskMain(KioskHost* host)
{
    static PrefixLogger log = getPrefixLogger(QStringLiteral("[main] "));
    // The user-interface thread, on which the kiosk does all it does, names its log lines.
    if (QThread::currentThread()->objectName().isEmpty())
        QThread::currentThread()->setObjectName(QStringLiteral("main"));
    const QStringList arguments = host->arguments();
    const bool silent = hasFlag(arguments, QStringLiteral("silent"));
    const bool verify = hasFlag(arguments, QStringLiteral("verify"));

    AppCore& app = core();
    app.configuration = std::make_shared<BvcldConfigurationServiceMac>();
    const BvcldAppConfiguration configuration = app.configuration->readConfiguration();
    setupLoggingToFile(int(configuration.debugLevel), silent);
    // The log is flushed and closed when the application ends.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, []() { quitLogging().waitForFinished(); });
    // A changed debugLevel takes effect at once.
    app.configurationUpdates = app.configuration->onUpdate().listen(
        [](const BvcldAppConfiguration& changed) { setLogLevel(int(changed.debugLevel)); });

    app.platform = std::make_shared<DesktopPlatformService>(host);
    app.addressFinder = std::make_unique<IpAddressFinderMac>(app.platform.get());
    app.serverApi = std::make_shared<BvcldServerApi>(app.configuration.get(), app.addressFinder.get());
    app.serverApi->init();

    if (verify) {
        whenFinished(runVerification(*app.serverApi, silent, log), [](QFuture<int> code) { exitApp(code.result()); });
        return nullptr;
    }

    if (QCoreApplication::applicationVersion().isEmpty())
        QCoreApplication::setApplicationVersion(builtVersion());

    ServiceRegistry& registry = ServiceRegistry::instance();
    registry.set<AppConfigurationService<BvcldAppConfiguration>>(app.configuration);
    registry.set<ServerApi>(app.serverApi);
    registry.set<OpenUrlService>(std::make_shared<UrlLauncherService>());
    registry.set<PackageInfoService>(std::make_shared<BundleVersionService>());
    registry.set<VppInvites>(std::make_shared<VppInvites>());
    registry.set<KioskPlatformService>(app.platform);
    std::shared_ptr<LocalNotificationsService> notifications = createRealLocalNotificationsService();
    registry.set<LocalNotificationsService>(notifications);

    auto windowManager = std::make_shared<DesktopWindowManager>();
    std::weak_ptr<DesktopWindowManager> windowForTray = windowManager;
    auto tray = std::make_shared<DesktopSystemTray>(std::make_shared<QtTrayIconBackend>(), [windowForTray]() {
        if (const auto window = windowForTray.lock()) {
            window->show();
            window->focus();
        }
    });
    registry.set<DesktopWindowManager>(windowManager);

    // The settings file is read at once; the window is prepared once the shell has put the root
    // into it, and stays hidden.
    UiSettingsModel uiSettings = defaultUiSettingsData();
    QFuture<UiSettingsModel> settings = app.serverApi->getUiSettings();
    if (settings.isFinished())
        uiSettings = settings.result();
    auto* root = new KioskApp(*app.serverApi, tray, windowManager, uiSettings, deviceLocale());
    new AppChannel(host, root);
    QPointer<KioskApp> view = root;
    QTimer::singleShot(0, root, [view, windowManager]() {
        if (!view)
            return;
        QWidget* window = view->window();
        windowManager->setWindow(window);
        applyWindowOptions(window, getDefaultWindowOptions(view->uiSettings(), getDeviceSize(view)));
    });
    // The services go with the root view.
    QObject::connect(root, &QObject::destroyed, []() { ServiceRegistry::instance().clear(); });
    return root;
}

} // namespace kiosk
