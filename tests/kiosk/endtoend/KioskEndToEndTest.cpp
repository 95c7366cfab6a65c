// The kiosk as a user meets it, from end to end: the app started as the shell starts it, in
// this process on a real X server, against the built bvcld in a sandbox platform root, which
// talks to the demonstration server offering its fileset in the kiosk. The user installs the
// item with a click; the daemon installs it and reports its statuses; the card shows it
// installed; the device information shows the organisation the demonstration's MDM service
// names. Screenshots of the catalogue before and after, of the item's details and of the
// device information are written to the screenshot folder.

#include "kiosk/AppHost.h"
#include "kiosk/app/KioskApp.h"
#include "kiosk/app/KioskMain.h"
#include "kiosk/catalogue/CategorySidebar.h"
#include "kiosk/details/DesktopFilesetDetailsScreen.h"
#include "kiosk/filesets/FilesetAction.h"
#include "kiosk/filesets/FilesetActions.h"
#include "kiosk/home/DesktopHomeScreen.h"
#include "kiosk/home/FilesetsList.h"
#include "kiosk/information/DesktopInformationScreen.h"
#include "kiosk/information/InformationWidgets.h"
#include "kiosk/information/OpenDesktopInformation.h"
#include "kiosk/navigation/Navigator.h"
#include "kiosk/widgets/Messages.h"
#include "kiosk/widgets/SnackBar.h"
#include "kiosk/widgets/TextWidgets.h"
#include "kiosk/widgets/Texts.h"
#include "tests/kiosk/KioskTestSupport.h"
#include "tests/support/DemonstrationSandbox.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeMdmService.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Screenshot.h"
#include "tests/support/XvfbServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

namespace {

using Fileset = bvtest::DemonstrationFileset;

constexpr int kWait = 90000;

// The shell's side: the logged-in user and the display names of the interfaces.
class ShellHost : public kiosk::KioskHost {
public:
    QVariant invokeMethod(const QString& method, const QVariant&) override
    {
        if (method == QLatin1String("getLoggedInUserName"))
            return QStringLiteral("kiosk-user");
        if (method == QLatin1String("getNetworkInterfaceDisplayName"))
            return QStringLiteral("Ethernet");
        return kiosk::notImplemented();
    }
    QStringList arguments() const override { return { QStringLiteral("Brevane Kiosk") }; }
    void setAppChannel(kiosk::NativeChannel* channel) override { app = channel; }

    kiosk::NativeChannel* app = nullptr;
};

// The connection-error texts that a shown label of the window holds (the banners' among them).
QStringList shownConnectionErrors(const QWidget& window)
{
    QStringList shown;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window))
            continue;
        for (const QString& error : { kiosk::texts::clientConnectionFailed(label), kiosk::texts::serverConnectionFailed(label) }) {
            if (label->text().contains(error))
                shown << label->text();
        }
    }
    return shown;
}

enum class Banner { NotShown, Expected };

// Writes the screenshot of the window at 1280 x 800 ("<name>") and at 1024 x 600
// ("<name>-1024x600"), checks that each is a picture of the window's size, and leaves the window
// at 1280 x 800; arrange runs at each size before the picture is taken. A picture of a kiosk that
// reaches the daemon shows no connection error.
void screenshot(QWidget& window, const QString& name, const std::function<void()>& arrange = {},
                Banner banner = Banner::NotShown)
{
    for (const QSize size : { QSize(1024, 600), QSize(1280, 800) }) {
        window.resize(size);
        bvtest::drainEvents();
        if (arrange) {
            arrange();
            bvtest::drainEvents();
        }
        const QString file = size == QSize(1280, 800) ? name : name + QStringLiteral("-1024x600");
        if (banner == Banner::NotShown) {
            EXPECT_EQ(shownConnectionErrors(window), QStringList()) << file.toStdString();
        }
        const QSize saved = bvtest::saveScreenshot(window, file);
        EXPECT_EQ(saved, size * window.devicePixelRatio()) << file.toStdString();
        const QString path = QDir(bvtest::screenshotFolder()).filePath(file + QStringLiteral(".png"));
        const QImage picture(path);
        EXPECT_FALSE(picture.isNull()) << path.toStdString();
        EXPECT_EQ(picture.size(), saved);
        EXPECT_GT(QFileInfo(path).size(), 0);
    }
}

