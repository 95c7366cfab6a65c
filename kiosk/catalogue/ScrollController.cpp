#include "kiosk/catalogue/ScrollController.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace kiosk {

ScrollController::ScrollController(Qt::Orientation orientation, QObject* parent)
    : QObject(parent)
    , m_orientation(orientation)
{
}

void ScrollController::attach(QAbstractScrollArea* area)
{
    detach();
    m_area = area;
    if (!area)
        return;
    QScrollBar* bar = scrollBar();
    m_valueConnection = connect(bar, &QScrollBar::valueChanged, this, &ScrollController::changed);
    m_rangeConnection = connect(bar, &QScrollBar::rangeChanged, this, &ScrollController::changed);
    emit changed();
}

void ScrollController::detach()
{
    disconnect(m_valueConnection);
    disconnect(m_rangeConnection);
    m_area = nullptr;
}

QScrollBar* ScrollController::scrollBar() const
{
    if (!m_area)
        return nullptr;
    return m_orientation == Qt::Vertical ? m_area->verticalScrollBar() : m_area->horizontalScrollBar();
}

int ScrollController::offset() const
{
    const QScrollBar* bar = scrollBar();
    return bar ? bar->value() : 0;
}

int ScrollController::maxScrollExtent() const
{
    const QScrollBar* bar = scrollBar();
    return bar ? bar->maximum() : 0;
}

void ScrollController::jumpTo(int offset)
{
    if (QScrollBar* bar = scrollBar())
        bar->setValue(offset);
}

} // namespace kiosk
