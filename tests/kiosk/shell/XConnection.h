#pragma once

// The tests' own connection to an X server: the root's windows, their titles, whether they are
// viewable, and their place in the stack.

#include <QString>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace kiosktest {

// The test's own view of the X server.
class XConnection {
public:
    explicit XConnection(const QString& display)
        : m_connection(xcb_connect(qPrintable(display), nullptr))
    {
    }
    ~XConnection() { xcb_disconnect(m_connection); }
    bool ok() const { return xcb_connection_has_error(m_connection) == 0; }
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root; }

    // The root's children, lowest first.
    std::vector<xcb_window_t> stack() const
    {
        std::vector<xcb_window_t> children;
        auto* reply = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, root()), nullptr);
        if (!reply)
            return children;
        const xcb_window_t* list = xcb_query_tree_children(reply);
        children.assign(list, list + xcb_query_tree_children_length(reply));
        std::free(reply);
        return children;
    }

    QString name(xcb_window_t window) const
    {
        auto* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
        if (!reply)
            return QString();
        const QString text = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                               xcb_get_property_value_length(reply));
        std::free(reply);
        return text;
    }

    bool viewable(xcb_window_t window) const
    {
        auto* reply = xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        const bool result = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return result;
    }

    // The viewable window of that title; 0 when there is none.
    xcb_window_t viewableWindow(const QString& title) const
    {
        for (xcb_window_t window : stack()) {
            if (viewable(window) && name(window) == title)
                return window;
        }
        return 0;
    }

    // Position in the stack, 0 lowest; -1 when not a child of the root.
    int height(xcb_window_t window) const
    {
        const auto children = stack();
        const auto found = std::find(children.begin(), children.end(), window);
        return found == children.end() ? -1 : int(found - children.begin());
    }

    // A mapped window of the test's own, placed above every other.
    xcb_window_t coveringWindow()
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, root(), 0, 0, 1280, 800, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(m_connection, window);
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(m_connection);
        return window;
    }

private:
    xcb_connection_t* m_connection;
};

} // namespace kiosktest
