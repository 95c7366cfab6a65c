#include "kiosk/catalogue/Scrollbars.h"

#include "kiosk/catalogue/ScrollController.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QQueue>
#include <QScrollArea>
#include <QStyleOptionSlider>

#include <algorithm>

namespace kiosk {

void ScrollbarState::setIsScrolling(bool scrolling)
{
    m_scrolling = scrolling;
    callAllSubscribers();
}

void ScrollbarState::setIsHovering(bool hovering)
{
    m_hovering = hovering;
    callAllSubscribers();
}

void ScrollbarState::setIsDragging(bool dragging)
{
    m_dragging = dragging;
    callAllSubscribers();
}

QAbstractScrollArea* scrollAreaAtDepth(QWidget* content, int depth)
{
    if (!content || depth < 0)
        return nullptr;
    // Breadth first, so the outermost area of each level comes first.
    QQueue<QWidget*> queue;
    queue.enqueue(content);
    int level = -1;
    while (!queue.isEmpty()) {
        QWidget* widget = queue.dequeue();
        auto* area = qobject_cast<QAbstractScrollArea*>(widget);
        if (area && ++level == depth)
            return area;
        const QList<QWidget*> children = area ? area->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)
                                              : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* child : children)
            queue.enqueue(child);
    }
    return nullptr;
}

namespace {

const char* const kBarStyle = R"(
QScrollBar { background: transparent; border: none; margin: 0px; }
QScrollBar:vertical { width: 12px; }
QScrollBar:horizontal { height: 12px; }
QScrollBar::handle { background: transparent; border: none; }
QScrollBar::handle:vertical { min-height: 18px; }
QScrollBar::handle:horizontal { min-width: 18px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)";

} // namespace

CustomScrollbar::CustomScrollbar(QWidget* content, ScrollController* controller, Callbacks callbacks, int depth,
                                 QWidget* parent)
    : QScrollBar(controller->orientation(), parent)
    , m_controller(controller)
    , m_callbacks(std::move(callbacks))
    , m_depth(depth)
    , m_fade(new QPropertyAnimation(this, "thumbOpacity", this))
{
    setStyleSheet(QString::fromLatin1(kBarStyle));
    setAttribute(Qt::WA_Hover);
    m_fade->setDuration(int(kFadeDuration.count()));

    // The controller's area moves with this bar, and this bar with the area.
    const auto follow = [this]() {
        const QScrollBar* source = m_controller ? m_controller->scrollBar() : nullptr;
        if (!source)
            return;
        setRange(source->minimum(), source->maximum());
        setPageStep(source->pageStep());
        setSingleStep(source->singleStep());
        setValue(source->value());
        setVisible(maximum() > minimum());
    };
    connect(controller, &ScrollController::changed, this, follow);
    connect(this, &QScrollBar::valueChanged, this, [this](int value) {
        if (m_controller && m_controller->offset() != value)
            m_controller->jumpTo(value);
    });
    follow();

    // Scrolling by the user counts only when it moves the bar of the area at this depth, or this
    // bar itself (its track or thumb).
    const auto scrolled = [this](QScrollBar* bar) {
        return [this, bar](int action) {
            if (action != QAbstractSlider::SliderNoAction && bar->sliderPosition() != bar->value())
                userScrolled();
        };
    };
    if (QAbstractScrollArea* followed = scrollAreaAtDepth(content, depth)) {
        QScrollBar* bar = orientation() == Qt::Vertical ? followed->verticalScrollBar() : followed->horizontalScrollBar();
        connect(bar, &QAbstractSlider::actionTriggered, this, scrolled(bar));
    }
    connect(this, &QAbstractSlider::actionTriggered, this, scrolled(this));

    connect(this, &QAbstractSlider::sliderPressed, this, [this]() {
        m_dragEnd.cancel();
        reportDragging(true);
    });
    connect(this, &QAbstractSlider::sliderReleased, this,
            [this]() { m_dragEnd.start([this]() { reportDragging(false); }); });
}

void CustomScrollbar::userScrolled()
{
    // A scroll by the user is one step: the bar is active from it until the timer runs out, and
    // a further step within that time starts the wait again.
    m_scrollEnd.cancel();
    reportScrolling(true);
    m_scrollEnd.start([this]() { reportScrolling(false); });
}

void CustomScrollbar::reportScrolling(bool scrolling)
{
    m_scrolling = scrolling;
    if (m_callbacks.onScrolling)
        m_callbacks.onScrolling(scrolling);
    fade();
}

void CustomScrollbar::reportDragging(bool dragging)
{
    m_dragging = dragging;
    if (m_callbacks.onDragging)
        m_callbacks.onDragging(dragging);
    fade();
}

void CustomScrollbar::reportHovering(bool hovering)
{
    m_hovering = hovering;
    if (m_callbacks.onHovering)
        m_callbacks.onHovering(hovering);
    fade();
}

void CustomScrollbar::enterEvent(QEnterEvent* event)
{
    QScrollBar::enterEvent(event);
    m_hoverEnd.cancel();
    reportHovering(true);
}

void CustomScrollbar::leaveEvent(QEvent* event)
{
    QScrollBar::leaveEvent(event);
    m_hoverEnd.cancel();
    m_hoverEnd.start([this]() { reportHovering(false); });
}

QColor CustomScrollbar::thumbColor() const
{
    QColor color = themeOf(this).colorScheme.onSurface;
    color.setAlphaF(m_dragging ? 0.6f : m_hovering ? 0.5f : 0.1f);
    return color;
}

