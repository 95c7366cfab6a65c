#pragma once

// Asynchronous work of a page: the result is handed over only while the page is still there; a
// result that arrives after the page has gone is dropped.

#include "kiosk/async/Futures.h"
#include "kiosk/navigation/Navigator.h"

#include <QFuture>
#include <QObject>
#include <QPointer>

#include <utility>

namespace kiosk {

// The widget is alive and neither it nor any widget above it has left the page stack.
inline bool isPlaced(const QWidget* widget)
{
    for (const QWidget* current = widget; current; current = current->parentWidget()) {
        if (current->property(kClosedRouteProperty).toBool())
            return false;
    }
    return widget != nullptr;
}

// Calls back with the finished future (as whenFinished) when the context is still alive and has
// not left the page stack.
template <typename T, typename Callback>
void whenFinishedOn(QObject* context, QFuture<T> future, Callback&& callback)
{
    whenFinished(std::move(future),
                 [context = QPointer<QObject>(context), callback = std::forward<Callback>(callback)](
                     QFuture<T> finished) mutable {
                     if (context && !context->property(kClosedRouteProperty).toBool())
                         callback(finished);
                 });
}

} // namespace kiosk
