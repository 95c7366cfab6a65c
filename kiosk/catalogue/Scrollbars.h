#pragma once

// Thin scrollbars of the kiosk's own look over content that scrolls both ways. The content sits
// in a horizontally scrolling area inside a vertically scrolling one; each bar lies over an edge,
// mirrors its area's position, and fades in while the user scrolls that area, points at the bar
// or drags it, staying active until 600 ms after the last of these. Under each bar a white
// track shows while the bar is active.

#include "kiosk/async/DelayedCall.h"
#include "kiosk/filters/SubscribersUtils.h"

#include <QColor>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

#include <chrono>
#include <functional>

class QAbstractScrollArea;
class QPropertyAnimation;
class QScrollArea;

namespace kiosk {

class ScrollController;

// A bar's three activity flags, for whoever draws its track.
class ScrollbarState : public SubscribersUtils {
public:
    bool isScrolling() const { return m_scrolling; }
    bool isHovering() const { return m_hovering; }
    bool isDragging() const { return m_dragging; }
    bool isActive() const { return m_scrolling || m_hovering || m_dragging; }

    // Each stores the flag and calls all subscribers, also when it did not change.
    void setIsScrolling(bool scrolling);
    void setIsHovering(bool hovering);
    void setIsDragging(bool dragging);

private:
    bool m_scrolling = false;
    bool m_hovering = false;
    bool m_dragging = false;
};

// The n-th scroll area on the way into the content (0: the content itself when it is one, else
// the outermost inside it); null when there is none that deep.
QAbstractScrollArea* scrollAreaAtDepth(QWidget* content, int depth);

// One bar. It mirrors the controller's area and reports: scrolling when the user scrolls the
// area at its depth in the content (wheel, keys, the bar's track or thumb), dragging while its
// thumb is held, hovering while the pointer is over it; each ends 600 ms after the activity.
class CustomScrollbar : public QScrollBar {
    Q_OBJECT
    Q_PROPERTY(qreal thumbOpacity READ thumbOpacity WRITE setThumbOpacity)
public:
    static constexpr int kThickness = 8;
    static constexpr int kCrossMargin = 2;
    static constexpr int kRadius = 20;
    static constexpr int kMinThumbLength = 18;
    static constexpr std::chrono::milliseconds kFadeDuration { 300 };
    static constexpr std::chrono::milliseconds kActivityTimeout { 600 };

    struct Callbacks {
        std::function<void(bool)> onDragging;
        std::function<void(bool)> onHovering;
        std::function<void(bool)> onScrolling;
    };

    CustomScrollbar(QWidget* content, ScrollController* controller, Callbacks callbacks, int depth = 0,
                    QWidget* parent = nullptr);

    int depth() const { return m_depth; }
    bool isDraggingThumb() const { return m_dragging; }
    bool isHoveringBar() const { return m_hovering; }
    bool isScrollingArea() const { return m_scrolling; }

    // Where the thumb lies in the bar (the whole bar's thickness).
    QRect thumbRect() const;
    // The thumb's colour now: the on-surface colour at 60 % dragged, 50 % hovered, else 10 %.
    QColor thumbColor() const;
    qreal thumbOpacity() const { return m_thumbOpacity; }
    void setThumbOpacity(qreal opacity);
    // The opacity the thumb fades to: 1 while active, else 0.
    qreal targetThumbOpacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void userScrolled();
    void reportScrolling(bool scrolling);
    void reportDragging(bool dragging);
    void reportHovering(bool hovering);
    void fade();

    QPointer<ScrollController> m_controller;
    Callbacks m_callbacks;
    int m_depth;
    bool m_dragging = false;
    bool m_hovering = false;
    bool m_scrolling = false;
    DelayedCall m_scrollEnd { kActivityTimeout };
    DelayedCall m_dragEnd { kActivityTimeout };
    DelayedCall m_hoverEnd { kActivityTimeout };
    qreal m_thumbOpacity = 0;
    QPropertyAnimation* m_fade;
};

// The white strip under a bar, faded in while the bar is active.
class ScrollTrack : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)
public:
    static constexpr int kWidth = 12;

    explicit ScrollTrack(QWidget* parent = nullptr);

    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);
    // Fades to fully shown or hidden over 300 ms.
    void fadeTo(bool shown);
    bool isShownTarget() const { return m_target; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_opacity = 0;
    bool m_target = false;
    QPropertyAnimation* m_fade;
};

// The content in a horizontally scrolling area (the horizontal controller's) inside a vertically
// scrolling one (the vertical controller's), without the platform's own bars; a vertical bar and
// its track along the right edge, a horizontal bar and its track along the bottom edge.
class MultiScrollbar : public QWidget {
    Q_OBJECT
public:
    MultiScrollbar(QWidget* content, ScrollController* vertical, ScrollController* horizontal,
                   QWidget* parent = nullptr);
    ~MultiScrollbar() override;

    QWidget* content() const { return m_content; }
    QScrollArea* verticalArea() const { return m_verticalArea; }
    QScrollArea* horizontalArea() const { return m_horizontalArea; }
    CustomScrollbar* verticalBar() const { return m_verticalBar; }
    CustomScrollbar* horizontalBar() const { return m_horizontalBar; }
    ScrollTrack* verticalTrack() const { return m_verticalTrack; }
    ScrollTrack* horizontalTrack() const { return m_horizontalTrack; }
    const ScrollbarState& verticalState() const { return m_verticalState; }
    const ScrollbarState& horizontalState() const { return m_horizontalState; }
    // The width the content is shown in (without scrolling).
    int visibleWidth() const;
    int visibleHeight() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void redraw();

    QWidget* m_content;
    QScrollArea* m_verticalArea;
    QScrollArea* m_horizontalArea;
    ScrollbarState m_verticalState;
    ScrollbarState m_horizontalState;
    ScrollTrack* m_verticalTrack;
    ScrollTrack* m_horizontalTrack;
    CustomScrollbar* m_horizontalBar;
    CustomScrollbar* m_verticalBar;
    Subscriber m_redraw;
};

} // namespace kiosk
