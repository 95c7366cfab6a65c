// The top bar's search field and its type and status menus, driven as the user drives them.

#include "kiosk/catalogue/SearchAndFilters.h"
#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/ThemeScope.h"
#include "tests/kiosk/widgets/WidgetFixture.h"
#include "tests/support/Screenshot.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <functional>

using namespace kiosk;
using namespace std::chrono_literals;

namespace {

class SearchAndFiltersTest : public kiosktest::WidgetFixture {
protected:
    void SetUp() override
    {
        WidgetFixture::SetUp();
        recorder = makeSubscriber([this]() {
            notifications.append(filters.search.value().value_or(QStringLiteral("<none>")));
        });
        filters.search.addSubscriber(recorder);
    }

    QStringList comboTexts(const QComboBox& box) const
    {
        QStringList texts;
        for (int i = 0; i < box.count(); ++i)
            texts.append(box.itemText(i));
        return texts;
    }

    SearchAndFilter filters;
    Subscriber recorder;
    // The search filter's value at each of its notifications.
    QStringList notifications;
};

TEST_F(SearchAndFiltersTest, TypingReachesTheFilter300MillisecondsAfterTheLastKey)
{
    auto* field = new SearchField(filters, home);
    field->show();
    EXPECT_EQ(field->lineEdit()->placeholderText(), QStringLiteral("Search"));
    EXPECT_EQ(field->searchIcon()->accessibleName(), QStringLiteral("search-icon"));
    EXPECT_TRUE(field->clearButton()->isHidden());

    QTest::keyClicks(field->lineEdit(), QStringLiteral("of"));
    delays.advance(250ms);
    QTest::keyClicks(field->lineEdit(), QStringLiteral("fice"));
    delays.advance(299ms);
    EXPECT_TRUE(notifications.isEmpty());
    EXPECT_TRUE(field->clearButton()->isHidden());
    delays.advance(1ms);
    // One notification, with the text after the last key.
    EXPECT_EQ(notifications, QStringList { QStringLiteral("office") });
    EXPECT_FALSE(field->clearButton()->isHidden());
    delays.advance(2s);
    EXPECT_EQ(notifications.size(), 1);
}

TEST_F(SearchAndFiltersTest, TheClearIconEmptiesFieldAndFilterAtOnce)
{
    auto* field = new SearchField(filters, home);
    field->show();
    QTest::keyClicks(field->lineEdit(), QStringLiteral("chess"));
    delays.advance(300ms);
    ASSERT_EQ(filters.search.value(), QStringLiteral("chess"));
    EXPECT_EQ(field->clearButton()->accessibleName(), QStringLiteral("clear-search-term"));

    // More typing is pending when the icon is tapped: the tap wins, and the pending text never
    // reaches the filter.
    QTest::keyClicks(field->lineEdit(), QStringLiteral(" set"));
    notifications.clear();
    QTest::mouseClick(field->clearButton(), Qt::LeftButton);
    EXPECT_EQ(notifications, QStringList { QString() });
    EXPECT_EQ(filters.search.value(), QString());
    EXPECT_TRUE(field->lineEdit()->text().isEmpty());
    EXPECT_TRUE(field->clearButton()->isHidden());
    delays.advance(1s);
    EXPECT_EQ(notifications.size(), 1);
}

TEST_F(SearchAndFiltersTest, TheFieldStartsWithTheFiltersTextAndDropsItsWaitWhenItGoesAway)
{
    filters.search.set(QStringLiteral("draw"));
    notifications.clear();
    auto* field = new SearchField(filters, home);
    EXPECT_EQ(field->lineEdit()->text(), QStringLiteral("draw"));
    EXPECT_FALSE(field->clearButton()->isHidden());

    QTest::keyClicks(field->lineEdit(), QStringLiteral("ing"));
    delete field;
    delays.advance(1s);
    EXPECT_TRUE(notifications.isEmpty());
    EXPECT_EQ(filters.search.value(), QStringLiteral("draw"));
}

TEST_F(SearchAndFiltersTest, TheTypeMenuOffersTheCataloguesTypesAndSetsTheFilter)
{
    filters.type.addAvailableOption(FilesetType::update);
    filters.type.addAvailableOption(FilesetType::app);
    auto* menu = new TypeFilter(filters, home);
    menu->show();
    EXPECT_EQ(comboTexts(*menu), (QStringList { QStringLiteral("All Types"), QStringLiteral("Apps"), QStringLiteral("Updates") }));
    EXPECT_EQ(menu->currentText(), QStringLiteral("All Types"));
    EXPECT_EQ(menu->iconSize(), QSize(24, 24));
    EXPECT_FALSE(menu->itemIcon(1).isNull());

    int typeNotifications = 0;
    const Subscriber counter = makeSubscriber([&]() { ++typeNotifications; });
    filters.type.addSubscriber(counter);
    menu->setFocus();
    QTest::keyClick(menu, Qt::Key_Down);
    EXPECT_EQ(filters.type.value(), FilesetType::app);
    QTest::keyClick(menu, Qt::Key_Down);
    EXPECT_EQ(filters.type.value(), FilesetType::update);
    QTest::keyClick(menu, Qt::Key_Home);
    EXPECT_FALSE(filters.type.value());
    EXPECT_EQ(typeNotifications, 3);

    // Set elsewhere: the menu shows it.
    filters.type.set(FilesetType::update);
    EXPECT_EQ(menu->currentText(), QStringLiteral("Updates"));

    // A refresh changes the options without telling anyone; the menu has them when it opens.
    filters.resetAvailableOptions();
    filters.type.addAvailableOption(FilesetType::book);
    filters.type.addAvailableOption(FilesetType::update);
    menu->showPopup();
    EXPECT_EQ(comboTexts(*menu), (QStringList { QStringLiteral("All Types"), QStringLiteral("Books"), QStringLiteral("Updates") }));
    EXPECT_EQ(menu->currentText(), QStringLiteral("Updates"));
    menu->hidePopup();
}

TEST_F(SearchAndFiltersTest, BothMenusDropTheirListsInAnElevatedBox)
{
    filters.type.addAvailableOption(FilesetType::app);
    auto* types = new TypeFilter(filters, home);
    auto* statuses = new StatusFilter(filters, home);
    for (QComboBox* menu : { static_cast<QComboBox*>(types), static_cast<QComboBox*>(statuses) }) {
        menu->show();
        menu->showPopup();
        kiosktest::expectElevatedPopup(menu->view());
        const QString name = menu == types ? QStringLiteral("kiosk-type-filter-list") : QStringLiteral("kiosk-status-filter-list");
        EXPECT_EQ(bvtest::saveScreenshot(*menu->view()->window(), name), menu->view()->window()->size());
        // Below the control, not over it.
        EXPECT_GE(menu->view()->window()->geometry().top(), menu->mapToGlobal(QPoint(0, menu->height())).y() - 1);
        menu->hidePopup();
    }
}

TEST_F(SearchAndFiltersTest, TheStatusMenuSetsTheStatusFilterAndKeepsItsOwnSelection)
{
    useLanguage(std::make_shared<TranslateFr>());
    auto* menu = new StatusFilter(filters, home);
    menu->show();
    EXPECT_EQ(comboTexts(*menu), (QStringList { QStringLiteral("Tous les statuts"), QStringLiteral("Installé"),
                                                QStringLiteral("Non installé") }));
    menu->setFocus();
    QTest::keyClick(menu, Qt::Key_End);
    EXPECT_EQ(filters.status.value(), FilterStatus::notInstalled);
    QTest::keyClick(menu, Qt::Key_Up);
    EXPECT_EQ(filters.status.value(), FilterStatus::installed);
    EXPECT_EQ(menu->currentText(), QStringLiteral("Installé"));
    QTest::keyClick(menu, Qt::Key_Home);
    EXPECT_FALSE(filters.status.value());
}

TEST_F(SearchAndFiltersTest, TheThreeControlsSitAtTheEndOfTheRow167PixelsWideAnd8Apart)
{
    auto* bar = new DesktopSearchAndFilters(filters, home);
    bar->setGeometry(0, 0, 900, 40);
    bar->show();
    bvtest::drainEvents();
    const QWidget* boxes[] = { bar->searchField()->parentWidget(), bar->typeFilter()->parentWidget(),
                               bar->statusFilter()->parentWidget() };
    for (const QWidget* box : boxes)
        EXPECT_EQ(box->width(), SearchAndFilterContainer::kWidth);
    EXPECT_EQ(boxes[1]->x() - (boxes[0]->x() + boxes[0]->width()), 8);
    EXPECT_EQ(boxes[2]->x() - (boxes[1]->x() + boxes[1]->width()), 8);
    EXPECT_EQ(boxes[2]->x() + boxes[2]->width(), bar->width());

    filters.type.addAvailableOption(FilesetType::app);
    QTest::keyClicks(bar->searchField()->lineEdit(), QStringLiteral("office"));
    delays.advance(300ms);
    bvtest::drainEvents();
    EXPECT_EQ(bvtest::saveScreenshot(*bar, QStringLiteral("kiosk-search-and-filters")), bar->size());
}

} // namespace