// True when this process runs on an X server; otherwise the test runs again in a child process of
// this program on an X server of its own, and its outcome is this one's.
bool onAnXServer()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return true;
    QString error;
    EXPECT_TRUE(bvtest::rerunTestUnderXvfb(error, { QSize(1280, 800) }, 170000)) << error.toStdString();
    return false;
}

// The app as the shell starts it, in the window, shown as a second launch asks; null on a failure.
kiosk::KioskApp* startApp(ShellHost& host, QMainWindow& window)
{
    QWidget* root = kiosk::kioskMain(&host);
    EXPECT_NE(root, nullptr);
    if (!root)
        return nullptr;
    window.setCentralWidget(root);
    auto* app = dynamic_cast<kiosk::KioskApp*>(root);
    EXPECT_NE(app, nullptr);
    bvtest::runEventLoop(50);
    EXPECT_NE(host.app, nullptr);
    if (!app || !host.app)
        return nullptr;
    host.app->invokeMethod(QStringLiteral("showMainWindow"), QVariant());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    return app;
}

QString snackText(kiosk::Navigator* navigator)
{
    kiosk::SnackBar* bar = kiosk::MessageQueue::of(navigator).currentBar();
    return bar ? bar->findChild<QLabel*>(QStringLiteral("SnackBarText"))->text() : QString();
}

