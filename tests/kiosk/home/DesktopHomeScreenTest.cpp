#include "kiosk/home/DesktopHomeScreen.h"

#include "kiosk/catalogue/CategorySidebar.h"
#include "kiosk/catalogue/SearchAndFilters.h"
#include "kiosk/desktop/KioskPlatform.h"
#include "kiosk/details/DesktopFilesetDetailsScreen.h"
#include "kiosk/information/OpenDesktopInformation.h"
#include "kiosk/home/FilesetsList.h"
#include "kiosk/home/LockedDeviceModal.h"
#include "kiosk/invitations/VppInvitationWidgets.h"
#include "kiosk/widgets/Messages.h"
#include "kiosk/widgets/ThemeScope.h"
#include "tests/kiosk/home/HomeFixture.h"
#include "tests/kiosk/PageGeometry.h"
#include "tests/support/Screenshot.h"

#include <QScrollArea>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTemporaryDir>
#include <QTest>

using namespace kiosk;
using namespace std::chrono_literals;

namespace {

const QString kServerText = QStringLiteral(
    "Connection to the server failed. Please check your internet connection or contact your admin.");
const QString kClientText = QStringLiteral("Connection to the client failed. Please contact your admin.");

class DesktopHomeScreenTest : public kiosktest::HomeFixture { };

TEST_F(DesktopHomeScreenTest, ARefreshListsUpdatesNotInstalledFirstAndCountsTheListedItems)
{
    api->setFilesets({
        offer(1, "zebra"),
        offer(2, "beta update", FilesetStatus::notInstalled, true),
        offer(3, "Installed update", FilesetStatus::installed, true),
        offer(4, "Alpha update", FilesetStatus::installationError, true),
        offer(5, "apple", FilesetStatus::installed),
        // No status from the daemon yet: not listed, not counted.
        [this] {
            protocol::KioskFileset item = offer(6, "unreported");
            api->installationStatus(6)->updateStatus(FilesetStatus::uninitialized, std::nullopt);
            return item;
        }(),
    });
    start();
    EXPECT_EQ(listedTitles(), QStringList({ "Alpha update", "beta update", "apple", "Installed update", "zebra" }));
    EXPECT_EQ(screen->items().size(), 6);
    EXPECT_EQ(screen->itemCountText(), "Items: 5");
    EXPECT_EQ(screen->list()->items().size(), 5);
    EXPECT_FALSE(screen->isLoading());
}

TEST_F(DesktopHomeScreenTest, BeforeTheFirstStateTheCountShowsADashAndTheTrayWaitsForTheRefresh)
{
    // A daemon client that has not heard from the daemon yet.
    api = std::make_shared<bvtest::FakeServerApi>();
    ServiceRegistry::instance().set<ServerApi>(api);
    api->setFilesets({ offer(1, "first") });
    start();
    EXPECT_TRUE(screen->isLoading());
    EXPECT_EQ(screen->itemCountText(), "Items: -");
    EXPECT_TRUE(screen->list()->isShowingProgress());
    // The icon the UI settings made stays until the refresh decides.
    EXPECT_EQ(trayIcon->calls, QStringList({ "create Brevane Kiosk" }));

    // The first state says the device is not enrolled: the icon goes once the refresh ends.
    api->state().connected = true;
    api->state().enrolled = false;
    settle();
    EXPECT_EQ(screen->itemCountText(), "Items: 1");
    EXPECT_FALSE(screen->list()->isShowingProgress());
    EXPECT_FALSE(tray->visible());
    delays.advance(0ms);
    EXPECT_EQ(trayIcon->calls, QStringList({ "create Brevane Kiosk", "destroy" }));
}

TEST_F(DesktopHomeScreenTest, OfTwoOverlappingRefreshesTheNewerListStaysWhenTheOlderEndsLast)
{
    api->setFilesets({ offer(1, "first") });
    start();
    ASSERT_EQ(listedTitles(), QStringList({ "first" }));

    // The older refresh waits; the newer one answers at once with the new list.
    api->setDelay(Operation::getFilesetsList, 500ms);
    api->emitUpdate(ServerUpdate::appList);
    api->setDelay(Operation::getFilesetsList, 0ms);
    api->setFilesets({ offer(1, "first"), offer(2, "second") });
    api->emitUpdate(ServerUpdate::appList);
    settle();
    EXPECT_EQ(listedTitles(), QStringList({ "first", "second" }));
    EXPECT_FALSE(screen->isLoading());

    // The older one ends now, with what would be a stale list.
    api->setFilesets({ offer(9, "stale") });
    delays.advance(500ms);
    settle();
    EXPECT_EQ(listedTitles(), QStringList({ "first", "second" }));
    EXPECT_FALSE(screen->isLoading());
}

TEST_F(DesktopHomeScreenTest, TheTrayIconFollowsEnrolmentAndWhetherThereIsAnythingToShow)
{
    api->setFilesets({ offer(1, "item") });
    start();
    EXPECT_TRUE(tray->visible());

    // Not enrolled: hidden, even with items listed; the banner says the server is not reached.
    api->state().enrolled = false;
    api->emitUpdate(ServerUpdate::appList);
    settle();
    EXPECT_FALSE(tray->visible());
    ASSERT_NE(screen->banner(), nullptr);
    EXPECT_EQ(screen->banner()->text(), kServerText);

    // Enrolled, unlocked and tracked with an empty catalogue: hidden.
    api->state().enrolled = true;
    api->state().trackingState = protocol::TrackingState::tracked;
    api->setFilesets({});
    api->emitUpdate(ServerUpdate::appList);
    settle();
    EXPECT_FALSE(tray->visible());
    EXPECT_EQ(screen->banner(), nullptr);
    EXPECT_TRUE(screen->list()->isShowingEmptyResult());
    EXPECT_EQ(screen->list()->emptyResultTexts(),
              QStringList({ "No search results found", "There are no items that match your search" }));

    // An empty catalogue on a locked device keeps the icon, so the user can reach the dialog.
    api->state().lockedStatus = true;
    api->emitUpdate(ServerUpdate::appList);
    settle();
    EXPECT_TRUE(tray->visible());
}

TEST_F(DesktopHomeScreenTest, TheBannerSaysWhichLinkIsDown)
{
    api->setFilesets({ offer(1, "item") });
    start();
    EXPECT_EQ(screen->banner(), nullptr);

    api->setSocketConnected(false);
    api->emitUpdate(ServerUpdate::appList);
    settle();
    ASSERT_NE(screen->banner(), nullptr);
    EXPECT_EQ(screen->banner()->text(), kClientText);
    // The last daemon state's items stay listed.
    EXPECT_EQ(listedTitles(), QStringList({ "item" }));

    api->setSocketConnected(true);
    api->state().connected = false;
    api->emitUpdate(ServerUpdate::appList);
    settle();
    ASSERT_NE(screen->banner(), nullptr);
    EXPECT_EQ(screen->banner()->text(), kServerText);

    api->state().connected = true;
    api->emitUpdate(ServerUpdate::appList);
    settle();
    EXPECT_EQ(screen->banner(), nullptr);
}

TEST_F(DesktopHomeScreenTest, WithTheDaemonOutOfReachTheScreenSaysSoAndNothingSpins)
{
    // A daemon client that has never reached the daemon.
    api = std::make_shared<bvtest::FakeServerApi>();
    ServiceRegistry::instance().set<ServerApi>(api);
    api->setSocketConnected(false);
    api->setFilesets({ offer(1, "item") });
    start();
    settle();

    ASSERT_NE(screen->banner(), nullptr);
    EXPECT_EQ(screen->banner()->text(), kClientText);
    ASSERT_NE(screen->failedToLoad(), nullptr);
    EXPECT_TRUE(screen->failedToLoad()->isVisible());
    EXPECT_EQ(screen->failedToLoad()->title(), "Failed to load data");
    EXPECT_TRUE(screen->failedToLoad()->detailLines().isEmpty());
    EXPECT_FALSE(screen->list()->isShowingProgress());
    EXPECT_FALSE(screen->sidebar()->isLoading());
    EXPECT_FALSE(screen->sidebar()->progressIndicator()->isVisible());

    // The daemon answers: its items, and nothing of the failure.
    api->setSocketConnected(true);
    api->state().connected = true;
    api->state().enrolled = true;
    api->emitUpdate(ServerUpdate::appList);
    settle();
    EXPECT_EQ(screen->banner(), nullptr);
    EXPECT_EQ(screen->failedToLoad(), nullptr);
    EXPECT_EQ(listedTitles(), QStringList({ "item" }));
}

protocol::KioskCategory category(qint64 id, qint64 parent, const QString& name)
{
    return protocol::KioskCategory { id, parent, name, std::nullopt, std::nullopt };
}

TEST_F(DesktopHomeScreenTest, ARefreshTrimsTheTreeAndResetsTypeAndCategoryChoicesTheCatalogueLost)
{
    // Tools > Editors; Games holds nothing.
    api->state().categoryResponse = protocol::KioskCategoryResponse {
        { category(1, 0, "Tools"), category(2, 1, "Editors"), category(3, 0, "Games") }
    };
    protocol::KioskFileset editor = offer(10, "Editor");
    editor.kioskInfo.categoryId = 2;
    protocol::KioskFileset update = offer(11, "Patch", FilesetStatus::notInstalled, true);
    api->setFilesets({ editor, update });
    start();
    ASSERT_TRUE(screen->categories().has_value());
    EXPECT_EQ(screen->categories()->rootCategories.keys(), QList<qint64>({ 1 }));
    EXPECT_EQ(screen->categories()->categoriesById.keys().size(), 2);
    EXPECT_EQ(screen->filters().type.availableOptions().size(), 2);

    // The user narrows to updates and to Editors (through its parent Tools): only matching items.
    SearchAndFilter& filters = screen->filters();
    filters.type.set(FilesetType::update);
    EXPECT_EQ(listedTitles(), QStringList({ "Patch" }));
    EXPECT_EQ(screen->itemCountText(), "Items: 1");
    filters.type.reset();
    filters.category.set(*screen->categories()->categoriesById.find(1));
    EXPECT_EQ(listedTitles(), QStringList({ "Editor" }));
    filters.type.set(FilesetType::update);
    EXPECT_EQ(listedTitles(), QStringList());
    EXPECT_TRUE(screen->list()->isShowingEmptyResult());

    // The update and the editor's category go: both choices go back to all.
    editor.kioskInfo.categoryId.reset();
    api->setFilesets({ editor });
    api->emitUpdate(ServerUpdate::appList);
    settle();
    EXPECT_FALSE(filters.type.value().has_value());
    EXPECT_FALSE(filters.category.value().has_value());
    EXPECT_EQ(listedTitles(), QStringList({ "Editor" }));
    EXPECT_EQ(screen->filters().type.availableOptions(), QList<FilesetType>({ FilesetType::app }));
}

TEST_F(DesktopHomeScreenTest, TheSidebarShowsTheTreeOrOnlyAllCategoriesAfterAFailure)
{
    api->state().categoryResponse = protocol::KioskCategoryResponse { { category(1, 0, "Tools") } };
    protocol::KioskFileset tool = offer(10, "Tool");
    tool.kioskInfo.categoryId = 1;
    api->setFilesets({ tool });
    start();
    ASSERT_NE(screen->sidebar(), nullptr);
    EXPECT_EQ(screen->sidebar()->categoriesList()->topRows().size(), 2);

    api->setFailure(Operation::getFilesetsList, ServerApiTimeoutException());
    api->emitUpdate(ServerUpdate::appList);
    settle();
    EXPECT_EQ(screen->sidebar()->categoriesList()->topRows().size(), 1);
    // The item stays in the screen's list behind the message.
    EXPECT_EQ(screen->items().size(), 1);
}

TEST_F(DesktopHomeScreenTest, AServerCategoryWithTheIdOfAllCategoriesGetsARowOfItsOwn)
{
    api->state().categoryResponse = protocol::KioskCategoryResponse { { category(0, 0, "Zero"), category(1, 0, "One") } };
    protocol::KioskFileset zero = offer(10, "In zero");
    zero.kioskInfo.categoryId = 0;
    protocol::KioskFileset one = offer(11, "In one");
    one.kioskInfo.categoryId = 1;
    api->setFilesets({ zero, one });
    start();
    for (int refresh = 0; refresh < 2; ++refresh) {
        api->emitUpdate(ServerUpdate::appList);
        settle();
    }
    const QList<DesktopCategoryAccordion*> rows = screen->sidebar()->categoriesList()->topRows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows.at(0)->category().name, "All Categories");
    EXPECT_EQ(rows.at(1)->category().name, "One");
    EXPECT_EQ(rows.at(2)->category().name, "Zero");
    EXPECT_EQ(listedTitles(), QStringList({ "In one", "In zero" }));
}

