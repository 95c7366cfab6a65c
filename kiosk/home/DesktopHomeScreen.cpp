#include "kiosk/home/DesktopHomeScreen.h"

#include "kiosk/api/CancelToken.h"
#include "kiosk/catalogue/CategorySidebar.h"
#include "kiosk/catalogue/ScrollController.h"
#include "kiosk/catalogue/SearchAndFilters.h"
#include "kiosk/catalogue/SidebarScrollUtils.h"
#include "kiosk/details/DesktopFilesetDetailsScreen.h"
#include "kiosk/desktop/KioskPlatform.h"
#include "kiosk/desktop/LocalNotifications.h"
#include "kiosk/desktop/PlatformService.h"
#include "kiosk/desktop/SystemTray.h"
#include "kiosk/desktop/WindowManager.h"
#include "kiosk/filesets/FilesetStatusReport.h"
#include "kiosk/home/FilesetsList.h"
#include "kiosk/home/LockedDeviceModal.h"
#include "kiosk/information/OpenDesktopInformation.h"
#include "kiosk/invitations/VppInvitationCheck.h"
#include "kiosk/invitations/VppInvitationWidgets.h"
#include "kiosk/log/KioskLog.h"
#include "kiosk/models/InformationModels.h"
#include "kiosk/navigation/Navigator.h"
#include "kiosk/notifications/UserNotificationSync.h"
#include "kiosk/services/ServiceRegistry.h"
#include "kiosk/widgets/Logo.h"
#include "kiosk/widgets/Messages.h"
#include "kiosk/widgets/Texts.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace kiosk {

namespace {

PrefixLogger& homeLog()
{
    static PrefixLogger log = getPrefixLogger(QStringLiteral("[Desktop Home Screen] "));
    return log;
}

QString itemsLabel(const QObject* c)
{
    return pickText(c, QStringLiteral("Éléments :"), QStringLiteral("Items:"), QStringLiteral("Elemente:"));
}

// Completes when both have finished, whatever their outcome.
template <typename A, typename B>
QFuture<void> bothFinished(QFuture<A> first, QFuture<B> second)
{
    CompletionSlot<void> slot;
    auto remaining = std::make_shared<int>(2);
    const auto one = [slot, remaining]() {
        if (--*remaining == 0)
            slot.complete();
    };
    whenFinished(first, [one](QFuture<A>) { one(); });
    whenFinished(second, [one](QFuture<B>) { one(); });
    return slot.future();
}

// The split view's handle: muted grey, in the primary colour while hovered or dragged. Painted
// here rather than by a style sheet on the splitter, which would restyle every widget of the
// sidebar and the list below it.
class SplitHandle : public QSplitterHandle {
public:
    SplitHandle(Qt::Orientation orientation, QSplitter* parent, QColor normal, QColor active)
        : QSplitterHandle(orientation, parent)
        , m_normal(normal)
        , m_active(active)
    {
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(contentsRect(), m_pressed || underMouse() ? m_active : m_normal);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        m_pressed = event->button() == Qt::LeftButton;
        QSplitterHandle::mousePressEvent(event);
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        m_pressed = false;
        QSplitterHandle::mouseReleaseEvent(event);
        update();
    }

private:
    QColor m_normal;
    QColor m_active;
    bool m_pressed = false;
};

class HomeSplitter : public QSplitter {
public:
    HomeSplitter(QColor normal, QColor active, QWidget* parent)
        : QSplitter(Qt::Horizontal, parent)
        , m_normal(normal)
        , m_active(active)
    {
    }

protected:
    QSplitterHandle* createHandle() override { return new SplitHandle(orientation(), this, m_normal, m_active); }

private:
    QColor m_normal;
    QColor m_active;
};

} // namespace

bool DesktopHomeScreen::isAlive(const QPointer<DesktopHomeScreen>& screen)
{
    return screen && !screen->m_closing;
}

