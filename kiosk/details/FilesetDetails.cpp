#include "kiosk/details/FilesetDetails.h"

#include "kiosk/desktop/UrlLauncher.h"
#include "kiosk/details/DescriptionText.h"
#include "kiosk/details/DetailsAssets.h"
#include "kiosk/details/DetailsTexts.h"
#include "kiosk/filesets/FilesetAssets.h"
#include "kiosk/status/FilesetInstallationStatusModel.h"
#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/Boxes.h"
#include "kiosk/widgets/NetworkImage.h"
#include "kiosk/widgets/TextWidgets.h"
#include "kiosk/widgets/Texts.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace kiosk {

namespace {

constexpr int kSectionSpace = 24;
constexpr int kShortPlainLines = 6;
constexpr qreal kLineHeight = 1.5;

QFont boldFont(const KioskTheme& theme, int size)
{
    QFont font = theme.font(size);
    font.setWeight(QFont::Bold);
    return font;
}

// An icon and a text in a bordered box.
QWidget* badge(const QString& icon, const QColor& tint, const QString& text, QWidget* parent)
{
    const KioskTheme& theme = themeOf(parent);
    auto* content = new QWidget();
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(8, 4, 12, 4);
    row->setSpacing(8);
    row->addWidget(new SvgIcon(icon, QSize(20, 20), tint, content));
    auto* label = new QLabel(text, content);
    label->setObjectName(QStringLiteral("FilesetDetailsBadgeText"));
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme.font(theme.textSizes.bodyMedium));
    row->addWidget(label);
    return new BorderedBox(content, {}, parent);
}

} // namespace

void replaceLayoutContent(QLayout* layout, QWidget* widget)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    if (widget)
        layout->addWidget(widget);
}

Header::Header(const QString& title, QWidget* parent)
    : QLabel(title, parent)
{
    setObjectName(QStringLiteral("FilesetDetailsHeader"));
    setTextFormat(Qt::PlainText);
    const KioskTheme& theme = themeOf(parent);
    setFont(boldFont(theme, theme.textSizes.titleLarge));
}

// ---- The short plain form ------------------------------------------------------------------------

ClampedText::ClampedText(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_maxLines(std::max(1, maxLines))
{
    setObjectName(QStringLiteral("ClampedText"));
    const KioskTheme& theme = themeOf(parent);
    setFont(theme.font(theme.textSizes.bodyLarge));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

int ClampedText::lineHeight() const
{
    return int(std::ceil(QFontMetricsF(font()).height() * kLineHeight));
}

QStringList ClampedText::layoutLines(int width) const
{
    // No line holds more characters than fit at one pixel each: the text beyond what the lines
    // can hold is never laid out.
    const QString text = m_text.left(qsizetype(m_maxLines + 1) * std::max(width, 1));
    QStringList lines;
    QTextLayout layout(text, font());
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    bool cut = false;
    int lastStart = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1, width));
        if (lines.size() == m_maxLines) {
            cut = true;
            break;
        }
        lastStart = line.textStart();
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (cut && !lines.isEmpty()) {
        // The last line kept runs on to the end of the text, elided at the width.
        const QString rest = text.mid(lastStart).simplified() + QStringLiteral("…");
        lines.last() = QFontMetrics(font()).elidedText(rest, Qt::ElideRight, std::max(1, width));
    }
    return lines;
}

QStringList ClampedText::shownLines() const
{
    return layoutLines(width());
}

int ClampedText::heightForWidth(int width) const
{
    return int(layoutLines(width).size()) * lineHeight();
}

QSize ClampedText::sizeHint() const
{
    const int width = std::max(200, this->width());
    return QSize(width, heightForWidth(width));
}

void ClampedText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const int step = lineHeight();
    const int offset = (step - QFontMetrics(font()).height()) / 2;
    int y = 0;
    for (const QString& line : layoutLines(width())) {
        painter.drawText(QRect(0, y + offset, width(), QFontMetrics(font()).height()), Qt::AlignLeft | Qt::AlignVCenter,
                         line);
        y += step;
    }
}

// ---- The description ------------------------------------------------------------------------------

Description::Description(const QString& text, Options options, QWidget* parent)
    : QWidget(parent)
    , m_full(options.isExpanded || !options.isLong)
{
    setObjectName(QStringLiteral("Description"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new Header(detailsTexts::description(parent), this));

    if (!m_full && !options.isHtml) {
        m_clamped = new ClampedText(text, kShortPlainLines, this);
        layout->addWidget(m_clamped);
        return;
    }
    m_browser = new DescriptionBrowser(this);
    if (m_full && options.isHtml)
        m_browser->setDescriptionHtml(formatHtml(text));
    else if (m_full)
        m_browser->setDescriptionPlainText(text);
    else
        m_browser->setDescriptionHtml(formatHtml(text.left(options.maxLength)) + QStringLiteral("..."));
    layout->addWidget(m_browser);
    // A link opens only when it is a web address; anything else does nothing.
    connect(m_browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
        const QString address = link.toString();
        if (isOpenableDescriptionLink(address))
            openUrl(this, address);
    });
}

