#include "kiosk/information/DesktopInformationScreen.h"

#include "kiosk/information/InformationSections.h"
#include "kiosk/information/InformationTexts.h"
#include "kiosk/information/InformationWidgets.h"
#include "kiosk/information/VerifyButton.h"
#include "kiosk/navigation/Navigator.h"
#include "kiosk/navigation/PageFutures.h"
#include "kiosk/services/ServiceRegistry.h"
#include "kiosk/widgets/BackButton.h"
#include "kiosk/widgets/Boxes.h"
#include "kiosk/widgets/Messages.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QDynamicPropertyChangeEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kiosk {

namespace {

const QString kInformationIcon = QStringLiteral("assets/icons/information.svg");
const QString kServerIcon = QStringLiteral("assets/icons/bare-metal-server.svg");
constexpr int kScrollbarSpace = 8;

enum class BodyKind { failed, loading, shown };

} // namespace

// What the last redraw drew from; a redraw with the same changes nothing.
struct DesktopInformationScreen::Drawn {
    BodyKind kind = BodyKind::loading;
    ConnectionStatus status = ConnectionStatus::notConnected;
    std::optional<ConnectionStatus> banner;
    std::optional<DesktopInformationModel> device;
    std::optional<InformationScreenModel> organization;
    std::optional<VersionInfo> version;

    bool operator==(const Drawn&) const = default;
};

DesktopHeader::DesktopHeader(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DesktopHeader"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->addStretch(1);
}

void DesktopHeader::setVerifyButtonShown(bool shown)
{
    if (shown == (m_verifyButton != nullptr))
        return;
    if (!shown) {
        delete m_verifyButton;
        m_verifyButton = nullptr;
        return;
    }
    m_verifyButton = new VerifyButton(this);
    layout()->addWidget(m_verifyButton);
}

DesktopInformationScreen::DesktopInformationScreen(QWidget* parent)
    : QWidget(parent)
    , m_api(ServiceRegistry::instance().get<ServerApi>())
{
    setObjectName(QStringLiteral("DesktopInformationScreen"));
    setAutoFillBackground(true);
    const InformationTexts texts = InformationTexts::of(parent);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 0, 16, 0);
    auto* back = new BackButton(texts.back, bar);
    back->setObjectName(QStringLiteral("DesktopInformationBack"));
    barLayout->addWidget(back, 0, Qt::AlignVCenter);
    m_header = new DesktopHeader(bar);
    barLayout->addWidget(m_header, 1);
    BorderedBox::Options barOptions;
    barOptions.height = 80;
    barOptions.sides = { Borders::bottom };
    layout->addWidget(new BorderedBox(bar, barOptions, this));
    connect(back, &QPushButton::clicked, this, [this]() {
        if (Navigator* navigator = Navigator::of(this); navigator && navigator->currentPage() == this)
            navigator->pop();
    });

    m_bodyLayout = new QVBoxLayout();
    // The body reaches the window's bottom edge; its content keeps the space below itself.
    m_bodyLayout->setContentsMargins(24, 24, 24, 0);
    m_bodyLayout->setSpacing(16);
    layout->addLayout(m_bodyLayout, 1);

    fetchCompanyInformation();
    m_updates = m_api.onUpdate().listen([this](const ServerUpdate& update) {
        if (update == ServerUpdate::appList && !m_organization)
            fetchCompanyInformation();
        redraw();
    });
    m_timer.start(kRefreshPeriod, [this]() { fetchInformation(); });
    redraw();
}

DesktopInformationScreen::~DesktopInformationScreen()
{
    end();
}

bool DesktopInformationScreen::isLoading() const
{
    return !m_device || (connectionStatus() == ConnectionStatus::connected && !m_organization);
}

ConnectionStatus DesktopInformationScreen::connectionStatus() const
{
    return m_api.connectionStatus();
}

VerifyButton* DesktopInformationScreen::verifyButton() const
{
    return m_header->verifyButton();
}

void DesktopInformationScreen::fetchInformation()
{
    if (m_ended || m_deviceRequestRunning)
        return;
    m_token = m_api.newCancelToken();
    if (const auto packageInfo = ServiceRegistry::instance().find<PackageInfoService>())
        m_version = packageInfo->getVersionInfo();
    m_deviceRequestRunning = true;
    const quint64 request = ++m_deviceRequest;
    whenFinishedOn(this, m_api.getDesktopGeneralInformation(m_token),
                   [this, request](QFuture<DesktopInformationModel> answered) {
                       m_deviceRequestRunning = false;
                       // Only the answer to the newest request counts.
                       if (request != m_deviceRequest)
                           return;
                       try {
                           m_device = answered.result();
                           m_loadError.reset();
                       } catch (...) {
                           onFailure(std::current_exception());
                       }
                       redraw();
                   });
    redraw();
}

void DesktopInformationScreen::fetchCompanyInformation()
{
    if (m_ended || m_companyRequestRunning)
        return;
    m_companyRequestRunning = true;
    m_companyToken = m_token;
    whenFinishedOn(this, m_api.getGeneralInformation(m_token), [this](QFuture<InformationScreenModel> answered) {
        m_companyRequestRunning = false;
        try {
            m_organization = answered.result();
            m_loadError.reset();
        } catch (...) {
            onFailure(std::current_exception());
        }
        redraw();
    });
}

