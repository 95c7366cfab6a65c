#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/Boxes.h"
#include "kiosk/widgets/ConnectionCheck.h"
#include "kiosk/widgets/ScreenSize.h"
#include "kiosk/widgets/SplitButton.h"
#include "kiosk/widgets/TextWidgets.h"
#include "kiosk/widgets/ThemeScope.h"
#include "tests/kiosk/widgets/WidgetFixture.h"
#include "tests/support/Screenshot.h"

#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QToolButton>

using namespace kiosk;
using namespace std::chrono_literals;

namespace {

class ControlsTest : public kiosktest::WidgetFixture { };

QList<QWidget*> labels(int count)
{
    QList<QWidget*> items;
    for (int index = 0; index < count; ++index) {
        auto* item = new QWidget();
        item->setObjectName(QStringLiteral("item%1").arg(index));
        items.append(item);
    }
    return items;
}

TEST_F(ControlsTest, AColumnGridFillsRowsInOrderAndPadsTheLast)
{
    struct Case {
        int items;
        int columns;
        int rows;
        int columnsUsed;
    };
    for (const Case c : { Case { 5, 2, 3, 2 }, Case { 4, 2, 2, 2 }, Case { 5, 0, 5, 1 }, Case { 3, -2, 3, 1 },
                          Case { 0, 3, 0, 3 } }) {
        SCOPED_TRACE(testing::Message() << c.items << " items in " << c.columns << " columns");
        const QList<QWidget*> items = labels(c.items);
        ColumnGrid grid(items, { c.columns, true, true, 8, 8 }, home);
        EXPECT_EQ(grid.rowCount(), c.rows);
        EXPECT_EQ(grid.columnCount(), c.columnsUsed);
        if (c.items == 5 && c.columns == 2) {
            EXPECT_EQ(grid.itemAt(0, 1), items.at(1));
            EXPECT_EQ(grid.itemAt(2, 0), items.at(4));
            EXPECT_EQ(grid.itemAt(2, 1), nullptr);
            EXPECT_EQ(grid.findChildren<QWidget*>(QStringLiteral("ColumnGridEmptyCell")).size(), 1);
        }
    }
}

TEST_F(ControlsTest, ExpandedColumnsShareTheRowEqually)
{
    ColumnGrid grid(labels(3), { 3, true, false, 0, 10 }, home);
    grid.resize(320, 50);
    grid.show();
    bvtest::drainEvents();
    EXPECT_EQ(grid.itemAt(0, 0)->width(), 100);
    EXPECT_EQ(grid.itemAt(0, 2)->x(), 220);
}

TEST_F(ControlsTest, ATooltipIsOfferedOnlyWhenTheTextOverflows)
{
    const QString longText = QStringLiteral("A long description that cannot fit in a narrow box on two lines at all");
    struct Case {
        QString text;
        int maxLines;
        int width;
        bool tooltip;
    };
    for (const Case& c : { Case { QStringLiteral("Short"), 1, 300, false }, Case { longText, 1, 120, true },
                           Case { longText, 2, 120, true }, Case { longText, 12, 120, false },
                           Case { longText, 1, 2000, false }, Case { QString(), 1, 50, false } }) {
        SCOPED_TRACE(testing::Message() << c.maxLines << " lines at " << c.width);
        OverflowingText text(c.text, { c.maxLines, false, Qt::AlignLeft, std::nullopt }, home);
        text.resize(c.width, text.height());
        text.show();
        bvtest::drainEvents();
        EXPECT_EQ(text.offersTooltip(), c.tooltip);
        EXPECT_EQ(text.toolTip(), c.tooltip ? c.text : QString());
    }
}

TEST_F(ControlsTest, TheTextBoxIsAsHighAsItsLines)
{
    const QFont font = themeOf(home).font(14);
    const qreal line = getTextPainter(QStringLiteral(" "), 1, font).lineHeights.value(0);
    ASSERT_GT(line, 0);
    OverflowingText fixed(QString(), { 3, false, Qt::AlignLeft, font }, home);
    EXPECT_EQ(fixed.height(), int(std::ceil(line * 3)));
    const TextPainter measured = getTextPainter(QStringLiteral("one two three four five six"), 2, font, 30.0);
    EXPECT_TRUE(measured.didExceedMaxLines);
    EXPECT_EQ(measured.lineHeights.size(), 2);
    EXPECT_FALSE(getTextPainter(QStringLiteral("one two"), 2, font).didExceedMaxLines);
}

TEST_F(ControlsTest, ASplitButtonWithoutMainActionOpensItsMenuAndEntriesPassTheConnectionCheck)
{
    QList<QString> ran;
    SplitButton button({ { { QStringLiteral("Reinstall"), assets::kCloseIcon, [&ran]() { ran.append("reinstall"); } },
                           { QStringLiteral("Uninstall"), assets::kCloseIcon, [&ran]() { ran.append("uninstall"); } } },
                         QStringLiteral("Installed"), std::nullopt, false, {} },
                       home);
    button.show();
    EXPECT_FALSE(button.mainButton()->isEnabled());
    EXPECT_TRUE(button.menuButton()->isEnabled());
    EXPECT_EQ(button.menuButton()->toolTip(), QStringLiteral("More Options"));
    EXPECT_EQ(button.menuButton()->accessibleName(), QStringLiteral("split-button-actions-button"));
    EXPECT_LE(button.maximumWidth(), 138);

    QTest::mouseClick(button.menuButton(), Qt::LeftButton);
    ASSERT_NE(button.menu(), nullptr);
    kiosktest::expectElevatedPopup(button.menu());
    EXPECT_EQ(bvtest::saveScreenshot(*button.menu(), QStringLiteral("kiosk-split-button-menu")), button.menu()->size());
    const QList<QAction*> entries = button.menu()->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries.at(0)->text(), QStringLiteral("Reinstall"));
    entries.at(1)->trigger();
    EXPECT_EQ(ran, QList<QString> { "uninstall" });

