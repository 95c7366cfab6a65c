#include "gui/WindowListSource.h"

#include <QByteArray>

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <cstdlib>
#include <cstring>

WindowListSource::~WindowListSource() = default;

std::unique_ptr<WindowListSource> WindowListSource::createDefault()
{
    return std::make_unique<XcbWindowListSource>();
}

XcbWindowListSource::XcbWindowListSource(const QString& display)
    : m_display(display)
{
}

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(strlen(name)), name), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    free(reply);
    return atom;
}

// The 32-bit values of a window's property of the type; empty when it has none.
QList<quint32> cardinalProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                xcb_atom_t type)
{
    QList<quint32> values;
    if (property == XCB_ATOM_NONE)
        return values;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 1024), nullptr);
    if (!reply)
        return values;
    if (reply->format == 32 && reply->type == type) {
        const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count; ++i)
            values.append(data[i]);
    }
    free(reply);
    return values;
}

QList<xcb_window_t> children(xcb_connection_t* connection, xcb_window_t window)
{
    QList<xcb_window_t> result;
    xcb_query_tree_reply_t* reply = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    if (!reply)
        return result;
    const xcb_window_t* list = xcb_query_tree_children(reply);
    const int count = xcb_query_tree_children_length(reply);
    for (int i = 0; i < count; ++i)
        result.append(list[i]);
    free(reply);
    return result;
}

} // namespace

QList<WindowEntry> XcbWindowListSource::windows() const
{
    QList<WindowEntry> result;
    const QByteArray display = m_display.toLocal8Bit();
    xcb_connection_t* connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return result;
    }
    const xcb_atom_t pidAtom = internAtom(connection, "_NET_WM_PID");
    const xcb_atom_t stateAtom = internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t aboveAtom = internAtom(connection, "_NET_WM_STATE_ABOVE");

    auto entryOf = [&](xcb_window_t window, WindowEntry& entry) {
        const QList<quint32> pid = cardinalProperty(connection, window, pidAtom, XCB_ATOM_CARDINAL);
        if (pid.isEmpty())
            return false;
        entry.ownerPid = pid.first();
        const QList<quint32> state = cardinalProperty(connection, window, stateAtom, XCB_ATOM_ATOM);
        entry.layer = state.contains(aboveAtom) && aboveAtom != XCB_ATOM_NONE ? kAboveLayer : kNormalLayer;
        return true;
    };

    for (xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection)); screen.rem;
         xcb_screen_next(&screen)) {
        for (xcb_window_t window : children(connection, screen.data->root)) {
            WindowEntry entry;
            if (entryOf(window, entry)) {
                result.append(entry);
                continue;
            }
            for (xcb_window_t child : children(connection, window)) {
                if (entryOf(child, entry)) {
                    result.append(entry);
                    break;
                }
            }
        }
    }
    xcb_disconnect(connection);
    return result;
}
