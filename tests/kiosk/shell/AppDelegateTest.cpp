// The shell's delegate in process, on the offscreen platform: verification launches and the
// reopen rule, with a picture of the main window.

#include "kiosk/shell/AppDelegate.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include <vector>

namespace {

using kiosk::shell::AppDelegate;

TEST(AppDelegateTest, VerificationModeTakesOnlyTheExactFlags)
{
    const struct {
        std::vector<const char*> arguments; // after the program
        bool verifying;
    } cases[] = {
        { { "--verify" }, true },
        { { "-verify" }, true },
        { { "-silent", "-verify" }, true },
        { { "--verify", "-verify" }, true },
        { { "--verify=x" }, false },
        { { "verify" }, false },
        { { "--Verify" }, false },
        { { "---verify" }, false },
        { { " --verify" }, false },
        { {}, false },
    };
    for (const auto& entry : cases) {
        std::vector<const char*> argv { "Brevane Kiosk" };
        argv.insert(argv.end(), entry.arguments.begin(), entry.arguments.end());
        EXPECT_EQ(AppDelegate::isVerificationLaunch(int(argv.size()), argv.data()), entry.verifying)
            << (entry.arguments.empty() ? "" : entry.arguments.back());
    }
    // The program itself is no argument.
    const char* program[] = { "--verify" };
    EXPECT_FALSE(AppDelegate::isVerificationLaunch(1, program));
}

TEST(AppDelegateTest, TheFirstReopenChangesNothingALaterOneShowsTheHiddenWindows)
{
    kiosk::shell::MainWindow window;
    auto* content = new QLabel(QStringLiteral("App"));
    content->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(content);
    kiosk::shell::MainWindow second;
    AppDelegate delegate;

    EXPECT_FALSE(delegate.handleReopen(false));
    EXPECT_TRUE(delegate.started());
    bvtest::drainEvents();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(second.isVisible());

    // Windows are visible: nothing to do, but handled.
    EXPECT_TRUE(delegate.handleReopen(true));
    EXPECT_FALSE(window.isVisible());

    EXPECT_TRUE(delegate.handleReopen(false));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(second.isVisible());
    EXPECT_TRUE(bvtest::runEventLoopUntil([&]() { return window.isActiveWindow() || second.isActiveWindow(); }));

    // Closing the window hides it; the application goes on.
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(delegate.handleReopen(false) && window.isVisible());

    EXPECT_EQ(window.size(), QSize(1024, 600));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Brevane Kiosk"));
    EXPECT_EQ(bvtest::saveScreenshot(window, QStringLiteral("kiosk-shell-main-window")), window.size());
}

} // namespace
