#pragma once

// Text measurement, text that offers its full text as a tooltip when it does not fit, and the
// app's tooltip over any content.

#include <QFont>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>

namespace kiosk {

// The text laid out left to right, left-aligned, in at most maxLines lines at maxWidth
// (unbounded without one).
struct TextPainter {
    QList<qreal> lineHeights;
    // The text needs more lines than it was given.
    bool didExceedMaxLines = false;
    // The size of the lines kept.
    QSizeF size;
};

TextPainter getTextPainter(const QString& text, int maxLines, const QFont& font, std::optional<qreal> maxWidth = {});

class OverflowingText : public QWidget {
public:
    struct Options {
        int maxLines = 1;
        // At most the height of the lines rather than exactly it.
        bool flexibleHeight = false;
        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
        // None: the theme's medium body text.
        std::optional<QFont> font;
    };

    OverflowingText(const QString& text, Options options, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    // The full text is offered as a tooltip: the text needs more lines than it has at this width.
    bool offersTooltip() const { return !toolTip().isEmpty(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_text;
    Options m_options;
    QFont m_font;
    int m_boxHeight = 0;
};

// A tooltip with the app's style over the content, shown above it.
class TooltipWrapper : public QWidget {
public:
    TooltipWrapper(QWidget* content, const QString& tooltip, QWidget* parent = nullptr);

    const QString& tooltip() const { return m_tooltip; }

protected:
    bool event(QEvent* event) override;

private:
    QString m_tooltip;
};

} // namespace kiosk
