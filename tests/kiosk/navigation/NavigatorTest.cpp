#include "kiosk/navigation/Navigator.h"
#include "kiosk/navigation/PageFutures.h"
#include "tests/support/EventLoop.h"

#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kiosk;

namespace {

class NavigatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        navigator = std::make_unique<Navigator>();
        navigator->resize(800, 600);
        navigator->setRouteObserver(&routeObserver());
        navigator->push(page("catalogue"), kHomeRouteName);
        navigatorKey().attach(navigator.get());
        navigator->show();
    }
    void TearDown() override { navigatorKey().attach(nullptr); }

    static QWidget* page(const char* name)
    {
        auto* widget = new QWidget();
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    }
    static QWidget* dialog(const char* name)
    {
        QWidget* widget = page(name);
        widget->setFixedSize(200, 100);
        return widget;
    }

    std::unique_ptr<Navigator> navigator;
};

TEST_F(NavigatorTest, RedirectToHomeScreenStopsAtTheCatalogueOrTheLockedDeviceDialog)
{
    struct Case {
        const char* what;
        QStringList pushed; // "dialog:" marks a dialog
        QStringList expected;
    };
    const QList<Case> cases = {
        { "details above the catalogue", { "details" }, { "/" } },
        { "locked dialog on the catalogue", { "dialog:lockedDeviceModalRoute" }, { "/", "lockedDeviceModalRoute" } },
        { "dialog over details", { "details", "dialog:other" }, { "/" } },
        { "pages over the locked dialog", { "dialog:lockedDeviceModalRoute", "details", "dialog:x" },
          { "/", "lockedDeviceModalRoute" } },
        { "only the catalogue", {}, { "/" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        while (navigator->pop()) { }
        for (const QString& name : c.pushed) {
            if (name.startsWith(QLatin1String("dialog:")))
                navigator->pushDialog(dialog("d"), name.mid(7));
            else
                navigator->push(page("p"), name);
        }
        redirectToHomeScreen();
        EXPECT_EQ(navigator->routeNames(), c.expected);
        EXPECT_EQ(getCurrentRoute(), c.expected.constLast());
    }
}

TEST_F(NavigatorTest, UtilitiesDoNothingBeforeTheStackExists)
{
    navigatorKey().attach(nullptr);
    navigator->push(page("details"), QStringLiteral("details"));
    redirectToHomeScreen();
    EXPECT_EQ(getCurrentRoute(), QString());
    EXPECT_EQ(navigator->depth(), 2);
}

TEST_F(NavigatorTest, TheHomePageNeverLeaves)
{
    EXPECT_FALSE(navigator->pop());
    EXPECT_FALSE(navigator->removeRoute(navigator->currentPage()));
    EXPECT_EQ(navigator->routeNames(), QStringList { "/" });
}

TEST_F(NavigatorTest, DialogsOverDialogsPopBackInOrderWithTheirBackdrops)
{
    QWidget* details = page("details");
    navigator->push(details, QStringLiteral("details"));
    QWidget* first = dialog("first");
    QWidget* second = dialog("second");
    navigator->pushDialog(first, QStringLiteral("first"));
    navigator->pushDialog(second, QStringLiteral("second"), { Backdrop::transparent, true });
    EXPECT_EQ(navigator->backdropOf(first), Backdrop::standard);
    EXPECT_EQ(navigator->backdropOf(second), Backdrop::transparent);
    // The page under the dialogs stays in view; the catalogue under the page does not.
    EXPECT_TRUE(details->isVisible());
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(second->isVisible());
    EXPECT_FALSE(navigator->pageNamed(QStringLiteral("/"))->isVisible());

    QSignalSpy popped(&routeObserver(), &RouteObserver::didPop);
    ASSERT_TRUE(navigator->pop());
    EXPECT_EQ(navigator->currentPage(), first);
    ASSERT_TRUE(navigator->pop());
    EXPECT_EQ(navigator->currentPage(), details);
    ASSERT_TRUE(navigator->pop());
    EXPECT_EQ(navigator->currentRouteName(), kHomeRouteName);
    EXPECT_TRUE(navigator->currentPage()->isVisible());

    ASSERT_EQ(popped.count(), 3);
    EXPECT_EQ(popped.at(0).at(1).toString(), QStringLiteral("second"));
    EXPECT_EQ(popped.at(0).at(2).value<QWidget*>(), first);
    EXPECT_EQ(popped.at(2).at(1).toString(), QStringLiteral("details"));
    EXPECT_EQ(popped.at(2).at(2).value<QWidget*>(), navigator->currentPage());
}

TEST_F(NavigatorTest, ATapOnTheBackdropClosesOnlyADismissibleDialog)
{
    QWidget* fixed = dialog("fixed");
    navigator->pushDialog(fixed, QStringLiteral("fixed"), { Backdrop::standard, false });
    QWidget* barrier = fixed->parentWidget();
    QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(navigator->currentPage(), fixed);

    QWidget* loose = dialog("loose");
    navigator->pushDialog(loose, QStringLiteral("loose"));
    // A tap on the dialog itself keeps it.
    QTest::mouseClick(loose->parentWidget(), Qt::LeftButton, {}, loose->geometry().center());
    EXPECT_EQ(navigator->currentPage(), loose);
    QTest::mouseClick(loose->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(navigator->currentPage(), fixed);
}

TEST_F(NavigatorTest, ADialogClosesItselfFromUnderAnother)
{
    QWidget* lower = dialog("lower");
    QWidget* upper = dialog("upper");
    navigator->pushDialog(lower, QStringLiteral("lower"));
    navigator->pushDialog(upper, QStringLiteral("upper"), { Backdrop::transparent, true });
    ASSERT_TRUE(navigator->removeRoute(lower));
    EXPECT_EQ(navigator->routeNames(), (QStringList { "/", "upper" }));
    EXPECT_FALSE(navigator->removeRoute(lower));
}

TEST_F(NavigatorTest, AResultForAPageThatHasGoneIsDropped)
{
    QWidget* details = page("details");
    navigator->push(details, QStringLiteral("details"));
    CompletionSlot<int> kept;
    CompletionSlot<int> dropped;
    QList<int> received;
    whenFinishedOn(details, kept.future(), [&](QFuture<int> f) { received.append(f.result()); });
    kept.complete(1);
    whenFinishedOn(details, dropped.future(), [&](QFuture<int> f) { received.append(f.result()); });

    QPointer<QWidget> watched = details;
    navigator->pop();
    // Closed but not yet deleted: already dropped.
    dropped.complete(2);
    EXPECT_EQ(received, QList<int> { 1 });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

TEST_F(NavigatorTest, ADialogAnchoredAtTheTopRightStaysThereWhenTheStackResizes)
{
    QWidget* anchored = dialog("anchored");
    DialogOptions options;
    options.backdrop = Backdrop::transparent;
    options.topRightInset = QPoint(20, 72);
    navigator->pushDialog(anchored, QStringLiteral("anchored"), options);
    EXPECT_EQ(anchored->geometry(), QRect(800 - 20 - 200, 72, 200, 100));
    navigator->resize(1000, 700);
    EXPECT_EQ(anchored->geometry(), QRect(1000 - 20 - 200, 72, 200, 100));
}

TEST_F(NavigatorTest, AWidgetIsPlacedUntilItsPageLeavesTheStack)
{
    QWidget* details = page("details");
    auto* child = new QWidget(details);
    navigator->push(details, QStringLiteral("details"));
    EXPECT_TRUE(isPlaced(child));
    EXPECT_TRUE(isPlaced(details));
    navigator->pop();
    // Still alive until the event loop runs, but no longer placed.
    EXPECT_FALSE(isPlaced(child));
    EXPECT_FALSE(isPlaced(nullptr));
}

} // namespace
