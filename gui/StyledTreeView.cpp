#include "gui/StyledTreeView.h"

#include "core/foundation/BVSingleton.h"
#include "core/foundation/Utilities.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QScrollBar>
#include <QSettings>
#include <QStyleOption>

#include <algorithm>

bool StyledTreeView::m_sAlternatingRowColors = false;
bool StyledTreeView::m_sCopyWholeRows = false;

namespace {

// Header data roles: the column's sort name, and whether the column refuses sorting.
constexpr int kSortNameRole = 999;
constexpr int kNoSortRole = 1000;

std::unique_ptr<QSettings> headerSettings()
{
    return BV::Utilities::localSettings(QSettings::UserScope, QString(), QString());
}

} // namespace

BorderControlStyleProxy::BorderControlStyleProxy(QStyle* style)
    : QProxyStyle(style)
{
    static const int id = qRegisterMetaType<BorderControlStyleProxy::DrawBorders>("BorderControlStyleProxy::DrawBorders");
    Q_UNUSED(id);
}

void BorderControlStyleProxy::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                            const QWidget* widget) const
{
    if (element != PE_Frame || !option) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // Copied as what it is: the option classes have no virtual destructor.
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    QStyleOptionFrame frameCopy = frame ? *frame : QStyleOptionFrame();
    QStyleOption plainCopy(*option);
    QStyleOption* copy = frame ? static_cast<QStyleOption*>(&frameCopy) : &plainCopy;
    const QVariant property = widget ? widget->property("drawBorder") : QVariant();
    if (property.isValid()) {
        QVariant converted = property;
        const QMetaType flagsType = QMetaType::fromType<DrawBorders>();
        DrawBorders sides;
        if (converted.metaType() == flagsType)
            sides = converted.value<DrawBorders>();
        else if (converted.convert(flagsType))
            sides = converted.value<DrawBorders>();
        else
            sides = DrawBorders(property.toInt());
        QRect rect = copy->rect;
        if (!sides.testFlag(DrawLeft))
            rect.setLeft(rect.left() - 1);
        if (!sides.testFlag(DrawTop))
            rect.setTop(rect.top() - 1);
        if (!sides.testFlag(DrawRight))
            rect.setRight(rect.right() + 1);
        if (!sides.testFlag(DrawBottom))
            rect.setBottom(rect.bottom() + 1);
        copy->rect = rect;
    }
    QProxyStyle::drawPrimitive(PE_Frame, copy, painter, widget);
}

StandardTreeDelegate::StandardTreeDelegate(QObject* parent, StyledTreeView* view)
    : QStyledItemDelegate(parent)
    , m_view(view)
{
}

void StandardTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem copy(option);
    if (m_view && m_view->isDragging() && painter->device()
        && painter->device()->devType() == QInternal::Pixmap) {
        QColor highlight = copy.palette.color(copy.palette.currentColorGroup(), QPalette::Highlight);
        highlight.setAlphaF(0.3f);
        copy.palette.setBrush(QPalette::Highlight, highlight);
        copy.palette.setBrush(QPalette::HighlightedText, QColor(Qt::black));
    }
    QStyledItemDelegate::paint(painter, copy, index);
}

void initStyledItemView(QAbstractItemView* view)
{
    // The proxy lives as long as the application.
    auto* proxy = new BorderControlStyleProxy(view->style());
    proxy->setParent(qApp);
    view->setStyle(proxy);
    view->setAlternatingRowColors(StyledTreeView::m_sAlternatingRowColors);
    setPaletteForStyledItemView(view);
    QObject::connect(view->verticalScrollBar(), &QScrollBar::valueChanged, view,
                     [view] { QMetaObject::invokeMethod(view, "updateEditorGeometries"); });
    QObject::connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, view,
                     [view] { QMetaObject::invokeMethod(view, "updateEditorGeometries"); });
    view->setAttribute(Qt::WA_MacShowFocusRect, false);
}

