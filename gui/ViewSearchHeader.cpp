#include "gui/ViewSearchHeader.h"

#include "gui/SearchLineEdit.h"
#include "gui/TallowStyle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QToolBar>

namespace {

// The space between the top of the header and a bar in the same row.
constexpr int kSingleRowTop = 8;
constexpr int kSideMargin = 12;

} // namespace

ViewSearchBar::ViewSearchBar(QWidget* parent)
    : QWidget(parent)
    , m_toolBar(new QToolBar(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    auto* label = new QLabel(QCoreApplication::translate("ViewSearchHeader", "Search:"), this);
    label->setObjectName(QStringLiteral("ViewSearchBar_label"));
    label->setAttribute(Qt::WA_MacSmallSize);
    label->setContentsMargins(12, 0, 12, 2);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(label);
    layout->addWidget(m_toolBar);
}

void ViewSearchBar::addWidget(QWidget* widget)
{
    m_widgets.append(widget);
    m_toolBar->addWidget(widget);
}

ViewSearchHeader::ViewSearchHeader(QWidget* parent)
    : QWidget(parent)
    , m_bar(new ViewSearchBar(this))
{
    initGuiLibResources();
    m_bar->adjustSize();
    setAutoFillBackground(true);
    m_baseHeight = QPixmap(QStringLiteral(":/style/listheader/list_header_bckrnd-horizontaly-repeatable.png")).height();
}

bool ViewSearchHeader::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::LayoutRequest:
        placeBar();
        break;
    case QEvent::Polish:
        applyCommonSettings();
        m_searchShown = m_searchAlwaysShown;
        adaptHeight();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void ViewSearchHeader::placeBar()
{
    const int barHeight = m_bar->height();
    if (!m_searchShown) {
        m_bar->setGeometry(0, height(), width(), barHeight);
        return;
    }
    adaptHeight();
    if (actualSingleRow())
        m_bar->setGeometry(0, kSingleRowTop, width(), barHeight);
    else
        m_bar->setGeometry(0, height() - barHeight, width(), barHeight);
}

void ViewSearchHeader::applyCommonSettings()
{
    if (!qobject_cast<QHBoxLayout*>(layout()))
        return;
    layout()->setContentsMargins(0, 0, 0, 0);
    setContentsMargins(searchMargins());
    if (auto* edit = findChild<SearchLineEdit*>()) {
        edit->setMinimumWidth(200);
        edit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(edit, &SearchLineEdit::searchTextEntered, this, &ViewSearchHeader::searchStringChanged,
                Qt::UniqueConnection);
    }
    const QList<QLabel*> labels = findChildren<QLabel*>();
    for (QLabel* label : labels) {
        QFont font = label->font();
        font.setWeight(QFont::Bold);
        label->setFont(font);
        label->setAlignment(Qt::AlignCenter);
        label->setAttribute(Qt::WA_MacSmallSize);
    }
}

void ViewSearchHeader::searchStringChanged(const QString& text)
{
    m_searchShown = (m_searchAlwaysShown || !text.isEmpty()) && !m_bar->widgets().isEmpty();
    adaptHeight();
}

bool ViewSearchHeader::actualSingleRow() const
{
    if (!m_singleRowAllowed)
        return false;
    const auto* edit = findChild<SearchLineEdit*>();
    const auto* label = findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    const int needed = (edit ? edit->width() : 0) + 16 + (label ? label->width() : 0) + m_bar->sizeHint().width();
    return needed < width();
}

QMargins ViewSearchHeader::searchMargins() const
{
    const bool twoRows = m_searchShown && !actualSingleRow();
    return QMargins(kSideMargin, 0, kSideMargin, twoRows ? m_bar->height() : 0);
}

void ViewSearchHeader::adaptHeight()
{
    const bool twoRows = m_searchShown && !actualSingleRow();
    setFixedHeight(m_baseHeight + (twoRows ? m_bar->height() : 0));
    setContentsMargins(searchMargins());
}
