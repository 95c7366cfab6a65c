#include "kiosk/invitations/VppInvitationWidgets.h"

#include "kiosk/desktop/UrlLauncher.h"
#include "kiosk/navigation/Navigator.h"
#include "kiosk/services/ServiceRegistry.h"
#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/Boxes.h"
#include "kiosk/widgets/SnackBar.h"
#include "kiosk/widgets/TextWidgets.h"
#include "kiosk/widgets/Texts.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace kiosk {

namespace {

const QString kEventsIcon = QStringLiteral("assets/icons/events--alt.svg");
const QString kTableOfContentsIcon = QStringLiteral("assets/icons/table-of-contents.svg");

// Where the dialog sits: this far from the window's right and top edges.
constexpr QPoint kDialogInset(20, 72);

struct VppTexts {
    QString title;
    QString licenceNote;
    QString emptyTitle;
    QString emptyText;
    QString join;
    QString retired;

    static VppTexts of(const QObject* context)
    {
        const Translate& translate = activeTranslate(context);
        const auto pick = [&translate](const char* french, const char* english, const char* german) {
            return translate.pick(QString::fromUtf8(french), QString::fromUtf8(english), QString::fromUtf8(german));
        };
        VppTexts texts;
        texts.title = pick("Invitations", "Organizations", "Organisationen");
        texts.licenceNote = pick(
            "Vous ne pourrez pas télécharger de livres ou d'applications sous licence jusqu'à ce que votre "
            "inscription soit finalisée.",
            "You will not be able to download any books or apps requiring a licence until your registration is "
            "complete.",
            "Bis Ihre Registrierung abgeschlossen ist, können Sie keine Bücher oder Apps herunterladen, für die eine "
            "Lizenz erforderlich ist.");
        texts.emptyTitle = pick("Aucune invitation", "No pending invitations", "Keine ausstehenden Einladungen");
        texts.emptyText = pick("Vous n'avez aucune invitation pour le moment.",
                               "There are currently no pending invites for organizations.",
                               "Derzeit sind keine Einladungen für Organisationen ausstehend.");
        texts.join = pick("Rejoindre", "Join", "Beitreten");
        texts.retired = pick("Désactivée", "Retired", "Deaktiviert");
        return texts;
    }
};

QFont weighted(QFont font, QFont::Weight weight)
{
    font.setWeight(weight);
    return font;
}

VppInvitesModel currentInvites(const std::shared_ptr<VppInvites>& store)
{
    return store ? store->current() : emptyVppInvites();
}

// An organisation row: the name and, at the right, the given marker.
QHBoxLayout* organizationRow(QWidget* row, const QString& name)
{
    const KioskTheme& theme = themeOf(row);
    row->setMinimumHeight(48);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(8);
    auto* label = new OverflowingText(name, OverflowingText::Options { 1, false, Qt::AlignLeft | Qt::AlignVCenter,
                                                                       theme.font(theme.textSizes.bodyMedium) },
                                      row);
    label->setObjectName(QStringLiteral("VppOrganizationName"));
    layout->addWidget(label, 1);
    return layout;
}

} // namespace

DesktopVppUserItem::DesktopVppUserItem(const VppOrganization& organization, QWidget* parent)
    : QWidget(parent)
    , m_organization(organization)
{
    setObjectName(QStringLiteral("DesktopVppUserItem"));
    setCursor(Qt::PointingHandCursor);
    const KioskTheme& theme = themeOf(parent);
    QHBoxLayout* layout = organizationRow(this, organization.organizationName);
    auto* badge = new QLabel(VppTexts::of(parent).join, this);
    badge->setObjectName(QStringLiteral("VppJoinBadge"));
    badge->setFont(theme.font(theme.textSizes.bodySmall));
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 4px; padding: 4px 10px; }")
                             .arg(theme.colorScheme.primary.name(), theme.colorScheme.onPrimary.name()));
    layout->addWidget(badge, 0, Qt::AlignVCenter);
}

void DesktopVppUserItem::activate()
{
    openWebUrl(this, m_organization.inviteUrl);
}

void DesktopVppUserItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        activate();
    QWidget::mouseReleaseEvent(event);
}

DesktopVppUserItemRetired::DesktopVppUserItemRetired(const VppOrganization& organization, QWidget* parent)
    : QWidget(parent)
    , m_organization(organization)
{
    setObjectName(QStringLiteral("DesktopVppUserItemRetired"));
    const KioskTheme& theme = themeOf(parent);
    QHBoxLayout* layout = organizationRow(this, organization.organizationName);
    auto* retired = new QLabel(VppTexts::of(parent).retired, this);
    retired->setObjectName(QStringLiteral("VppRetiredLabel"));
    retired->setFont(theme.font(theme.textSizes.bodySmall));
    QPalette palette = retired->palette();
    palette.setColor(QPalette::WindowText, theme.customColors.alert);
    retired->setPalette(palette);
    layout->addWidget(retired, 0, Qt::AlignVCenter);
}

