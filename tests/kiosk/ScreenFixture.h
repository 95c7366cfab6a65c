#pragma once

// The controls' window of WidgetFixture with the desktop services the screens take from the
// registry: the version, the web-address opener (recording what it opens), the invitation store,
// the window manager over the test window, the shell's user name and the system notifications
// (kept in memory).

#include "kiosk/desktop/LocalNotifications.h"
#include "kiosk/desktop/PackageInfo.h"
#include "kiosk/desktop/PlatformService.h"
#include "kiosk/desktop/UrlLauncher.h"
#include "kiosk/desktop/WindowManager.h"
#include "kiosk/models/InformationModels.h"
#include "kiosk/widgets/SnackBar.h"
#include "tests/kiosk/widgets/WidgetFixture.h"

#include <QLabel>
#include <QUrl>

namespace kiosktest {

class FixedVersion : public kiosk::PackageInfoService {
public:
    kiosk::VersionInfo getVersionInfo() const override
    {
        return kiosk::VersionInfo { QStringLiteral("3.1.4"), QStringLiteral("0badc0de") };
    }
};

// The shell's answers: a fixed user name, no interface names.
class FakePlatform : public kiosk::KioskPlatformService {
public:
    QFuture<QString> getLoggedInUserName() override
    {
        ++userNameReads;
        return kiosk::readyFuture(userName);
    }
    QFuture<std::optional<QString>> getNetworkInterfaceDisplayName(const QString&) override
    {
        return kiosk::readyFuture(std::optional<QString>());
    }

    QString userName = QStringLiteral("alice");
    int userNameReads = 0;
};

class ScreenFixture : public WidgetFixture {
protected:
    void SetUp() override
    {
        WidgetFixture::SetUp();
        kiosk::ServiceRegistry& registry = kiosk::ServiceRegistry::instance();
        registry.set<kiosk::PackageInfoService>(std::make_shared<FixedVersion>());
        registry.set<kiosk::OpenUrlService>(std::make_shared<kiosk::UrlLauncherService>([this](const QUrl& url) {
            opened.append(url);
            return true;
        }));
        invites = std::make_shared<kiosk::VppInvites>();
        registry.set<kiosk::VppInvites>(invites);
        window = std::make_shared<kiosk::DesktopWindowManager>(navigator.get());
        registry.set<kiosk::DesktopWindowManager>(window);
        platform = std::make_shared<FakePlatform>();
        registry.set<kiosk::KioskPlatformService>(platform);
        notifications = std::make_shared<kiosk::RecordingLocalNotificationsService>();
        registry.set<kiosk::LocalNotificationsService>(notifications);
    }

    // The text of the message bar shown now; empty when none is.
    QString snackText() const
    {
        kiosk::SnackBar* bar = kiosk::MessageQueue::of(navigator.get()).currentBar();
        return bar ? bar->findChild<QLabel*>(QStringLiteral("SnackBarText"))->text() : QString();
    }
    void closeSnack() const
    {
        if (kiosk::SnackBarController* current = kiosk::MessageQueue::of(navigator.get()).current())
            current->close();
    }

    QList<QUrl> opened;
    std::shared_ptr<kiosk::VppInvites> invites;
    std::shared_ptr<kiosk::DesktopWindowManager> window;
    std::shared_ptr<FakePlatform> platform;
    std::shared_ptr<kiosk::RecordingLocalNotificationsService> notifications;
};

} // namespace kiosktest
