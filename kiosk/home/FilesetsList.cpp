#include "kiosk/home/FilesetsList.h"

#include "kiosk/filesets/ProgressIndicator.h"
#include "kiosk/home/HomeScreenRules.h"
#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/Texts.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace kiosk {

namespace {

// The empty-result block is as tall as the window less this.
constexpr int kEmptyResultInset = 250;

QString noResultsTitle(const QObject* c)
{
    return pickText(c, QStringLiteral("Aucun résultat trouvé"), QStringLiteral("No search results found"),
                    QStringLiteral("Es konnten keine Ergebnisse gefunden werden"));
}
QString noResultsText(const QObject* c)
{
    return pickText(c, QStringLiteral("Il n'y a pas d'éléments correspondant à votre recherche"),
                    QStringLiteral("There are no items that match your search"),
                    QStringLiteral("Es konnten keine Einträge zu Ihrer Suche gefunden werden"));
}

} // namespace

FilesetsList::FilesetsList(FilesetItem::OpenDetails openDetails, std::function<void()> onDeviceLocked,
                           QWidget* parent)
    : QWidget(parent)
    , m_openDetails(std::move(openDetails))
    , m_onDeviceLocked(std::move(onDeviceLocked))
{
    setObjectName(QStringLiteral("FilesetsList"));
    const KioskTheme& theme = themeOf(parent);
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    m_progress = new QWidget(this);
    auto* progressLayout = new QVBoxLayout(m_progress);
    progressLayout->addWidget(new CircularProgressIndicator(36, m_progress), 0, Qt::AlignCenter);
    m_stack->addWidget(m_progress);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_grid = new QWidget();
    m_grid->setObjectName(QStringLiteral("FilesetsGrid"));
    m_scroll->setWidget(m_grid);
    m_grid->installEventFilter(this);
    m_scroll->viewport()->installEventFilter(this);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this]() { makeVisibleCards(); });
    m_stack->addWidget(m_scroll);

    m_empty = new QWidget(m_grid);
    auto* emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->setSpacing(8);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(new SvgIcon(assets::kSearchLocateIcon, QSize(48, 48), theme.colorScheme.secondary, m_empty),
                           0, Qt::AlignHCenter);
    m_emptyTitle = new QLabel(noResultsTitle(parent), m_empty);
    QFont titleFont = theme.font(theme.textSizes.titleMedium);
    titleFont.setBold(true);
    m_emptyTitle->setFont(titleFont);
    emptyLayout->addWidget(m_emptyTitle, 0, Qt::AlignHCenter);
    m_emptyText = new QLabel(noResultsText(parent), m_empty);
    m_emptyText->setFont(theme.font(theme.textSizes.bodyMedium));
    emptyLayout->addWidget(m_emptyText, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    m_empty->hide();

    m_stack->setCurrentWidget(m_scroll);
}

void FilesetsList::setItems(const QList<FilesetModel>& items, bool loading)
{
    m_items = items;
    m_loading = loading;
    // Cards of items no longer listed go; the others take their fresh item.
    QSet<qint64> listed;
    for (const FilesetModel& item : std::as_const(m_items))
        listed.insert(item.filesetRevisionId);
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!listed.contains(it.key())) {
            delete it.value();
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    for (const FilesetModel& item : std::as_const(m_items)) {
        if (FilesetItem* card = m_cards.value(item.filesetRevisionId))
            card->setItem(item);
    }
    m_emptyTitle->setText(noResultsTitle(this));
    m_emptyText->setText(noResultsText(this));
    m_stack->setCurrentWidget(m_loading ? m_progress : static_cast<QWidget*>(m_scroll));
    relayout();
}

bool FilesetsList::isShowingProgress() const
{
    return m_stack->currentWidget() == m_progress;
}

bool FilesetsList::isShowingEmptyResult() const
{
    return !isShowingProgress() && m_items.isEmpty();
}

QStringList FilesetsList::emptyResultTexts() const
{
    return { m_emptyTitle->text(), m_emptyText->text() };
}

int FilesetsList::columnCount() const
{
    return catalogueColumns(m_scroll->viewport()->width());
}

int FilesetsList::gridWidth() const
{
    return catalogueGridWidth(m_scroll->viewport()->width());
}

