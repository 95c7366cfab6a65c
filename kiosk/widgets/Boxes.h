#pragma once

// Layout pieces the screens share: a grid of equal columns, bordered and elevated boxes, and the
// loading placeholders.

#include <QColor>
#include <QFrame>
#include <QList>
#include <QMargins>
#include <QWidget>

#include <optional>

class QTimer;

namespace kiosk {

struct KioskTheme;

// Rows of a fixed number of columns, filled in order; the last row is padded with empty cells.
// Fewer than one column counts as one.
class ColumnGrid : public QWidget {
public:
    struct Options {
        int columns = 1;
        // Every cell takes an equal share of the row's width.
        bool expand = false;
        // The cells of a row take the tallest cell's height.
        bool equalHeight = false;
        int rowSpace = 0;
        int columnSpace = 0;
    };

    ColumnGrid(const QList<QWidget*>& items, Options options, QWidget* parent = nullptr);

    int columnCount() const { return m_columns; }
    int rowCount() const { return m_rows; }
    // The widget in a cell; null for an empty cell.
    QWidget* itemAt(int row, int column) const;

private:
    int m_columns;
    int m_rows;
    QList<QWidget*> m_items;
};

enum class Borders { top, right, bottom, left };

// Content in a box with borders on the given sides (square corners), or on every side with
// rounded corners.
class BorderedBox : public QWidget {
public:
    struct Options {
        std::optional<int> width;
        std::optional<int> height;
        // Empty: every side, rounded.
        QList<Borders> sides;
        QColor background;
        // Invalid: the primary colour at 20 % with primaryTint, else the tertiary colour, else
        // the secondary.
        QColor borderColor;
        bool primaryTint = false;
        int borderWidth = 1;
    };

    BorderedBox(QWidget* content, Options options, QWidget* parent = nullptr);

    // The colour the border is drawn in.
    QColor borderColor() const { return m_borderColor; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Options m_options;
    QColor m_borderColor;
};

// Content on the surface colour with rounded corners and a soft shadow.
class ElevatedBox : public QFrame {
public:
    explicit ElevatedBox(QWidget* content, std::optional<QMargins> padding = std::nullopt, QWidget* parent = nullptr);
};

// The elevated box's edge: the soft shadow's grey at 20 % over the surface, as an opaque colour.
QColor elevatedEdgeColor(const KioskTheme& theme);
// Gives a widget inside a window the elevated box's look: the surface colour, rounded corners, the
// soft shadow and its edge as a 1-pixel border. selector names the widget in its style sheet
// ("QFrame#Name").
void elevate(QWidget* widget, const QString& selector);
// Gives a pop-up window (a menu, a drop-down list) the elevated box's surface and rounded corners,
// with its edge drawn as a 1-pixel border, since a window of its own casts no shadow on the window
// below; its corners are cut by a mask, so no window system draws them.
void elevatePopup(QWidget* popup, const QString& selector);

// A white rounded rectangle of a fixed size, where content will come.
class LoadingContainer : public QWidget {
public:
    LoadingContainer(int width, int height, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The content with a shimmer moving over it between the theme's two shimmer colours.
class ShimmerWrapper : public QWidget {
public:
    explicit ShimmerWrapper(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_content;
    QWidget* m_overlay;
    QTimer* m_timer;
};

} // namespace kiosk
