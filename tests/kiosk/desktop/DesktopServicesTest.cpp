#include "kiosk/AppHost.h"
#include "kiosk/desktop/IpAddressFinderMac.h"
#include "core/foundation/BuildInfo.h"
#include "kiosk/desktop/PackageInfo.h"
#include "kiosk/desktop/PlatformService.h"
#include "kiosk/desktop/SystemTray.h"
#include "kiosk/desktop/UrlLauncher.h"
#include "kiosk/desktop/WindowManager.h"
#include "kiosk/widgets/SnackBar.h"
#include "tests/kiosk/widgets/WidgetFixture.h"

#include <QLabel>
#include <QRegularExpression>

using namespace kiosk;
using namespace std::chrono_literals;

namespace {

// The platform's tray icon as calls.
class RecordingTray : public TrayIconBackend {
public:
    void setEventHandler(std::function<void(const QString&)> handler) override { this->handler = std::move(handler); }
    void create(const QString& id, const QString& tooltip, const QByteArray& icon, bool isTemplate) override
    {
        calls.append(QStringLiteral("create %1 %2").arg(tooltip, isTemplate ? "template" : "colour"));
        ids.append(id);
        iconBytes = icon;
    }
    void setTooltip(const QString&, const QString& tooltip) override { calls.append(QStringLiteral("tooltip ") + tooltip); }
    void destroy(const QString& id) override { calls.append(QStringLiteral("destroy ") + (id == ids.value(ids.size() - 1) ? "current" : id)); }

    std::function<void(const QString&)> handler;
    QStringList calls;
    QStringList ids;
    QByteArray iconBytes;
};

UiSettingsModel named(const QString& name, bool colour = false)
{
    UiSettingsModel settings = defaultUiSettingsData();
    settings.kioskAppName = name;
    settings.useColorTrayIcon = colour;
    return settings;
}

class DesktopServicesTest : public kiosktest::WidgetFixture { };

TEST_F(DesktopServicesTest, TheTrayIconFollowsItsStateMachine)
{
    auto backend = std::make_shared<RecordingTray>();
    int clicks = 0;
    DesktopSystemTray tray(backend, [&clicks]() { ++clicks; });

    // No settings yet: only the wish is kept, and the first settings then create nothing.
    tray.setVisible(false);
    EXPECT_FALSE(tray.visible());
    EXPECT_TRUE(backend->calls.isEmpty());
    tray.setUiSettings(named(QStringLiteral("Kiosk")));
    EXPECT_TRUE(backend->calls.isEmpty());

    // Wanted and not created: created, a template unless the settings ask for colour.
    tray.setVisible(true);
    EXPECT_EQ(backend->calls, QStringList { "create Kiosk template" });
    EXPECT_TRUE(tray.created());
    EXPECT_FALSE(QImage::fromData(QByteArray::fromBase64(backend->iconBytes)).isNull());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(backend->ids.value(0))
                    .hasMatch())
        << backend->ids.value(0).toStdString();

    // Equal settings change nothing; a new name (and colour) only renames it.
    tray.setUiSettings(named(QStringLiteral("Kiosk")));
    tray.setUiSettings(named(QStringLiteral("Store"), true));
    tray.setUiSettings(named(QStringLiteral("Store"), true));
    EXPECT_EQ(backend->calls, (QStringList { "create Kiosk template", "tooltip Store" }));

    // Created and not wanted: removed after pending work.
    tray.setVisible(false);
    EXPECT_FALSE(tray.created());
    EXPECT_EQ(backend->calls.size(), 2);
    delays.advance(0ms);
    EXPECT_EQ(backend->calls.last(), QStringLiteral("destroy current"));
    tray.setVisible(false);
    EXPECT_EQ(backend->calls.size(), 3);

    // Wanted again: a new icon, in colour now.
    tray.setVisible(true);
    EXPECT_EQ(backend->calls.last(), QStringLiteral("create Store colour"));
    EXPECT_NE(backend->ids.value(0), backend->ids.value(1));

    backend->handler(QStringLiteral("rightClick"));
    EXPECT_EQ(clicks, 0);
    backend->handler(QStringLiteral("click"));
    EXPECT_EQ(clicks, 1);
}

// The shell's channel with display names of its own.
class FakeShell : public NativeChannel {
public:
    QVariant invokeMethod(const QString& method, const QVariant& argument) override
    {
        asked.append(method + QLatin1Char(' ') + argument.toString());
        if (method == QLatin1String("getLoggedInUserName"))
            return userName;
        const QString name = names.value(argument.toString());
        return name.isEmpty() ? QVariant() : QVariant(name);
    }
    QVariant userName = QStringLiteral("alice");
    QHash<QString, QString> names;
    QStringList asked;
};

TEST_F(DesktopServicesTest, AddressesLeaveOutLoopbackAndLinkLocalAndKeepEveryOtherIpv4Address)
{
    FakeShell shell;
    shell.names.insert(QStringLiteral("en0"), QStringLiteral("Ethernet"));
    DesktopPlatformService platform(&shell);
    const auto addresses = [](std::initializer_list<const char*> texts) {
        QList<QHostAddress> list;
        for (const char* text : texts)
            list.append(QHostAddress(QString::fromLatin1(text)));
        return list;
    };
    IpAddressFinderMac finder(&platform, [&]() {
        return QList<NetworkInterfaceAddresses> {
            { QStringLiteral("lo0"), addresses({ "127.0.0.1", "::1" }) },
            { QStringLiteral("en0"), addresses({ "192.168.1.5", "fe80::1", "169.254.3.4", "10.0.0.7" }) },
            { QStringLiteral("en1"), addresses({ "fe80::2", "2001:db8::5" }) },
            { QStringLiteral("utun3"), addresses({ "172.16.0.2" }) },
        };
    });
    QFuture<QList<IpAddress>> found = finder.findMyIps();
    ASSERT_TRUE(kiosktest::waitFor(found));
    EXPECT_EQ(found.result(), (QList<IpAddress> { { "192.168.1.5", "Ethernet" }, { "10.0.0.7", "Ethernet" },
                                                  { "172.16.0.2", "" } }));
    // One question per interface that keeps an address.
    EXPECT_EQ(shell.asked, (QStringList { "getNetworkInterfaceDisplayName en0", "getNetworkInterfaceDisplayName utun3" }));

    // The system's own list drops loopback too.
    QFuture<QList<IpAddress>> own = IpAddressFinderMac(&platform).findMyIps();
    ASSERT_TRUE(kiosktest::waitFor(own));
    for (const IpAddress& address : own.result())
        EXPECT_FALSE(address.address.startsWith(QLatin1String("127."))) << address.address.toStdString();
}

