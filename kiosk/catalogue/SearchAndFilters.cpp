#include "kiosk/catalogue/SearchAndFilters.h"

#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/Boxes.h"
#include "kiosk/widgets/Texts.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPalette>
#include <QSignalBlocker>
#include <QToolButton>

namespace kiosk {

namespace {

const QString kSearchIcon = QStringLiteral("assets/icons/search.svg");
constexpr int kIconSize = 24;

QIcon assetIcon(const QString& asset, const QColor& tint = QColor())
{
    return QIcon(renderSvgAsset(asset, QSize(kIconSize, kIconSize), tint, 2.0));
}

// The look of the two menus: a box in the surface colour, thin border, rounded corners; their
// lists drop down below them in an elevated box, the current entry in the primary colour.
void styleMenu(QComboBox* box, const KioskTheme& theme)
{
    box->setStyleSheet(QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 8px; "
                                      "padding: 2px 8px; min-height: 28px; combobox-popup: 0; }"
                                      "QComboBox::drop-down { border: none; width: 20px; }"
                                      "QComboBox QAbstractItemView { background: %1; color: %2; border: none; "
                                      "outline: none; padding: 4px; selection-background-color: %4; "
                                      "selection-color: %5; }")
                           .arg(theme.colorScheme.surface.name(), theme.colorScheme.onSurface.name(),
                                theme.colorScheme.outlineVariant.name(), theme.colorScheme.primary.name(),
                                theme.colorScheme.onPrimary.name()));
    elevatePopup(box->view()->window(), QStringLiteral("QComboBoxPrivateContainer"));
}

} // namespace

SearchField::SearchField(SearchAndFilter& filters, QWidget* parent)
    : QFrame(parent)
    , m_filters(filters)
{
    const KioskTheme& theme = themeOf(parent);
    setObjectName(QStringLiteral("SearchField"));
    setStyleSheet(QStringLiteral("QFrame#SearchField { background: %1; border: 1px solid %2; border-radius: 8px; }"
                                 "QLineEdit { border: none; background: transparent; }"
                                 "QToolButton { border: none; background: transparent; }")
                      .arg(theme.colorScheme.surface.name(), theme.colorScheme.outlineVariant.name()));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 4, 2);
    layout->setSpacing(4);

    m_icon = new SvgIcon(kSearchIcon, QSize(kIconSize, kIconSize), theme.colorScheme.onSurfaceVariant, this);
    m_icon->setObjectName(QStringLiteral("search-icon"));
    m_icon->setAccessibleName(QStringLiteral("search-icon"));
    layout->addWidget(m_icon);

    m_edit = new QLineEdit(this);
    m_edit->setPlaceholderText(QStringLiteral("Search"));
    m_edit->setText(filters.search.value().value_or(QString()));
    m_edit->setFont(theme.font(theme.textSizes.bodyMedium));
    // The theme's own inks: the placeholder opaque, not the text colour faded.
    QPalette inks = m_edit->palette();
    inks.setColor(QPalette::Text, theme.colorScheme.onSurface);
    inks.setColor(QPalette::PlaceholderText, theme.colorScheme.onSurfaceVariant);
    m_edit->setPalette(inks);
    layout->addWidget(m_edit, 1);

    m_clear = new QToolButton(this);
    m_clear->setObjectName(QStringLiteral("clear-search-term"));
    m_clear->setAccessibleName(QStringLiteral("clear-search-term"));
    m_clear->setIcon(assetIcon(assets::kCloseIcon, Qt::black));
    m_clear->setIconSize(QSize(kIconSize, kIconSize));
    m_clear->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_clear);

    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_debounce.call([this, text]() { m_filters.search.set(text); });
    });
    connect(m_clear, &QToolButton::clicked, this, [this]() { clear(); });
    m_subscription = std::make_unique<FilterUtils>(filters, [this]() { redraw(); });
    redraw();
}

SearchField::~SearchField()
{
    m_debounce.dispose();
}

void SearchField::clear()
{
    m_debounce.dispose();
    {
        const QSignalBlocker blocker(m_edit);
        m_edit->clear();
    }
    m_filters.search.set(QString());
}

void SearchField::redraw()
{
    m_clear->setVisible(m_filters.search.isNotEmpty());
}

TypeFilter::TypeFilter(SearchAndFilter& filters, QWidget* parent)
    : QComboBox(parent)
    , m_filters(filters)
{
    styleMenu(this, themeOf(parent));
    setIconSize(QSize(kIconSize, kIconSize));
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (m_refreshing || index < 0 || index >= m_entries.size())
            return;
        const FilesetType type = m_entries.at(index).type;
        if (type == FilesetType::all)
            m_filters.type.reset();
        else
            m_filters.type.set(type);
    });
    m_subscription = std::make_unique<FilterUtils>(filters, [this]() { refresh(); });
    refresh();
}

TypeFilter::~TypeFilter() = default;

void TypeFilter::refresh()
{
    const QList<TypeFilterMap> entries = typeFilterEntries(m_filters.type, activeTranslate(this));
    m_refreshing = true;
    const QSignalBlocker blocker(this);
    if (entries != m_entries) {
        m_entries = entries;
        clear();
        for (const TypeFilterMap& entry : std::as_const(m_entries))
            addItem(assetIcon(entry.icon), entry.text);
    }
    // A value that is no longer offered shows no entry until the catalogue resets it.
    const FilesetType shown = shownTypeFilterEntry(m_filters.type);
    int index = -1;
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).type == shown)
            index = i;
    }
    setCurrentIndex(index);
    m_refreshing = false;
}

void TypeFilter::showPopup()
{
    refresh();
    QComboBox::showPopup();
}

StatusFilter::StatusFilter(SearchAndFilter& filters, QWidget* parent)
    : QComboBox(parent)
    , m_filters(filters)
{
    styleMenu(this, themeOf(parent));
    m_entries = statusFilterEntries(activeTranslate(this));
    for (const StatusFilterEntry& entry : std::as_const(m_entries))
        addItem(entry.text);
    setCurrentIndex(0);
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < m_entries.size())
            m_filters.status.set(m_entries.at(index).status);
    });
}

void StatusFilter::retranslate()
{
    m_entries = statusFilterEntries(activeTranslate(this));
    for (int i = 0; i < m_entries.size(); ++i)
        setItemText(i, m_entries.at(i).text);
}

void StatusFilter::showPopup()
{
    retranslate();
    QComboBox::showPopup();
}

SearchAndFilterContainer::SearchAndFilterContainer(QWidget* control, QWidget* parent)
    : QWidget(parent)
{
    setFixedWidth(kWidth);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    control->setParent(this);
    layout->addWidget(control);
}

DesktopSearchAndFilters::DesktopSearchAndFilters(SearchAndFilter& filters, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addStretch(1);
    m_search = new SearchField(filters, this);
    m_type = new TypeFilter(filters, this);
    m_status = new StatusFilter(filters, this);
    layout->addWidget(new SearchAndFilterContainer(m_search, this));
    layout->addWidget(new SearchAndFilterContainer(m_type, this));
    layout->addWidget(new SearchAndFilterContainer(m_status, this));
}

} // namespace kiosk
