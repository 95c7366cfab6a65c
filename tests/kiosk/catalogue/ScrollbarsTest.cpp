// The thin scrollbars over content that scrolls both ways: each bar follows only its own area,
// and scrolling, dragging and pointing keep a bar active until 600 ms after the last of them.

#include "kiosk/catalogue/ScrollController.h"
#include "kiosk/catalogue/Scrollbars.h"
#include "tests/kiosk/widgets/WidgetFixture.h"

#include <QCoreApplication>
#include <QSpontaneKeyEvent>
#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>

using namespace kiosk;
using namespace std::chrono_literals;

namespace {

class ScrollbarsTest : public kiosktest::WidgetFixture {
protected:
    void SetUp() override
    {
        WidgetFixture::SetUp();
        content = new QWidget();
        content->setMinimumSize(900, 1200);
        scrollbars = new MultiScrollbar(content, &vertical, &horizontal, home);
        scrollbars->setGeometry(0, 0, 240, 320);
        scrollbars->show();
        bvtest::drainEvents();
    }

    // A wheel turn over the content.
    void wheel(QPoint angle)
    {
        const QPoint local(100, 100);
        QWidget* target = content->childAt(local) ? content->childAt(local) : content;
        QWheelEvent event(QPointF(local), QPointF(target->mapToGlobal(local)), QPoint(), angle, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // As from the window system: an event that is not taken goes on to the parents.
        QSpontaneKeyEvent::setSpontaneous(&event);
        QCoreApplication::instance()->notify(target, &event);
    }

    ScrollController vertical { Qt::Vertical };
    ScrollController horizontal { Qt::Horizontal };
    QWidget* content = nullptr;
    MultiScrollbar* scrollbars = nullptr;
};

TEST_F(ScrollbarsTest, EachBarFollowsOnlyItsOwnArea)
{
    ASSERT_GT(vertical.maxScrollExtent(), 0);
    ASSERT_GT(horizontal.maxScrollExtent(), 0);
    EXPECT_EQ(vertical.area(), scrollbars->verticalArea());
    EXPECT_EQ(horizontal.area(), scrollbars->horizontalArea());
    EXPECT_EQ(scrollbars->verticalArea()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(scrollbars->horizontalArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    wheel(QPoint(0, -120));
    EXPECT_GT(vertical.offset(), 0);
    EXPECT_EQ(horizontal.offset(), 0);
    EXPECT_EQ(scrollbars->verticalBar()->value(), vertical.offset());
    EXPECT_TRUE(scrollbars->verticalState().isScrolling());
    EXPECT_FALSE(scrollbars->horizontalState().isScrolling());
    EXPECT_TRUE(scrollbars->verticalTrack()->isShownTarget());
    EXPECT_FALSE(scrollbars->horizontalTrack()->isShownTarget());

    delays.advance(600ms);
    ASSERT_FALSE(scrollbars->verticalState().isScrolling());
    const int verticalOffset = vertical.offset();
    wheel(QPoint(-120, 0));
    EXPECT_GT(horizontal.offset(), 0);
    EXPECT_EQ(vertical.offset(), verticalOffset);
    EXPECT_EQ(scrollbars->horizontalBar()->value(), horizontal.offset());
    EXPECT_TRUE(scrollbars->horizontalState().isScrolling());
    EXPECT_FALSE(scrollbars->verticalState().isScrolling());

    // A turn that moves nothing (the top is reached) is no scroll.
    delays.advance(600ms);
    vertical.jumpTo(0);
    wheel(QPoint(0, 120));
    EXPECT_FALSE(scrollbars->verticalState().isScrolling());

    // The bar moves its area.
    scrollbars->horizontalBar()->setValue(0);
    EXPECT_EQ(horizontal.offset(), 0);
}

TEST_F(ScrollbarsTest, ANewScrollWithin600MillisecondsKeepsTheBarActiveAndItFadesAfter)
{
    CustomScrollbar* bar = scrollbars->verticalBar();
    wheel(QPoint(0, -120));
    EXPECT_EQ(bar->targetThumbOpacity(), 1.0);
    delays.advance(500ms);
    wheel(QPoint(0, -120));
    delays.advance(500ms);
    EXPECT_TRUE(scrollbars->verticalState().isScrolling());
    delays.advance(99ms);
    EXPECT_TRUE(scrollbars->verticalState().isScrolling());
    delays.advance(1ms);
    EXPECT_FALSE(scrollbars->verticalState().isScrolling());
    EXPECT_EQ(bar->targetThumbOpacity(), 0.0);
    EXPECT_FALSE(scrollbars->verticalTrack()->isShownTarget());
    // The fades run over 300 ms.
    EXPECT_TRUE(bvtest::runEventLoopUntil([&]() { return scrollbars->verticalTrack()->opacity() == 0.0; }, 2000));
}

TEST_F(ScrollbarsTest, PressingTheThumbAgainWithin600MillisecondsKeepsItDragged)
{
    CustomScrollbar* bar = scrollbars->verticalBar();
    const QPoint thumb = bar->thumbRect().center();
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, thumb);
    EXPECT_TRUE(scrollbars->verticalState().isDragging());
    EXPECT_TRUE(bar->isDraggingThumb());
    EXPECT_NEAR(bar->thumbColor().alphaF(), 0.6, 0.01);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, thumb);
    delays.advance(400ms);
    EXPECT_TRUE(scrollbars->verticalState().isDragging());
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, thumb);
    delays.advance(400ms);
    EXPECT_TRUE(scrollbars->verticalState().isDragging());
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, thumb);
    delays.advance(599ms);
    EXPECT_TRUE(scrollbars->verticalState().isDragging());
    delays.advance(1ms);
    EXPECT_FALSE(scrollbars->verticalState().isDragging());
    EXPECT_FALSE(scrollbars->horizontalState().isDragging());

