#include "kiosk/home/FilesetItem.h"

#include "kiosk/filesets/FilesetActions.h"
#include "kiosk/filesets/FilesetAssets.h"
#include "kiosk/home/LockedDeviceModal.h"
#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/InertText.h"
#include "kiosk/widgets/NetworkImage.h"
#include "kiosk/widgets/TextWidgets.h"
#include "kiosk/widgets/Texts.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kiosk {

namespace {

// A card shows two lines of its description: longer texts are cut before they are parsed.
constexpr qsizetype kMaxDescriptionParsed = 64 * 1024;
constexpr int kCornerRadius = 8;

QString softRebootTooltip(const QObject* c)
{
    return pickText(c, QStringLiteral("Vous devrez redémarrer l'appareil après l'installation"),
                    QStringLiteral("This installation requires a restart of the device"),
                    QStringLiteral("Diese Installation erfordert einen Neustart des Geräts"));
}
QString hardRebootTooltip(const QObject* c)
{
    return pickText(c, QStringLiteral("L'appareil redémarrera après l'installation"),
                    QStringLiteral("Device will restart during installation"),
                    QStringLiteral("Das Gerät wird während der Installation neu gestartet"));
}
QString updateTooltip(const QObject* c)
{
    return pickText(c, QStringLiteral("Mise à jour disponible"), QStringLiteral("Update available"),
                    QStringLiteral("Update verfügbar"));
}
QString noDescription(const QObject* c)
{
    return pickText(c, QStringLiteral("Pas de description"), QStringLiteral("No Description"),
                    QStringLiteral("Keine Beschreibung"));
}

// A badge: the icon with its tooltip, the asset's name kept on the wrapper.
QWidget* badge(QWidget* parent, const QString& asset, const QColor& tint, const QString& tooltip,
               const QString& accessibleName = QString())
{
    auto* icon = new SvgIcon(asset, QSize(FilesetItem::kBadgeSize, FilesetItem::kBadgeSize), tint);
    if (!accessibleName.isEmpty())
        icon->setAccessibleName(accessibleName);
    auto* wrapper = new TooltipWrapper(icon, tooltip, parent);
    wrapper->setProperty("badgeAsset", asset);
    return wrapper;
}

} // namespace

QString convertHtmlToPlainString(const QString& text)
{
    // Server text: its links to style sheets and pictures are never followed.
    return plainTextOfHtml(text);
}

std::optional<QString> rebootBadgeAsset(const FilesetModelBase& item)
{
    if (item.rebootMode == FilesetRebootMode::soft)
        return assets::kRebootSoftIcon;
    if (item.rebootMode == FilesetRebootMode::hard)
        return assets::kRebootHardIcon;
    return std::nullopt;
}

bool hasUpdateBadge(const FilesetModelBase& item)
{
    return hasHighlightedBorder(item) || item.updateAvailable;
}

bool hasHighlightedBorder(const FilesetModelBase& item)
{
    return item.type == FilesetType::update && item.status() != FilesetStatus::installed;
}

ProblemBadge problemBadgeOf(const FilesetModelBase& item)
{
    if (item.installability == FilesetInstallability::dependencyIsNotInstallable
        || item.uninstallability == FilesetInstallability::dependentIsInstalled)
        return ProblemBadge::dependency;
    if (item.statusModel && item.statusModel->isInstallError())
        return ProblemBadge::error;
    return ProblemBadge::none;
}

