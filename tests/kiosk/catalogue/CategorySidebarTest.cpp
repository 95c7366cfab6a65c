// The category sidebar on the categories of the scripted daemon: a tree of three levels with a
// parent cycle and a long third-level name, icons from a loopback HTTP server, the app's assets
// and Base64 data.

#include "kiosk/catalogue/CategoryLabel.h"
#include "kiosk/catalogue/CategorySidebar.h"
#include "kiosk/catalogue/ScrollController.h"
#include "kiosk/catalogue/Scrollbars.h"
#include "kiosk/catalogue/SidebarScrollUtils.h"
#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/NetworkImage.h"
#include "kiosk/widgets/TextWidgets.h"
#include "kiosk/widgets/ThemeScope.h"
#include "tests/kiosk/widgets/ImageHttpServer.h"
#include "tests/kiosk/widgets/WidgetFixture.h"
#include "tests/support/Screenshot.h"

#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace kiosk;
using namespace std::chrono_literals;
using kiosk::protocol::KioskCategory;
using kiosk::protocol::KioskFileset;

namespace {

const QString kLongName = QStringLiteral("Quarterly reporting templates for the regional sales and marketing teams");

class CategorySidebarTest : public kiosktest::WidgetFixture {
protected:
    void SetUp() override
    {
        WidgetFixture::SetUp();
        ASSERT_TRUE(http.server.isListening());
        NetworkImageFetcher::setTimeoutForTests(1500ms);
        http.routes.insert("/folder.png", kiosktest::answer(200, "OK", kiosktest::pngBytes(QSize(24, 24), Qt::darkGreen)));
        http.routes.insert("/missing.png", kiosktest::answer(404, "Not Found", kiosktest::pngBytes(QSize(24, 24))));

        const QString base64Png = QString::fromLatin1(kiosktest::pngBytes(QSize(24, 24), Qt::blue).toBase64());
        api->state().categoryResponse = protocol::KioskCategoryResponse { {
            { 1, 0, QStringLiteral("Office"), http.url(QStringLiteral("/folder.png")), {} },
            { 2, 1, QStringLiteral("documents"), QStringLiteral("assets/icons/notebook.svg"), {} },
            { 3, 2, kLongName, base64Png, {} },
            { 4, 0, QStringLiteral("browsers"), QString(), {} },
            { 5, 0, QStringLiteral("Unused"), {}, {} },
            { 6, 1, QStringLiteral("Zeta"), http.url(QStringLiteral("/missing.png")), {} },
            { 7, 8, QStringLiteral("Loop A"), QStringLiteral("ftp://127.0.0.1/icon.png"), {} },
            { 8, 7, QStringLiteral("Loop B"), QStringLiteral("not base64 at all!"), {} },
            { 9, 1, QStringLiteral("Unused child"), {}, {} },
        } };
        QList<KioskFileset> items;
        for (const qint64 category : { 3, 4, 6, 7 }) {
            KioskFileset item;
            item.filesetRevisionId = 100 + category;
            item.kioskInfo.title = QStringLiteral("Item %1").arg(category);
            item.kioskInfo.categoryId = category;
            items.append(item);
        }
        offered = items;
        api->setFilesets(offered);
        api->installationStatus(103)->updateStatus(FilesetStatus::installed, std::nullopt);
        api->installationStatus(104)->updateStatus(FilesetStatus::notInstalled, std::nullopt);
        api->installationStatus(106)->updateStatus(FilesetStatus::installed, std::nullopt);
        api->installationStatus(107)->updateStatus(FilesetStatus::installed, std::nullopt);
    }

    void TearDown() override
    {
        NetworkImageFetcher::setTimeoutForTests(15s);
        WidgetFixture::TearDown();
    }

    // The catalogue's read: the items and the categories, trimmed to the ones in use.
    FilesetCategories fetchTree()
    {
        QFuture<QList<FilesetModel>> filesets = api->getFilesetsList();
        QFuture<QList<FilesetCategoryModel>> categories = api->getCategories();
        EXPECT_TRUE(kiosktest::waitFor(filesets));
        EXPECT_TRUE(kiosktest::waitFor(categories));
        items = filesets.result();
        QList<std::optional<qint64>> used;
        for (const FilesetModel& item : std::as_const(items))
            used.append(item.categoryId);
        return trimCategories(categories.result(), used);
    }

