#pragma once

// Geometry checks of the kiosk's pages as they are shown: where widgets sit relative to one
// another, and the two window sizes the pages are checked at.

#include <QAbstractScrollArea>
#include <QList>
#include <QRect>
#include <QScrollBar>
#include <QSize>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace kiosktest {

// The common desktop size and the small screen.
inline const QList<QSize> kPageSizes = { QSize(1280, 800), QSize(1024, 600) };

// "<base>" at the first size, "<base>-<w>x<h>" at the others.
inline QString sizedName(const QString& base, QSize size)
{
    if (size == kPageSizes.first())
        return base;
    return QStringLiteral("%1-%2x%3").arg(base).arg(size.width()).arg(size.height());
}

// The widget's rectangle in the coordinates of another one of the same window.
inline QRect rectIn(const QWidget& widget, const QWidget& reference)
{
    return QRect(widget.mapToGlobal(QPoint(0, 0)) - reference.mapToGlobal(QPoint(0, 0)), widget.size());
}

// Every shown box of the scrolling area lies inside its viewport's width, clear of its vertical
// scrollbar by at least the gap.
inline void expectClearOfScrollbar(const QAbstractScrollArea& area, const QList<QWidget*>& boxes, int gap = 0)
{
    const QRect viewport = rectIn(*area.viewport(), area);
    const QScrollBar* bar = area.verticalScrollBar();
    const bool barShown = bar && bar->isVisible();
    const QRect barRect = barShown ? rectIn(*bar, area) : QRect();
    for (const QWidget* box : boxes) {
        if (!box->isVisible())
            continue;
        const QRect rect = rectIn(*box, area);
        SCOPED_TRACE(box->objectName().toStdString());
        EXPECT_LE(rect.right(), viewport.right());
        if (barShown) {
            EXPECT_FALSE(rect.intersects(barRect));
            EXPECT_GE(barRect.left() - rect.right() - 1, gap);
        }
    }
}

} // namespace kiosktest