    // Not connected: the entry is dropped and the dialog opens.
    api->setSocketConnected(false);
    entries.at(0)->trigger();
    EXPECT_EQ(ran, QList<QString> { "uninstall" });
    EXPECT_NE(navigator->pageNamed(kConnectionErrorModalRoute), nullptr);
}

TEST_F(ControlsTest, TheMainActionPassesTheConnectionCheck)
{
    int runs = 0;
    SplitButton button({ {}, QStringLiteral("Install"), std::nullopt, true, [&runs]() { ++runs; } }, home);
    button.show();
    ASSERT_TRUE(button.mainButton()->isEnabled());
    QTest::mouseClick(button.mainButton(), Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    api->state().connected = false;
    QTest::mouseClick(button.mainButton(), Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_NE(navigator->pageNamed(kConnectionErrorModalRoute), nullptr);
}

TEST_F(ControlsTest, BorderColoursFollowTheirRules)
{
    const KioskTheme& theme = themeOf(home);
    QColor tint = theme.colorScheme.primary;
    tint.setAlphaF(0.2f);
    const QColor fallback = theme.colorScheme.tertiary.isValid() ? theme.colorScheme.tertiary : theme.colorScheme.secondary;
    EXPECT_EQ(BorderedBox(nullptr, { {}, {}, {}, {}, Qt::red, true, 1 }, home).borderColor(), QColor(Qt::red));
    EXPECT_EQ(BorderedBox(nullptr, { {}, {}, {}, {}, QColor(), true, 1 }, home).borderColor(), tint);
    EXPECT_EQ(BorderedBox(nullptr, { {}, {}, {}, {}, QColor(), false, 1 }, home).borderColor(), fallback);
    BorderedBox sized(nullptr, { 120, 40, { Borders::bottom }, Qt::white, QColor(), false, 2 }, home);
    EXPECT_EQ(sized.minimumSize(), QSize(120, 40));
}

TEST_F(ControlsTest, AnAssetIsDrawnOncePerSizeTintAndRatio)
{
    const QPixmap plain = renderSvgAsset(assets::kCloseIcon, QSize(24, 24));
    ASSERT_FALSE(plain.isNull());
    // Asked again, the drawing is the one made before, not a new one.
    EXPECT_EQ(renderSvgAsset(assets::kCloseIcon, QSize(24, 24)).cacheKey(), plain.cacheKey());

    const auto colours = [](const QPixmap& pixmap) {
        QSet<QRgb> seen;
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255)
                    seen.insert(image.pixel(x, y));
        return seen;
    };
    const QPixmap red = renderSvgAsset(assets::kCloseIcon, QSize(24, 24), Qt::red);
    const QPixmap blue = renderSvgAsset(assets::kCloseIcon, QSize(24, 24), Qt::blue);
    EXPECT_EQ(colours(red), QSet<QRgb> { qRgb(255, 0, 0) });
    EXPECT_EQ(colours(blue), QSet<QRgb> { qRgb(0, 0, 255) });
    EXPECT_NE(colours(plain), colours(red));

    const QPixmap larger = renderSvgAsset(assets::kCloseIcon, QSize(48, 48), Qt::red);
    EXPECT_EQ(larger.size(), QSize(48, 48));
    const QPixmap sharp = renderSvgAsset(assets::kCloseIcon, QSize(24, 24), Qt::red, 2.0);
    EXPECT_EQ(sharp.size(), QSize(48, 48));
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
    EXPECT_EQ(red.devicePixelRatio(), 1.0);

    // An unknown asset draws nothing, however often it is asked for.
    EXPECT_TRUE(renderSvgAsset(QStringLiteral("assets/icons/no-such-icon.svg"), QSize(24, 24)).isNull());
    EXPECT_TRUE(renderSvgAsset(QStringLiteral("assets/icons/no-such-icon.svg"), QSize(24, 24)).isNull());
    EXPECT_TRUE(renderSvgAsset(assets::kCloseIcon, QSize()).isNull());
}

TEST_F(ControlsTest, EmptyOrMissingListsAreEmpty)
{
    EXPECT_FALSE(isNotEmptyOrNull(std::optional<QList<int>>()));
    EXPECT_FALSE(isNotEmptyOrNull(std::optional<QList<int>>(QList<int>())));
    EXPECT_TRUE(isNotEmptyOrNull(std::optional<QList<int>>(QList<int> { 1 })));
}

TEST_F(ControlsTest, ThePhoneTestWaitsForAWindowWithASize)
{
    EXPECT_FALSE(getIsPhone(home));
    QWidget window;
    window.resize(0, 0);
    QFuture<bool> answer = getIsPhoneAsync(&window, 5ms);
    bvtest::runEventLoop(30);
    EXPECT_FALSE(answer.isFinished());
    window.resize(300, 200);
    ASSERT_TRUE(kiosktest::waitFor(answer));
    EXPECT_FALSE(answer.result());
}

} // namespace