qreal CustomScrollbar::targetThumbOpacity() const
{
    return m_scrolling || m_hovering || m_dragging ? 1.0 : 0.0;
}

void CustomScrollbar::setThumbOpacity(qreal opacity)
{
    m_thumbOpacity = opacity;
    update();
}

void CustomScrollbar::fade()
{
    const qreal target = targetThumbOpacity();
    if (m_fade->state() == QAbstractAnimation::Running && m_fade->endValue().toReal() == target)
        return;
    m_fade->stop();
    if (m_thumbOpacity == target) {
        update();
        return;
    }
    m_fade->setStartValue(m_thumbOpacity);
    m_fade->setEndValue(target);
    m_fade->start();
}

QRect CustomScrollbar::thumbRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

void CustomScrollbar::paintEvent(QPaintEvent*)
{
    if (m_thumbOpacity <= 0 || maximum() <= minimum())
        return;
    QRect thumb = thumbRect();
    thumb = orientation() == Qt::Vertical ? thumb.adjusted(kCrossMargin, 0, -kCrossMargin, 0)
                                          : thumb.adjusted(0, kCrossMargin, 0, -kCrossMargin);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_thumbOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(thumbColor());
    const qreal radius = std::min<qreal>(kRadius, std::min(thumb.width(), thumb.height()) / 2.0);
    painter.drawRoundedRect(QRectF(thumb), radius, radius);
}

ScrollTrack::ScrollTrack(QWidget* parent)
    : QWidget(parent)
    , m_fade(new QPropertyAnimation(this, "opacity", this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_fade->setDuration(int(CustomScrollbar::kFadeDuration.count()));
}

void ScrollTrack::setOpacity(qreal opacity)
{
    m_opacity = opacity;
    update();
}

void ScrollTrack::fadeTo(bool shown)
{
    if (shown == m_target)
        return;
    m_target = shown;
    m_fade->stop();
    m_fade->setStartValue(m_opacity);
    m_fade->setEndValue(shown ? 1.0 : 0.0);
    m_fade->start();
}

void ScrollTrack::paintEvent(QPaintEvent*)
{
    if (m_opacity <= 0)
        return;
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.fillRect(rect(), Qt::white);
}

namespace {

// The inner area: as tall as its content, so that the outer area scrolls it vertically.
class HorizontalScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    QSize minimumSizeHint() const override
    {
        const QWidget* content = widget();
        if (!content)
            return QSize(0, 0);
        return QSize(0, std::max({ content->sizeHint().height(), content->minimumSizeHint().height(),
                                   content->minimumHeight() }));
    }
    QSize sizeHint() const override { return minimumSizeHint(); }

protected:
    bool event(QEvent* event) override
    {
        // The content's size changed: the outer area takes the new height.
        if (event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::event(event);
    }
};

void makePlain(QScrollArea* area)
{
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    area->viewport()->setAutoFillBackground(false);
    area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
}

} // namespace

MultiScrollbar::MultiScrollbar(QWidget* content, ScrollController* vertical, ScrollController* horizontal,
                               QWidget* parent)
    : QWidget(parent)
    , m_content(content)
    , m_verticalArea(new QScrollArea(this))
    , m_horizontalArea(new HorizontalScrollArea())
    , m_verticalTrack(new ScrollTrack(this))
    , m_horizontalTrack(new ScrollTrack(this))
{
    makePlain(m_verticalArea);
    makePlain(m_horizontalArea);
    m_horizontalArea->setWidget(content);
    m_verticalArea->setWidget(m_horizontalArea);
    vertical->attach(m_verticalArea);
    horizontal->attach(m_horizontalArea);

    m_horizontalBar = new CustomScrollbar(m_verticalArea, horizontal,
                                          { [this](bool on) { m_horizontalState.setIsDragging(on); },
                                            [this](bool on) { m_horizontalState.setIsHovering(on); },
                                            [this](bool on) { m_horizontalState.setIsScrolling(on); } },
                                          1, this);
    m_verticalBar = new CustomScrollbar(m_verticalArea, vertical,
                                        { [this](bool on) { m_verticalState.setIsDragging(on); },
                                          [this](bool on) { m_verticalState.setIsHovering(on); },
                                          [this](bool on) { m_verticalState.setIsScrolling(on); } },
                                        0, this);
    m_verticalTrack->raise();
    m_horizontalTrack->raise();
    m_horizontalBar->raise();
    m_verticalBar->raise();

    m_redraw = makeSubscriber([this]() { redraw(); });
    m_verticalState.addSubscriber(m_redraw);
    m_horizontalState.addSubscriber(m_redraw);
}

MultiScrollbar::~MultiScrollbar()
{
    // The bars report into the states: they go first.
    delete m_verticalBar;
    delete m_horizontalBar;
}

int MultiScrollbar::visibleWidth() const
{
    return m_verticalArea->viewport()->width();
}

int MultiScrollbar::visibleHeight() const
{
    return m_verticalArea->viewport()->height();
}

void MultiScrollbar::redraw()
{
    m_verticalTrack->fadeTo(m_verticalState.isActive());
    m_horizontalTrack->fadeTo(m_horizontalState.isActive());
}

void MultiScrollbar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    const int strip = ScrollTrack::kWidth;
    m_verticalArea->setGeometry(rect());
    m_verticalTrack->setGeometry(w - strip, 0, strip, h);
    m_horizontalTrack->setGeometry(0, h - strip, w, strip);
    m_verticalBar->setGeometry(w - strip, 0, strip, h);
    m_horizontalBar->setGeometry(0, h - strip, w - strip, strip);
}

} // namespace kiosk