TEST_F(DesktopServicesTest, TheUserNameMustBeAText)
{
    FakeShell shell;
    DesktopPlatformService platform(&shell);
    EXPECT_EQ(platform.getLoggedInUserName().result(), QStringLiteral("alice"));
    shell.userName = QVariant();
    EXPECT_FALSE(kiosktest::failureOf(platform.getLoggedInUserName()).isEmpty());
}

TEST_F(DesktopServicesTest, AddressesThatCannotBeOpenedTellTheUser)
{
    QList<QUrl> opened;
    bool opens = true;
    ServiceRegistry::instance().set<OpenUrlService>(std::make_shared<UrlLauncherService>([&](const QUrl& url) {
        opened.append(url);
        return opens;
    }));
    const auto shownText = [this]() {
        SnackBar* bar = MessageQueue::of(navigator.get()).currentBar();
        return bar ? bar->findChild<QLabel*>(QStringLiteral("SnackBarText"))->text() : QString();
    };

    ASSERT_TRUE(kiosktest::waitFor(openUrl(home, QStringLiteral("tel:+41440000000"))));
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(shownText(), QString());

    ASSERT_TRUE(kiosktest::waitFor(openUrl(home, QStringLiteral("not an address"))));
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(shownText(), QStringLiteral("Could not launch not an address"));
    MessageQueue::of(navigator.get()).current()->close();

    opens = false;
    useLanguage(std::make_shared<TranslateDe>());
    ASSERT_TRUE(kiosktest::waitFor(openUrl(home, QStringLiteral("https://example.invalid/help"))));
    EXPECT_EQ(shownText(), QStringLiteral("Konnte nicht gestartet werden https://example.invalid/help"));
    MessageQueue::of(navigator.get()).current()->close();

    // A view no longer shown gets no message.
    QWidget* hidden = new QWidget(home);
    ASSERT_TRUE(kiosktest::waitFor(openUrl(hidden, QStringLiteral("https://example.invalid/"))));
    EXPECT_EQ(MessageQueue::of(navigator.get()).current(), nullptr);
}

TEST_F(DesktopServicesTest, WindowOptionsFitTheScreen)
{
    struct Case {
        std::optional<QSize> screen;
        QSize size;
    };
    for (const Case& c : { Case { QSize(1440, 900), QSize(1280, 682) }, Case { QSize(1280, 650), QSize(1280, 650) },
                           Case { QSize(1000, 800), QSize(1024, 600) }, Case { QSize(1280, 682), QSize(1280, 682) },
                           Case { QSize(2560, 600), QSize(2560, 600) }, Case { std::nullopt, QSize(1024, 600) } }) {
        SCOPED_TRACE(testing::Message() << (c.screen ? c.screen->width() : 0) << "x" << (c.screen ? c.screen->height() : 0));
        const WindowOptions options = getDefaultWindowOptions(named(QStringLiteral("Store")), c.screen);
        EXPECT_EQ(options.size, c.size);
        EXPECT_EQ(options.minimumSize, QSize(1024, 600));
        EXPECT_EQ(options.title, QStringLiteral("Store"));
    }
    EXPECT_EQ(log->count(QStringLiteral("SEVERE [main]Could not determine screen size, defaulting to 1024.0x600.0: the "
                                        "screen size cannot be read")),
              1);
}

TEST_F(DesktopServicesTest, TheWindowManagerShowsRestoresAndHidesTheWindow)
{
    QWidget window;
    DesktopWindowManager manager(&window);
    struct Listener : WindowListener {
        void onWindowShown() override { events.append("shown"); }
        void onWindowHidden() override { events.append("hidden"); }
        QStringList events;
    } listener;
    manager.addListener(&listener);
    window.showMinimized();
    EXPECT_FALSE(manager.isVisible());
    manager.show();
    manager.focus();
    EXPECT_TRUE(manager.isVisible());
    EXPECT_FALSE(window.isMinimized());
    manager.setTitle(QStringLiteral("Store"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Store"));
    manager.close();
    EXPECT_FALSE(window.isVisible());
    manager.removeListener(&listener);
    manager.show();
    EXPECT_EQ(listener.events, (QStringList { "shown", "hidden" }));
}

TEST_F(DesktopServicesTest, TheVersionCarriesAnEightDigitBuildRevision)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("16.4.0"));
    const VersionInfo info = BundleVersionService().getVersionInfo();
    EXPECT_EQ(info.version, QStringLiteral("16.4.0"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(info.buildRevision).hasMatch())
        << info.buildRevision.toStdString();
    EXPECT_EQ(builtVersion().count(QLatin1Char('.')), 2);
    // The daemon reports the same revision with its version.
    EXPECT_EQ(info.buildRevision, QStringLiteral(BV_VERSION_REVISION));
}

} // namespace
