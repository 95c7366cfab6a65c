#include "kiosk/widgets/ScreenSize.h"

#include "kiosk/async/Futures.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace kiosk {

bool getIsPhone(const QWidget*)
{
    return false;
}

QFuture<bool> getIsPhoneAsync(QWidget* window, std::chrono::milliseconds interval)
{
    const auto hasSize = [](const QWidget* widget) { return !widget || (widget->width() > 0 && widget->height() > 0); };
    if (hasSize(window))
        return readyFuture(false);
    CompletionSlot<bool> slot;
    auto* timer = new QTimer(window);
    timer->setInterval(interval);
    QPointer<QWidget> watched = window;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, watched, slot, hasSize]() {
        if (hasSize(watched)) {
            timer->stop();
            timer->deleteLater();
            slot.complete(false);
        }
    });
    timer->start();
    return slot.future();
}

} // namespace kiosk