void setPaletteForStyledItemView(QAbstractItemView* view)
{
    QPalette palette = view->palette();
    palette.setColor(QPalette::Active, QPalette::Highlight, Qt::darkGray);
    palette.setColor(QPalette::Inactive, QPalette::Highlight, Qt::darkGray);
    const QColor alternate(0xed, 0xed, 0xed);
    palette.setColor(QPalette::Active, QPalette::AlternateBase, alternate);
    palette.setColor(QPalette::Inactive, QPalette::AlternateBase,
                     StyledTreeView::m_sAlternatingRowColors ? alternate : alternate.lighter(150));
    palette.setColor(QPalette::Active, QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::white);
    view->setPalette(palette);
}

void resizeAllColumnsToContentTree(QTreeView* view)
{
    if (!view->model())
        return;
    for (int column = view->model()->columnCount() - 1; column >= 0; --column)
        view->resizeColumnToContents(column);
}

StyledTreeView::StyledTreeView(QWidget* parent)
    : QTreeView(parent)
{
    static const int id = qRegisterMetaType<TreeViewSortData>("TreeViewSortData");
    Q_UNUSED(id);
    initStyledItemView(this);
    setUniformRowHeights(true);
    setItemDelegate(new StandardTreeDelegate(this, this));
    connect(header(), &QHeaderView::sortIndicatorChanged, this, &StyledTreeView::slotSortChanged);
    header()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header(), &QWidget::customContextMenuRequested, this, &StyledTreeView::headerCustomContextMenu);
}

StyledTreeView::~StyledTreeView()
{
    if (!isHidden() && !header()->isHidden())
        saveHeaderSettings();
}

bool StyledTreeView::event(QEvent* event)
{
    if (event->type() == QEvent::Show && !m_headerSettingsDisabled && !m_headerSettingsKeySet && model()
        && !header()->isHidden()) {
        QStringList parts;
        for (const QObject* object = this; object; object = object->parent())
            parts.prepend(object->objectName().isEmpty() ? getClassName(object) : object->objectName());
        parts.append(getClassName(model()));
        setHeaderSettingsKey(parts.join(QLatin1Char('_')));
    } else if (event->type() == QEvent::Polish && !rootIsDecorated()) {
        header()->setFirstSectionMovable(true);
    }
    return QTreeView::event(event);
}

bool StyledTreeView::setHeaderSettingsKey(const QString& key)
{
    if (m_headerSettingsDisabled)
        return false;
    m_headerSettingsKeySet = true;
    m_headerSettingsKey = QStringLiteral("qt6_") + key;
    const std::unique_ptr<QSettings> settings = headerSettings();
    const QVariant stored = settings->value(m_headerSettingsKey);
    QByteArray state;
    const QVariantMap map = stored.toMap();
    if (stored.metaType().id() == QMetaType::QVariantMap && map.contains(QStringLiteral("headerInfo"))
        && map.contains(QStringLiteral("qt6_additionalInfo"))) {
        state = map.value(QStringLiteral("headerInfo")).toByteArray();
        restoreAdditionalData(QJsonDocument::fromVariant(map.value(QStringLiteral("qt6_additionalInfo"))));
    } else {
        state = stored.toByteArray();
    }
    if (!state.isEmpty())
        header()->restoreState(state);
    return !state.isEmpty();
}

void StyledTreeView::saveHeaderSettings()
{
    if (m_headerSettingsDisabled || m_headerSettingsKey.isEmpty() || m_headerSavingSuppressed)
        return;
    headerSettings()->setValue(m_headerSettingsKey, header()->saveState());
}

TreeViewSortData StyledTreeView::sortData() const
{
    TreeViewSortData data;
    if (!model() || !header())
        return data;
    data.column = header()->sortIndicatorSection();
    data.ascending = header()->sortIndicatorOrder() == Qt::AscendingOrder;
    data.name = model()->headerData(data.column, Qt::Horizontal, kSortNameRole).toString();
    if (data.name.isEmpty())
        data.name = model()->headerData(data.column, Qt::Horizontal, Qt::DisplayRole).toString();
    return data;
}