TEST_F(DesktopHomeScreenTest, ATapOnACardPushesItsDetailsAndClosingThemRefreshesTheCatalogue)
{
    api->setFilesets({ offer(10, "Tool") });
    start();
    FilesetItem* card = screen->list()->showCard(10);
    ASSERT_NE(card, nullptr);
    const int reads = api->callCount(Operation::getFilesetsList);
    QTest::mouseClick(navigator->windowHandle(), Qt::LeftButton, {}, card->mapTo(navigator.get(), QPoint(8, 8)));
    settle();
    ASSERT_EQ(navigator->currentRouteName(), kFilesetDetailsRoute);
    auto* details = qobject_cast<DesktopFilesetDetailsScreen*>(navigator->currentPage());
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->revisionId(), 10);

    navigator->pop();
    settle();
    EXPECT_EQ(navigator->routeNames(), QStringList({ kHomeRouteName }));
    EXPECT_EQ(api->callCount(Operation::getFilesetsList), reads + 1);
}

TEST_F(DesktopHomeScreenTest, TheDeviceInfoEntryOfTheSidebarOpensTheInformationPage)
{
    start();
    QTest::mouseClick(screen->sidebar()->deviceInfoEntry(), Qt::LeftButton);
    settle();
    EXPECT_EQ(navigator->currentRouteName(), kDesktopInformationRoute);
}

