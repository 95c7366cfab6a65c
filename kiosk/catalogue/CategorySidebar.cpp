#include "kiosk/catalogue/CategorySidebar.h"

#include "kiosk/catalogue/CategoryLabel.h"
#include "kiosk/catalogue/ScrollController.h"
#include "kiosk/catalogue/Scrollbars.h"
#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/Texts.h"
#include "kiosk/widgets/TextWidgets.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kiosk {

namespace {

constexpr int kCaretSize = 16;
constexpr int kRowEndPadding = 8;

QColor withAlpha(QColor color, float alpha)
{
    color.setAlphaF(alpha);
    return color;
}

// The rows of the categories, in their order, in the layout: a row already there for a category's
// id is updated and keeps its state, the others are made; rows no longer wanted leave.
QList<DesktopCategoryAccordion*> placeRows(const QList<DesktopCategoryAccordion*>& current,
                                           const QList<FilesetCategoryModel>& categories, QVBoxLayout* layout,
                                           const std::function<DesktopCategoryAccordion*(const FilesetCategoryModel&)>& make)
{
    QList<DesktopCategoryAccordion*> kept;
    for (const FilesetCategoryModel& category : categories) {
        // A row serves one category: a second of the same id (a server category 0 beside the
        // all-categories entry) gets a row of its own.
        const auto existing = std::find_if(current.cbegin(), current.cend(), [&category, &kept](auto* row) {
            return row->category().id == category.id && !kept.contains(row);
        });
        if (existing != current.cend()) {
            (*existing)->updateCategory(category);
            kept.append(*existing);
        } else {
            kept.append(make(category));
        }
    }
    for (DesktopCategoryAccordion* old : current) {
        if (!kept.contains(old)) {
            layout->removeWidget(old);
            old->hide();
            old->deleteLater();
        }
    }
    for (int index = 0; index < kept.size(); ++index) {
        layout->removeWidget(kept.at(index));
        layout->insertWidget(index, kept.at(index));
        kept.at(index)->show();
    }
    return kept;
}

} // namespace

FilesetCategoryModel allCategoriesEntry(const QObject* context)
{
    FilesetCategoryModel entry;
    entry.id = 0;
    entry.name = pickText(context, QStringLiteral("Toutes les catégories"), QStringLiteral("All Categories"),
                          QStringLiteral("Alle Kategorien"));
    entry.iconData = assets::kGridIcon;
    return entry;
}

