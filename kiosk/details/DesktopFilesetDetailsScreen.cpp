#include "kiosk/details/DesktopFilesetDetailsScreen.h"

#include "kiosk/details/DetailsAssets.h"
#include "kiosk/details/DetailsTexts.h"
#include "kiosk/details/FilesetDetails.h"
#include "kiosk/details/DescriptionText.h"
#include "kiosk/filesets/FilesetAction.h"
#include "kiosk/filesets/FilesetActions.h"
#include "kiosk/filesets/FilesetAssets.h"
#include "kiosk/filesets/FilesetStatusReport.h"
#include "kiosk/filesets/FilesetTexts.h"
#include "kiosk/filesets/ProgressIndicator.h"
#include "kiosk/filesets/StoreLink.h"
#include "kiosk/log/KioskLog.h"
#include "kiosk/navigation/Navigator.h"
#include "kiosk/navigation/PageFutures.h"
#include "kiosk/services/ServiceRegistry.h"
#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/BackButton.h"
#include "kiosk/widgets/Boxes.h"
#include "kiosk/widgets/Messages.h"
#include "kiosk/widgets/SnackBar.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QDynamicPropertyChangeEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kiosk {

namespace {

constexpr int kActionSpace = 16;

PrefixLogger& log()
{
    static PrefixLogger logger = getPrefixLogger(QStringLiteral("[Fileset Details] "));
    return logger;
}

} // namespace

DesktopFilesetDetailsScreen::DesktopFilesetDetailsScreen(qint64 revisionId, QWidget* parent)
    : QWidget(parent)
    , m_revisionId(revisionId)
    , m_api(ServiceRegistry::instance().find<ServerApi>())
{
    initDetailsAssets();
    if (!m_api)
        (void)ServiceRegistry::instance().get<ServerApi>();
    setObjectName(QStringLiteral("DesktopFilesetDetailsScreen"));
    setAutoFillBackground(true);
    m_cancelToken = m_api->newCancelToken();

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // Top bar: Back, then the actions at the right end.
    auto* topBarContent = new QWidget(this);
    m_topBar = topBarContent;
    auto* topBar = new QHBoxLayout(topBarContent);
    topBar->setContentsMargins(16, 16, 24, 16);
    topBar->setSpacing(kActionSpace);
    m_back = new BackButton(detailsTexts::back(this), topBarContent);
    m_back->setObjectName(QStringLiteral("FilesetDetailsBack"));
    connect(m_back, &QPushButton::clicked, this, [this]() {
        if (Navigator* navigator = Navigator::of(this))
            navigator->removeRoute(this);
    });
    topBar->addWidget(m_back);
    topBar->addStretch(1);
    m_actionsRow = new QHBoxLayout();
    m_actionsRow->setSpacing(kActionSpace);
    topBar->addLayout(m_actionsRow);
    page->addWidget(new BorderedBox(topBarContent, { std::nullopt, 80, { Borders::bottom }, {}, {}, false, 1 }, this));

    m_bannerArea = new QVBoxLayout();
    m_bannerArea->setContentsMargins(24, 0, 24, 0);
    page->addLayout(m_bannerArea);
    m_bodyArea = new QVBoxLayout();
    m_bodyArea->setContentsMargins(0, 0, 0, 0);
    page->addLayout(m_bodyArea, 1);

    redraw();

    // The first load once the page is drawn; one more on every catalogue update.
    QPointer<DesktopFilesetDetailsScreen> self(this);
    QTimer::singleShot(0, this, [self]() {
        if (self && !self->m_ended)
            self->fetchFilesetDetails();
    });
    m_updates = m_api->onUpdate().listen([self](const ServerUpdate& update) {
        if (self && !self->m_ended && update == ServerUpdate::appList)
            self->fetchFilesetDetails();
    });
}

DesktopFilesetDetailsScreen::~DesktopFilesetDetailsScreen()
{
    end();
}

bool DesktopFilesetDetailsScreen::event(QEvent* event)
{
    // The page stack marks a page that leaves it; the page ends there.
    if (event->type() == QEvent::DynamicPropertyChange
        && static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == kClosedRouteProperty
        && property(kClosedRouteProperty).toBool())
        end();
    return QWidget::event(event);
}

void DesktopFilesetDetailsScreen::end()
{
    if (m_ended)
        return;
    m_ended = true;
    m_updates.cancel();
    if (m_cancelToken)
        m_cancelToken->cancel();
}

void DesktopFilesetDetailsScreen::fetchFilesetDetails()
{
    const quint64 generation = ++m_generation;
    m_loading = true;
    m_error.reset();
    m_model.reset();
    redraw();

    whenFinishedOn(this, m_api->getFilesetDetails(m_revisionId, m_cancelToken),
                   [this, generation](QFuture<FilesetDetailsModel> finished) {
                       // A newer load has started: its outcome is the one shown.
                       if (m_ended || generation != m_generation)
                           return;
                       std::optional<FilesetDetailsModel> result;
                       try {
                           result = finished.result();
                       } catch (const ServerApiCancelledException&) {
                       } catch (const ServerApiDeviceLockedException&) {
                           redirectToHomeScreen();
                       } catch (const ServerApiNotFoundException&) {
                           redirectToHomeScreen();
                       } catch (const ServerApiException&) {
                           m_error = ApiErrorMessage::failedToFetchData;
                       } catch (...) {
                           if (log().isLoggable(LogLevel::severe))
                               log().e(QStringLiteral("Loading fileset ") + QString::number(m_revisionId)
                                       + QStringLiteral(" failed: ") + errorText(std::current_exception()));
                       }
                       if (m_ended || !isPlaced(this))
                           return;
                       if (result && result->description.size() > kMaxDescriptionLength) {
                           result->description.truncate(kMaxDescriptionLength);
                           if (!m_loggedLongDescription && log().isLoggable(LogLevel::warning)) {
                               m_loggedLongDescription = true;
                               log().w(QStringLiteral("The description of fileset ") + QString::number(m_revisionId)
                                       + QStringLiteral(" is longer than ") + QString::number(kMaxDescriptionLength)
                                       + QStringLiteral(" characters and was cut"));
                           }
                       }
                       m_model = result;
                       m_loading = false;
                       redraw();
                       if (m_model)
                           reportFilesetStatus(this, *m_model);
                       emit loaded();
                   });
}

