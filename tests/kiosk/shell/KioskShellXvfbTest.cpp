// The built shell under a real X server: its window is not mapped before App asks, and a second
// launch maps it and raises it above another window.

#include "tests/kiosk/shell/ShellFixture.h"

#include <QImage>

#include <memory>

namespace {

using kiosktest::ShellFixture;

class KioskShellXvfbTest : public ShellFixture { };

TEST_F(KioskShellXvfbTest, TheWindowIsMappedOnlyWhenAppShowsItAndIsRaised)
{
    ASSERT_TRUE(useXvfb());
    environment.insert(QStringLiteral("BV_STUB_APP_SCREENSHOT"), bvtest::testPath(QStringLiteral("xvfb-shown.png")));
    const QString title = QStringLiteral("Brevane Kiosk");

    QProcess* kiosk = launch();
    ASSERT_TRUE(waitForEvents(kiosk, QStringLiteral("running")));
    bvtest::runEventLoop(500);
    EXPECT_EQ(x->viewableWindow(title), 0u) << "mapped before App asked";

    expectQuitAsSecondLaunch(launch());
    ASSERT_TRUE(waitForEvents(kiosk, QStringLiteral("shown")));
    xcb_window_t window = 0;
    ASSERT_TRUE(bvtest::runEventLoopUntil([&]() { return (window = x->viewableWindow(title)) != 0; }));
    EXPECT_EQ(QImage(bvtest::testPath(QStringLiteral("xvfb-shown.png"))).size(), QSize(1024, 600));

    // Covered by another window, then raised by the next launch.
    const xcb_window_t cover = x->coveringWindow();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&]() { return x->height(cover) > x->height(window); }));
    expectQuitAsSecondLaunch(launch());
    ASSERT_TRUE(waitForEvents(kiosk, QStringLiteral("shown"), 2));
    EXPECT_TRUE(bvtest::runEventLoopUntil([&]() { return x->height(window) > x->height(cover); }))
        << x->height(window) << " " << x->height(cover);
    EXPECT_TRUE(x->viewable(window));
}

} // namespace