int FilesetsList::cardWidth() const
{
    const int columns = columnCount();
    const int inner = gridWidth() - kRightSpace;
    return std::max(0, (inner - kSpacing * (columns - 1)) / columns);
}

QRect FilesetsList::cardGeometry(qsizetype index) const
{
    const int columns = columnCount();
    const int left = (m_scroll->viewport()->width() - gridWidth()) / 2;
    const int row = int(index / columns);
    const int column = int(index % columns);
    const int width = cardWidth();
    return QRect(left + column * (width + kSpacing), row * (m_cardHeight + kSpacing), width, m_cardHeight);
}

FilesetItem* FilesetsList::makeCard(const FilesetModel& item)
{
    auto* card = new FilesetItem(item, m_openDetails, m_onDeviceLocked, m_grid);
    m_cards.insert(item.filesetRevisionId, card);
    const int height = card->sizeHint().height();
    if (height > m_cardHeight) {
        m_cardHeight = height;
        relayout();
    }
    card->show();
    return card;
}

void FilesetsList::relayout()
{
    // Sizing the grid resizes it, which asks for another layout: that one runs after this one.
    if (m_layingOut) {
        m_layoutAgain = true;
        return;
    }
    m_layingOut = true;
    do {
        m_layoutAgain = false;
        layoutOnce();
    } while (m_layoutAgain);
    m_layingOut = false;
}

void FilesetsList::layoutOnce()
{
    const QSize viewport = m_scroll->viewport()->size();
    if (m_items.isEmpty()) {
        const int height = std::max(0, window()->height() - kEmptyResultInset);
        m_grid->setMinimumHeight(height);
        m_empty->setGeometry(0, 0, viewport.width(), height);
        m_empty->show();
        return;
    }
    m_empty->hide();
    if (m_cardHeight == 0) {
        // The first card says how tall they all are.
        makeCard(m_items.first());
        if (m_cardHeight == 0)
            return;
    }
    const int columns = columnCount();
    const int rows = int((m_items.size() + columns - 1) / columns);
    m_grid->setMinimumHeight(rows * m_cardHeight + (rows - 1) * kSpacing + kSpacing);
    for (qsizetype index = 0; index < m_items.size(); ++index) {
        if (FilesetItem* card = m_cards.value(m_items.at(index).filesetRevisionId))
            card->setGeometry(cardGeometry(index));
    }
    makeVisibleCards();
}

void FilesetsList::makeVisibleCards()
{
    if (m_items.isEmpty() || m_cardHeight == 0 || isShowingProgress())
        return;
    // The visible part, and half a view above and below it.
    const int top = m_scroll->verticalScrollBar()->value();
    const int height = std::max(m_scroll->viewport()->height(), 1);
    const int rowHeight = m_cardHeight + kSpacing;
    const int columns = columnCount();
    const int firstRow = std::max(0, (top - height / 2) / rowHeight);
    const int lastRow = (top + height + height / 2) / rowHeight;
    const qsizetype first = qsizetype(firstRow) * columns;
    const qsizetype end = std::min<qsizetype>(m_items.size(), qsizetype(lastRow + 1) * columns);
    for (qsizetype index = first; index < end; ++index) {
        const FilesetModel& item = m_items.at(index);
        FilesetItem* card = m_cards.value(item.filesetRevisionId);
        if (!card)
            card = makeCard(item);
        card->setGeometry(cardGeometry(index));
    }
}

FilesetItem* FilesetsList::showCard(qint64 revisionId)
{
    for (qsizetype index = 0; index < m_items.size(); ++index) {
        if (m_items.at(index).filesetRevisionId != revisionId)
            continue;
        if (m_cardHeight == 0)
            relayout();
        m_scroll->verticalScrollBar()->setValue(cardGeometry(index).top());
        makeVisibleCards();
        FilesetItem* card = m_cards.value(revisionId);
        if (!card) {
            card = makeCard(m_items.at(index));
            card->setGeometry(cardGeometry(index));
        }
        return card;
    }
    return nullptr;
}

bool FilesetsList::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && (watched == m_grid || watched == m_scroll->viewport()))
        relayout();
    return QWidget::eventFilter(watched, event);
}

} // namespace kiosk
