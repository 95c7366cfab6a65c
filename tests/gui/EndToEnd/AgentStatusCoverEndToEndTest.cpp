// The agent as a user meets an installation that needs a restart, from end to end: the built
// bvcld in a sandbox platform root gets from the demonstration server a fileset whose properties
// ask for a logout and a restart; the agent's controller, made in this process on a real X server
// as bvGUI makes it, talks to the daemon on its kiosk port and covers the screen with the status
// dialog, which shows the daemon's message and status; with a user at the console the quit dialog
// asks first, and its start button shows the cover. The daemon's restart goes to the sandbox's
// stand-in, which only records it. The screen and the quit dialog are written to the screenshot
// folder.

#include "gui/BackgroundWindow.h"
#include "gui/Installer.h"
#include "gui/InstallerStatusDialog.h"
#include "gui/QuitRunningProcessDialog.h"
#include "gui/TallowStyle.h"

#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "tests/support/DemonstrationSandbox.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LoginRecords.h"
#include "tests/support/Screenshot.h"
#include "tests/support/XvfbServer.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using Fileset = bvtest::DemonstrationFileset;

constexpr int kWait = 90000;

QString labelText(const QWidget* window, const char* name)
{
    const auto* label = window ? window->findChild<QLabel*>(QLatin1String(name)) : nullptr;
    return label ? label->text() : QString();
}

// The texts of the shown labels of the windows that speak of a connection or a failure.
QStringList shownConnectionErrors(const QList<QWidget*>& windows)
{
    static const QRegularExpression error(QStringLiteral("connect|fail|error"),
                                          QRegularExpression::CaseInsensitiveOption);
    QStringList shown;
    for (const QWidget* window : windows) {
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            if (label->isVisibleTo(window) && label->text().contains(error))
                shown << label->text();
        }
    }
    return shown;
}

QString daemonLogTail()
{
    return QString::fromUtf8(bvtest::readFile(bvtest::bvcldLogPath()).right(3000));
}

// Writes the screen with the windows shown on it ("<name>", with "-<width>x<height>" for a screen
// other than 1280 x 800) into the screenshot folder, and checks that the picture is the screen's
// size and shows the top window, not black, where it stands.
void screenPicture(const QList<QWidget*>& windows, const QString& name)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen->size();
    const QString file
        = size == QSize(1280, 800) ? name : name + QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
    EXPECT_EQ(shownConnectionErrors(windows), QStringList()) << file.toStdString();
    const QImage picture = bvtest::saveScreenPictureIn(windows, screen->geometry(), bvtest::screenshotFolder(), file);
    ASSERT_EQ(picture.size(), size) << file.toStdString();
    QWidget* top = windows.last();
    const QImage topPicture = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint inTop(top->width() / 2, top->height() / 4);
    EXPECT_EQ(picture.pixel(top->geometry().topLeft() - screen->geometry().topLeft() + inTop), topPicture.pixel(inTop))
        << file.toStdString();
    EXPECT_NE(QColor(picture.pixel(top->geometry().center() - screen->geometry().topLeft())), QColor(Qt::black))
        << file.toStdString();
}

// Whom the agent's login records name at the console. The daemon reads the host's, which name
// nobody there in the sandbox: it starts the installation without waiting for the user.
enum class Console { Nobody, AUser };

