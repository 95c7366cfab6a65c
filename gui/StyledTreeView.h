#pragma once

// The library's tree and list view: a common item-view set-up (frame sides per widget, a fixed
// highlight palette, editors that follow scrolling), translucent drag images, the header state
// kept in the user's settings, sort bookkeeping, copying, context menus, Alt-click recursive
// expansion, double clicks handled at the button release and drop-action correction.

#include <QFlags>
#include <QJsonDocument>
#include <QMetaType>
#include <QPoint>
#include <QProxyStyle>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <memory>

class QMenu;

struct TreeViewSortData {
    QString name;
    int column = 0;
    bool ascending = true;
};

Q_DECLARE_METATYPE(TreeViewSortData)

// A proxy style that draws only the frame sides a widget selects through its "drawBorder"
// property; the other sides are moved one pixel outward and clipped away.
class BorderControlStyleProxy : public QProxyStyle {
    Q_OBJECT

public:
    enum DrawBorder {
        DrawLeft = 1,
        DrawRight = 2,
        DrawTop = 4,
        DrawBottom = 8,
    };
    Q_DECLARE_FLAGS(DrawBorders, DrawBorder)
    Q_FLAG(DrawBorders)

    explicit BorderControlStyleProxy(QStyle* style = nullptr);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(BorderControlStyleProxy::DrawBorders)
Q_DECLARE_METATYPE(BorderControlStyleProxy::DrawBorders)

class StyledTreeView;

// Paints the drag image of selected rows with a translucent highlight and black text.
class StandardTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    StandardTreeDelegate(QObject* parent, StyledTreeView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    StyledTreeView* m_view;
};

void initStyledItemView(QAbstractItemView* view);
void setPaletteForStyledItemView(QAbstractItemView* view);
void resizeAllColumnsToContentTree(QTreeView* view);

class StyledTreeView : public QTreeView {
    Q_OBJECT

public:
    explicit StyledTreeView(QWidget* parent = nullptr);
    ~StyledTreeView() override;

    // Alternating row colours for every styled item view; copying of whole rows.
    static bool m_sAlternatingRowColors;
    static bool m_sCopyWholeRows;

    // Restores the header state stored under "qt6_" + key; true when there was one.
    bool setHeaderSettingsKey(const QString& key);
    QString headerSettingsKey() const { return m_headerSettingsKey; }
    void saveHeaderSettings();
    TreeViewSortData sortData() const;
    void copyContentsToClipboard() const;
    void setExpandedRecursively(const QModelIndex& index, bool expanded);
    void updateEditors(const QModelIndex& parent, const QRect& area, bool closeAll);
    void fixDropAction(QDropEvent* event);

    bool isDragging() const { return state() == DraggingState; }

    void setHeaderSavingSuppressed(bool suppressed) { m_headerSavingSuppressed = suppressed; }
    void setHeaderSettingsDisabled(bool disabled) { m_headerSettingsDisabled = disabled; }
    void setPersistentEditorsEnabled(bool enabled) { m_persistentEditorsEnabled = enabled; }
    void setCopyActionEnabled(bool enabled) { m_copyActionEnabled = enabled; }
    void setClearSelectionOnOutsideClick(bool clear) { m_clearSelectionOnOutsideClick = clear; }

signals:
    void dragStarted();
    void dragEnded();
    void sortChanged(const TreeViewSortData& data);

public slots:
    void selectRows(const QModelIndexList& indexes);
    void resizeAllColumnsToContent();
    void headerCustomContextMenu(const QPoint& pos);
    void slotSortChanged(int logicalIndex, Qt::SortOrder order);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

    virtual void restoreAdditionalData(const QJsonDocument& data);
    virtual bool isInfoAvailable() const;
    virtual void addContextMenuActions(QMenu* menu, const QModelIndex& index);

private:
    void expandRecursivelyAfterAltClick(const QModelIndex& index, bool wasExpanded, Qt::KeyboardModifiers modifiers);

    bool m_headerSavingSuppressed = false;
    bool m_headerSettingsKeySet = false;
    bool m_headerSettingsDisabled = false;
    QString m_headerSettingsKey;
    bool m_persistentEditorsEnabled = false;
    bool m_copyActionEnabled = false;
    bool m_clearSelectionOnOutsideClick = true;
    QPoint m_lastDragMovePosition;
    TreeViewSortData m_lastSortData;
    std::unique_ptr<QPoint> m_pendingDoubleClick;
};