DesktopVppUserDialogEmpty::DesktopVppUserDialogEmpty(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DesktopVppUserDialogEmpty"));
    const KioskTheme& theme = themeOf(parent);
    const VppTexts texts = VppTexts::of(parent);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(this);
    column->setFixedWidth(200);
    outer->addWidget(column, 0, Qt::AlignCenter);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addStretch(1);
    auto* icon = new SvgIcon(kTableOfContentsIcon, QSize(48, 48), theme.colorScheme.secondary, column);
    icon->setAccessibleName(QStringLiteral("noVppInvitationsIcon"));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new QLabel(texts.emptyTitle, column);
    title->setObjectName(QStringLiteral("VppEmptyTitle"));
    title->setFont(weighted(theme.font(theme.textSizes.bodyLarge), QFont::DemiBold));
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    layout->addWidget(title);
    auto* text = new QLabel(texts.emptyText, column);
    text->setObjectName(QStringLiteral("VppEmptyText"));
    text->setFont(theme.font(theme.textSizes.bodyMedium));
    text->setAlignment(Qt::AlignHCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addStretch(1);
}

DesktopVppUserDialog::DesktopVppUserDialog(QWidget* parent)
    : QFrame(parent)
    , m_store(ServiceRegistry::instance().find<VppInvites>())
{
    setObjectName(QStringLiteral("DesktopVppUserDialog"));
    const KioskTheme& theme = themeOf(parent);
    setFixedSize(390, 360);
    elevate(this, QStringLiteral("QFrame#DesktopVppUserDialog"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    auto* header = new QHBoxLayout();
    auto* title = new QLabel(VppTexts::of(parent).title, this);
    title->setObjectName(QStringLiteral("VppDialogTitle"));
    title->setFont(weighted(theme.font(theme.textSizes.titleMedium), QFont::DemiBold));
    header->addWidget(title, 1);
    auto* closeButton = new QToolButton(this);
    closeButton->setObjectName(QStringLiteral("VppDialogClose"));
    closeButton->setAutoRaise(true);
    closeButton->setIcon(QIcon(renderSvgAsset(assets::kCloseIcon, QSize(20, 20), theme.customColors.textDark)));
    closeButton->setIconSize(QSize(20, 20));
    connect(closeButton, &QToolButton::clicked, this, &DesktopVppUserDialog::close);
    header->addWidget(closeButton);
    layout->addLayout(header);
    m_contentLayout = new QVBoxLayout();
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_contentLayout, 1);

    rebuild();
    if (m_store)
        m_listener = m_store->addListener([this]() { rebuild(); });
}

DesktopVppUserDialog::~DesktopVppUserDialog()
{
    if (m_store)
        m_store->removeListener(m_listener);
}

void DesktopVppUserDialog::close()
{
    if (Navigator* navigator = Navigator::of(this))
        navigator->removeRoute(this);
}

void DesktopVppUserDialog::rebuild()
{
    delete m_content;
    m_empty = nullptr;
    m_items.clear();
    m_retired.clear();
    const KioskTheme& theme = themeOf(this);
    const VppInvitesModel model = currentInvites(m_store);
    if (model.invitations.isEmpty() && model.retiredOrganizations.isEmpty()) {
        m_empty = new DesktopVppUserDialogEmpty(this);
        m_content = m_empty;
        m_contentLayout->addWidget(m_content);
        return;
    }
    m_content = new QWidget(this);
    auto* layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* note = new QLabel(VppTexts::of(this).licenceNote, m_content);
    note->setObjectName(QStringLiteral("VppLicenceNote"));
    note->setWordWrap(true);
    note->setFont(theme.font(theme.textSizes.bodySmall));
    layout->addWidget(note);
    auto* divider = new QFrame(m_content);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(theme.colorScheme.tertiary.name()));
    layout->addWidget(divider);

    auto* scroll = new QScrollArea(m_content);
    scroll->setObjectName(QStringLiteral("VppOrganizationList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const VppOrganization& organization : model.invitations) {
        auto* item = new DesktopVppUserItem(organization, list);
        rows->addWidget(item);
        m_items.append(item);
    }
    for (const VppOrganization& organization : model.retiredOrganizations) {
        auto* item = new DesktopVppUserItemRetired(organization, list);
        rows->addWidget(item);
        m_retired.append(item);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);
    m_contentLayout->addWidget(m_content);
}

VppUserDialogButton::VppUserDialogButton(QWidget* parent)
    : QWidget(parent)
    , m_store(ServiceRegistry::instance().find<VppInvites>())
{
    setObjectName(QStringLiteral("VppUserDialogButton"));
    setAccessibleName(QStringLiteral("openVppUserDialog"));
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
    if (m_store)
        m_listener = m_store->addListener([this]() { update(); });
}

VppUserDialogButton::~VppUserDialogButton()
{
    if (m_store)
        m_store->removeListener(m_listener);
}

bool VppUserDialogButton::showsDot() const
{
    return !currentInvites(m_store).invitations.isEmpty();
}

DesktopVppUserDialog* VppUserDialogButton::openDialog()
{
    Navigator* navigator = navigatorFor(this);
    if (!navigator)
        return nullptr;
    auto* dialog = new DesktopVppUserDialog(navigator);
    DialogOptions options;
    options.backdrop = Backdrop::transparent;
    options.barrierDismissible = true;
    options.topRightInset = kDialogInset;
    navigator->pushDialog(dialog, kVppUserDialogRoute, options);
    return dialog;
}

void VppUserDialogButton::paintEvent(QPaintEvent*)
{
    const KioskTheme& theme = themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.colorScheme.tertiary, 1));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const QSize iconSize(20, 20);
    painter.drawPixmap(QPoint((width() - iconSize.width()) / 2, (height() - iconSize.height()) / 2),
                       renderSvgAsset(kEventsIcon, iconSize, theme.customColors.textDark, devicePixelRatioF()));
    if (showsDot()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.customColors.alert);
        painter.drawEllipse(QRectF(width() - 4 - 8, 4, 8, 8));
    }
}

void VppUserDialogButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        openDialog();
    QWidget::mouseReleaseEvent(event);
}

} // namespace kiosk
