#include "kiosk/information/InformationWidgets.h"

#include "kiosk/desktop/UrlLauncher.h"
#include "kiosk/information/InformationSections.h"
#include "kiosk/information/InformationTexts.h"
#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/Boxes.h"
#include "kiosk/widgets/TextWidgets.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kiosk {

namespace {

const QString kEnterpriseIcon = QStringLiteral("assets/icons/enterprise.svg");
const QString kRocketIcon = QStringLiteral("assets/icons/rocket.svg");
const QString kPhoneIcon = QStringLiteral("assets/icons/phone.svg");
const QString kEmailIcon = QStringLiteral("assets/icons/email.svg");
const QString kLicenseIcon = QStringLiteral("assets/icons/license.svg");

QFont weighted(QFont font, QFont::Weight weight)
{
    font.setWeight(weight);
    return font;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// A text centred in the box, for the boxes that have nothing to list.
QLabel* centredText(const QString& text, QWidget* parent)
{
    const KioskTheme& theme = themeOf(parent);
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("InformationBoxEmptyText"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(theme.font(theme.textSizes.bodyMedium));
    return label;
}

} // namespace

DesktopHeaderWithIcon::DesktopHeaderWithIcon(const QString& icon, const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
{
    setObjectName(QStringLiteral("DesktopHeaderWithIcon"));
    const KioskTheme& theme = themeOf(parent);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new SvgIcon(icon, QSize(24, 24), theme.colorScheme.primary, this));
    auto* label = new QLabel(title, this);
    label->setFont(weighted(theme.font(theme.textSizes.titleMedium), QFont::Bold));
    layout->addWidget(label, 1);
}

InformationBox::InformationBox(const QString& icon, const QString& title, QWidget* parent)
    : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget(this);
    auto* box = new BorderedBox(inner, BorderedBox::Options {}, this);
    outer->addWidget(box);
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    m_header = new DesktopHeaderWithIcon(icon, title, inner);
    layout->addWidget(m_header);
    m_content = new QVBoxLayout();
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(0);
    layout->addLayout(m_content);
    layout->addStretch(1);
}

DesktopInformationTableRow::DesktopInformationTableRow(const QList<InformationItem>& group, bool tinted,
                                                       QWidget* parent)
    : QWidget(parent)
    , m_label(group.isEmpty() ? QString() : group.constFirst().label)
    , m_tinted(tinted)
{
    setObjectName(QStringLiteral("DesktopInformationTableRow"));
    const KioskTheme& theme = themeOf(parent);
    m_hasDetailColumn = std::any_of(group.cbegin(), group.cend(), [](const InformationItem& item) {
        return item.detail.has_value() && !item.detail->isEmpty();
    });

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(8);
    auto* label = new QLabel(m_label, this);
    label->setObjectName(QStringLiteral("DesktopInformationTableLabel"));
    label->setFixedSize(180, 48);
    label->setWordWrap(true);
    label->setFont(theme.font(theme.textSizes.bodyMedium));
    setTextColor(label, theme.colorScheme.secondary);
    layout->addWidget(label, 0, Qt::AlignTop);

    const Qt::Alignment valueAlignment = (m_hasDetailColumn ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
    auto* values = new QVBoxLayout();
    values->setContentsMargins(0, 0, 0, 0);
    values->setSpacing(0);
    auto* details = new QVBoxLayout();
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(0);
    const QFont valueFont = weighted(theme.font(theme.textSizes.bodyMedium), QFont::DemiBold);
    for (const InformationItem& item : group) {
        m_values.append(item.value);
        auto* value = new OverflowingText(item.value, OverflowingText::Options { 1, false, valueAlignment, valueFont }, this);
        value->setObjectName(QStringLiteral("DesktopInformationTableValue"));
        values->addWidget(value);
        if (m_hasDetailColumn) {
            const QString detail = item.detail.value_or(QString());
            m_details.append(detail);
            auto* secondary = new OverflowingText(detail, OverflowingText::Options { 1, false, Qt::AlignLeft | Qt::AlignVCenter,
                                                                                      theme.font(theme.textSizes.bodyMedium) },
                                                  this);
            secondary->setObjectName(QStringLiteral("DesktopInformationTableDetail"));
            setTextColor(secondary, theme.colorScheme.secondary);
            details->addWidget(secondary);
        }
    }
    auto* valueColumn = new QWidget(this);
    valueColumn->setLayout(values);
    layout->addWidget(valueColumn, 55, Qt::AlignVCenter);
    if (m_hasDetailColumn) {
        auto* detailColumn = new QWidget(this);
        detailColumn->setLayout(details);
        layout->addWidget(detailColumn, 45, Qt::AlignVCenter);
    } else {
        delete details;
    }
    setMinimumHeight(48);
}

void DesktopInformationTableRow::paintEvent(QPaintEvent*)
{
    if (!m_tinted)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), themeOf(this).customColors.lightSurface);
}