TEST_F(DesktopHomeScreenTest, EachFinishedOperationIsAnnouncedOnceInListOrder)
{
    api->setFilesets({ offer(1, "beta"), offer(2, "alpha"), offer(3, "gamma") });
    start();
    for (const qint64 id : { 1, 2 })
        api->installationStatus(id)->requestInstallation();
    api->emitUpdate(ServerUpdate::appList);
    settle();
    EXPECT_EQ(snackText(), QString());

    // The daemon reports both installed.
    for (const qint64 id : { 1, 2 })
        api->installationStatus(id)->updateStatus(FilesetStatus::installed, std::nullopt);
    api->emitUpdate(ServerUpdate::appList);
    settle();
    MessageQueue& bars = MessageQueue::of(navigator.get());
    EXPECT_EQ(snackText(), "alpha successfully installed");
    EXPECT_EQ(bars.waiting(), 1);

    // Later refreshes announce nothing again.
    api->emitUpdate(ServerUpdate::appList);
    settle();
    EXPECT_EQ(bars.waiting(), 1);
    bars.current()->close();
    EXPECT_EQ(snackText(), "beta successfully installed");
    EXPECT_EQ(bars.waiting(), 0);
}

TEST_F(DesktopHomeScreenTest, InvitationsAreCheckedAfterTheFirstRefreshThenEvery30SecondsWhileShown)
{
    KioskPlatform::setIsMacOSForTests(true);
    api->setFilesets({ offer(1, "item") });
    // The first check runs even with the window hidden.
    start(false);
    EXPECT_EQ(api->callCount(Operation::getVppInvites), 1);
    ASSERT_NE(screen->invitationsButton(), nullptr);
    EXPECT_FALSE(screen->invitationsButton()->showsDot());

    delays.advance(30s);
    EXPECT_EQ(api->callCount(Operation::getVppInvites), 1);

    navigator->show();
    VppInvitesModel pending;
    pending.welcomeName = "alice";
    pending.invitations = { { "Example School", "https://vpp.example.com/invite" } };
    api->setVppInvites(pending);
    delays.advance(30s);
    settle();
    EXPECT_EQ(api->callCount(Operation::getVppInvites), 2);
    EXPECT_TRUE(screen->invitationsButton()->showsDot());
    KioskPlatform::setIsMacOSForTests(std::nullopt);
}