    DesktopHomeSidebar* makeSidebar(QSize size = QSize(256, 600))
    {
        DesktopHomeSidebar::Options options;
        options.horizontalController = scroll.horizontalScrollController();
        options.onToggleCategory = [this]() {
            ++toggles;
            scroll.syncHorizontalScrollWidth();
        };
        options.openDeviceInfo = [this](QWidget* context) { opened.append(context); };
        sidebar = new DesktopHomeSidebar(filters, options, home);
        sidebar->setGeometry(QRect(QPoint(0, 0), size));
        sidebar->setCategories(fetchTree());
        sidebar->show();
        scroll.start();
        bvtest::drainEvents();
        return sidebar;
    }

    DesktopCategoryAccordion* row(qint64 id) const { return sidebar->categoriesList()->rowOf(id); }
    QStringList names(const QList<DesktopCategoryAccordion*>& rows) const
    {
        QStringList result;
        for (const DesktopCategoryAccordion* each : rows)
            result.append(each->category().name);
        return result;
    }
    QStringList highlighted() const
    {
        QStringList result;
        for (const DesktopCategoryAccordion* each : sidebar->categoriesList()->allRows()) {
            if (each->rowBackground().isValid())
                result.append(each->category().name);
        }
        return result;
    }
    void tap(DesktopCategoryAccordion* accordion)
    {
        QTest::mouseClick(accordion->row(), Qt::LeftButton, {}, QPoint(accordion->indentation() + 60, 20));
    }

