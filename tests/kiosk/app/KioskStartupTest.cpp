#include "kiosk/AppHost.h"
#include "kiosk/api/ServerApiExceptions.h"
#include "kiosk/app/KioskApp.h"
#include "kiosk/app/KioskMain.h"
#include "kiosk/config/BvcldConfigurationService.h"
#include "kiosk/desktop/LocalNotifications.h"
#include "kiosk/desktop/SystemTray.h"
#include "kiosk/desktop/WindowManager.h"
#include "kiosk/home/DesktopHomeScreen.h"
#include "kiosk/navigation/Navigator.h"
#include "kiosk/services/ServiceRegistry.h"
#include "tests/kiosk/KioskTestSupport.h"
#include "tests/support/FakeServerApi.h"

#include <QDir>
#include <QFileInfo>
#include <QMainWindow>

#include <gtest/gtest.h>

using namespace kiosk;
using namespace std::chrono_literals;

namespace {

class VerificationTest : public ::testing::Test {
protected:
    void SetUp() override { log = kiosktest::RecordedLog::attach(); }
    void TearDown() override { KioskLogger::instance().removeOutput(log); }

    kiosktest::FakeDelays delays;
    std::shared_ptr<kiosktest::RecordedLog> log;
    bvtest::FakeServerApi api;
    PrefixLogger main = getPrefixLogger(QStringLiteral("[main] "));
};

TEST_F(VerificationTest, TheExitCodeAndTheLineFollowTheOutcome)
{
    struct Case {
        const char* what;
        std::optional<std::chrono::milliseconds> stateAfter;
        bool writeFails;
        bool silent;
        int code;
        QString line;
    };
    const QString failed = QStringLiteral("SEVERE [main] Could not send verify command: ");
    const QList<Case> cases = {
        { "daemon answers", 0ms, false, false, 0, QStringLiteral("INFO [main] Verify command sent") },
        { "daemon answers late", 3900ms, false, false, 0, QStringLiteral("INFO [main] Verify command sent") },
        { "no daemon", std::nullopt, false, false, 1, failed + QStringLiteral("failed to connect to bvcld") },
        { "write fails", 0ms, true, false, 1,
          failed + QStringLiteral("ServerApiException: Failed to write message to bvcld: Broken pipe") },
        { "no daemon, silent", std::nullopt, false, true, 1, QString() },
        { "write fails, silent", 0ms, true, true, 1, QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log->clear();
        bvtest::FakeServerApi fake;
        if (c.writeFails)
            fake.setFailure(bvtest::FakeServerApi::Operation::verifyDevice,
                            ServerApiException(QStringLiteral("Failed to write message to bvcld: Broken pipe")));
        if (c.stateAfter && c.stateAfter->count() == 0)
            fake.state().connected = true;
        QFuture<int> code = runVerification(fake, c.silent, main);
        if (c.stateAfter && c.stateAfter->count() > 0) {
            delays.advance(*c.stateAfter);
            fake.state().connected = true;
        }
        delays.advance(4s);
        ASSERT_TRUE(code.isFinished());
        EXPECT_EQ(code.result(), c.code);
        EXPECT_EQ(fake.callCount(bvtest::FakeServerApi::Operation::verifyDevice), c.stateAfter ? 1 : 0);
        EXPECT_EQ(log->lines(), c.line.isEmpty() ? QStringList() : QStringList { c.line });
    }
}

TEST(KioskLocaleTest, TheDeviceLocaleChoosesTheLanguage)
{
    struct Case {
        std::optional<QString> device;
        KioskLocale expected;
    };
    for (const Case& c : { Case { QStringLiteral("fr_CA"), { "fr", "", "" } },
                           Case { QStringLiteral("de-Latn-CH"), { "de", "Latn", "" } },
                           Case { QStringLiteral("de_DE"), { "de", "", "" } },
                           Case { QStringLiteral("es_ES"), { "en", "", "" } }, Case { std::nullopt, { "en", "", "" } } }) {
        SCOPED_TRACE(c.device.value_or(QStringLiteral("none")).toStdString());
        const std::optional<KioskLocale> device = c.device ? std::optional(KioskLocale::fromName(*c.device)) : std::nullopt;
        EXPECT_EQ(_localeResolutionCallback(device), c.expected);
    }
    qputenv("LANGUAGE", "");
    qputenv("LC_ALL", "fr_CA.UTF-8");
    EXPECT_EQ(deviceLocale(), KioskLocale::fromName(QStringLiteral("fr_CA")));
    qputenv("LC_ALL", "C");
    EXPECT_EQ(deviceLocale(), std::nullopt);
}

TEST(KioskAppTest, TheRootInstallsTheStackWithTheCatalogueAsItsHome)
{
    bvtest::FakeServerApi api;
    auto windowManager = std::make_shared<DesktopWindowManager>();
    auto tray = std::make_shared<DesktopSystemTray>(std::make_shared<QtTrayIconBackend>(), []() { });
    UiSettingsModel settings = defaultUiSettingsData();
    settings.primaryColor = QColor(Qt::darkGreen);
    {
        KioskApp app(api, tray, windowManager, settings, KioskLocale::fromName(QStringLiteral("de_AT")));
        EXPECT_EQ(navigatorKey().currentState(), app.navigator());
        EXPECT_EQ(getCurrentRoute(), kHomeRouteName);
        ASSERT_NE(app.homeScreen(), nullptr);
        EXPECT_EQ(app.navigator()->currentPage(), app.homeScreen());
        EXPECT_EQ(&app.homeScreen()->serverApi(), &api);
        EXPECT_EQ(app.homeScreen()->tray(), tray.get());
        EXPECT_EQ(app.homeScreen()->windowManager(), windowManager.get());
        EXPECT_EQ(Translate::of(app.homeScreen()).kind(), Translate::Kind::german);
        EXPECT_EQ(app.palette().color(QPalette::Highlight).isValid(), true);
        settings.kioskAppName = QStringLiteral("Store");
        app._onChangeUiSettings(settings);
        EXPECT_EQ(app.uiSettings().kioskAppName, QStringLiteral("Store"));
    }
    EXPECT_EQ(navigatorKey().currentState(), nullptr);
}

// The shell's side as App meets it.
class RecordingHost : public KioskHost {
public:
    explicit RecordingHost(QStringList arguments)
        : m_arguments(std::move(arguments))
    {
    }
    QVariant invokeMethod(const QString&, const QVariant&) override { return notImplemented(); }
    QStringList arguments() const override { return m_arguments; }
    void setAppChannel(NativeChannel* channel) override { app = channel; }
    NativeChannel* app = nullptr;

private:
    QStringList m_arguments;
};

void writeDebugLevel(int level)
{
    const QString path = BvcldConfigurationServiceMac::settingsPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(bvtest::writeFile(path, QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>debugLevel</key><integer>)")
                                            + QByteArray::number(level) + "</integer></dict></plist>\n"));
}

TEST(KioskMainTest, TheWindowStaysHiddenUntilAskedAndTheLogFollowsTheDaemonsDebugLevel)
{
    kiosktest::useTestHome();
    writeDebugLevel(6);
    RecordingHost host({ QStringLiteral("App"), QStringLiteral("-silent") });
    auto window = std::make_unique<QMainWindow>();
    QWidget* root = kioskMain(&host);
    ASSERT_NE(root, nullptr);
    window->setCentralWidget(root);
    EXPECT_EQ(KioskLogger::instance().threshold(), LogLevel::warning);
    EXPECT_NE(ServiceRegistry::instance().find<ServerApi>(), nullptr);
    EXPECT_NE(ServiceRegistry::instance().find<LocalNotificationsService>(), nullptr);

    // The window is prepared, not shown.
    bvtest::runEventLoop(50);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Brevane Kiosk"));
    EXPECT_EQ(window->minimumSize(), QSize(1024, 600));

    writeDebugLevel(101);
    EXPECT_TRUE(bvtest::runEventLoopUntil([]() { return KioskLogger::instance().threshold() == LogLevel::finest; }));
    writeDebugLevel(5);
    EXPECT_TRUE(bvtest::runEventLoopUntil([]() { return KioskLogger::instance().threshold() == LogLevel::severe; }));

    ASSERT_NE(host.app, nullptr);
    window->showMinimized();
    EXPECT_FALSE(host.app->invokeMethod(QStringLiteral("showMainWindow"), QVariant()).isValid());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(bvtest::runEventLoopUntil([&]() { return window->isActiveWindow(); }));

    window.reset();
    EXPECT_EQ(host.app, nullptr);
    EXPECT_EQ(ServiceRegistry::instance().find<ServerApi>(), nullptr);
}

} // namespace