ReadMoreButton::ReadMoreButton(bool isExpanded, QWidget* parent)
    : QPushButton(isExpanded ? detailsTexts::readLess(parent) : detailsTexts::readMore(parent), parent)
{
    setObjectName(QStringLiteral("ReadMoreButton"));
    const KioskTheme& theme = themeOf(parent);
    setFont(boldFont(theme, theme.textSizes.bodyLarge));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; padding: 4px 0; }")
                      .arg(theme.colorScheme.primary.name()));
}

// ---- The facts ------------------------------------------------------------------------------------

FilesetInformationItem::FilesetInformationItem(const QString& icon, const QString& label, const QString& value,
                                               QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("FilesetInformationItem"));
    const KioskTheme& theme = themeOf(parent);
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(new SvgIcon(icon, QSize(24, 24), theme.colorScheme.primary, content));
    auto* name = new QLabel(label, content);
    name->setTextFormat(Qt::PlainText);
    name->setFont(boldFont(theme, theme.textSizes.bodyMedium));
    column->addWidget(name);
    column->addWidget(new OverflowingText(value, { 1, false, Qt::AlignLeft | Qt::AlignTop, std::nullopt }, content));
    auto* box = new ElevatedBox(content, std::nullopt, this);
    box->setMaximumWidth(175);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box);
    setMaximumWidth(175);
}

QList<InformationFact> FilesetInformation::itemsOf(const FilesetDetailsModel& model, const QObject* context)
{
    QList<InformationFact> items;
    if (model.releaseDate)
        items.append({ assets::kRecentlyViewedIcon, detailsTexts::updated(context),
                       QLocale().toString(model.releaseDate->date(), QStringLiteral("d MMM yyyy")) });
    if (model.version)
        items.append({ assets::kVersionIcon, detailsTexts::version(context), *model.version });
    if (model.size)
        items.append({ assets::kPackageIcon, detailsTexts::size(context), *model.size });
    return items;
}

FilesetInformation::FilesetInformation(const FilesetDetailsModel& model, QWidget* parent)
    : QWidget(parent)
    , m_items(itemsOf(model, parent))
{
    setObjectName(QStringLiteral("FilesetInformation"));
    QList<QWidget*> cells;
    for (const InformationFact& fact : std::as_const(m_items))
        cells.append(new FilesetInformationItem(fact.icon, fact.label, fact.value));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new Header(detailsTexts::information(parent), this));
    auto* grid = new ColumnGrid(cells, { int(cells.size()), false, false, 16, 16 }, this);
    layout->addWidget(grid, 0, Qt::AlignLeft);
    layout->addSpacing(16);
}

// ---- The body -------------------------------------------------------------------------------------