TEST(KioskEndToEndTest, TheUserInstallsTheDemonstrationFilesetFromTheCatalogue)
{
    // This process runs on the offscreen platform: the run itself is a child process of the same
    // program on an X server of its own.
    if (!onAnXServer())
        return;
    QElapsedTimer elapsed;
    elapsed.start();

    // The server side, and the daemon in the sandbox with its kiosk server on a free port.
    bvtest::KioskDemonstration demonstration;
    ASSERT_NO_FATAL_FAILURE(demonstration.start());
    const bvtest::FakeManagementServer& server = demonstration.server;

    // The app as the shell starts it: its daemon link accepts a daemon of this user.
    kiosktest::useTestHome();
    qputenv("BVCLD_KIOSK_SERVER_UID", QByteArray::number(::getuid()));
    ShellHost host;
    auto window = std::make_unique<QMainWindow>();
    kiosk::KioskApp* app = startApp(host, *window);
    ASSERT_NE(app, nullptr);
    kiosk::DesktopHomeScreen* home = app->homeScreen();
    kiosk::Navigator* navigator = app->navigator();

    // The catalogue lists the item the daemon offers.
    const auto listed = [home]() -> std::optional<kiosk::FilesetModel> {
        for (const kiosk::FilesetModel& item : home->filteredItems()) {
            if (item.filesetRevisionId == Fileset::kRevision)
                return item;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(bvtest::runEventLoopUntil([&]() { return listed().has_value(); }, kWait))
        << bvtest::readFile(bvtest::bvcldLogPath()).right(3000).constData();
    EXPECT_EQ(listed()->title, Fileset::kioskTitle());
    EXPECT_EQ(listed()->categoryName, Fileset::kioskCategoryName());
    EXPECT_EQ(listed()->status(), kiosk::FilesetStatus::notInstalled);
    EXPECT_EQ(home->itemCountText(), "Items: 1");
    EXPECT_EQ(home->banner(), nullptr);
    EXPECT_FALSE(QFile::exists(bvtest::testPath(Fileset::topPath())));
    kiosk::FilesetItem* card = home->list()->showCard(Fileset::kRevision);
    ASSERT_NE(card, nullptr);
    screenshot(*window, QStringLiteral("kiosk-end-to-end-catalogue-before"));

    // The details of the item not installed yet.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(8, card->height() - 8));
    auto* notInstalled = qobject_cast<kiosk::DesktopFilesetDetailsScreen*>(navigator->currentPage());
    ASSERT_NE(notInstalled, nullptr);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&]() { return notInstalled->model().has_value(); }, kWait));
    screenshot(*window, QStringLiteral("kiosk-end-to-end-details-not-installed"));
    QTest::mouseClick(notInstalled->backButton(), Qt::LeftButton);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&]() { return navigator->depth() == 1; }));
    card = home->list()->showCard(Fileset::kRevision);
    ASSERT_NE(card, nullptr);

    // Install.
    QPushButton* install = card->actions()->action()->pressTarget();
    ASSERT_TRUE(install->isEnabled());
    QTest::mouseClick(install, Qt::LeftButton);
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [&]() { return QFile::exists(bvtest::testPath(Fileset::nestedPath())) && listed()
                    && listed()->status() == kiosk::FilesetStatus::installed; },
        kWait))
        << bvtest::readFile(bvtest::bvcldLogPath()).right(3000).constData();
    EXPECT_EQ(bvtest::readFile(bvtest::testPath(Fileset::topPath())), Fileset::topData());
    EXPECT_EQ(bvtest::readFile(bvtest::testPath(Fileset::nestedPath())), Fileset::nestedData());
    QList<int> statuses;
    for (const int status : bvtest::demonstrationStatuses(server)) {
        if (statuses.isEmpty() || statuses.last() != status)
            statuses.append(status);
    }
    EXPECT_EQ(statuses, QList<int>({ 25, 1024, 2, 3, 21, 4 }));
    card = home->list()->cardOf(Fileset::kRevision);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->actions()->status(), kiosk::FilesetStatus::installed);
    // The bar of the sent request, then the announcement of the installation.
    EXPECT_EQ(snackText(navigator), "Installation successfully requested");
    kiosk::MessageQueue::of(navigator).current()->close();
    EXPECT_EQ(snackText(navigator), Fileset::kioskTitle() + QStringLiteral(" successfully installed"));
    screenshot(*window, QStringLiteral("kiosk-end-to-end-catalogue-after"));

    // The item's details.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(8, card->height() - 8));
    auto* details = qobject_cast<kiosk::DesktopFilesetDetailsScreen*>(navigator->currentPage());
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&]() { return details->model().has_value(); }, kWait));
    EXPECT_EQ(details->model()->title, Fileset::kioskTitle());
    screenshot(*window, QStringLiteral("kiosk-end-to-end-details"));
    QTest::mouseClick(details->backButton(), Qt::LeftButton);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&]() { return navigator->depth() == 1; }));

    // The device information, from the sidebar.
    QTest::mouseClick(home->sidebar()->deviceInfoEntry(), Qt::LeftButton);
    ASSERT_EQ(navigator->currentRouteName(), kiosk::kDesktopInformationRoute);
    auto* information = qobject_cast<kiosk::DesktopInformationScreen*>(navigator->currentPage());
    ASSERT_NE(information, nullptr);
    // The device part comes from the daemon; the organisation's from the demonstration's MDM
    // service, which the daemon asks.
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [&]() { return !information->isLoading() || information->loadError().has_value(); }, kWait));
    EXPECT_FALSE(information->loadError().has_value())
        << bvtest::readFile(bvtest::bvcldLogPath()).right(3000).constData();
    EXPECT_TRUE(information->deviceInformation().has_value());
    // The new body's widgets are shown once the events ran.
    bvtest::drainEvents();
    ASSERT_NE(information->companyInformation(), nullptr);
    const auto* company
        = information->companyInformation()->findChild<kiosk::OverflowingText*>(QStringLiteral("CompanyName"));
    ASSERT_NE(company, nullptr);
    EXPECT_TRUE(company->isVisible());
    EXPECT_EQ(company->text(), bvtest::FakeMdmService::organizationName() + QStringLiteral(" (")
                                   + bvtest::FakeMdmService::organizationShortName() + QStringLiteral(")"));
    EXPECT_EQ(information->companyInformation()->emailLink()->text(), bvtest::FakeMdmService::organizationEmail());
    EXPECT_TRUE(information->companyInformation()->emailLink()->isVisible());
    // The picture shows the organisation's box whole, without the bar of the installation.
    if (kiosk::SnackBarController* bar = kiosk::MessageQueue::of(navigator).current())
        bar->close();
    auto* body = information->findChild<QScrollArea*>(QStringLiteral("DesktopInformationBody"));
    ASSERT_NE(body, nullptr);
    screenshot(*window, QStringLiteral("kiosk-end-to-end-device-information"),
               [&]() { body->ensureWidgetVisible(information->companyInformation(), 0, 0); });

    // The daemon asks every client where the device is; the kiosk leaves that to the agent
    // without an error, and every line of its log names the thread it was written on.
    const QString kioskLog = kiosktest::kioskLogFile(qEnvironmentVariable("HOME"));
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [&]() { return bvtest::readFile(kioskLog).contains("Ignoring geoLocationReq, which is for the agent"); },
        kWait))
        << bvtest::readFile(kioskLog).right(3000).constData();
    const QByteArray kioskLines = bvtest::readFile(kioskLog);
    EXPECT_FALSE(kioskLines.contains("without state")) << kioskLines.right(3000).constData();
    for (const QByteArray& line : kioskLines.split('\n')) {
        if (line.startsWith('[')) {
            EXPECT_TRUE(line.startsWith("[main] ")) << line.constData();
        }
    }

    window.reset();
    std::fprintf(stderr, "end to end: %lld ms\n", static_cast<long long>(elapsed.elapsed()));
}