DesktopHomeScreen::DesktopHomeScreen(ServerApi& serverApi, DesktopSystemTray* tray,
                                     DesktopWindowManager* windowManager, UiSettingsCallback onChangeUiSettings,
                                     const UiSettingsModel& uiSettings, QWidget* parent)
    : QWidget(parent)
    , m_serverApi(serverApi)
    , m_tray(tray)
    , m_windowManager(windowManager)
    , m_onChangeUiSettings(std::move(onChangeUiSettings))
    , m_uiSettings(uiSettings)
    , m_cancelToken(serverApi.newCancelToken())
{
    setObjectName(QStringLiteral("DesktopHomeScreen"));
    initHomeAssets();
    const KioskTheme& theme = themeOf(parent);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_body = new QWidget(this);
    outer->addWidget(m_body);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The top bar, with a border below it.
    auto* topBar = new QWidget(m_body);
    topBar->setObjectName(QStringLiteral("DesktopTopBar"));
    topBar->setAttribute(Qt::WA_StyledBackground);
    topBar->setStyleSheet(QStringLiteral("QWidget#DesktopTopBar { border-bottom: 1px solid %1; }")
                              .arg(theme.customColors.mutedGrey.name()));
    auto* bar = new QHBoxLayout(topBar);
    bar->setContentsMargins(16, 8, 16, 8);
    bar->setSpacing(16);
    auto* logo = new Logo(m_uiSettings, 42, topBar);
    logo->setMaximumWidth(231);
    bar->addWidget(logo, 0, Qt::AlignVCenter);
    m_itemCount = new QLabel(topBar);
    m_itemCount->setObjectName(QStringLiteral("ItemCount"));
    m_itemCount->setFont(theme.font(theme.textSizes.bodyMedium));
    bar->addWidget(m_itemCount, 0, Qt::AlignVCenter);
    bar->addStretch(1);
    m_searchAndFilters = new DesktopSearchAndFilters(m_filters, topBar);
    bar->addWidget(m_searchAndFilters, 0, Qt::AlignVCenter);
    if (KioskPlatform::isMacOS()) {
        m_invitationsButton = new VppUserDialogButton(topBar);
        bar->addWidget(m_invitationsButton, 0, Qt::AlignVCenter);
    }
    topBar->setMinimumHeight(kTopBarHeight);
    column->addWidget(topBar);

    // The split view: the sidebar, the banner and the list.
    m_splitter = new HomeSplitter(theme.customColors.mutedGrey, theme.colorScheme.primary, m_body);
    m_splitter->setObjectName(QStringLiteral("HomeSplitter"));
    m_splitter->setHandleWidth(kSplitHandle);
    m_splitter->setChildrenCollapsible(false);
    m_sidebarScroll = new DesktopSidebarScrollUtils(
        [this](int extraWidth) {
            if (m_sidebar)
                m_sidebar->setExtraWidth(extraWidth);
        },
        this);
    m_sidebar = new DesktopHomeSidebar(
        m_filters,
        { m_sidebarScroll->horizontalScrollController(), m_sidebarScroll->extraWidth(),
          [this]() { m_sidebarScroll->syncHorizontalScrollWidth(); },
          [](QWidget* context) { openDesktopInformationScreen(context); } },
        m_splitter);
    m_sidebar->setObjectName(QStringLiteral("SidebarArea"));
    m_splitter->addWidget(m_sidebar);
    m_sidebarScroll->start();
    auto* listArea = new QWidget(m_splitter);
    listArea->setObjectName(QStringLiteral("ListArea"));
    m_listAreaLayout = new QVBoxLayout(listArea);
    m_listAreaLayout->setContentsMargins(24, 16, 0, 0);
    m_listAreaLayout->setSpacing(16);
    auto* stackHolder = new QWidget(listArea);
    m_listStack = new QStackedLayout(stackHolder);
    m_list = new FilesetsList([this](const FilesetModel& item) { pushDetailPage(item); },
                              [this]() { _showLockedModal(); }, stackHolder);
    m_listStack->addWidget(m_list);
    m_bannerRow = new QHBoxLayout();
    m_bannerRow->setContentsMargins(0, 0, FilesetsList::kRightSpace, 0);
    m_listAreaLayout->addLayout(m_bannerRow);
    m_listAreaLayout->addWidget(stackHolder, 1);
    m_list->scrollArea()->viewport()->installEventFilter(this);
    m_splitter->addWidget(listArea);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    connect(m_splitter, &QSplitter::splitterMoved, this, [this]() {
        const QList<int> sizes = m_splitter->sizes();
        const int width = this->width();
        int sidebar = std::max(sizes.value(0), int(SplitSizes::kSidebarMinimum));
        int list = std::max(sizes.value(1), width / 2);
        if (sidebar + list + kSplitHandle > width)
            sidebar = std::max(int(SplitSizes::kSidebarMinimum), width - kSplitHandle - list);
        if (sidebar != sizes.value(0) || list != sizes.value(1))
            m_splitter->setSizes({ sidebar, list });
        m_sidebarSize = sidebar;
        m_listSize = list;
        m_sidebarScroll->syncHorizontalScrollWidth();
    });
    column->addWidget(m_splitter, 1);

    // Any change of a filter redraws the screen.
    m_rerenderer = std::make_unique<FilterUtils>(m_filters, [this]() { redraw(); });

    QPointer<DesktopHomeScreen> self = this;
    const auto isPlaced = [self]() { return isAlive(self); };
    const auto hasNoItems = [self]() { return isAlive(self) && self->m_items.isEmpty(); };
    ServiceRegistry& registry = ServiceRegistry::instance();
    const std::shared_ptr<KioskPlatformService> platform = registry.find<KioskPlatformService>();
    const std::shared_ptr<LocalNotificationsService> systemNotifications = registry.find<LocalNotificationsService>();
    if (platform && systemNotifications && m_windowManager)
        m_notifications = new UserNotificationSync(m_serverApi, *platform, *systemNotifications, *m_windowManager,
                                                   { this, isPlaced, hasNoItems }, this);
    if (const std::shared_ptr<VppInvites> store = registry.find<VppInvites>()) {
        m_invitations = new VppInvitationCheck(m_serverApi, m_windowManager, *store,
                                               { isPlaced, hasNoItems,
                                                 [self](ApiErrorMessage error) {
                                                     if (!isAlive(self))
                                                         return;
                                                     self->m_loadError = error;
                                                     self->redraw();
                                                 } },
                                               this);
        // The store outlives the check: keep it for as long as the screen.
        m_invitationStore = store;
    }

    // Start: the settings, the notifications, the update subscription, and, once the event loop
    // runs, the first refresh and invitation check (the window is not shown at launch, so no
    // frame is waited for).
    asyncInit();
    QTimer::singleShot(0, this, [self]() {
        if (!isAlive(self))
            return;
        if (Navigator* navigator = Navigator::of(self)) {
            const auto restyle = [self]() {
                if (isAlive(self))
                    self->redraw();
            };
            self->m_navigatorConnections.append(connect(navigator, &Navigator::pushed, self, restyle));
            self->m_navigatorConnections.append(connect(navigator, &Navigator::popped, self, restyle));
        }
        whenFinished(self->_fetchData(), [self](QFuture<void>) {
            if (isAlive(self) && self->m_invitations)
                self->m_invitations->start();
        });
    });
    // A page above the catalogue closed: the catalogue reads the daemon again.
    m_routeConnection
        = connect(&routeObserver(), &RouteObserver::didPop, this, [this](QWidget*, const QString&, QWidget* top) {
              if (top == this)
                  _fetchData();
          });
    redraw();
}