    // Dragging the thumb scrolls the area.
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, thumb);
    QTest::mouseMove(bar, thumb + QPoint(0, 60));
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, thumb + QPoint(0, 60));
    EXPECT_GT(vertical.offset(), 0);
    EXPECT_TRUE(scrollbars->verticalState().isScrolling());
}

TEST_F(ScrollbarsTest, ThePointerReturningWithin600MillisecondsKeepsTheBarHovered)
{
    CustomScrollbar* bar = scrollbars->horizontalBar();
    const QPoint onBar = bar->mapTo(scrollbars, QPoint(40, 6));
    const QPoint offBar(100, 100);
    QTest::mouseMove(scrollbars, offBar);
    QTest::mouseMove(scrollbars, onBar);
    EXPECT_TRUE(bvtest::runEventLoopUntil([&]() { return scrollbars->horizontalState().isHovering(); }, 2000));
    EXPECT_NEAR(bar->thumbColor().alphaF(), 0.5, 0.01);
    EXPECT_FALSE(scrollbars->verticalState().isHovering());

    QTest::mouseMove(scrollbars, offBar);
    bvtest::drainEvents();
    delays.advance(300ms);
    EXPECT_TRUE(scrollbars->horizontalState().isHovering());
    QTest::mouseMove(scrollbars, onBar);
    bvtest::drainEvents();
    delays.advance(600ms);
    EXPECT_TRUE(scrollbars->horizontalState().isHovering());

    QTest::mouseMove(scrollbars, offBar);
    bvtest::drainEvents();
    delays.advance(599ms);
    EXPECT_TRUE(scrollbars->horizontalState().isHovering());
    delays.advance(1ms);
    EXPECT_FALSE(scrollbars->horizontalState().isHovering());
    EXPECT_NEAR(bar->thumbColor().alphaF(), 0.1, 0.01);
}

TEST_F(ScrollbarsTest, StateSettersAlwaysTellTheSubscribers)
{
    ScrollbarState state;
    int calls = 0;
    const Subscriber counter = makeSubscriber([&]() { ++calls; });
    state.addSubscriber(counter);
    state.setIsHovering(false);
    state.setIsDragging(true);
    state.setIsDragging(true);
    state.setIsScrolling(false);
    EXPECT_EQ(calls, 4);
    EXPECT_TRUE(state.isActive());
}

} // namespace
