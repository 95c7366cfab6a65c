#pragma once

// The message bar at the bottom of the window. Bars are shown one at a time through the page
// stack's message queue: a new bar waits until the one before it is closed or runs out. A
// success bar lasts 3 seconds, an error bar a day, so that it stays until the user closes it.
// The bars' timers are the kiosk's delays (kiosk/async/Delay.h), which tests move on by hand.

#include <QColor>
#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>

class QLabel;

namespace kiosk {

class Navigator;
struct KioskTheme;

enum class SnackBarType {
    success,
    error,
};

std::chrono::milliseconds snackBarDuration(SnackBarType type);

// One bar: waiting, shown, then closed.
class SnackBarController : public QObject {
    Q_OBJECT
public:
    SnackBarController(QString text, SnackBarType type, QObject* parent);

    const QString& text() const { return m_text; }
    SnackBarType type() const { return m_type; }
    bool isShown() const { return m_shown; }
    bool isClosed() const { return m_closed; }

    // Closes the bar, shown or still waiting.
    void close();

signals:
    void closed();

private:
    friend class MessageQueue;
    QString m_text;
    SnackBarType m_type;
    bool m_shown = false;
    bool m_closed = false;
};

// The bar's widget: the text on the type's colour and a close button.
class SnackBar : public QFrame {
public:
    SnackBar(SnackBarController* controller, QWidget* parent);

    // The bar's colour for its type, and the colour its text and close button are drawn in.
    static QColor background(const KioskTheme& theme, SnackBarType type);
    static QColor foreground(const KioskTheme& theme, SnackBarType type);

private:
    QPointer<SnackBarController> m_controller;
};

// The bars of one page stack, kept as a child of it.
class MessageQueue : public QObject {
    Q_OBJECT
public:
    // The queue of the page stack, made on first use.
    static MessageQueue& of(Navigator* navigator);

    // Queues a bar; it shows at once when no other bar is shown.
    SnackBarController* show(const QString& text, SnackBarType type);

    // The bar shown now; null when none is.
    SnackBarController* current() const { return m_current; }
    SnackBar* currentBar() const { return m_bar; }
    qsizetype waiting() const { return qsizetype(m_waiting.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit MessageQueue(Navigator* navigator);
    void showNext();
    void onClosed(SnackBarController* controller);
    void placeBar();

    Navigator* m_navigator;
    std::deque<QPointer<SnackBarController>> m_waiting;
    QPointer<SnackBarController> m_current;
    QPointer<SnackBar> m_bar;
};

// Shows a bar in the page stack of the context (or the app's stack) and returns its controller;
// null when there is no stack.
SnackBarController* showSnackBar(QWidget* context, const QString& text, SnackBarType type);

// The page stack of a widget: the nearest one above it, the widget itself, or the app's.
Navigator* navigatorFor(QWidget* context);

} // namespace kiosk