DesktopCategoryAccordion::DesktopCategoryAccordion(SearchAndFilter& filters, const FilesetCategoryModel& category,
                                                   int rowWidth, int indentation, std::function<void()> onToggle,
                                                   QWidget* parent)
    : QWidget(parent)
    , m_filters(filters)
    , m_category(category)
    , m_rowWidth(rowWidth)
    , m_indentation(indentation)
    , m_onToggle(std::move(onToggle))
    , m_row(new QWidget(this))
    , m_subArea(new QWidget(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(0);
    layout->addWidget(m_row);
    layout->addWidget(m_subArea);
    m_subLayout = new QVBoxLayout(m_subArea);
    m_subLayout->setContentsMargins(0, 0, 0, 0);
    m_subLayout->setSpacing(0);
    m_subArea->hide();

    m_row->setFixedHeight(kRowHeight);
    m_row->setCursor(Qt::PointingHandCursor);
    m_row->setAttribute(Qt::WA_Hover);
    m_row->installEventFilter(this);
    auto* rowLayout = new QHBoxLayout(m_row);
    rowLayout->setContentsMargins(m_indentation + 8, 0, kRowEndPadding, 0);
    rowLayout->setSpacing(0);
    buildLabel();

    m_subscription = std::make_unique<FilterUtils>(filters, [this]() { redraw(); });
    redraw();
}

DesktopCategoryAccordion::~DesktopCategoryAccordion() = default;

void DesktopCategoryAccordion::buildLabel()
{
    auto* rowLayout = static_cast<QHBoxLayout*>(m_row->layout());
    delete m_caret;
    m_caret = nullptr;
    delete m_caretSpace;
    m_caretSpace = nullptr;
    delete m_label;
    m_label = nullptr;
    while (rowLayout->count() > 0)
        delete rowLayout->takeAt(0);

    if (hasSubCategories()) {
        m_caret = new QToolButton(m_row);
        m_caret->setAutoRaise(true);
        m_caret->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
        m_caret->setFixedSize(kCaretSize, kCaretSize);
        m_caret->setIconSize(QSize(kCaretSize, kCaretSize));
        connect(m_caret, &QToolButton::clicked, this, [this]() { toggle(); });
        rowLayout->addWidget(m_caret);
        rowLayout->addSpacing(8);
    } else {
        // Lines the label up with the labels of rows that have a caret.
        m_caretSpace = new QWidget(m_row);
        m_caretSpace->setFixedSize(kCaretSize + 8, kCaretSize);
        rowLayout->addWidget(m_caretSpace);
    }
    m_label = new CategoryLabel(m_category, {}, m_row);
    // The whole name: a long one makes the tree scroll sideways rather than being cut.
    m_label->nameText()->setMinimumWidth(m_label->nameText()->sizeHint().width());
    rowLayout->addWidget(m_label, 1);
    applyRowWidth();
}

void DesktopCategoryAccordion::setCategory()
{
    if (isGlobalCategory())
        m_filters.category.reset();
    else
        m_filters.category.set(m_category);
}

bool DesktopCategoryAccordion::isSelected() const
{
    const std::optional<FilesetCategoryModel>& chosen = selectedCategory();
    if (isGlobalCategory())
        return !m_filters.category.isNotEmpty();
    return chosen && *chosen == m_category;
}

QColor DesktopCategoryAccordion::rowBackground() const
{
    const QColor primary = themeOf(this).colorScheme.primary;
    if (isSelected())
        return withAlpha(primary, 0.25f);
    if (m_hovered)
        return withAlpha(primary, 0.10f);
    return QColor();
}

void DesktopCategoryAccordion::toggle()
{
    if (m_onToggle)
        m_onToggle();
    m_expanded = !m_expanded;
    syncSubRows();
    redraw();
}

void DesktopCategoryAccordion::syncSubRows()
{
    // Sub-rows exist only while expanded; collapsing drops them with their own state.
    QList<FilesetCategoryModel> children;
    if (m_expanded) {
        const FilesetCategoryMap sorted = sortCategories(m_category.children);
        for (const std::shared_ptr<FilesetCategoryModel>& child : sorted.values())
            children.append(*child);
    }
    m_subRows = placeRows(m_subRows, children, m_subLayout, [this](const FilesetCategoryModel& child) {
        return new DesktopCategoryAccordion(m_filters, child, m_rowWidth, m_indentation + kIndentStep, m_onToggle,
                                            m_subArea);
    });
    m_subArea->setVisible(!m_subRows.isEmpty());
}

void DesktopCategoryAccordion::updateCategory(const FilesetCategoryModel& category)
{
    const bool relabel = category.name != m_category.name || category.iconData != m_category.iconData
        || category.children.isEmpty() != m_category.children.isEmpty();
    m_category = category;
    if (!hasSubCategories())
        m_expanded = false;
    if (relabel)
        buildLabel();
    syncSubRows();
    redraw();
}

void DesktopCategoryAccordion::setRowWidth(int rowWidth)
{
    if (rowWidth == m_rowWidth)
        return;
    m_rowWidth = rowWidth;
    applyRowWidth();
    for (DesktopCategoryAccordion* sub : std::as_const(m_subRows))
        sub->setRowWidth(rowWidth);
}

void DesktopCategoryAccordion::applyRowWidth()
{
    // At least the row width; more when the row's own content needs it.
    m_row->setMinimumWidth(0);
    const int natural = m_row->layout()->minimumSize().width();
    m_row->setMinimumWidth(std::max(m_rowWidth, natural));
}

void DesktopCategoryAccordion::redraw()
{
    layout()->setContentsMargins(0, 2, 0, m_expanded ? 0 : 2);
    if (m_caret) {
        m_caret->setObjectName(m_category.name + (m_expanded ? QStringLiteral("-close") : QStringLiteral("-open")));
        m_caret->setIcon(QIcon(renderSvgAsset(m_expanded ? assets::kCaretDownIcon : assets::kCaretRightIcon,
                                              QSize(kCaretSize, kCaretSize), themeOf(this).customColors.textDark,
                                              2.0)));
    }
    const KioskTheme& theme = themeOf(this);
    m_label->setIconColor(isSelected() ? theme.customColors.textDark : theme.colorScheme.primary);
    m_row->update();
}

bool DesktopCategoryAccordion::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_row)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
        if (!m_hovered) {
            m_hovered = true;
            m_row->update();
        }
        break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        if (m_hovered) {
            m_hovered = false;
            m_row->update();
        }
        break;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && m_row->rect().contains(mouse->position().toPoint()))
            setCategory();
        return true;
    }
    case QEvent::MouseButtonPress:
        return true;
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && hasSubCategories())
            toggle();
        return true;
    case QEvent::Paint: {
        const QColor background = rowBackground();
        if (background.isValid()) {
            QPainter painter(m_row);
            painter.fillRect(m_row->rect(), background);
        }
        return false;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

DesktopCategoriesList::DesktopCategoriesList(SearchAndFilter& filters, ScrollController* horizontal,
                                             std::function<void()> onToggle, int extraWidth, QWidget* parent)
    : QWidget(parent)
    , m_filters(filters)
    , m_onToggle(std::move(onToggle))
    , m_extraWidth(extraWidth)
    , m_vertical(new ScrollController(Qt::Vertical, this))
    , m_content(new QWidget())
{
    m_content->setObjectName(QStringLiteral("categoriesContent"));
    auto* contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, kVerticalPadding, 0, kVerticalPadding);
    contentLayout->setSpacing(0);
    m_rowsLayout = new QVBoxLayout();
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    contentLayout->addLayout(m_rowsLayout);
    contentLayout->addStretch(1);

    m_scrollbars = new MultiScrollbar(m_content, m_vertical, horizontal, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scrollbars);
    m_scrollbars->verticalArea()->viewport()->installEventFilter(this);
    setCategories(std::nullopt);
}

