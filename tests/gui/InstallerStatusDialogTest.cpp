#include "gui/BackgroundWindow.h"
#include "gui/InstallerStatusDialog.h"
#include "gui/NativeWindowTools.h"
#include "gui/TallowStyle.h"

#include "core/foundation/BVSingleton.h"
#include "tests/support/Screenshot.h"
#include "tests/support/XvfbServer.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using BVNativeWindowTools::NativeCall;
using BVNativeWindowTools::NativeWindowOps;

QString labelText(const QWidget& dialog, const char* name)
{
    const auto* label = dialog.findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("(missing)");
}

QProgressBar* progressBar(const QWidget& dialog)
{
    return dialog.findChild<QProgressBar*>(QStringLiteral("progressBar"));
}

QList<BackgroundWindow*> covers()
{
    QList<BackgroundWindow*> result;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* cover = qobject_cast<BackgroundWindow*>(widget))
            result.append(cover);
    }
    return result;
}

// The calls of one kind, each as the window's class name (or "app") and the value.
QStringList calls(NativeCall::Kind kind)
{
    QStringList result;
    for (const NativeCall& call : NativeWindowOps::current().calls()) {
        if (call.kind != kind)
            continue;
        const QString window = call.window ? QString::fromLatin1(call.window->metaObject()->className()) : QStringLiteral("app");
        result << QStringLiteral("%1 %2%3").arg(window).arg(call.value).arg(call.text.isEmpty() ? QString() : QLatin1Char(' ') + call.text);
    }
    return result;
}

TEST(InstallerStatusDialogTest, ProgressAndTexts)
{
    InstallerStatusDialog dialog(nullptr);
    QProgressBar* bar = progressBar(dialog);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("windowsWarningLabel"))->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("statusLabel"))->font().weight(), QFont::Bold);
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("detailLabel"))->font().weight(), QFont::Bold);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Brevane Installer"));
    EXPECT_TRUE(dialog.isModal());

    const struct {
        double progress;
        int maximum;
        int value;
    } cases[] = {
        {0.0, 0, 0}, {-0.25, 0, -250}, {0.5, 1000, 500}, {0.0004, 1000, 0}, {0.0005, 1000, 1}, {1.0, 1000, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progress);
        dialog.setStatus(QStringLiteral("Installing %1").arg(c.progress), c.progress);
        EXPECT_EQ(bar->maximum(), c.maximum);
        EXPECT_EQ(bar->value(), c.value);
        EXPECT_EQ(labelText(dialog, "statusLabel"), QStringLiteral("Installing %1").arg(c.progress));
    }

    dialog.setMessage(QStringLiteral("Updating the office suite"), QStringLiteral("Keep the computer plugged in."));
    dialog.setMessage(QString(), QString());
    dialog.setStatus(QString(), 0.25);
    EXPECT_EQ(labelText(dialog, "titleLabel"), QStringLiteral("Updating the office suite"));
    EXPECT_EQ(labelText(dialog, "detailLabel"), QStringLiteral("Keep the computer plugged in."));
    EXPECT_EQ(labelText(dialog, "statusLabel"), QStringLiteral("Installing 1"));
    EXPECT_EQ(bar->value(), 250);
    dialog.setMessage(QString(), QStringLiteral("Only the detail."));
    EXPECT_EQ(labelText(dialog, "titleLabel"), QStringLiteral("Updating the office suite"));
    EXPECT_EQ(labelText(dialog, "detailLabel"), QStringLiteral("Only the detail."));
}

// Fixed to what its texts need, and never below the form's minimum, however short they are.
TEST(InstallerStatusDialogTest, TheDialogNeverFallsBelowTheFormsMinimumSize)
{
    QApplication::setStyle(new TallowStyle);
    InstallerStatusDialog dialog(nullptr);
    dialog.setMessage(QStringLiteral("x"), QStringLiteral("y"));
    dialog.setStatus(QStringLiteral("z"), 0.5);
    dialog.show();
    QCoreApplication::processEvents();
    EXPECT_GE(dialog.width(), InstallerStatusDialog::kMinimumSize.width());
    EXPECT_GE(dialog.height(), InstallerStatusDialog::kMinimumSize.height());
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    dialog.setMessage(QString(200, QLatin1Char('w')), QString());
    QCoreApplication::processEvents();
    EXPECT_GT(dialog.width(), InstallerStatusDialog::kMinimumSize.width());
    EXPECT_EQ(bvtest::saveScreenshot(dialog, QStringLiteral("agent-status-dialog")), dialog.size());
}

