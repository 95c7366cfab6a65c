#pragma once

// The small-screen rule: the kiosk always takes its desktop layout.

#include <QFuture>

#include <chrono>

class QWidget;

namespace kiosk {

// Always false.
bool getIsPhone(const QWidget* context = nullptr);
// Waits until the window has a width and a height above zero, looking at every interval
// (50 ms), then answers false. Without a window it answers at once.
QFuture<bool> getIsPhoneAsync(QWidget* window, std::chrono::milliseconds interval = std::chrono::milliseconds(50));

} // namespace kiosk