TEST_F(DesktopHomeScreenTest, AFailedInvitationCheckOnAnEmptyCatalogueShowsTheFailedToLoadMessage)
{
    api->setFailure(Operation::getVppInvites, ServerApiException(QStringLiteral("no answer")));
    start();
    ASSERT_NE(screen->failedToLoad(), nullptr);
    EXPECT_EQ(screen->loadError(), ApiErrorMessage::failedToFetchData);
}

TEST_F(DesktopHomeScreenTest, NotificationsAreBroughtInStepAtStartAndOnEveryNotificationEvent)
{
    start();
    EXPECT_EQ(api->callCount(Operation::getUserNotifications), 1);
    EXPECT_EQ(platform->userNameReads, 2) << "the acknowledging user, then the update's";
    api->emitUpdate(ServerUpdate::userNotifications);
    settle();
    EXPECT_EQ(api->callCount(Operation::getUserNotifications), 2);
    // A catalogue event refreshes the catalogue only.
    api->emitUpdate(ServerUpdate::appList);
    settle();
    EXPECT_EQ(api->callCount(Operation::getUserNotifications), 2);
}

TEST_F(DesktopHomeScreenTest, ALostLinkRevertsAPendingItemAndShowsTheBannerWithoutAMessage)
{
    api->setFilesets({ offer(1, "item") });
    start();
    ASSERT_TRUE(kiosktest::waitFor(api->installFileset(1)));
    api->emitUpdate(ServerUpdate::appList);
    settle();
    ASSERT_EQ(screen->items().value(0).status(), FilesetStatus::pendingInstallation);

    // What the link does when its socket closes: the pending item goes back, then appList.
    api->setSocketConnected(false);
    api->installationStatus(1)->resetPendingOperation();
    api->emitUpdate(ServerUpdate::appList);
    settle();
    EXPECT_EQ(screen->items().value(0).status(), FilesetStatus::notInstalled);
    ASSERT_NE(screen->banner(), nullptr);
    EXPECT_EQ(screen->banner()->text(), kClientText);
    EXPECT_EQ(snackText(), QString());
}