DesktopCategoriesList::~DesktopCategoriesList() = default;

int DesktopCategoriesList::rowWidth() const
{
    return m_scrollbars->visibleWidth() + m_extraWidth;
}

void DesktopCategoriesList::setCategories(const std::optional<FilesetCategories>& categories)
{
    QList<FilesetCategoryModel> entries { allCategoriesEntry(this) };
    if (categories) {
        const FilesetCategoryMap roots = sortCategories(categories->rootCategories);
        for (const std::shared_ptr<FilesetCategoryModel>& root : roots.values())
            entries.append(*root);
    }
    m_rows = placeRows(m_rows, entries, m_rowsLayout, [this](const FilesetCategoryModel& entry) {
        return new DesktopCategoryAccordion(m_filters, entry, rowWidth(), 0, m_onToggle, m_content);
    });
}

void DesktopCategoriesList::setExtraWidth(int extraWidth)
{
    if (extraWidth == m_extraWidth)
        return;
    m_extraWidth = extraWidth;
    applyRowWidths();
}

void DesktopCategoriesList::applyRowWidths()
{
    const int width = rowWidth();
    for (DesktopCategoryAccordion* row : std::as_const(m_rows))
        row->setRowWidth(width);
}

QList<DesktopCategoryAccordion*> DesktopCategoriesList::allRows() const
{
    QList<DesktopCategoryAccordion*> result;
    std::function<void(DesktopCategoryAccordion*)> walk = [&](DesktopCategoryAccordion* row) {
        result.append(row);
        for (DesktopCategoryAccordion* sub : row->subRows())
            walk(sub);
    };
    for (DesktopCategoryAccordion* row : m_rows)
        walk(row);
    return result;
}

