#include "kiosk/catalogue/SidebarScrollUtils.h"

#include "kiosk/catalogue/ScrollController.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QTimer>

namespace kiosk {

namespace {

// Runs the layouts inside the area now, the innermost first, so that every widget has its new
// size before the area measures its content.
void settleLayouts(QAbstractScrollArea* area)
{
    const QList<QWidget*> widgets = area->findChildren<QWidget*>();
    for (auto widget = widgets.crbegin(); widget != widgets.crend(); ++widget) {
        if (QLayout* layout = (*widget)->layout())
            layout->activate();
    }
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(area, &request);
}

} // namespace

DesktopSidebarScrollUtils::DesktopSidebarScrollUtils(std::function<void(int)> redraw, QObject* parent)
    : QObject(parent)
    , m_redraw(std::move(redraw))
    , m_controller(new ScrollController(Qt::Horizontal, this))
{
}

DesktopSidebarScrollUtils::~DesktopSidebarScrollUtils()
{
    stop();
}

void DesktopSidebarScrollUtils::start()
{
    if (!m_listening)
        m_listening = connect(m_controller, &ScrollController::changed, this,
                              &DesktopSidebarScrollUtils::updateHorizontalScrollOffset);
}

void DesktopSidebarScrollUtils::stop()
{
    disconnect(m_listening);
    m_listening = {};
}

void DesktopSidebarScrollUtils::updateHorizontalScrollOffset()
{
    if (m_controller->hasClients())
        setExtraWidth(m_controller->maxScrollExtent());
}

void DesktopSidebarScrollUtils::syncHorizontalScrollWidth()
{
    if (!m_controller->hasClients())
        return;
    setExtraWidth(0);
    QTimer::singleShot(0, this, [this]() {
        if (QAbstractScrollArea* area = m_controller->area())
            settleLayouts(area);
        updateHorizontalScrollOffset();
    });
}

void DesktopSidebarScrollUtils::setExtraWidth(int extraWidth)
{
    if (extraWidth == m_extraWidth)
        return;
    m_extraWidth = extraWidth;
    if (m_redraw)
        m_redraw(m_extraWidth);
}

} // namespace kiosk