TEST_F(DesktopHomeScreenTest, AFailedRefreshShowsTheFailedToLoadMessageUntilTheNextOneSucceeds)
{
    api->setFilesets({ offer(1, "item") });
    start();
    api->setFailure(Operation::getFilesetsList, ServerApiTimeoutException());
    api->emitUpdate(ServerUpdate::appList);
    settle();
    ASSERT_NE(screen->failedToLoad(), nullptr);
    EXPECT_EQ(screen->loadError(), ApiErrorMessage::failedToFetchData);
    EXPECT_EQ(screen->failedToLoad()->title(), "Failed to load data");

    // A cancelled read changes nothing.
    api->setFailure(Operation::getFilesetsList, ServerApiCancelledException());
    api->emitUpdate(ServerUpdate::appList);
    settle();
    EXPECT_EQ(screen->loadError(), std::nullopt);
    EXPECT_EQ(screen->failedToLoad(), nullptr);

    api->clearFailure(Operation::getFilesetsList);
    api->emitUpdate(ServerUpdate::appList);
    settle();
    EXPECT_EQ(screen->failedToLoad(), nullptr);
    EXPECT_EQ(listedTitles(), QStringList({ "item" }));
}

TEST_F(DesktopHomeScreenTest, ALockedDeviceKeepsTheListBehindAnEmptyPageUntilARefreshSucceeds)
{
    api->setFilesets({ offer(1, "item") });
    start();
    api->state().lockedStatus = true;
    api->emitUpdate(ServerUpdate::appList);
    settle();
    EXPECT_EQ(navigator->currentRouteName(), kLockedDeviceModalRoute);
    EXPECT_FALSE(screen->isBodyShown());
    EXPECT_EQ(screen->items().size(), 1);
    EXPECT_TRUE(tray->visible());

    api->state().lockedStatus = false;
    api->emitUpdate(ServerUpdate::appList);
    settle();
    EXPECT_EQ(navigator->routeNames(), QStringList({ kHomeRouteName }));
    EXPECT_TRUE(screen->isBodyShown());
}