DesktopCategoryAccordion* DesktopCategoriesList::rowOf(qint64 categoryId) const
{
    for (DesktopCategoryAccordion* row : allRows()) {
        if (row->category().id == categoryId)
            return row;
    }
    return nullptr;
}

bool DesktopCategoriesList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_scrollbars->verticalArea()->viewport() && event->type() == QEvent::Resize)
        applyRowWidths();
    return QWidget::eventFilter(watched, event);
}

DeviceInfoEntry::DeviceInfoEntry(QWidget* parent)
    : QAbstractButton(parent)
{
    const KioskTheme& theme = themeOf(parent);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    m_icon = new SvgIcon(assets::kInformationIcon, QSize(24, 24), theme.colorScheme.primary, this);
    m_icon->setObjectName(QStringLiteral("information-button"));
    m_icon->setAccessibleName(QStringLiteral("information-button"));
    layout->addWidget(m_icon);
    m_text = new QLabel(pickText(parent, QStringLiteral("Informations"), QStringLiteral("Device Info"),
                                 QStringLiteral("Gerät Info")),
                        this);
    QFont font = theme.font(theme.textSizes.bodyLarge);
    font.setWeight(QFont::Medium);
    m_text->setFont(font);
    // A button's children draw in its button-text colour, which is light; this text is not on a button face.
    m_text->setForegroundRole(QPalette::WindowText);
    layout->addWidget(m_text, 1);
    setAccessibleName(m_text->text());
}

QString DeviceInfoEntry::text() const
{
    return m_text->text();
}

QSize DeviceInfoEntry::sizeHint() const
{
    return layout()->sizeHint();
}

QColor DeviceInfoEntry::overlay() const
{
    const QColor primary = themeOf(this).colorScheme.primary;
    if (isDown())
        return withAlpha(primary, 0.12f);
    if (m_hovered)
        return withAlpha(primary, 0.04f);
    return QColor();
}

void DeviceInfoEntry::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void DeviceInfoEntry::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

void DeviceInfoEntry::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor tint = overlay();
    if (tint.isValid())
        painter.fillRect(rect(), tint);
    painter.fillRect(QRect(0, 0, width(), 1), themeOf(this).customColors.mutedGrey);
}

DesktopHomeSidebar::DesktopHomeSidebar(SearchAndFilter& filters, Options options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_progress = new QWidget(this);
    auto* progressLayout = new QVBoxLayout(m_progress);
    auto* bar = new QProgressBar(m_progress);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(48);
    progressLayout->addWidget(bar, 0, Qt::AlignCenter);
    m_progress->hide();
    layout->addWidget(m_progress, 1);

    m_list = new DesktopCategoriesList(filters, m_options.horizontalController, m_options.onToggleCategory,
                                       m_options.extraWidth, this);
    layout->addWidget(m_list, 1);

    m_deviceInfo = new DeviceInfoEntry(this);
    connect(m_deviceInfo, &QAbstractButton::clicked, this, [this]() {
        if (m_options.openDeviceInfo)
            m_options.openDeviceInfo(this);
    });
    layout->addWidget(m_deviceInfo);
}

void DesktopHomeSidebar::setCategories(const std::optional<FilesetCategories>& categories)
{
    m_categories = categories;
    showTree();
}

void DesktopHomeSidebar::setLoadFailed(bool failed)
{
    m_loadFailed = failed;
    showTree();
}

void DesktopHomeSidebar::setLoading(bool loading)
{
    m_loading = loading;
    m_progress->setVisible(loading);
    m_list->setVisible(!loading);
}

void DesktopHomeSidebar::setExtraWidth(int extraWidth)
{
    m_list->setExtraWidth(extraWidth);
}

void DesktopHomeSidebar::showTree()
{
    m_list->setCategories(m_loadFailed ? std::nullopt : m_categories);
}

} // namespace kiosk