DesktopHomeScreen::~DesktopHomeScreen()
{
    // Waits that end now, cancelled, find the screen gone.
    m_closing = true;
    m_generations.begin();
    m_updates.cancel();
    if (m_invitations)
        m_invitations->stop();
    m_sidebarScroll->stop();
    m_rerenderer.reset();
    disconnect(m_routeConnection);
    for (const QMetaObject::Connection& connection : std::as_const(m_navigatorConnections))
        disconnect(connection);
    m_cancelToken->cancel();
    // The views on the filters go before the filters do.
    delete m_body;
    m_body = nullptr;
}

void DesktopHomeScreen::asyncInit()
{
    QPointer<DesktopHomeScreen> self = this;
    CompletionSlot<void> settingsApplied;
    whenFinished(m_serverApi.getUiSettings(), [self, settingsApplied](QFuture<UiSettingsModel> done) {
        if (!isAlive(self))
            return;
        try {
            const UiSettingsModel settings = done.result();
            self->m_uiSettings = settings;
            if (self->m_onChangeUiSettings)
                self->m_onChangeUiSettings(settings);
            if (self->m_tray)
                self->m_tray->setUiSettings(settings);
            if (self->m_windowManager)
                self->m_windowManager->setTitle(settings.kioskAppName);
        } catch (const std::exception& error) {
            if (homeLog().isLoggable(LogLevel::severe))
                homeLog().e(QStringLiteral("Failed to read the UI settings: ") + QString::fromUtf8(error.what()));
        }
        settingsApplied.complete();
    });
    QFuture<void> notificationsReady = afterFuture<void>(settingsApplied.future(), [self]() {
        if (isAlive(self) && self->m_notifications)
            return self->m_notifications->initLocalNotifications();
        return readyFuture();
    });
    whenFinished(notificationsReady, [self](QFuture<void>) {
        if (!isAlive(self))
            return;
        self->m_updates = self->m_serverApi.onUpdate().listen([self](const ServerUpdate& update) {
            if (!isAlive(self))
                return;
            if (update == ServerUpdate::appList)
                self->getFilesets();
            else if (update == ServerUpdate::userNotifications && self->m_notifications)
                self->m_notifications->startUpdateUserNotifications();
        });
        if (self->m_notifications)
            self->m_notifications->startUpdateUserNotifications();
    });
}