TEST_F(DesktopHomeScreenTest, RepeatedMissingPushesKeepOneDialogAndFetchTheOrganisationOnce)
{
    api->setFilesets({ offer(1, "item") });
    start();
    api->state().lockedStatus = true;
    api->emitUpdate(ServerUpdate::appList);
    settle();
    ASSERT_EQ(navigator->currentRouteName(), kLockedDeviceModalRoute);

    // Locked, then missing: the locked-device dialog is replaced.
    api->state().lockedStatus = false;
    api->state().trackingState = protocol::TrackingState::missing;
    api->emitUpdate(ServerUpdate::appList);
    settle();
    ASSERT_EQ(navigator->routeNames(), QStringList({ kHomeRouteName, kMissingDeviceModalRoute }));
    QWidget* dialog = navigator->currentPage();
    // The catalogue stays drawn behind the missing-device dialog.
    EXPECT_TRUE(screen->isBodyShown());

    for (int push = 0; push < 3; ++push) {
        api->emitUpdate(ServerUpdate::appList);
        settle();
    }
    EXPECT_EQ(navigator->currentPage(), dialog);
    EXPECT_EQ(api->callCount(Operation::getOrganizationInformation), 1);
}

TEST_F(DesktopHomeScreenTest, SplitSizesSurviveAFirstLayoutOfTheHiddenWindowAtWidthZero)
{
    navigator->resize(0, 0);
    start(false);
    screen->resize(0, 0);
    navigator->resize(1280, 682);
    navigator->show();
    settle();
    const QList<int> sizes = screen->splitter()->sizes();
    ASSERT_EQ(sizes.size(), 2);
    EXPECT_EQ(sizes.at(0), 256);
    EXPECT_EQ(sizes.at(1), 1280 - DesktopHomeScreen::kSplitHandle - 256);

    navigator->resize(2560, 682);
    settle();
    EXPECT_EQ(screen->splitter()->sizes().value(0), 512);
}

TEST_F(DesktopHomeScreenTest, TheSplitHandleIsGreyAndPrimaryWhileDraggedOrHoveredAndTheCardsKeepTheirOwnStyle)
{
    api->setFilesets({ offer(1, "Browser") });
    start();
    settle();
    QSplitterHandle* handle = screen->splitter()->handle(1);
    ASSERT_NE(handle, nullptr);
    const KioskTheme& theme = themeOf(screen);
    const auto colour = [handle]() { return handle->grab().toImage().pixelColor(handle->width() / 2, handle->height() / 2); };
    EXPECT_EQ(colour(), theme.customColors.mutedGrey);

    const QPoint middle(handle->width() / 2, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, middle);
    EXPECT_EQ(colour(), theme.colorScheme.primary);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, middle);
    EXPECT_EQ(colour(), theme.customColors.mutedGrey);

    // The pointer comes and goes as the application tells a widget: entered and hovered.
    const auto pointer = [handle, middle](bool over) {
        handle->setAttribute(Qt::WA_UnderMouse, over);
        const QPointF global = handle->mapToGlobal(QPointF(middle));
        if (over) {
            QEnterEvent enter(QPointF(middle), QPointF(handle->mapTo(handle->window(), middle)), global);
            QCoreApplication::sendEvent(handle, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(handle, &leave);
        }
        QHoverEvent hover(over ? QEvent::HoverEnter : QEvent::HoverLeave, QPointF(middle), global,
                          over ? QPointF(-1, -1) : QPointF(middle));
        QCoreApplication::sendEvent(handle, &hover);
    };
    pointer(true);
    EXPECT_EQ(colour(), theme.colorScheme.primary);
    pointer(false);
    EXPECT_EQ(colour(), theme.customColors.mutedGrey);

    // No style sheet above the list restyles each card: only the card's own styled parts are.
    const FilesetItem* card = screen->list()->cardOf(1);
    ASSERT_NE(card, nullptr);
    for (const QWidget* widget = card; widget; widget = widget->parentWidget())
        EXPECT_TRUE(widget->styleSheet().isEmpty()) << widget->metaObject()->className();
}

