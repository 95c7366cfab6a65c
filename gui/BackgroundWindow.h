#pragma once

// The cover of a screen while a reboot installation runs: a frameless, nearly opaque black
// window kept above the others that the user cannot close.

#include <QWidget>

class BackgroundWindow : public QWidget {
    Q_OBJECT

public:
    explicit BackgroundWindow(QWidget* parent = nullptr);
    // Gives the application its default presentation options back.
    ~BackgroundWindow() override;

    // Asks the file manager to quit, shows this window at the size of the first screen, hides
    // the dock and the menu bar and disables application switching, and covers every other
    // screen with a further window that goes with this one.
    void showFullScreen();

    // Outside tests, a window with a native window behind it may show at the login window, stays
    // when the application is deactivated and comes to the front.
    static void makeMacWindowRunAtLogin(QWidget* window);
    // Outside tests, such a window is put on every space.
    static void makeMacWindowJoinAllSpaces(QWidget* window);

    static constexpr qreal kOpacity = 0.85;

protected:
    void closeEvent(QCloseEvent* event) override;
};