QFuture<void> DesktopHomeScreen::_fetchData()
{
    return getFilesets();
}

QFuture<void> DesktopHomeScreen::getFilesets()
{
    QPointer<DesktopHomeScreen> self = this;
    CompletionSlot<void> done;
    whenFinished(fetchFilesets([self]() { self->_hideLockedModal(); }, [self]() { self->_showLockedModal(); }),
                 [self, done](QFuture<void> finished) {
                     if (isAlive(self))
                         self->applyTrayRule();
                     done.settleFrom(finished);
                 });
    return done.future();
}

QFuture<void> DesktopHomeScreen::fetchFilesets(std::function<void()> onSuccess, std::function<void()> onDeviceLocked)
{
    const int generation = m_generations.begin();
    m_loading = true;
    m_loadError.reset();
    redraw();

    QFuture<QList<FilesetModel>> items = m_serverApi.getFilesetsList(m_cancelToken);
    QFuture<QList<FilesetCategoryModel>> categories = m_serverApi.getCategories();
    QPointer<DesktopHomeScreen> self = this;
    CompletionSlot<void> done;
    whenFinished(bothFinished(items, categories), [=](QFuture<void>) {
        if (!isAlive(self) || !self->m_generations.isCurrent(generation)) {
            // Gone, or a newer refresh began: that one writes.
            done.complete();
            return;
        }
        std::exception_ptr escaped;
        try {
            QList<FilesetModel> sorted = sortNotInstalledUpdatesToTheTop(items.result());
            const QList<FilesetCategoryModel> all = categories.result();
            // The type menu offers the types of all items, before filtering.
            self->m_filters.resetAvailableOptions();
            for (const FilesetModel& item : std::as_const(sorted))
                self->m_filters.type.addAvailableOption(item.type);
            QList<std::optional<qint64>> used;
            used.reserve(sorted.size());
            for (const FilesetModel& item : std::as_const(sorted))
                used.append(item.categoryId);
            self->m_loadError.reset();
            self->m_items = std::move(sorted);
            self->m_categories = trimCategories(all, used);
            ++self->m_categoriesRevision;
            self->redraw();
            // A chosen type or category that the catalogue no longer has goes back to all.
            SearchAndFilter& filters = self->m_filters;
            if (filters.areNotEmpty()) {
                filters.resetUnavailableFilters();
                const std::optional<FilesetCategoryModel>& chosen = filters.category.value();
                if (chosen
                    && (!self->m_categories || !self->m_categories->categoriesById.contains(chosen->id)))
                    filters.category.reset();
            }
            // Each finished operation is announced once, in list order.
            for (const FilesetModel& item : std::as_const(self->m_items)) {
                if (!isAlive(self))
                    break;
                reportFilesetStatus(self, item);
            }
            if (onSuccess && isAlive(self))
                onSuccess();
        } catch (const ServerApiCancelledException&) {
        } catch (const ServerApiDeviceLockedException&) {
            if (onDeviceLocked)
                onDeviceLocked();
        } catch (const ServerApiException&) {
            self->m_loadError = ApiErrorMessage::failedToFetchData;
        } catch (...) {
            escaped = std::current_exception();
        }
        if (isAlive(self)) {
            self->m_loading = false;
            self->redraw();
        }
        if (escaped)
            done.fail(escaped);
        else
            done.complete();
    });
    return done.future();
}

QFuture<void> DesktopHomeScreen::pushDetailPage(const FilesetModel& item)
{
    Navigator* navigator = Navigator::of(this);
    if (!navigator)
        return readyFuture();
    auto* page = new DesktopFilesetDetailsScreen(item.filesetRevisionId);
    CompletionSlot<void> closed;
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(navigator, &Navigator::popped, this,
                          [page = QPointer<QWidget>(page), closed, connection](QWidget* popped, const QString&, QWidget*) {
                              if (popped != page && page)
                                  return;
                              disconnect(*connection);
                              closed.complete();
                          });
    navigator->push(page, kFilesetDetailsRoute);
    return closed.future();
}

void DesktopHomeScreen::_showLockedModal()
{
    showDeviceModal(m_serverApi);
}