// The colours a control draws its text with, against its own background, and what it draws.
struct LegibleCase {
    const char* name;
    std::function<QWidget*(SearchAndFilter&, QWidget*)> make;
};

TEST_F(SearchAndFiltersTest, TheFieldTheMenusAndTheirListsAreLegible)
{
    // The palette the app's root puts on the window.
    navigator->setPalette(themeOf(navigator.get()).palette());
    filters.type.addAvailableOption(FilesetType::app);
    filters.type.addAvailableOption(FilesetType::update);
    const LegibleCase cases[] = {
        { "search placeholder", [](SearchAndFilter& f, QWidget* parent) { return new SearchField(f, parent); } },
        { "search text",
          [](SearchAndFilter& f, QWidget* parent) {
              auto* field = new SearchField(f, parent);
              field->lineEdit()->setText(QStringLiteral("Office"));
              return field;
          } },
        { "type menu", [](SearchAndFilter& f, QWidget* parent) { return new TypeFilter(f, parent); } },
        { "status menu", [](SearchAndFilter& f, QWidget* parent) { return new StatusFilter(f, parent); } },
    };
    for (const LegibleCase& c : cases) {
        QWidget* control = c.make(filters, home);
        control->setGeometry(8, 8, 167, 36);
        control->show();
        bvtest::drainEvents();
        const QColor background = themeOf(control).colorScheme.surface;
        if (auto* field = qobject_cast<SearchField*>(control)) {
            const QPalette palette = field->lineEdit()->palette();
            const QColor ink = field->lineEdit()->text().isEmpty() ? palette.color(QPalette::PlaceholderText)
                                                                   : palette.color(QPalette::Text);
            EXPECT_EQ(ink.alpha(), 255) << c.name << " " << ink.name(QColor::HexArgb).toStdString();
            EXPECT_GE(contrastRatio(ink, background), 4.5) << c.name;
            EXPECT_GE(contrastRatio(field->searchIcon()->tint(), background), 3.0) << c.name;
            EXPECT_GE(kiosktest::drawnContrast(*field->lineEdit()), 4.5) << c.name;
            EXPECT_GE(kiosktest::drawnContrast(*field->searchIcon()), 3.0) << c.name;
        } else {
            auto* menu = static_cast<QComboBox*>(control);
            EXPECT_GE(kiosktest::drawnContrast(*menu), 4.5) << c.name;
            // The list: its rows, the current one highlighted.
            menu->showPopup();
            QAbstractItemView* list = menu->view();
            ASSERT_TRUE(bvtest::runEventLoopUntil([list]() { return list->window()->isVisible(); }, 3000)) << c.name;
            bvtest::drainEvents();
            const QPalette palette = list->palette();
            EXPECT_GE(contrastRatio(palette.color(QPalette::Text), palette.color(QPalette::Base)), 4.5) << c.name;
            EXPECT_GE(contrastRatio(palette.color(QPalette::HighlightedText), palette.color(QPalette::Highlight)), 4.5)
                << c.name;
            const QRect current = list->visualRect(list->currentIndex());
            ASSERT_TRUE(current.isValid()) << c.name;
            const QImage picture = list->viewport()->grab(current).toImage();
            const QColor highlight = picture.pixelColor(1, current.height() / 2);
            double strongest = 1;
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x)
                    strongest = std::max(strongest, contrastRatio(highlight, picture.pixelColor(x, y)));
            }
            EXPECT_GE(strongest, 4.5) << c.name << " " << highlight.name().toStdString();
            menu->hidePopup();
        }
        delete control;
    }
}
