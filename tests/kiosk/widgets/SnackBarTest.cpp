#include "kiosk/widgets/SnackBar.h"
#include "kiosk/widgets/ThemeScope.h"
#include "tests/kiosk/widgets/WidgetFixture.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

using namespace kiosk;
using namespace std::chrono_literals;

namespace {

class SnackBarTest : public kiosktest::WidgetFixture {
protected:
    QString shownText() const
    {
        SnackBar* bar = MessageQueue::of(navigator.get()).currentBar();
        return bar ? bar->findChild<QLabel*>(QStringLiteral("SnackBarText"))->text() : QString();
    }
};

TEST_F(SnackBarTest, SuccessMessagesLastThreeSecondsAndFollowOneAnother)
{
    SnackBarController* first = showSnackBar(home, QStringLiteral("first"), SnackBarType::success);
    SnackBarController* second = showSnackBar(home, QStringLiteral("second"), SnackBarType::success);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(shownText(), QStringLiteral("first"));
    EXPECT_FALSE(second->isShown());

    delays.advance(2999ms);
    EXPECT_EQ(shownText(), QStringLiteral("first"));
    delays.advance(1ms);
    EXPECT_EQ(shownText(), QStringLiteral("second"));
    delays.advance(3s);
    EXPECT_EQ(MessageQueue::of(navigator.get()).current(), nullptr);
    EXPECT_EQ(shownText(), QString());
}

TEST_F(SnackBarTest, AnErrorMessageHoldsLaterMessagesUntilItIsClosed)
{
    showSnackBar(home, QStringLiteral("failed"), SnackBarType::error);
    showSnackBar(home, QStringLiteral("later"), SnackBarType::success);
    delays.advance(std::chrono::hours(23));
    EXPECT_EQ(shownText(), QStringLiteral("failed"));

    QToolButton* close = MessageQueue::of(navigator.get()).currentBar()->findChild<QToolButton*>(
        QStringLiteral("SnackBarClose"));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(shownText(), QStringLiteral("later"));
    // The later message has its own three seconds from now.
    delays.advance(2s);
    EXPECT_EQ(shownText(), QStringLiteral("later"));
    delays.advance(1s);
    EXPECT_EQ(shownText(), QString());
}

TEST_F(SnackBarTest, AMessageClosedWhileWaitingIsNeverShown)
{
    showSnackBar(home, QStringLiteral("first"), SnackBarType::success);
    SnackBarController* dropped = showSnackBar(home, QStringLiteral("dropped"), SnackBarType::success);
    showSnackBar(home, QStringLiteral("third"), SnackBarType::success);
    dropped->close();
    delays.advance(3s);
    EXPECT_EQ(shownText(), QStringLiteral("third"));
}

TEST_F(SnackBarTest, TheBarSitsAtTheBottomInTheTypesColour)
{
    showSnackBar(home, QStringLiteral("done"), SnackBarType::success);
    SnackBar* bar = MessageQueue::of(navigator.get()).currentBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->geometry().bottom(), navigator->height() - 16 - 1);
    EXPECT_EQ(bar->geometry().left(), 16);
    EXPECT_EQ(snackBarDuration(SnackBarType::success), 3s);
    EXPECT_EQ(snackBarDuration(SnackBarType::error), 86400s);
}

TEST_F(SnackBarTest, TheTextOfEveryTypeIsLegibleOnItsBar)
{
    for (const SnackBarType type : { SnackBarType::success, SnackBarType::error }) {
        const QString text = QStringLiteral("Office Suite successfully installed");
        SnackBarController* controller = showSnackBar(home, text, type);
        ASSERT_NE(controller, nullptr);
        SnackBar* bar = MessageQueue::of(navigator.get()).currentBar();
        ASSERT_NE(bar, nullptr);
        bvtest::drainEvents();
        const KioskTheme& theme = themeOf(bar);
        EXPECT_GE(contrastRatio(SnackBar::foreground(theme, type), SnackBar::background(theme, type)), 4.5)
            << static_cast<int>(type);
        // What the bar shows: its text and its close button.
        EXPECT_GE(kiosktest::drawnContrast(*bar->findChild<QLabel*>(QStringLiteral("SnackBarText"))), 4.5)
            << static_cast<int>(type);
        EXPECT_GE(kiosktest::drawnContrast(*bar->findChild<QToolButton*>(QStringLiteral("SnackBarClose"))), 3.0)
            << static_cast<int>(type);
        controller->close();
    }
}

TEST_F(SnackBarTest, WithoutAPageStackNothingIsShown)
{
    navigatorKey().attach(nullptr);
    QWidget loose;
    EXPECT_EQ(showSnackBar(&loose, QStringLiteral("x"), SnackBarType::success), nullptr);
}

} // namespace