void DesktopInformationScreen::onFailure(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ServerApiCancelledException&) {
    } catch (const ServerApiDeviceLockedException&) {
        redirectToHomeScreen();
    } catch (const ServerApiException&) {
        m_loadError = ApiErrorMessage::failedToFetchData;
    }
}

void DesktopInformationScreen::end()
{
    if (m_ended)
        return;
    m_ended = true;
    m_timer.stop();
    m_updates.cancel();
    if (m_token)
        m_token->cancel();
    if (m_companyToken && m_companyToken != m_token)
        m_companyToken->cancel();
}

bool DesktopInformationScreen::event(QEvent* event)
{
    if (event->type() == QEvent::DynamicPropertyChange
        && static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == kClosedRouteProperty
        && property(kClosedRouteProperty).toBool())
        end();
    return QWidget::event(event);
}

void DesktopInformationScreen::redraw()
{
    if (m_ended)
        return;
    Drawn now;
    now.status = connectionStatus();
    now.kind = m_loadError ? BodyKind::failed : isLoading() ? BodyKind::loading : BodyKind::shown;
    const std::optional<protocol::ControllerState>& state = m_api.controllerState();
    const bool notEnrolled = state && state->enrolled != true;
    if (now.status != ConnectionStatus::connected || notEnrolled)
        now.banner = notEnrolled ? ConnectionStatus::notConnected : now.status;
    now.device = m_device;
    now.organization = m_organization;
    now.version = m_version;

    m_header->setVerifyButtonShown(now.kind == BodyKind::shown);
    if (m_drawn && *m_drawn == now)
        return;
    const bool bannerChanged = !m_drawn || m_drawn->banner != now.banner;
    m_drawn = std::make_unique<Drawn>(now);

    if (bannerChanged) {
        delete m_banner;
        m_banner = nullptr;
        if (now.banner) {
            m_banner = new NoConnectionMessage(*now.banner, this);
            m_bodyLayout->insertWidget(0, m_banner);
        }
    }

    int scrolled = 0;
    if (auto* scroll = qobject_cast<QScrollArea*>(m_body))
        scrolled = scroll->verticalScrollBar()->value();
    delete m_body;
    m_deviceTable = nullptr;
    m_serverTable = nullptr;
    m_company = nullptr;
    m_boosters = nullptr;
    m_body = buildBody();
    m_bodyLayout->addWidget(m_body, 1);
    if (auto* scroll = qobject_cast<QScrollArea*>(m_body); scroll && scrolled > 0) {
        // The range is known once the new content is laid out.
        QTimer::singleShot(0, scroll, [scroll, scrolled]() { scroll->verticalScrollBar()->setValue(scrolled); });
    }
}

QWidget* DesktopInformationScreen::buildBody()
{
    const KioskTheme& theme = themeOf(this);
    if (m_loadError) {
        auto* failed = new FailedToLoadData(m_drawn->status, this);
        failed->setObjectName(QStringLiteral("DesktopInformationFailed"));
        return failed;
    }
    if (isLoading()) {
        auto* holder = new QWidget(this);
        holder->setObjectName(QStringLiteral("DesktopInformationLoading"));
        auto* layout = new QVBoxLayout(holder);
        auto* progress = new QProgressBar(holder);
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedSize(160, 6);
        layout->addWidget(progress, 0, Qt::AlignCenter);
        return holder;
    }

    const InformationTexts texts = InformationTexts::of(this);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("DesktopInformationBody"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    // Clear of the scrollbar on the right, and the page's space at the end.
    column->setContentsMargins(0, 0, kScrollbarSpace, 24);
    column->setSpacing(24);

    const bool connected = m_drawn->status == ConnectionStatus::connected;
    m_deviceTable = new DesktopInformationTable(kInformationIcon, texts.deviceTable,
                                                _getDeviceSectionData(*m_device, this), content);
    m_deviceTable->setObjectName(QStringLiteral("DeviceInformationTable"));
    m_serverTable = new DesktopInformationTable(kServerIcon, texts.serverTable,
                                                _getServerSectionData(*m_device, connected, this), content);
    m_serverTable->setObjectName(QStringLiteral("ServerInformationTable"));
    m_company = new DesktopCompanyInformation(m_organization.value_or(InformationScreenModel()), content);
    m_boosters = new DesktopBoosters(m_device->boosters, content);
    column->addWidget(new ColumnGrid({ m_deviceTable, m_serverTable, m_company, m_boosters },
                                     ColumnGrid::Options { 2, true, true, 24, 24 }, content));
    column->addWidget(new DesktopFooter(content));

    auto* versionLine = new QWidget(content);
    auto* versionLayout = new QHBoxLayout(versionLine);
    versionLayout->setContentsMargins(0, 0, 0, 0);
    versionLayout->setSpacing(24);
    const QFont small = theme.font(theme.textSizes.bodySmall);
    const auto smallText = [&](const QString& text, const char* name) {
        auto* label = new QLabel(text, versionLine);
        label->setObjectName(QString::fromLatin1(name));
        label->setFont(small);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, theme.colorScheme.secondary);
        label->setPalette(palette);
        return label;
    };
    versionLayout->addWidget(smallText(texts.appVersionLabel + (m_version ? m_version->version : QString()), "AppVersion"));
    versionLayout->addWidget(
        smallText(texts.buildLabel + (m_version ? m_version->buildRevision : QString()), "BuildNumber"));
    versionLayout->addStretch(1);
    versionLayout->addWidget(smallText(texts.legalNotice, "LegalNotice"));
    column->addWidget(versionLine);
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

} // namespace kiosk