void DesktopHomeScreen::_hideLockedModal()
{
    hideDeviceModal();
}

void DesktopHomeScreen::applyTrayRule()
{
    if (!m_tray)
        return;
    m_tray->setVisible(isTrayIconWanted(m_serverApi.controllerState(), m_items.isEmpty(),
                                        m_serverApi.deviceLockedState().isLocked));
}

QList<FilesetModel> DesktopHomeScreen::filteredItems() const
{
    return getFilteredFilesets(m_items, m_filters, m_categories ? &*m_categories : nullptr);
}

QString DesktopHomeScreen::itemCountText() const
{
    return m_itemCount->text();
}

NoConnectionMessage* DesktopHomeScreen::banner() const
{
    return m_banner;
}

FailedToLoadData* DesktopHomeScreen::failedToLoad() const
{
    return m_failedToLoad;
}

bool DesktopHomeScreen::isBodyShown() const
{
    return m_body->isVisibleTo(this);
}

void DesktopHomeScreen::redraw()
{
    // Nothing of the catalogue shows behind the locked-device dialog.
    m_body->setVisible(getCurrentRoute() != kLockedDeviceModalRoute);

    const QList<FilesetModel> shown = filteredItems();
    m_itemCount->setText(itemsLabel(this) + QLatin1Char(' ')
                         + (m_loading ? QStringLiteral("-") : QString::number(shown.size())));
    // A refresh that waits for the first state of a daemon out of reach loads nothing: it shows
    // as a failed one until the daemon answers.
    const bool unreachable = m_loading && m_serverApi.daemonUnreachable() && !m_serverApi.controllerState();
    const bool loading = m_loading && !unreachable;
    const bool failed = m_loadError.has_value() || unreachable;

    const ConnectionStatus status = m_serverApi.connectionStatus();
    const std::optional<ConnectionStatus> bannerStatus
        = noConnectionBannerStatus(m_serverApi.controllerState(), status);
    delete m_banner;
    m_banner = nullptr;
    if (bannerStatus) {
        m_banner = new NoConnectionMessage(*bannerStatus, m_listAreaLayout->parentWidget());
        m_bannerRow->addWidget(m_banner);
    }

    // The sidebar's tree is redrawn when the tree or the outcome changed, not at every filter change.
    const SidebarShown sidebar { m_categoriesRevision, failed, loading };
    if (sidebar != m_sidebarShown) {
        if (sidebar.categoriesRevision != m_sidebarShown.categoriesRevision)
            m_sidebar->setCategories(m_categories);
        if (sidebar.loadFailed != m_sidebarShown.loadFailed)
            m_sidebar->setLoadFailed(sidebar.loadFailed);
        m_sidebar->setLoading(sidebar.loading);
        m_sidebarShown = sidebar;
    }

    delete m_failedToLoad;
    m_failedToLoad = nullptr;
    if (failed) {
        // Nothing turns behind the message.
        m_list->setItems(shown, false);
        m_failedToLoad = new FailedToLoadData(status, m_listStack->parentWidget());
        m_listStack->addWidget(m_failedToLoad);
        m_listStack->setCurrentWidget(m_failedToLoad);
    } else {
        m_listStack->setCurrentWidget(m_list);
        m_list->setItems(shown, loading);
    }
}

bool DesktopHomeScreen::eventFilter(QObject* watched, QEvent* event)
{
    // The cards end kRightSpace short of the list's viewport, which a shown scrollbar narrows.
    if (event->type() == QEvent::Resize && watched == m_list->scrollArea()->viewport()) {
        const QWidget* viewport = m_list->scrollArea()->viewport();
        const int viewportRight = viewport->mapTo(m_list, QPoint(viewport->width(), 0)).x();
        m_bannerRow->setContentsMargins(0, 0, m_list->width() - viewportRight + FilesetsList::kRightSpace, 0);
    }
    return QWidget::eventFilter(watched, event);
}

void DesktopHomeScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applySplitSizes();
}

void DesktopHomeScreen::applySplitSizes()
{
    const SplitSizes::Layout layout = m_splitSizes.compute(width(), m_sidebarSize, m_listSize, kSplitHandle);
    m_sidebar->setMinimumWidth(layout.sidebarMinimum);
    m_splitter->widget(1)->setMinimumWidth(layout.listMinimum);
    m_splitter->setSizes({ layout.sidebar, layout.list });
    m_sidebarSize = layout.sidebar;
    m_listSize = layout.list;
}

} // namespace kiosk