    kiosktest::ImageHttpServer http;
    SearchAndFilter filters;
    DesktopSidebarScrollUtils scroll { [this](int extra) {
        if (sidebar)
            sidebar->setExtraWidth(extra);
    } };
    DesktopHomeSidebar* sidebar = nullptr;
    QList<KioskFileset> offered;
    QList<FilesetModel> items;
    int toggles = 0;
    QList<QWidget*> opened;
};

TEST_F(CategorySidebarTest, TheTreeHoldsTheUsedCategoriesAndTheirAncestorsSortedIgnoringCase)
{
    makeSidebar();
    // The cycle is logged and broken; the tree still shows.
    EXPECT_EQ(log->count(QStringLiteral("SEVERE Category ID 7 is its own ancestor, using root instead")), 1);
    EXPECT_EQ(names(sidebar->categoriesList()->topRows()),
              (QStringList { QStringLiteral("All Categories"), QStringLiteral("browsers"), QStringLiteral("Loop A"),
                             QStringLiteral("Office") }));
    row(1)->toggle();
    EXPECT_EQ(names(row(1)->subRows()), (QStringList { QStringLiteral("documents"), QStringLiteral("Zeta") }));
    row(2)->toggle();
    EXPECT_EQ(names(row(2)->subRows()), QStringList { kLongName });
    EXPECT_EQ(row(3)->indentation(), 2 * DesktopCategoryAccordion::kIndentStep);
    row(7)->toggle();
    EXPECT_EQ(names(row(7)->subRows()), QStringList { QStringLiteral("Loop B") });
    EXPECT_FALSE(row(8)->hasSubCategories());
    EXPECT_EQ(row(5), nullptr);
    EXPECT_EQ(row(9), nullptr);
    EXPECT_EQ(toggles, 3);
}

TEST_F(CategorySidebarTest, OnlyTheSelectedRowIsHighlightedAndAParentListsItsDescendantsItems)
{
    makeSidebar();
    EXPECT_EQ(highlighted(), QStringList { QStringLiteral("All Categories") });
    row(1)->toggle();

    tap(row(1));
    ASSERT_TRUE(filters.category.value());
    EXPECT_EQ(filters.category.value()->id, 1);
    EXPECT_EQ(highlighted(), QStringList { QStringLiteral("Office") });
    const KioskTheme& theme = themeOf(sidebar);
    EXPECT_EQ(row(1)->label()->icon()->tint(), theme.customColors.textDark);
    EXPECT_EQ(row(2)->label()->icon()->tint(), theme.colorScheme.primary);
    QColor selected = theme.colorScheme.primary;
    selected.setAlphaF(0.25f);
    EXPECT_EQ(row(1)->rowBackground(), selected);

    const FilesetCategories tree = fetchTree();
    QStringList shown;
    for (const FilesetModel& item : getFilteredFilesets(items, filters, &tree))
        shown.append(item.title);
    EXPECT_EQ(shown, (QStringList { QStringLiteral("Item 3"), QStringLiteral("Item 6") }));

    tap(row(6));
    EXPECT_EQ(highlighted(), QStringList { QStringLiteral("Zeta") });
    tap(row(0));
    EXPECT_FALSE(filters.category.value());
    EXPECT_EQ(highlighted(), QStringList { QStringLiteral("All Categories") });

    // Pointing at a row tints it lightly.
    QTest::mouseMove(row(4)->row(), QPoint(80, 20));
    EXPECT_TRUE(bvtest::runEventLoopUntil([&]() { return row(4)->isHovered(); }, 2000));
    QColor hovered = theme.colorScheme.primary;
    hovered.setAlphaF(0.10f);
    EXPECT_EQ(row(4)->rowBackground(), hovered);
    EXPECT_EQ(row(4)->row()->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(CategorySidebarTest, OnlyRowsWithSubCategoriesHaveACaretAndToggleOnADoubleTap)
{
    makeSidebar();
    ASSERT_NE(row(1)->caret(), nullptr);
    EXPECT_EQ(row(1)->caret()->objectName(), QStringLiteral("Office-open"));
    EXPECT_EQ(row(4)->caret(), nullptr);
    // The labels line up, caret or not.
    EXPECT_EQ(row(1)->label()->mapTo(row(1)->row(), QPoint()).x(), row(4)->label()->mapTo(row(4)->row(), QPoint()).x());
    EXPECT_EQ(row(1)->label()->mapTo(row(1)->row(), QPoint()).x(), 8 + 16 + 8);

    QList<bool> expandedWhenToggled;
    sidebar->deleteLater();
    bvtest::drainEvents();
    DesktopCategoriesList* list = nullptr;
    list = new DesktopCategoriesList(
        filters, scroll.horizontalScrollController(), [&]() { expandedWhenToggled.append(list->rowOf(1)->isExpanded()); },
        0, home);
    list->setGeometry(0, 0, 256, 500);
    list->setCategories(fetchTree());
    list->show();
    DesktopCategoryAccordion* office = list->rowOf(1);
    DesktopCategoryAccordion* browsers = list->rowOf(4);

    QTest::mouseDClick(browsers->row(), Qt::LeftButton, {}, QPoint(80, 20));
    EXPECT_FALSE(browsers->isExpanded());
    QTest::mouseDClick(office->row(), Qt::LeftButton, {}, QPoint(80, 20));
    EXPECT_TRUE(office->isExpanded());
    EXPECT_EQ(office->caret()->objectName(), QStringLiteral("Office-close"));
    EXPECT_EQ(names(office->subRows()), (QStringList { QStringLiteral("documents"), QStringLiteral("Zeta") }));
    QTest::mouseClick(office->caret(), Qt::LeftButton);
    EXPECT_FALSE(office->isExpanded());
    EXPECT_EQ(office->caret()->objectName(), QStringLiteral("Office-open"));
    // The callback runs before the row changes.
    EXPECT_EQ(expandedWhenToggled, (QList<bool> { false, true }));
}

TEST_F(CategorySidebarTest, AFailedRefreshLeavesOnlyTheAllCategoriesEntryAndLoadingShowsAProgressIndicator)
{
    makeSidebar();
    tap(row(4));
    ASSERT_TRUE(filters.category.value());
    sidebar->setLoadFailed(true);
    EXPECT_EQ(names(sidebar->categoriesList()->topRows()), QStringList { QStringLiteral("All Categories") });
    tap(row(0));
    EXPECT_FALSE(filters.category.value());
    sidebar->setLoadFailed(false);
    EXPECT_EQ(sidebar->categoriesList()->topRows().size(), 4);

    sidebar->setLoading(true);
    EXPECT_TRUE(sidebar->progressIndicator()->isVisible());
    EXPECT_FALSE(sidebar->categoriesList()->isVisible());
    EXPECT_TRUE(sidebar->deviceInfoEntry()->isVisible());
    sidebar->setLoading(false);
    EXPECT_TRUE(sidebar->categoriesList()->isVisible());
}

TEST_F(CategorySidebarTest, IconsComeFromWebAddressesAssetsAndBase64DataOrShowTheFallback)
{
    makeSidebar();
    row(1)->toggle();
    row(2)->toggle();
    row(7)->toggle();
    for (const qint64 id : { 1, 6 }) {
        CategoryIcon* icon = row(id)->label()->icon();
        if (icon->state() == CategoryIcon::State::loading) {
            QSignalSpy loaded(icon, &CategoryIcon::loaded);
            EXPECT_TRUE(loaded.wait(5000));
        }
    }
    const struct {
        qint64 id;
        CategoryIcon::State state;
        QString asset;
    } cases[] = {
        { 0, CategoryIcon::State::asset, assets::kGridIcon },
        { 1, CategoryIcon::State::image, QString() },
        { 2, CategoryIcon::State::asset, QStringLiteral("assets/icons/notebook.svg") },
        { 3, CategoryIcon::State::image, QString() },
        // An empty text, a 404, an ftp address and text that is no Base64.
        { 4, CategoryIcon::State::fallback, assets::kCategoryFallbackIcon },
        { 6, CategoryIcon::State::fallback, assets::kCategoryFallbackIcon },
        { 7, CategoryIcon::State::fallback, assets::kCategoryFallbackIcon },
        { 8, CategoryIcon::State::fallback, assets::kCategoryFallbackIcon },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_NE(row(c.id), nullptr);
        EXPECT_EQ(row(c.id)->label()->icon()->state(), c.state);
        EXPECT_EQ(row(c.id)->label()->icon()->assetName(), c.asset);
    }
    EXPECT_FALSE(http.requested.contains(QStringLiteral("/icon.png")));

    // While an address loads, the shimmering placeholder stands in.
    CategoryIcon waiting(http.url(QStringLiteral("/never-answers.png")), QColor(), home);
    EXPECT_EQ(waiting.state(), CategoryIcon::State::loading);
    EXPECT_NE(waiting.findChild<LoadingIcon*>(), nullptr);

    // Base64 text over 1 MiB is not decoded; an asset the app lacks falls back.
    const QByteArray png = kiosktest::pngBytes(QSize(8, 8));
    QByteArray padded = png + QByteArray(int(kMaxBase64IconText), '\0');
    EXPECT_EQ(CategoryIcon(QString::fromLatin1(png.toBase64()), QColor(), home).state(), CategoryIcon::State::image);
    EXPECT_EQ(CategoryIcon(QString::fromLatin1(padded.toBase64()), QColor(), home).state(), CategoryIcon::State::fallback);
    EXPECT_EQ(CategoryIcon(QStringLiteral("assets/icons/no-such-icon.svg"), QColor(), home).state(),
              CategoryIcon::State::fallback);
    EXPECT_EQ(categoryIconSource(QStringLiteral("HTTPS://example.com/a.png")), CategoryIconSource::base64);
}

TEST_F(CategorySidebarTest, ALongThirdLevelNameScrollsSidewaysAndTheHighlightReachesTheEndOfTheRow)
{
    makeSidebar();
    ScrollController* horizontal = scroll.horizontalScrollController();
    EXPECT_EQ(horizontal->maxScrollExtent(), 0);
    row(1)->toggle();
    row(2)->toggle();
    tap(row(3));
    EXPECT_TRUE(bvtest::runEventLoopUntil(
        [&]() { return horizontal->maxScrollExtent() > 0 && scroll.extraWidth() == horizontal->maxScrollExtent(); }, 3000));
    bvtest::drainEvents();

    const DesktopCategoriesList* list = sidebar->categoriesList();
    const int visible = list->scrollbars()->visibleWidth();
    const int scrolledWidth = visible + horizontal->maxScrollExtent();
    EXPECT_EQ(list->rowWidth(), scrolledWidth);
    for (const DesktopCategoryAccordion* each : list->allRows())
        EXPECT_EQ(each->row()->width(), scrolledWidth) << each->category().name.toStdString();
    // The whole name is drawn, not cut.
    const OverflowingText* name = row(3)->label()->nameText();
    EXPECT_FALSE(name->offersTooltip());
    EXPECT_LE(name->mapTo(row(3)->row(), QPoint(name->width(), 0)).x(), scrolledWidth);

    // Scrolled to the end, the selected row's highlight runs to the right edge.
    horizontal->jumpTo(horizontal->maxScrollExtent());
    bvtest::drainEvents();
    const QImage picture = sidebar->grab().toImage();
    const int y = row(3)->row()->mapTo(sidebar, QPoint(0, 4)).y();
    const int yOther = row(4)->row()->mapTo(sidebar, QPoint(0, 4)).y();
    const QColor highlight = picture.pixelColor(visible - 2, y);
    EXPECT_EQ(highlight, picture.pixelColor(visible - 40, y));
    EXPECT_NE(highlight, picture.pixelColor(visible - 2, yOther));

    // Collapsing the long name's parent shrinks the content back to the visible width.
    row(2)->toggle();
    EXPECT_TRUE(bvtest::runEventLoopUntil(
        [&]() { return horizontal->maxScrollExtent() == 0 && scroll.extraWidth() == 0; }, 3000));
    EXPECT_EQ(row(1)->row()->width(), visible);
}

TEST_F(CategorySidebarTest, TheDeviceInfoEntryOpensTheInformationPage)
{
    makeSidebar();
    DeviceInfoEntry* entry = sidebar->deviceInfoEntry();
    EXPECT_EQ(entry->text(), QStringLiteral("Device Info"));
    EXPECT_EQ(entry->icon()->accessibleName(), QStringLiteral("information-button"));
    EXPECT_EQ(entry->icon()->assetName(), assets::kInformationIcon);
    EXPECT_EQ(entry->width(), sidebar->width());
    EXPECT_GT(entry->y(), sidebar->categoriesList()->y());

    QTest::mouseMove(entry, QPoint(40, 10));
    EXPECT_TRUE(bvtest::runEventLoopUntil([&]() { return entry->overlay().isValid(); }, 2000));
    EXPECT_NEAR(entry->overlay().alphaF(), 0.04, 0.01);
    QTest::mousePress(entry, Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_NEAR(entry->overlay().alphaF(), 0.12, 0.01);
    EXPECT_TRUE(opened.isEmpty());
    QTest::mouseRelease(entry, Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_EQ(opened, QList<QWidget*> { sidebar });
}

TEST_F(CategorySidebarTest, TheDeviceInfoTextIsDrawnInTheThemesTextColour)
{
    // The palette the app's root puts on the window.
    navigator->setPalette(themeOf(navigator.get()).palette());
    makeSidebar();
    DeviceInfoEntry* entry = sidebar->deviceInfoEntry();
    const KioskTheme& theme = themeOf(entry);
    QLabel* label = entry->label();
    EXPECT_EQ(label->palette().color(label->foregroundRole()), theme.colorScheme.onSurface);
    // What the label draws, against what lies behind it.
    EXPECT_GE(kiosktest::drawnContrast(*label), 4.5);
    EXPECT_GE(contrastRatio(theme.colorScheme.primary, entry->palette().color(QPalette::Window)), 3.0);
}

TEST_F(CategorySidebarTest, EveryRowIsLegibleNormalHoveredAndSelected)
{
    navigator->setPalette(themeOf(navigator.get()).palette());
    makeSidebar();
    enum class State { normal, hovered, selected };
    struct Case {
        qint64 id;
        State state;
    };
    // The all-categories entry and a category with its caret, a category with neither icon nor
    // caret.
    const Case cases[] = {
        { 0, State::normal }, { 0, State::hovered }, { 0, State::selected }, //
        { 1, State::normal }, { 1, State::hovered }, { 1, State::selected }, //
        { 4, State::normal }, { 4, State::hovered }, { 4, State::selected },
    };
    for (const Case& c : cases) {
        const std::string where = std::to_string(c.id) + "/" + std::to_string(static_cast<int>(c.state));
        DesktopCategoryAccordion* accordion = row(c.id);
        ASSERT_NE(accordion, nullptr) << where;
        // Another row is chosen for the normal and hovered states.
        tap(c.state == State::selected ? accordion : row(c.id == 4 ? 0 : 4));
        QTest::mouseMove(c.state == State::hovered ? accordion->row() : sidebar->deviceInfoEntry(), QPoint(80, 20));
        const bool hovered = c.state == State::hovered;
        ASSERT_TRUE(bvtest::runEventLoopUntil([&]() { return accordion->isHovered() == hovered; }, 2000))
            << where;
        ASSERT_EQ(accordion->isSelected(), c.state == State::selected) << where;
        bvtest::drainEvents();

        QColor behind = accordion->row()->palette().color(QPalette::Window);
        if (const QColor tint = accordion->rowBackground(); tint.isValid())
            behind = lerpColor(behind, QColor(tint.rgb()), tint.alphaF());
        OverflowingText* name = accordion->label()->nameText();
        EXPECT_GE(contrastRatio(name->palette().color(name->foregroundRole()), behind), 4.5) << where;
        EXPECT_GE(kiosktest::drawnContrast(*name), 4.5) << where;
        CategoryIcon* icon = accordion->label()->icon();
        if (icon->tint().isValid() && !icon->assetName().isEmpty()) {
            EXPECT_GE(contrastRatio(icon->tint(), behind), 3.0) << where;
            EXPECT_GE(kiosktest::drawnContrast(*icon), 3.0) << where;
        }
        if (accordion->caret()) {
            EXPECT_GE(kiosktest::drawnContrast(*accordion->caret()), 3.0) << where;
        }
    }
}

TEST_F(CategorySidebarTest, TextsInFrench)
{
    useLanguage(std::make_shared<TranslateFr>());
    makeSidebar();
    EXPECT_EQ(row(0)->category().name, QStringLiteral("Toutes les catégories"));
    EXPECT_EQ(sidebar->deviceInfoEntry()->text(), QStringLiteral("Informations"));
}

TEST_F(CategorySidebarTest, RowsKeepTheirStateWhenTheTreeIsRead)
{
    makeSidebar();
    row(1)->toggle();
    tap(row(1));
    DesktopCategoryAccordion* office = row(1);
    DesktopCategoryAccordion* zeta = row(6);

    sidebar->setCategories(fetchTree());
    EXPECT_EQ(row(1), office);
    EXPECT_TRUE(office->isExpanded());
    EXPECT_EQ(row(6), zeta);
    EXPECT_EQ(highlighted(), QStringList { QStringLiteral("Office") });

    // Zeta's item has gone.
    QList<KioskFileset> rest;
    for (const KioskFileset& item : std::as_const(offered)) {
        if (item.kioskInfo.categoryId != 6)
            rest.append(item);
    }
    api->setFilesets(rest);
    sidebar->setCategories(fetchTree());
    EXPECT_EQ(names(office->subRows()), QStringList { QStringLiteral("documents") });
}

TEST_F(CategorySidebarTest, ScreenshotWithThreeLevelsExpandedAndOneSelected)
{
    makeSidebar(QSize(300, 520));
    row(1)->toggle();
    row(2)->toggle();
    row(7)->toggle();
    tap(row(2));
    QSignalSpy loaded(row(1)->label()->icon(), &CategoryIcon::loaded);
    if (row(1)->label()->icon()->state() == CategoryIcon::State::loading) {
        EXPECT_TRUE(loaded.wait(5000));
    }
    bvtest::runEventLoop(50);

    const QSize saved = bvtest::saveScreenshot(*sidebar, QStringLiteral("kiosk-category-sidebar"));
    EXPECT_EQ(saved, sidebar->size());
    const QImage picture = sidebar->grab().toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 4) {
        for (int x = 0; x < picture.width(); x += 4)
            colours.insert(picture.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 4);
}

} // namespace