ConnectionStatus DesktopFilesetDetailsScreen::connectionStatus() const
{
    return m_api->connectionStatus();
}

void DesktopFilesetDetailsScreen::redraw()
{
    drawTopBar();
    drawBanner();
    drawBody();
}

void DesktopFilesetDetailsScreen::drawTopBar()
{
    replaceLayoutContent(m_actionsRow, nullptr);
    m_actions = nullptr;
    m_reinstall = nullptr;
    m_appStore = nullptr;
    if (m_loading || !m_model)
        return;
    const FilesetDetailsModel& item = *m_model;
    const KioskTheme& theme = themeOf(this);

    FilesetActions::Options options;
    options.showIcons = true;
    options.compact = false;
    options.withMenu = false;
    options.onDeviceLocked = []() { redirectToHomeScreen(); };
    m_actions = new FilesetActions(item, options, m_topBar);
    m_actionsRow->addWidget(m_actions);

    const FilesetStatus status = item.status();
    const bool installError = item.statusModel && item.statusModel->isInstallError();
    if (!item.isVpp
        && (status == FilesetStatus::installed || status == FilesetStatus::uninstallationError || installError)) {
        QPointer<DesktopFilesetDetailsScreen> self(this);
        FilesetAction::Options reinstall;
        reinstall.model = FilesetActionModel::install(theme, filesetTexts::reinstall(this), assets::kResetIcon, true);
        reinstall.action = [self]() {
            if (!self)
                return;
            const QString title = self->m_model ? self->m_model->title : QString();
            whenFinishedOn(self.data(), self->m_api->reinstallFileset(self->m_revisionId), [self, title](QFuture<void> sent) {
                try {
                    sent.waitForFinished();
                } catch (const ServerApiDeviceLockedException&) {
                    redirectToHomeScreen();
                } catch (const ServerApiException&) {
                    showSnackBar(self, filesetTexts::installationFailed(self, title), SnackBarType::error);
                }
            });
        };
        m_reinstall = new FilesetAction(std::move(reinstall), m_topBar);
        m_reinstall->setObjectName(QStringLiteral("FilesetDetailsReinstall"));
        m_actionsRow->addWidget(m_reinstall);
    }

    if (item.isVpp && item.itunesStoreUrl && !item.itunesStoreUrl->isEmpty()) {
        QPointer<DesktopFilesetDetailsScreen> self(this);
        const QString address = *item.itunesStoreUrl;
        FilesetAction::Options store;
        store.model = FilesetActionModel::install(theme, filesetTexts::goToAppStore(this), assets::kReset2Icon, true);
        store.model.fixedSize = QSizeF(175, 32);
        store.action = [self, address]() {
            if (self)
                openStoreAddress(self, address);
        };
        m_appStore = new FilesetAction(std::move(store), m_topBar);
        m_appStore->setObjectName(QStringLiteral("FilesetDetailsAppStore"));
        m_actionsRow->addWidget(m_appStore);
    }
}

void DesktopFilesetDetailsScreen::drawBanner()
{
    replaceLayoutContent(m_bannerArea, nullptr);
    m_banner = nullptr;
    const std::optional<protocol::ControllerState>& state = m_api->controllerState();
    const bool notEnrolled = state && state->enrolled != true;
    const ConnectionStatus status = connectionStatus();
    if (status == ConnectionStatus::connected && !notEnrolled)
        return;
    // Not enrolled: the server's wording, whatever the socket does.
    m_banner = new NoConnectionMessage(notEnrolled ? ConnectionStatus::notConnected : status, this);
    m_bannerArea->addSpacing(16);
    m_bannerArea->addWidget(m_banner);
}

void DesktopFilesetDetailsScreen::drawBody()
{
    m_details = nullptr;
    QWidget* body = nullptr;
    if (m_loading) {
        body = new QWidget();
        body->setObjectName(QStringLiteral("FilesetDetailsLoading"));
        auto* centre = new QVBoxLayout(body);
        centre->addWidget(new CircularProgressIndicator(40, body), 0, Qt::AlignCenter);
    } else if (m_error) {
        body = new FailedToLoadData(connectionStatus(), this);
        body->setObjectName(QStringLiteral("FilesetDetailsFailedToLoad"));
    } else if (m_model) {
        m_details = new FilesetDetails(*m_model, this);
        body = m_details;
    }
    replaceLayoutContent(m_bodyArea, body);
    m_body = body;
}

QString DesktopFilesetDetailsScreen::bannerText() const
{
    const auto* banner = dynamic_cast<const YellowErrorMessage*>(m_banner);
    return banner ? banner->text() : QString();
}

bool DesktopFilesetDetailsScreen::showsFailedToLoad() const
{
    return dynamic_cast<const FailedToLoadData*>(m_body) != nullptr;
}

bool DesktopFilesetDetailsScreen::showsProgress() const
{
    return m_body && m_body->objectName() == QLatin1String("FilesetDetailsLoading");
}

} // namespace kiosk