DesktopInformationTable::DesktopInformationTable(const QString& icon, const QString& title,
                                                 const QList<InformationItem>& items, QWidget* parent)
    : InformationBox(icon, title, parent)
{
    setObjectName(QStringLiteral("DesktopInformationTable"));
    const QList<QList<InformationItem>> groups = groupsOf(items);
    for (qsizetype index = 0; index < groups.size(); ++index) {
        auto* row = new DesktopInformationTableRow(groups.at(index), index % 2 == 0, this);
        contentLayout()->addWidget(row);
        m_rows.append(row);
    }
}

QList<QList<InformationItem>> DesktopInformationTable::groupsOf(const QList<InformationItem>& items)
{
    QList<QList<InformationItem>> groups;
    for (const InformationItem& item : items) {
        if (groups.isEmpty() || !item.continuation)
            groups.append(QList<InformationItem>());
        groups.last().append(item);
    }
    return groups;
}

LinkRowItem::LinkRowItem(const QString& icon, const QString& text, const QString& scheme, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_scheme(scheme)
{
    setObjectName(QStringLiteral("LinkRowItem"));
    if (text.isEmpty()) {
        setVisible(false);
        setFixedSize(0, 0);
        return;
    }
    const KioskTheme& theme = themeOf(parent);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new SvgIcon(icon, QSize(24, 24), theme.colorScheme.onSurface, this));
    QFont font = theme.font(theme.textSizes.bodyMedium);
    font.setUnderline(true);
    layout->addWidget(new OverflowingText(text, OverflowingText::Options { 1, false, Qt::AlignLeft | Qt::AlignVCenter, font },
                                          this),
                      1);
}

QUrl LinkRowItem::address() const
{
    return contactAddress(m_scheme, m_text);
}

void LinkRowItem::activate()
{
    if (m_text.isEmpty())
        return;
    const QUrl url = address();
    if (!url.isValid()) {
        showCouldNotLaunch(this, m_text);
        return;
    }
    openUrl(this, url.toString(QUrl::FullyEncoded));
}

void LinkRowItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        activate();
    QWidget::mouseReleaseEvent(event);
}

