#pragma once

// A single-shot timer whose time runs on BV::Clock: it fires once the clock's steady time has
// reached its deadline. A Qt timer wakes it at the deadline; when the clock is a replacement
// that moves by hand, fireDue() fires the timers the clock has reached. A timer lives on the
// thread that made it.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace BV {

class ClockTimer : public QObject {
    Q_OBJECT

public:
    explicit ClockTimer(QObject* parent = nullptr);
    ~ClockTimer() override;

    // (Re)starts the timer: it fires once, delay after now by the clock.
    void start(std::chrono::milliseconds delay);
    void stop();
    bool isActive() const { return m_deadline.has_value(); }
    // What is left by the clock (0 once due); 0 when not active.
    std::chrono::milliseconds remainingTime() const;

    // Calls the function once, delay after now by the clock, on the context's thread; nothing
    // when the context is destroyed first. The timer is a child of the context.
    static ClockTimer* singleShot(std::chrono::milliseconds delay, QObject* context, std::function<void()> function);

    // Fires every active timer of the calling thread whose deadline the clock has reached,
    // earliest first, each once.
    static void fireDue();

signals:
    void timeout();

private:
    void wake();
    void arm();

    QTimer m_wake;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

} // namespace BV
