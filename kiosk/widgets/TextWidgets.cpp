#include "kiosk/widgets/TextWidgets.h"

#include "kiosk/widgets/ThemeScope.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace kiosk {

TextPainter getTextPainter(const QString& text, int maxLines, const QFont& font, std::optional<qreal> maxWidth)
{
    TextPainter result;
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignLeft);
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const qreal width = maxWidth.value_or(std::numeric_limits<qreal>::max() / 4);
    layout.beginLayout();
    qreal y = 0;
    qreal widest = 0;
    int count = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (count == std::max(1, maxLines)) {
            result.didExceedMaxLines = true;
            break;
        }
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
        result.lineHeights.append(line.height());
        ++count;
    }
    layout.endLayout();
    result.size = QSizeF(widest, y);
    return result;
}

OverflowingText::OverflowingText(const QString& text, Options options, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_options(std::move(options))
{
    const KioskTheme& theme = themeOf(parent);
    m_font = m_options.font.value_or(theme.font(theme.textSizes.bodyMedium));
    const TextPainter oneLine = getTextPainter(text.isEmpty() ? QStringLiteral(" ") : text, 1, m_font);
    const qreal lineHeight = oneLine.lineHeights.value(0, QFontMetricsF(m_font).height());
    m_boxHeight = int(std::ceil(lineHeight * std::max(1, m_options.maxLines)));
    if (m_options.flexibleHeight)
        setMaximumHeight(m_boxHeight);
    else
        setFixedHeight(m_boxHeight);
    setSizePolicy(QSizePolicy::Expanding, m_options.flexibleHeight ? QSizePolicy::Preferred : QSizePolicy::Fixed);
}

QSize OverflowingText::sizeHint() const
{
    const TextPainter all = getTextPainter(m_text, m_options.maxLines, m_font);
    const int height = m_options.flexibleHeight ? std::min(m_boxHeight, int(std::ceil(all.size.height())))
                                                : m_boxHeight;
    return QSize(int(std::ceil(all.size.width())) + 1, height);
}

void OverflowingText::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool overflows = getTextPainter(m_text, m_options.maxLines, m_font, qreal(width())).didExceedMaxLines;
    setToolTip(overflows ? m_text : QString());
}

void OverflowingText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(m_font);
    QTextLayout layout(m_text, m_font);
    QTextOption option(m_options.alignment & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const int maxLines = std::max(1, m_options.maxLines);
    layout.beginLayout();
    QList<QTextLine> lines;
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width());
        line.setPosition(QPointF(0, y));
        y += line.height();
        lines.append(line);
    }
    layout.endLayout();
    const QFontMetricsF metrics(m_font);
    const qsizetype shown = std::min<qsizetype>(lines.size(), maxLines);
    qreal height = 0;
    for (qsizetype index = 0; index < shown; ++index)
        height += lines.at(index).height();
    qreal top = 0;
    if (m_options.alignment & Qt::AlignVCenter)
        top = (this->height() - height) / 2;
    else if (m_options.alignment & Qt::AlignBottom)
        top = this->height() - height;
    for (qsizetype index = 0; index < shown; ++index) {
        const QTextLine& line = lines.at(index);
        if (index == shown - 1 && lines.size() > shown) {
            // The last line shown ends with an ellipsis.
            const QString rest = m_text.mid(line.textStart());
            const QString elided = metrics.elidedText(rest.simplified(), Qt::ElideRight, width());
            painter.drawText(QRectF(0, top + line.y(), width(), line.height()), int(m_options.alignment & Qt::AlignHorizontal_Mask),
                             elided);
        } else {
            line.draw(&painter, QPointF(0, top));
        }
    }
}

TooltipWrapper::TooltipWrapper(QWidget* content, const QString& tooltip, QWidget* parent)
    : QWidget(parent)
    , m_tooltip(tooltip)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content)
        layout->addWidget(content);
    const KioskTheme& theme = themeOf(parent);
    setStyleSheet(QStringLiteral("QToolTip { background: %1; color: white; border: none; border-radius: 4px; "
                                 "padding: 4px 8px; font-size: %2px; }")
                      .arg(theme.customColors.darkSurface.name())
                      .arg(theme.textSizes.bodySmall));
}

bool TooltipWrapper::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        // Above the content.
        const QPoint above = mapToGlobal(QPoint(width() / 2, 0)) - QPoint(0, 32);
        QToolTip::showText(above, m_tooltip, this);
        return true;
    }
    return QWidget::event(event);
}

} // namespace kiosk
