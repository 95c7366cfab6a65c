#pragma once

// The catalogue screen as the app root places it: the home page of a page stack watched by the
// route observer, English texts, the scripted daemon in the service registry (connected and
// enrolled by default), a tray whose platform icon records what it is told, the window manager
// over the test window, the desktop services of the screens' tests (the shell's user name, the
// system notifications in memory, the invitation store, the web-address opener recording what
// it opens), the kiosk's delays moved on by the test, and the kiosk log recorded.

#include "kiosk/desktop/SystemTray.h"
#include "kiosk/desktop/WindowManager.h"
#include "kiosk/home/DesktopHomeScreen.h"
#include "kiosk/l10n/Translate.h"
#include "kiosk/navigation/Navigator.h"
#include "kiosk/services/ServiceRegistry.h"
#include "kiosk/widgets/SnackBar.h"
#include "tests/kiosk/KioskTestSupport.h"
#include "tests/kiosk/ScreenFixture.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeServerApi.h"
#include "tests/support/QtPrinters.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

namespace kiosktest {

class RecordingTrayIcon : public kiosk::TrayIconBackend {
public:
    void setEventHandler(std::function<void(const QString&)>) override { }
    void create(const QString&, const QString& tooltip, const QByteArray&, bool) override
    {
        calls.append(QStringLiteral("create ") + tooltip);
    }
    void setTooltip(const QString&, const QString& tooltip) override { calls.append(QStringLiteral("tooltip ") + tooltip); }
    void destroy(const QString&) override { calls.append(QStringLiteral("destroy")); }

    QStringList calls;
};

class HomeFixture : public ::testing::Test {
protected:
    using Operation = bvtest::FakeServerApi::Operation;

    void SetUp() override
    {
        log = RecordedLog::attach();
        api = std::make_shared<bvtest::FakeServerApi>();
        api->state().connected = true;
        api->state().enrolled = true;
        api->setSocketConnected(true);
        kiosk::ServiceRegistry::instance().set<kiosk::ServerApi>(api);

        navigator = std::make_unique<kiosk::Navigator>();
        navigator->resize(1280, 682);
        navigator->setRouteObserver(&kiosk::routeObserver());
        kiosk::Translate::install(navigator.get(), std::make_shared<kiosk::TranslateEn>());
        kiosk::navigatorKey().attach(navigator.get());
        trayIcon = std::make_shared<RecordingTrayIcon>();
        tray = std::make_unique<kiosk::DesktopSystemTray>(trayIcon, []() { });
        window = std::make_shared<kiosk::DesktopWindowManager>(navigator.get());
        kiosk::ServiceRegistry& registry = kiosk::ServiceRegistry::instance();
        registry.set<kiosk::DesktopWindowManager>(window);
        registry.set<kiosk::PackageInfoService>(std::make_shared<FixedVersion>());
        registry.set<kiosk::OpenUrlService>(std::make_shared<kiosk::UrlLauncherService>([this](const QUrl& url) {
            opened.append(url);
            return true;
        }));
        invites = std::make_shared<kiosk::VppInvites>();
        registry.set<kiosk::VppInvites>(invites);
        platform = std::make_shared<FakePlatform>();
        registry.set<kiosk::KioskPlatformService>(platform);
        notifications = std::make_shared<kiosk::RecordingLocalNotificationsService>();
        registry.set<kiosk::LocalNotificationsService>(notifications);
    }

    void TearDown() override
    {
        kiosk::navigatorKey().attach(nullptr);
        navigator.reset();
        kiosk::ServiceRegistry::instance().clear();
        kiosk::KioskLogger::instance().removeOutput(log);
    }

    // Places the screen as the home page, shows the window and lets the first refresh run.
    void start(bool show = true)
    {
        screen = new kiosk::DesktopHomeScreen(*api, tray.get(), window.get(),
                                              [this](const kiosk::UiSettingsModel&) { ++settingsApplied; },
                                              kiosk::defaultUiSettingsData());
        navigator->push(screen, kiosk::kHomeRouteName);
        if (show)
            navigator->show();
        settle();
    }

    // Lets what is due run.
    static void settle() { bvtest::runEventLoop(20); }

    // An offered item with a status from the daemon, installable and uninstallable.
    kiosk::protocol::KioskFileset offer(qint64 revisionId, const QString& title,
                                        kiosk::FilesetStatus status = kiosk::FilesetStatus::notInstalled,
                                        bool update = false)
    {
        kiosk::protocol::KioskFileset item;
        item.filesetRevisionId = revisionId;
        item.filesetId = revisionId + 1000;
        item.kioskInfo.title = title;
        if (update)
            item.update = true;
        item.installability = kiosk::protocol::KioskFilesetInstallability::installable;
        item.uninstallability = kiosk::protocol::KioskFilesetInstallability::uninstallable;
        api->installationStatus(revisionId)->updateStatus(status, std::nullopt);
        return item;
    }

    // The titles of the items the screen lists, in order.
    QStringList listedTitles() const
    {
        QStringList titles;
        for (const kiosk::FilesetModel& item : screen->filteredItems())
            titles.append(item.title);
        return titles;
    }

    // The text of the message bar shown now; empty when none is.
    QString snackText() const
    {
        kiosk::SnackBar* bar = kiosk::MessageQueue::of(navigator.get()).currentBar();
        return bar ? bar->findChild<QLabel*>(QStringLiteral("SnackBarText"))->text() : QString();
    }

    FakeDelays delays;
    std::shared_ptr<RecordedLog> log;
    std::shared_ptr<bvtest::FakeServerApi> api;
    std::unique_ptr<kiosk::Navigator> navigator;
    std::shared_ptr<RecordingTrayIcon> trayIcon;
    std::unique_ptr<kiosk::DesktopSystemTray> tray;
    std::shared_ptr<kiosk::DesktopWindowManager> window;
    std::shared_ptr<kiosk::VppInvites> invites;
    std::shared_ptr<FakePlatform> platform;
    std::shared_ptr<kiosk::RecordingLocalNotificationsService> notifications;
    QList<QUrl> opened;
    kiosk::DesktopHomeScreen* screen = nullptr;
    int settingsApplied = 0;
};

} // namespace kiosktest