TEST_F(DesktopHomeScreenTest, TheCatalogueAndTheMissingDeviceDialogAsScreenshots)
{
    protocol::KioskFileset update = offer(1, "Security update", FilesetStatus::notInstalled, true);
    update.kioskInfo.description = QStringLiteral("<p>Closes two holes in the <b>printer</b> driver.</p>");
    update.rebootMode = protocol::KioskFilesetRebootMode::soft;
    protocol::KioskFileset office = offer(2, "Office suite", FilesetStatus::installed);
    office.kioskInfo.description = QStringLiteral("Documents, spreadsheets and slides, with a longer description that "
                                                  "the card cuts after its second line so that the cards stay the "
                                                  "same height whatever the text.");
    protocol::KioskFileset failed = offer(3, "Printer drivers", FilesetStatus::installationError);
    api->setFilesets({ update, office, failed, offer(4, "Browser") });
    api->setOrganizationInformation({ QString(), QStringLiteral("Found it? Bring it to the front desk."),
                                      QStringLiteral("+41 44 000 00 00") });
    start();
    bvtest::drainEvents();
    EXPECT_EQ(bvtest::saveScreenshot(*navigator, QStringLiteral("kiosk-home-catalogue")), navigator->size());

    api->state().trackingState = protocol::TrackingState::missing;
    api->emitUpdate(ServerUpdate::appList);
    settle();
    bvtest::drainEvents();
    EXPECT_EQ(bvtest::saveScreenshot(*navigator, QStringLiteral("kiosk-home-missing-device")), navigator->size());
}

// With the daemon link down and more items than fit: the banner ends where the cards end, and
// no card lies under the list's scrollbar.
TEST_F(DesktopHomeScreenTest, TheBannerAndTheCardsStayInsideTheListAtBothScreenSizes)
{
    QList<protocol::KioskFileset> items;
    for (int i = 1; i <= 30; ++i)
        items.append(offer(i, QStringLiteral("Item %1").arg(i), i % 3 ? FilesetStatus::notInstalled : FilesetStatus::installed));
    api->setFilesets(items);
    api->setSocketConnected(false);
    start();
    QTemporaryDir folder;
    for (const QSize size : kiosktest::kPageSizes) {
        SCOPED_TRACE(size.width());
        navigator->resize(size);
        settle();
        bvtest::drainEvents();
        ASSERT_NE(screen->banner(), nullptr);
        QScrollArea* scroll = screen->list()->scrollArea();
        ASSERT_TRUE(scroll->verticalScrollBar()->isVisible());
        QList<QWidget*> cards;
        int cardsRight = 0;
        for (const FilesetModel& item : screen->list()->items()) {
            FilesetItem* card = screen->list()->cardOf(item.filesetRevisionId);
            if (!card || !card->isVisible())
                continue;
            cards.append(card);
            cardsRight = std::max(cardsRight, kiosktest::rectIn(*card, *navigator).right());
        }
        ASSERT_FALSE(cards.isEmpty());
        kiosktest::expectClearOfScrollbar(*scroll, cards);
        const QRect banner = kiosktest::rectIn(*screen->banner(), *navigator);
        EXPECT_LE(banner.right(), cardsRight);
        EXPECT_GE(banner.right(), cardsRight - FilesetsList::kSpacing);
        EXPECT_LE(banner.right(), kiosktest::rectIn(*scroll->viewport(), *navigator).right());
        const QString name = kiosktest::sizedName(QStringLiteral("kiosk-catalogue"), size);
        EXPECT_EQ(bvtest::saveScreenshotIn(*navigator, folder.path(), name), size);
    }
}

} // namespace