void StyledTreeView::slotSortChanged(int logicalIndex, Qt::SortOrder)
{
    if (!model())
        return;
    if (model()->headerData(logicalIndex, Qt::Horizontal, kNoSortRole).toBool()
        && logicalIndex != m_lastSortData.column) {
        // Re-enters this slot for the last column.
        header()->setSortIndicator(m_lastSortData.column,
                                   m_lastSortData.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
    const TreeViewSortData data = sortData();
    emit sortChanged(data);
    m_lastSortData = data;
}

void StyledTreeView::selectRows(const QModelIndexList& indexes)
{
    if (!selectionModel())
        return;
    QItemSelection selection;
    for (const QModelIndex& index : indexes)
        selection.select(index, index);
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (indexes.isEmpty())
        return;
    const auto first = std::min_element(indexes.cbegin(), indexes.cend(), [](const QModelIndex& a, const QModelIndex& b) {
        return a.row() < b.row();
    });
    scrollTo(*first, EnsureVisible);
}

void StyledTreeView::resizeAllColumnsToContent()
{
    resizeAllColumnsToContentTree(this);
}

void StyledTreeView::headerCustomContextMenu(const QPoint& pos)
{
    QMenu menu;
    menu.addAction(tr("Resize columns"), this, &StyledTreeView::resizeAllColumnsToContent);
    menu.exec(header()->mapToGlobal(pos));
}

void StyledTreeView::copyContentsToClipboard() const
{
    if (!selectionModel())
        return;
    if (!m_sCopyWholeRows) {
        const QModelIndex current = currentIndex();
        if (current.isValid())
            QApplication::clipboard()->setText(current.data(Qt::DisplayRole).toString(), QClipboard::Clipboard);
        return;
    }
    QModelIndexList indexes = selectionModel()->selectedIndexes();
    if (indexes.isEmpty())
        return;
    std::stable_sort(indexes.begin(), indexes.end(),
                     [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QString text;
    int previousRow = indexes.first().row();
    for (const QModelIndex& index : indexes) {
        if (index.row() != previousRow)
            text += QLatin1Char('\n');
        previousRow = index.row();
        if (!isColumnHidden(index.column()))
            text += index.data(Qt::DisplayRole).toString() + QLatin1Char('\t');
    }
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void StyledTreeView::setExpandedRecursively(const QModelIndex& index, bool expanded)
{
    if (!model())
        return;
    const int rows = model()->rowCount(index);
    if (rows == 0)
        return;
    setExpanded(index, expanded);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex child = model()->index(row, 0, index);
        if (model()->hasChildren(child))
            setExpandedRecursively(child, expanded);
    }
}

void StyledTreeView::updateEditors(const QModelIndex& parent, const QRect& area, bool closeAll)
{
    if (!m_persistentEditorsEnabled || !model())
        return;
    for (int row = 0; row < model()->rowCount(parent); ++row) {
        for (int column = 0; column < model()->columnCount(parent); ++column) {
            const QModelIndex index = model()->index(row, column, parent);
            if (closeAll || !visualRect(index).intersects(area))
                closePersistentEditor(index);
            else
                openPersistentEditor(index);
            updateEditors(index, area, false);
        }
    }
}

void StyledTreeView::fixDropAction(QDropEvent* event)
{
    if (!model())
        return;
    const Qt::DropActions supported = model()->supportedDropActions();
    const Qt::DropAction action = event->dropAction();
    if ((action != Qt::IgnoreAction && (supported & action) == action)
        || (action == Qt::IgnoreAction && supported == Qt::IgnoreAction))
        return;
    const Qt::DropActions candidates = supported & event->possibleActions();
    for (Qt::DropAction candidate : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction}) {
        if (candidates.testFlag(candidate)) {
            event->setDropAction(candidate);
            return;
        }
    }
}

void StyledTreeView::expandRecursivelyAfterAltClick(const QModelIndex& index, bool wasExpanded,
                                                    Qt::KeyboardModifiers modifiers)
{
    if (index.isValid() && isExpanded(index) != wasExpanded && modifiers == Qt::AltModifier)
        setExpandedRecursively(index, isExpanded(index));
}

void StyledTreeView::mousePressEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    const QPersistentModelIndex index = indexAt(position);
    const bool wasExpanded = isExpanded(index);
    if (!index.isValid() && m_clearSelectionOnOutsideClick) {
        setCurrentIndex(QModelIndex());
        clearSelection();
    }
    if (width() > 0 && double(position.x()) / width() <= 0.85) {
        const bool autoScroll = hasAutoScroll();
        setAutoScroll(false);
        QTreeView::mousePressEvent(event);
        setAutoScroll(autoScroll);
    } else {
        QTreeView::mousePressEvent(event);
    }
    expandRecursivelyAfterAltClick(index, wasExpanded, event->modifiers());
}

void StyledTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_pendingDoubleClick = std::make_unique<QPoint>(event->position().toPoint());
    event->accept();
}

void StyledTreeView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPersistentModelIndex released = indexAt(event->position().toPoint());
    const bool wasExpanded = isExpanded(released);
    QTreeView::mouseReleaseEvent(event);
    expandRecursivelyAfterAltClick(released, wasExpanded, event->modifiers());

    if (!m_pendingDoubleClick)
        return;
    const QPersistentModelIndex index = indexAt(*m_pendingDoubleClick);
    m_pendingDoubleClick.reset();
    if (!index.isValid() || !(index.flags() & Qt::ItemIsEnabled))
        return;
    emit doubleClicked(index);
    if (event->button() == Qt::LeftButton && index.isValid() && !edit(index, DoubleClicked, event)
        && !style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, this))
        emit activated(index);
}