// The run on a screen of that size.
void checkTheStatusCoverOn(QSize size, Console console = Console::Nobody)
{
    // This process runs on the offscreen platform: the run itself is a child process of the same
    // program on an X server of its own.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        QString error;
        EXPECT_TRUE(bvtest::rerunTestUnderXvfb(error, { size }, 170000)) << error.toStdString();
        return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->size(), size);

    // The daemon in the sandbox, served the fileset that needs a restart.
    bvtest::KioskDemonstration demonstration;
    ASSERT_NO_FATAL_FAILURE(demonstration.start("agent-client", bvtest::serveDemonstrationFilesetNeedingRestart));

    // The agent's controller as bvGUI's main makes it: its link accepts a daemon of this user.
    qputenv("BVCLD_KIOSK_SERVER_UID", QByteArray::number(::getuid()));
    QApplication::setStyle(new TallowStyle);
    BV::BVSingleton<BV::PrefManager>::instance()->setConfigPath(QStringLiteral("/usr/local/etc/bvcld.plist"), true);
    if (console == Console::AUser) {
        ASSERT_TRUE(bvtest::useLoginRecords({ { USER_PROCESS, "demo-user", "console" } }));
    }
    auto installer = std::make_unique<Installer>();

    // With a user logged on the quit dialog asks first; the user starts the installation.
    const auto statusShown = [&] {
        return installer->statusDialog() && installer->statusDialog()->isVisible() && installer->backgroundWindow()
            && installer->backgroundWindow()->isVisible();
    };
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [&] { return statusShown() || (installer->quitDialog() && installer->quitDialog()->isVisible()); }, kWait))
        << daemonLogTail().toStdString();
    if (QuitRunningProcessDialog* quit = installer->quitDialog(); quit && !statusShown()) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(quit));
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return labelText(quit, "label") == Fileset::restartMessage(); },
                                              kWait));
        EXPECT_EQ(shownConnectionErrors({ quit }), QStringList());
        EXPECT_EQ(bvtest::saveScreenshot(*quit, QStringLiteral("agent-quit-dialog")),
                  quit->size() * quit->devicePixelRatio());
        QTest::mouseClick(quit->findChild<QPushButton*>(QStringLiteral("cmdStartInstallation")), Qt::LeftButton);
        ASSERT_TRUE(bvtest::runEventLoopUntil(statusShown, kWait)) << daemonLogTail().toStdString();
        EXPECT_EQ(installer->quitDialog(), nullptr);
    } else {
        EXPECT_EQ(console, Console::Nobody) << "the quit dialog did not ask";
    }

    // The daemon installs the fileset and asks for the restart, which the stand-in records.
    const QString restarts = bvtest::testPath(QStringLiteral("private/var/db/bvcld-shutdown-calls"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return bvtest::readFile(restarts) == "-r now\n"; }, kWait))
        << daemonLogTail().toStdString();
    EXPECT_EQ(bvtest::readFile(bvtest::testPath(Fileset::topPath())), Fileset::topData());
    EXPECT_EQ(bvtest::readFile(bvtest::testPath(Fileset::nestedPath())), Fileset::nestedData());
    const QList<int> statuses = bvtest::demonstrationStatuses(demonstration.server);
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.last(), 4);

    // The cover fills the screen; the dialog on it, centred, shows the daemon's message and status.
    BackgroundWindow* cover = installer->backgroundWindow();
    InstallerStatusDialog* dialog = installer->statusDialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(cover));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(cover->geometry(), screen->geometry());
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return (dialog->frameGeometry().center() - screen->geometry().center()).manhattanLength() <= 2;
    }));
    EXPECT_TRUE(screen->geometry().contains(dialog->frameGeometry()));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return labelText(dialog, "titleLabel") == Fileset::restartMessage(); },
                                          kWait));
    EXPECT_EQ(labelText(dialog, "statusLabel"), QStringLiteral("Installing Software..."));
    // Each road's picture of its own: the tests run at once.
    const QString picture = console == Console::Nobody ? QStringLiteral("agent-status-screen")
                                                       : QStringLiteral("agent-status-screen-after-quit-dialog");
    screenPicture({ cover, dialog }, picture);
    installer.reset();
}

TEST(AgentStatusCoverEndToEndTest, AnInstallationThatRestartsTheComputerCoversTheScreenWithTheDaemonsStatus)
{
    checkTheStatusCoverOn(QSize(1280, 800));
}

TEST(AgentStatusCoverEndToEndTest, TheCoverFillsASmallScreenWithTheStatusDialogCentred)
{
    checkTheStatusCoverOn(QSize(1024, 600));
}

TEST(AgentStatusCoverEndToEndTest, WithAUserAtTheConsoleTheQuitDialogAsksFirstAndItsStartShowsTheCover)
{
    checkTheStatusCoverOn(QSize(1280, 800), Console::AUser);
}

} // namespace
