#pragma once

// The catalogue screen, the app's home page and the first page of its stack. It shows a top
// bar (logo, item count, invitations button), the sidebar and the cards of the catalogue in a
// split view, and keeps the catalogue in step with the daemon: every catalogue event refreshes
// it, after which the screen decides on the tray icon, opens or closes the locked-device dialog
// and announces the finished installations. It also keeps the system notifications in step with
// the user's notifications and checks the volume-purchase invitations every 30 seconds.
//
// The platform service, the system notifications and the invitation store come from the app's
// service registry; without them the screen does without the notifications or the invitations.
//
// Refreshes may overlap (each catalogue event starts one): only the one begun last writes its
// result, so an older one that ends late cannot put a stale list back.

#include "kiosk/api/ServerApi.h"
#include "kiosk/async/Stream.h"
#include "kiosk/filters/SearchAndFilter.h"
#include "kiosk/home/HomeScreenRules.h"
#include "kiosk/models/ApiErrorMessage.h"
#include "kiosk/models/FilesetCategories.h"
#include "kiosk/models/FilesetModels.h"
#include "kiosk/theme/UiSettingsModel.h"

#include <QFuture>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QSplitter;
class QStackedLayout;
class QVBoxLayout;

namespace kiosk {

class CancelToken;
class DesktopHomeSidebar;
class DesktopSearchAndFilters;
class DesktopSidebarScrollUtils;
class DesktopSystemTray;
class DesktopWindowManager;
class FailedToLoadData;
class FilesetsList;
class NoConnectionMessage;
class UserNotificationSync;
class VppInvitationCheck;
class VppInvites;
class VppUserDialogButton;

class DesktopHomeScreen : public QWidget {
public:
    using UiSettingsCallback = std::function<void(const UiSettingsModel&)>;

    static constexpr int kTopBarHeight = 40;
    static constexpr int kSplitHandle = 2;

    DesktopHomeScreen(ServerApi& serverApi, DesktopSystemTray* tray, DesktopWindowManager* windowManager,
                      UiSettingsCallback onChangeUiSettings, const UiSettingsModel& uiSettings,
                      QWidget* parent = nullptr);
    ~DesktopHomeScreen() override;

    ServerApi& serverApi() const { return m_serverApi; }
    DesktopSystemTray* tray() const { return m_tray; }
    DesktopWindowManager* windowManager() const { return m_windowManager; }
    const UiSettingsModel& uiSettings() const { return m_uiSettings; }

    // One refresh followed by the tray rule; what every catalogue event and every return to this
    // page runs.
    QFuture<void> getFilesets();
    // The refresh itself.
    QFuture<void> fetchFilesets(std::function<void()> onSuccess, std::function<void()> onDeviceLocked);
    // What runs after the first frame and whenever a page above the catalogue closes: the refresh.
    QFuture<void> _fetchData();

    // Pushes the details page of the item as an ordinary page; completes once it is closed.
    QFuture<void> pushDetailPage(const FilesetModel& item);

    // Opens and closes the locked or missing device dialog.
    void _showLockedModal();
    void _hideLockedModal();

    SearchAndFilter& filters() { return m_filters; }

    // The screen's state, as the refreshes left it.
    const QList<FilesetModel>& items() const { return m_items; }
    const std::optional<FilesetCategories>& categories() const { return m_categories; }
    const std::optional<ApiErrorMessage>& loadError() const { return m_loadError; }
    bool isLoading() const { return m_loading; }
    // The items that pass the filters, as the list shows them.
    QList<FilesetModel> filteredItems() const;

    // What the screen shows.
    QString itemCountText() const;
    // The no-connection banner; null while it is not shown.
    NoConnectionMessage* banner() const;
    // The failed-to-load message; null while the list is shown.
    FailedToLoadData* failedToLoad() const;
    FilesetsList* list() const { return m_list; }
    QSplitter* splitter() const { return m_splitter; }
    DesktopHomeSidebar* sidebar() const { return m_sidebar; }
    DesktopSearchAndFilters* searchAndFilters() const { return m_searchAndFilters; }
    DesktopSidebarScrollUtils* sidebarScroll() const { return m_sidebarScroll; }
    // Null off macOS.
    VppUserDialogButton* invitationsButton() const { return m_invitationsButton; }
    // Null without the services they need.
    UserNotificationSync* notifications() const { return m_notifications; }
    VppInvitationCheck* invitations() const { return m_invitations; }
    // False while the locked-device dialog covers the screen: nothing of the catalogue shows.
    bool isBodyShown() const;

    // Draws the screen from its state.
    void redraw();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The screen is there and not being destroyed.
    static bool isAlive(const QPointer<DesktopHomeScreen>& screen);
    void asyncInit();
    void applyTrayRule();
    void applySplitSizes();

    ServerApi& m_serverApi;
    // Before everything that subscribes to the filters.
    SearchAndFilter m_filters;
    DesktopSystemTray* m_tray;
    DesktopWindowManager* m_windowManager;
    UiSettingsCallback m_onChangeUiSettings;
    UiSettingsModel m_uiSettings;
    std::shared_ptr<CancelToken> m_cancelToken;

    QList<FilesetModel> m_items;
    std::optional<FilesetCategories> m_categories;
    // Counts the trees the refreshes wrote.
    int m_categoriesRevision = 0;
    struct SidebarShown {
        int categoriesRevision = -1;
        bool loadFailed = false;
        bool loading = false;
        bool operator==(const SidebarShown&) const = default;
    };
    SidebarShown m_sidebarShown;
    std::optional<ApiErrorMessage> m_loadError;
    bool m_loading = false;
    RefreshGenerations m_generations;
    bool m_closing = false;

    StreamSubscription m_updates;
    std::unique_ptr<FilterUtils> m_rerenderer;
    DesktopSidebarScrollUtils* m_sidebarScroll = nullptr;
    UserNotificationSync* m_notifications = nullptr;
    VppInvitationCheck* m_invitations = nullptr;
    std::shared_ptr<VppInvites> m_invitationStore;
    QMetaObject::Connection m_routeConnection;
    QList<QMetaObject::Connection> m_navigatorConnections;

    SplitSizes m_splitSizes;
    std::optional<int> m_sidebarSize;
    std::optional<int> m_listSize;

    QWidget* m_body = nullptr;
    QLabel* m_itemCount = nullptr;
    VppUserDialogButton* m_invitationsButton = nullptr;
    QSplitter* m_splitter = nullptr;
    DesktopSearchAndFilters* m_searchAndFilters = nullptr;
    DesktopHomeSidebar* m_sidebar = nullptr;
    QVBoxLayout* m_listAreaLayout = nullptr;
    // The banner's row: it ends where the list's cards end, short of the list's scrollbar.
    QHBoxLayout* m_bannerRow = nullptr;
    NoConnectionMessage* m_banner = nullptr;
    QStackedLayout* m_listStack = nullptr;
    FilesetsList* m_list = nullptr;
    FailedToLoadData* m_failedToLoad = nullptr;
};

} // namespace kiosk