void StyledTreeView::keyPressEvent(QKeyEvent* event)
{
    const QPersistentModelIndex current = currentIndex();
    const bool wasExpanded = isExpanded(current);
    if (event->matches(QKeySequence::Copy)) {
        copyContentsToClipboard();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
    if (event->matches(QKeySequence::MoveToPreviousChar) && !wasExpanded && current.isValid()) {
        const QModelIndex parent = current.parent();
        if (parent.isValid() && selectionModel())
            selectionModel()->setCurrentIndex(parent, QItemSelectionModel::ToggleCurrent);
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const QModelIndex now = currentIndex();
        if (now.isValid() && (now.flags() & Qt::ItemIsEditable)) {
            scrollTo(now);
            edit(now);
        }
    }
}

void StyledTreeView::paintEvent(QPaintEvent* event)
{
    if (model())
        updateEditors(rootIndex(), viewport()->rect(), false);
    QTreeView::paintEvent(event);
}

void StyledTreeView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid()) {
        QTreeView::contextMenuEvent(event);
        return;
    }
    QMenu menu;
    addContextMenuActions(&menu, index);
    if (!menu.actions().isEmpty())
        menu.exec(event->globalPos());
}

void StyledTreeView::addContextMenuActions(QMenu* menu, const QModelIndex&)
{
    if (!m_copyActionEnabled || !qobject_cast<QStyledItemDelegate*>(itemDelegate()))
        return;
    QAction* copy = menu->addAction(tr("Copy"), this, &StyledTreeView::copyContentsToClipboard);
    copy->setShortcut(QKeySequence::Copy);
}

void StyledTreeView::restoreAdditionalData(const QJsonDocument&)
{
}

bool StyledTreeView::isInfoAvailable() const
{
    return false;
}

void StyledTreeView::startDrag(Qt::DropActions supportedActions)
{
    emit dragStarted();
    QTreeView::startDrag(supportedActions);
    emit dragEnded();
}

void StyledTreeView::dragEnterEvent(QDragEnterEvent* event)
{
    fixDropAction(event);
    m_lastDragMovePosition = QPoint(0, 0);
    QTreeView::dragEnterEvent(event);
    event->accept();
}

void StyledTreeView::dragMoveEvent(QDragMoveEvent* event)
{
    const QPoint position = event->position().toPoint();
    if (position == m_lastDragMovePosition)
        return;
    m_lastDragMovePosition = position;
    QTreeView::dragMoveEvent(event);
}

void StyledTreeView::dropEvent(QDropEvent* event)
{
    fixDropAction(event);
    QTreeView::dropEvent(event);
}
