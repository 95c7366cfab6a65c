#pragma once

// The catalogue's part in the sidebar's sideways scrolling: it owns the horizontal scroll
// controller and the extra width, the controller's scroll extent, by which the tree's rows grow
// so that they span the whole scrolled width. On an expand, a collapse or a move of the split
// divider the rows first shrink to the visible width, then grow to the newly measured extent.

#include <QObject>

#include <functional>

namespace kiosk {

class ScrollController;

class DesktopSidebarScrollUtils : public QObject {
    Q_OBJECT
public:
    // The redraw hands the new extra width to the sidebar.
    explicit DesktopSidebarScrollUtils(std::function<void(int extraWidth)> redraw, QObject* parent = nullptr);
    ~DesktopSidebarScrollUtils() override;

    ScrollController* horizontalScrollController() const { return m_controller; }
    int extraWidth() const { return m_extraWidth; }

    // Follows the controller's changes until stop().
    void start();
    void stop();

    // With the controller attached: the extra width becomes its scroll extent.
    void updateHorizontalScrollOffset();
    // With the controller attached: the extra width becomes 0, and once the layout has settled,
    // the new extent.
    void syncHorizontalScrollWidth();

private:
    void setExtraWidth(int extraWidth);

    std::function<void(int)> m_redraw;
    ScrollController* m_controller;
    int m_extraWidth = 0;
    QMetaObject::Connection m_listening;
};

} // namespace kiosk