TEST(BackgroundWindowTest, ACoverSitsAtItsScreensOrigin)
{
    auto* cover = new BackgroundWindow;
    cover->move(40, 30);
    cover->showFullScreen();
    QCoreApplication::processEvents();
    ASSERT_NE(cover->screen(), nullptr);
    EXPECT_EQ(cover->pos(), cover->screen()->geometry().topLeft());
    EXPECT_EQ(cover->size(), QGuiApplication::screens().first()->size());
    delete cover;
}

TEST(InstallerStatusDialogTest, EscapeMetaAndCloseDoNothing)
{
    QApplication::setStyle(new TallowStyle);
    BackgroundWindow cover;
    cover.show();
    InstallerStatusDialog dialog(&cover);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QTest::keyClick(&dialog, Qt::Key_Meta);
    EXPECT_FALSE(dialog.close());
    EXPECT_FALSE(cover.close());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(cover.isVisible());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));

    dialog.setStatus(QStringLiteral("Installing the office suite..."), 0.5);
    const QSize saved = bvtest::saveScreenshot(dialog, QStringLiteral("installer-status-dialog"));
    EXPECT_EQ(saved, dialog.size() * dialog.devicePixelRatio());
}

TEST(BackgroundWindowTest, ACoverIsBlackFramelessAndRecordsItsNativeCalls)
{
    NativeWindowOps::current().clearCalls();
    QPointer<BackgroundWindow> cover = new BackgroundWindow;
    EXPECT_EQ(cover->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_NEAR(cover->windowOpacity(), 0.85, 0.01);
    EXPECT_TRUE(cover->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(cover->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    cover->showFullScreen();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(cover.data()));
    // One screen: no further cover.
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    EXPECT_EQ(covers().size(), 1);
    EXPECT_EQ(cover->size(), QGuiApplication::screens().first()->size());
    EXPECT_EQ(calls(NativeCall::TerminateApplications), QStringList{QStringLiteral("app 0 com.apple.finder")});
    EXPECT_EQ(calls(NativeCall::SetCanBecomeVisibleWithoutLogin), QStringList{QStringLiteral("BackgroundWindow 1")});
    EXPECT_EQ(calls(NativeCall::SetHidesOnDeactivate), QStringList{QStringLiteral("BackgroundWindow 0")});
    EXPECT_EQ(calls(NativeCall::OrderFrontRegardless), QStringList{QStringLiteral("BackgroundWindow 0")});
    EXPECT_EQ(calls(NativeCall::SetPresentationOptions), QStringList{QStringLiteral("app 122")});
    EXPECT_EQ(NativeWindowOps::current().presentationOptions(), 0x7Au);

    // Only the status dialog is put on every space.
    InstallerStatusDialog* dialog = new InstallerStatusDialog(cover);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    BackgroundWindow::makeMacWindowRunAtLogin(dialog);
    BackgroundWindow::makeMacWindowJoinAllSpaces(dialog);
    EXPECT_EQ(calls(NativeCall::SetCollectionBehavior), QStringList{QStringLiteral("InstallerStatusDialog 257")});

    // The file manager is asked again each time a cover is shown full screen.
    cover->showFullScreen();
    EXPECT_EQ(calls(NativeCall::TerminateApplications).size(), 2);

    NativeWindowOps::current().clearCalls();
    QPointer<InstallerStatusDialog> guardedDialog = dialog;
    delete cover;
    EXPECT_TRUE(guardedDialog.isNull());
    EXPECT_EQ(calls(NativeCall::SetPresentationOptions), QStringList{QStringLiteral("app 0")});
    EXPECT_EQ(calls(NativeCall::TerminateApplications), QStringList());
    EXPECT_EQ(NativeWindowOps::current().presentationOptions(), 0u);
}

TEST(BackgroundWindowTest, TheNativeWindowOperationsSkipWindowsWithoutNativeWindowAndUnitTests)
{
    NativeWindowOps::current().clearCalls();
    QWidget neverShown;
    BackgroundWindow::makeMacWindowRunAtLogin(&neverShown);
    BackgroundWindow::makeMacWindowJoinAllSpaces(&neverShown);
    EXPECT_TRUE(NativeWindowOps::current().calls().isEmpty());

    QWidget shown;
    shown.show();
    setUnitTesting();
    BackgroundWindow::makeMacWindowRunAtLogin(&shown);
    BackgroundWindow::makeMacWindowJoinAllSpaces(&shown);
    EXPECT_TRUE(NativeWindowOps::current().calls().isEmpty());
    // While unit testing a cover still sets the presentation options and asks the file manager.
    {
        BackgroundWindow cover;
        cover.showFullScreen();
        EXPECT_EQ(calls(NativeCall::SetPresentationOptions), QStringList{QStringLiteral("app 122")});
        EXPECT_EQ(calls(NativeCall::TerminateApplications).size(), 1);
        EXPECT_TRUE(calls(NativeCall::OrderFrontRegardless).isEmpty());
    }
}

TEST(BackgroundWindowTest, ThreeScreensGetTwoFurtherCoversUnderXvfb)
{
    // This process runs on the offscreen platform with one screen; the covers are checked in a
    // child process of the same program on an X server with three screens.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        QString error;
        EXPECT_TRUE(bvtest::rerunTestUnderXvfb(error, {QSize(800, 600), QSize(640, 480), QSize(1024, 768)}))
            << error.toStdString();
        return;
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 3);
    NativeWindowOps::current().clearCalls();
    auto* cover = new BackgroundWindow;
    cover->showFullScreen();
    QCoreApplication::processEvents();
    EXPECT_EQ(cover->size(), screens[0]->size());
    const QList<BackgroundWindow*> all = covers();
    ASSERT_EQ(all.size(), 3);
    QList<QScreen*> covered;
    for (BackgroundWindow* other : all) {
        if (other == cover)
            continue;
        ASSERT_NE(other->screen(), cover->screen());
        EXPECT_EQ(other->geometry(), other->screen()->geometry());
        EXPECT_TRUE(other->isVisible());
        covered.append(other->screen());
    }
    EXPECT_EQ(covered.size(), 2);
    EXPECT_NE(covered[0], covered[1]);
    // The further covers are shown at the login window too, but only the first cover asks the
    // file manager to quit.
    EXPECT_EQ(calls(NativeCall::SetCanBecomeVisibleWithoutLogin).size(), 3);
    EXPECT_EQ(calls(NativeCall::TerminateApplications).size(), 1);

    delete cover;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(covers().isEmpty());
}

// The cover fills the screen from its origin and the status dialog sits centred on it, at its
// minimum size or more, on an X server of either screen size; the screenshots are written.
void checkTheStatusScreenAt(QSize size)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        QString error;
        EXPECT_TRUE(bvtest::rerunTestUnderXvfb(error, {size})) << error.toStdString();
        return;
    }
    QApplication::setStyle(new TallowStyle);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->size(), size);
    BackgroundWindow cover;
    cover.showFullScreen();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    // The X server may show the window before it takes the screen's size.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cover.geometry() == screen->geometry(); }));
    InstallerStatusDialog dialog(&cover);
    dialog.setMessage(QStringLiteral("Installing updates"), QStringLiteral("The office suite is being updated."));
    dialog.setStatus(QStringLiteral("Installing the office suite..."), 0.4);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.centreOn(*screen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog.frameGeometry().center() - screen->geometry().center()).manhattanLength() <= 2; }));
    EXPECT_GE(dialog.width(), InstallerStatusDialog::kMinimumSize.width());
    EXPECT_GE(dialog.height(), InstallerStatusDialog::kMinimumSize.height());
    EXPECT_TRUE(screen->geometry().contains(dialog.frameGeometry()));
    QTemporaryDir folder;
    const QString suffix = size == QSize(1280, 800) ? QString() : QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
    EXPECT_EQ(bvtest::saveScreenshotIn(dialog, folder.path(), QStringLiteral("agent-status-dialog") + suffix),
              dialog.size() * dialog.devicePixelRatio());
    // The screen shows the dialog on its cover, not the cover alone.
    const QImage screenPicture = bvtest::saveScreenPictureIn({ &cover, &dialog }, screen->geometry(), folder.path(),
                                                             QStringLiteral("agent-status-screen") + suffix);
    ASSERT_EQ(screenPicture.size(), screen->size());
    const QImage dialogPicture = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint inDialog(dialog.width() / 2, dialog.height() / 4);
    EXPECT_EQ(screenPicture.pixel(dialog.geometry().topLeft() - screen->geometry().topLeft() + inDialog),
              dialogPicture.pixel(inDialog));
    EXPECT_NE(QColor(screenPicture.pixel(screen->geometry().center() - screen->geometry().topLeft())), QColor(Qt::black));
}

TEST(InstallerStatusDialogTest, TheStatusScreenAt1280x800UnderXvfb)
{
    checkTheStatusScreenAt(QSize(1280, 800));
}

TEST(InstallerStatusDialogTest, TheStatusScreenAt1024x600UnderXvfb)
{
    checkTheStatusScreenAt(QSize(1024, 600));
}

} // namespace