DesktopCompanyInformation::DesktopCompanyInformation(const InformationScreenModel& model, QWidget* parent)
    : InformationBox(kEnterpriseIcon, InformationTexts::of(parent).organizationBox, parent)
{
    setObjectName(QStringLiteral("DesktopCompanyInformation"));
    const KioskTheme& theme = themeOf(parent);
    if (model.isEmpty()) {
        contentLayout()->addWidget(centredText(InformationTexts::of(parent).noOrganization, this));
        return;
    }
    m_nameLine = model.organizationName;
    if (!model.organizationShortName.isEmpty())
        m_nameLine += QStringLiteral(" (") + model.organizationShortName + QLatin1Char(')');

    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(8);
    // The name has the box's whole width, above the address and the links.
    auto* name = new OverflowingText(
        m_nameLine, OverflowingText::Options { 1, false, Qt::AlignLeft | Qt::AlignTop,
                                               weighted(theme.font(theme.textSizes.bodyMedium), QFont::Bold) },
        this);
    name->setObjectName(QStringLiteral("CompanyName"));
    contentLayout()->addWidget(name);
    contentLayout()->addSpacing(8);
    // The address's own line breaks, as the text layout knows them.
    QString addressText = model.organizationAddress;
    addressText.replace(QLatin1Char('\n'), QChar::LineSeparator);
    auto* address = new OverflowingText(addressText,
                                        OverflowingText::Options { 6, true, Qt::AlignLeft | Qt::AlignTop, std::nullopt }, left);
    address->setObjectName(QStringLiteral("CompanyAddress"));
    leftLayout->addWidget(address);
    leftLayout->addStretch(1);

    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(16);
    m_phone = new LinkRowItem(kPhoneIcon, model.organizationPhone, QStringLiteral("tel"), right);
    rightLayout->addWidget(m_phone);
    m_email = new LinkRowItem(kEmailIcon, model.organizationEmail, QStringLiteral("mailto"), right);
    rightLayout->addWidget(m_email);
    rightLayout->addStretch(1);

    contentLayout()->addWidget(
        new ColumnGrid({ left, right }, ColumnGrid::Options { 2, true, true, 16, 16 }, this));
}

DesktopBoosters::DesktopBoosters(const QList<QString>& boosters, QWidget* parent)
    : InformationBox(kRocketIcon, InformationTexts::of(parent).boostersBox, parent)
{
    setObjectName(QStringLiteral("DesktopBoosters"));
    const KioskTheme& theme = themeOf(parent);
    if (boosters.isEmpty()) {
        m_lines.append(InformationTexts::of(parent).noBoosters);
        contentLayout()->addWidget(centredText(m_lines.constFirst(), this));
        return;
    }
    for (qsizetype index = 0; index < boosters.size(); ++index) {
        m_lines.append(QString::number(index + 1) + QStringLiteral(". ") + boosters.at(index));
        auto* line = new QLabel(m_lines.constLast(), this);
        line->setObjectName(QStringLiteral("BoosterLine"));
        line->setFont(theme.font(theme.textSizes.bodyMedium));
        line->setMinimumHeight(32);
        contentLayout()->addWidget(line);
    }
}

DesktopFooter::DesktopFooter(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DesktopFooter"));
    const KioskTheme& theme = themeOf(parent);
    const InformationTexts texts = InformationTexts::of(parent);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget(this);
    outer->addWidget(new BorderedBox(inner, BorderedBox::Options {}, this));
    auto* layout = new QHBoxLayout(inner);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(24);

    auto* notice = new QLabel(texts.reportingNotice, inner);
    notice->setObjectName(QStringLiteral("ReportingNotice"));
    notice->setWordWrap(true);
    notice->setFont(weighted(theme.font(theme.textSizes.bodySmall), QFont::Light));
    layout->addWidget(notice, 1);

    m_link = new QWidget(inner);
    m_link->setObjectName(QStringLiteral("PrivacyPolicyLink"));
    m_link->setCursor(Qt::PointingHandCursor);
    auto* linkLayout = new QHBoxLayout(m_link);
    linkLayout->setContentsMargins(0, 0, 0, 0);
    linkLayout->setSpacing(8);
    linkLayout->addWidget(new SvgIcon(kLicenseIcon, QSize(24, 24), theme.colorScheme.primary, m_link));
    auto* text = new QLabel(texts.privacyLink, m_link);
    QFont font = theme.font(theme.textSizes.bodyMedium);
    font.setUnderline(true);
    text->setFont(font);
    setTextColor(text, theme.colorScheme.primary);
    linkLayout->addWidget(text);
    m_link->installEventFilter(this);
    layout->addWidget(m_link, 0, Qt::AlignVCenter);
}

QString DesktopFooter::privacyPolicyAddress()
{
    return QStringLiteral("https://www.brevane.com/privacy-policy");
}

void DesktopFooter::openPrivacyPolicy()
{
    openUrl(this, privacyPolicyAddress());
}

bool DesktopFooter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_link && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && m_link->rect().contains(mouse->position().toPoint())) {
            openPrivacyPolicy();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kiosk