FilesetItem::FilesetItem(const FilesetModel& item, OpenDetails openDetails, std::function<void()> onDeviceLocked,
                         QWidget* parent)
    : QFrame(parent)
    , m_item(item)
    , m_openDetails(std::move(openDetails))
    , m_onDeviceLocked(std::move(onDeviceLocked))
{
    initHomeAssets();
    initFilesetAssets();
    setObjectName(QStringLiteral("FilesetItem"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    build();
}

void FilesetItem::setItem(const FilesetModel& item)
{
    const bool same = item.filesetRevisionId == m_item.filesetRevisionId && item.title == m_item.title
        && item.categoryName == m_item.categoryName && item.icon == m_item.icon
        && item.description == m_item.description && item.rebootMode == m_item.rebootMode
        && item.installability == m_item.installability && item.uninstallability == m_item.uninstallability
        && item.type == m_item.type && item.updateAvailable == m_item.updateAvailable
        && item.status() == m_item.status();
    m_item = item;
    if (!same)
        build();
    // The buttons show the item's status again.
    m_actions->setItem(m_item);
    update();
}

void FilesetItem::build()
{
    const KioskTheme& theme = themeOf(this);
    if (m_content) {
        // The action buttons live on: they keep their own state between redraws.
        if (m_actions)
            m_actions->setParent(this);
        delete m_content;
    }
    m_content = new QWidget(this);
    layout()->addWidget(m_content);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    auto* top = new QHBoxLayout();
    top->setSpacing(12);
    top->addWidget(new CustomNetworkImage(assets::kAppIconPlaceholder, m_item.icon, m_item.iconData, kIconSize,
                                          m_content),
                   0, Qt::AlignTop);

    auto* names = new QVBoxLayout();
    names->setSpacing(2);
    QFont titleFont = theme.font(theme.textSizes.bodyLarge);
    titleFont.setWeight(QFont::DemiBold);
    m_title = new OverflowingText(m_item.title, { 1, false, Qt::AlignLeft | Qt::AlignTop, titleFont }, m_content);
    names->addWidget(m_title);
    m_category = nullptr;
    if (m_item.categoryName) {
        m_category = new QLabel(m_content);
        m_category->setTextFormat(Qt::PlainText);
        m_category->setFont(theme.font(theme.textSizes.bodySmall));
        QPalette palette = m_category->palette();
        palette.setColor(QPalette::WindowText, theme.colorScheme.secondary);
        m_category->setPalette(palette);
        m_category->setText(m_category->fontMetrics().elidedText(*m_item.categoryName, Qt::ElideRight, 400));
        m_category->setToolTip(*m_item.categoryName);
        m_category->setMinimumWidth(0);
        m_category->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        names->addWidget(m_category);
    }
    names->addStretch(1);
    top->addLayout(names, 1);

    m_rebootBadge = nullptr;
    if (const std::optional<QString> reboot = rebootBadgeAsset(m_item)) {
        m_rebootBadge = badge(m_content, *reboot, QColor(),
                              m_item.rebootMode == FilesetRebootMode::hard ? hardRebootTooltip(this)
                                                                           : softRebootTooltip(this));
        top->addWidget(m_rebootBadge, 0, Qt::AlignTop);
    }
    m_updateBadge = nullptr;
    if (hasUpdateBadge(m_item)) {
        m_updateBadge = badge(m_content, assets::kUpdateNowIcon, QColor(), updateTooltip(this),
                              QStringLiteral("information"));
        top->addWidget(m_updateBadge, 0, Qt::AlignTop);
    }
    m_problemBadge = nullptr;
    const ProblemBadge problem = problemBadgeOf(m_item);
    if (problem != ProblemBadge::none) {
        const QString text = getInstallationErrorMessage(*m_item.statusModel, m_item.installability,
                                                         m_item.uninstallability, activeTranslate(this));
        if (problem == ProblemBadge::dependency)
            m_problemBadge = badge(m_content, assets::kInformationBadgeIcon, theme.colorScheme.secondary, text,
                                   QStringLiteral("information"));
        else
            m_problemBadge = badge(m_content, assets::kWarningIcon, theme.colorScheme.error, text,
                                   QStringLiteral("error"));
        top->addWidget(m_problemBadge, 0, Qt::AlignTop);
    }
    if (!m_actions) {
        m_actions = new FilesetActions(m_item, { true, false, m_onDeviceLocked, true }, m_content);
        m_actions->setObjectName(QStringLiteral("action-%1").arg(m_item.filesetRevisionId));
    }
    m_actions->setParent(m_content);
    top->addWidget(m_actions, 0, Qt::AlignTop);
    m_actions->show();
    column->addLayout(top);

    const QString converted
        = m_item.description.isEmpty() ? QString() : convertHtmlToPlainString(m_item.description.left(kMaxDescriptionParsed));
    m_noDescription = m_item.description.isEmpty();
    m_description = new OverflowingText(m_noDescription ? noDescription(this) : converted,
                                        { 2, false, Qt::AlignLeft | Qt::AlignTop, std::nullopt }, m_content);
    QPalette palette = m_description->palette();
    palette.setColor(QPalette::WindowText,
                     m_noDescription ? theme.colorScheme.secondary : theme.colorScheme.onSurfaceVariant);
    m_description->setPalette(palette);
    m_description->setMinimumHeight(std::max(m_description->minimumHeight(), kDescriptionMinimumHeight));
    m_description->setMaximumHeight(std::max(m_description->maximumHeight(), kDescriptionMinimumHeight));
    column->addWidget(m_description);
    m_content->show();
}

QColor FilesetItem::borderColor() const
{
    const KioskTheme& theme = themeOf(this);
    if (hasHighlightedBorder(m_item)) {
        QColor tinted = theme.colorScheme.primary;
        tinted.setAlphaF(0.2f);
        return tinted;
    }
    return theme.customColors.mutedGrey;
}

QString FilesetItem::badgeAsset(const QWidget* badge)
{
    return badge ? badge->property("badgeAsset").toString() : QString();
}

QString FilesetItem::badgeTooltip(const QWidget* badge)
{
    const auto* wrapper = dynamic_cast<const TooltipWrapper*>(badge);
    return wrapper ? wrapper->tooltip() : QString();
}

QString FilesetItem::titleText() const
{
    return m_title->text();
}

QString FilesetItem::categoryText() const
{
    return m_category ? m_item.categoryName.value_or(QString()) : QString();
}

QString FilesetItem::descriptionText() const
{
    return m_description->text();
}

void FilesetItem::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QFrame::enterEvent(event);
}

void FilesetItem::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QFrame::leaveEvent(event);
}

void FilesetItem::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void FilesetItem::mouseReleaseEvent(QMouseEvent* event)
{
    const bool tap = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (tap && m_openDetails)
        m_openDetails(m_item);
}

void FilesetItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(borderColor(), 1));
    painter.setBrush(m_hovered ? QBrush(themeOf(this).customColors.lightSurface) : Qt::NoBrush);
    painter.drawRoundedRect(box, kCornerRadius, kCornerRadius);
}

} // namespace kiosk