FilesetDetails::FilesetDetails(FilesetDetailsModel model, QWidget* parent)
    : QScrollArea(parent)
    , m_model(std::move(model))
{
    initDetailsAssets();
    setObjectName(QStringLiteral("FilesetDetails"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const KioskTheme& theme = themeOf(parent);
    const QString& text = m_model.description;
    m_isLong = isLongDescription(text);
    m_isHtml = isHtmlDescription(text);

    m_column = new QWidget();
    m_column->setObjectName(QStringLiteral("FilesetDetailsColumn"));
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(kSectionSpace);

    // Header: icon, title, publisher and the reboot notice.
    auto* header = new QWidget(m_column);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(24);
    headerRow->addWidget(new ElevatedBox(new CustomNetworkImage(assets::kAppIconPlaceholder, m_model.icon,
                                                                m_model.iconData, 128),
                                         QMargins(8, 8, 8, 8), header),
                         0, Qt::AlignTop);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(8);
    titles->addWidget(new OverflowingText(m_model.title, { 1, false, Qt::AlignLeft | Qt::AlignTop,
                                                           boldFont(theme, 24) },
                                          header));
    if (m_model.publisher && !m_model.publisher->isEmpty()) {
        QFont light = theme.font(theme.textSizes.bodyLarge);
        light.setWeight(QFont::Light);
        titles->addWidget(new OverflowingText(*m_model.publisher, { 1, false, Qt::AlignLeft | Qt::AlignTop, light },
                                              header));
    }
    if (m_model.rebootMode == FilesetRebootMode::soft || m_model.rebootMode == FilesetRebootMode::hard) {
        const bool soft = m_model.rebootMode == FilesetRebootMode::soft;
        auto* notice = badge(soft ? assets::kRebootSoftIcon : assets::kRebootHardIcon, theme.colorScheme.secondary,
                             soft ? detailsTexts::softReboot(parent) : detailsTexts::hardReboot(parent), header);
        notice->setObjectName(QStringLiteral("FilesetRebootNotice"));
        titles->addWidget(notice, 0, Qt::AlignLeft);
    }
    titles->addStretch(1);
    headerRow->addLayout(titles, 1);
    column->addWidget(header);

    // Status: only for an error, an installed item or an update.
    const FilesetStatus status = m_model.status();
    const bool dependencyProblem = m_model.installability == FilesetInstallability::dependencyIsNotInstallable
        || m_model.uninstallability == FilesetInstallability::dependentIsInstalled;
    const bool errorCase = (m_model.statusModel && m_model.statusModel->isInstallError())
        || status == FilesetStatus::timeout || dependencyProblem;
    const bool isUpdate = m_model.type == FilesetType::update;
    if (errorCase || status == FilesetStatus::installed || isUpdate) {
        auto* section = new QWidget(m_column);
        auto* row = new QHBoxLayout(section);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        m_statusLabel = new QLabel(detailsTexts::status(parent), section);
        m_statusLabel->setFont(boldFont(theme, theme.textSizes.bodyLarge));
        row->addWidget(m_statusLabel);
        if (errorCase) {
            const QString problem = getInstallationErrorMessage(*m_model.statusModel, m_model.installability,
                                                                m_model.uninstallability, activeTranslate(parent));
            row->addWidget(dependencyProblem
                               ? badge(assets::kInformationIcon, theme.colorScheme.secondary, problem, section)
                               : badge(assets::kWarningIcon, theme.colorScheme.error, problem, section));
            m_badges.append(problem);
        } else if (status == FilesetStatus::installed) {
            row->addWidget(badge(assets::kCheckmarkOutlineIcon, theme.customColors.success,
                                 detailsTexts::installed(parent), section));
            m_badges.append(detailsTexts::installed(parent));
        }
        if (isUpdate && status != FilesetStatus::installed) {
            row->addWidget(badge(assets::kUpdateNowIcon, theme.colorScheme.primary,
                                 detailsTexts::updateAvailable(parent), section));
            m_badges.append(detailsTexts::updateAvailable(parent));
        }
        row->addStretch(1);
        column->addWidget(section);
    }

    // Description and its read-more button.
    m_descriptionSection = new QWidget(m_column);
    auto* descriptionLayout = new QVBoxLayout(m_descriptionSection);
    descriptionLayout->setContentsMargins(0, 0, 0, 0);
    descriptionLayout->setSpacing(8);
    column->addWidget(m_descriptionSection);
    m_descriptionSection->setVisible(!text.isEmpty());
    buildDescription();

    // Facts.
    if (!FilesetInformation::itemsOf(m_model, parent).isEmpty()) {
        m_information = new FilesetInformation(m_model, m_column);
        column->addWidget(m_information);
    }
    column->addStretch(1);
    setWidget(m_column);
}

void FilesetDetails::buildDescription()
{
    const QString& text = m_model.description;
    if (text.isEmpty())
        return;
    QLayout* layout = m_descriptionSection->layout();
    m_description = new Description(text, { m_isLong, m_expanded, m_isHtml, kLongDescriptionLength },
                                     m_descriptionSection);
    replaceLayoutContent(layout, m_description);
    m_readMore = nullptr;
    if (m_isLong) {
        m_readMore = new ReadMoreButton(m_expanded, m_descriptionSection);
        layout->addWidget(m_readMore);
        layout->setAlignment(m_readMore, Qt::AlignLeft);
        connect(m_readMore, &QPushButton::clicked, this, [this]() { _toggleIsExpanded(); });
    }
}

void FilesetDetails::_toggleIsExpanded()
{
    m_expanded = !m_expanded;
    buildDescription();
    // The new form fades in.
    auto* effect = new QGraphicsOpacityEffect(m_description);
    m_description->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", m_description);
    fade->setDuration(100);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    connect(fade, &QPropertyAnimation::finished, m_description, [description = m_description]() {
        description->setGraphicsEffect(nullptr);
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

QString FilesetDetails::statusLabel() const
{
    return m_statusLabel ? m_statusLabel->text() : QString();
}

} // namespace kiosk