TEST(KioskEndToEndTest, WithoutTheDaemonTheCatalogueSaysTheClientIsNotReachedAndNothingSpins)
{
    if (!onAnXServer())
        return;
    // The daemon's settings name a kiosk port where nothing listens.
    const quint16 port = bvtest::freeLoopbackPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(bvtest::writeBvcldSettings("<key>kioskPort</key><integer>" + QByteArray::number(port) + "</integer>"));
    kiosktest::useTestHome();
    qputenv("BVCLD_KIOSK_SERVER_UID", QByteArray::number(::getuid()));
    ShellHost host;
    auto window = std::make_unique<QMainWindow>();
    kiosk::KioskApp* app = startApp(host, *window);
    ASSERT_NE(app, nullptr);
    kiosk::DesktopHomeScreen* home = app->homeScreen();

    ASSERT_TRUE(bvtest::runEventLoopUntil([&]() { return home->failedToLoad() != nullptr; }, kWait));
    ASSERT_NE(home->banner(), nullptr);
    EXPECT_EQ(home->banner()->text(), QStringLiteral("Connection to the client failed. Please contact your admin."));
    EXPECT_EQ(home->failedToLoad()->title(), QStringLiteral("Failed to load data"));
    EXPECT_TRUE(home->failedToLoad()->detailLines().isEmpty());
    EXPECT_FALSE(home->list()->isShowingProgress());
    EXPECT_FALSE(home->sidebar()->progressIndicator()->isVisible());
    screenshot(*window, QStringLiteral("kiosk-end-to-end-no-daemon"), {}, Banner::Expected);
    EXPECT_FALSE(shownConnectionErrors(*window).isEmpty());
    // Still so after the next attempts.
    bvtest::runEventLoop(3500);
    EXPECT_NE(home->failedToLoad(), nullptr);
    EXPECT_FALSE(home->list()->isShowingProgress());
    window.reset();
}

} // namespace
