#pragma once

// The kiosk's main window as the screens and the tray see it, and the options it is prepared
// with at start.

#include "kiosk/theme/UiSettingsModel.h"

#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace kiosk {

class WindowListener {
public:
    virtual ~WindowListener() = default;
    virtual void onWindowShown() { }
    virtual void onWindowHidden() { }
};

class DesktopWindowManager {
public:
    // The window that holds the app's root; it may be gone later.
    explicit DesktopWindowManager(QWidget* window = nullptr);
    virtual ~DesktopWindowManager() = default;

    void setWindow(QWidget* window) { m_window = window; }
    QWidget* window() const { return m_window; }

    virtual bool isVisible() const;
    // Shows the window, restoring it when minimised, in front.
    virtual void show();
    virtual void focus();
    // Hides the window; the app keeps running.
    virtual void close();
    virtual void setTitle(const QString& title);

    void addListener(WindowListener* listener);
    void removeListener(WindowListener* listener);

private:
    QPointer<QWidget> m_window;
    QList<WindowListener*> m_listeners;
};

struct WindowOptions {
    QSize size;
    bool center = true;
    QSize minimumSize;
    bool transparentBackground = true;
    // No task-bar entry of its own.
    bool skipTaskbar = true;
    QString title;

    bool operator==(const WindowOptions&) const = default;
};

inline constexpr QSize kDefaultWindowSize { 1024, 600 };

// The screen that shows the first view: its size in physical pixels; none when it cannot be read.
std::optional<QSize> getDeviceSize(const QWidget* view);

// 1280 x 682 on a screen at least that large, else the screen's size, never below 1024 x 600; a
// screen of unknown size is logged and taken as 1024 x 600.
WindowOptions getDefaultWindowOptions(const UiSettingsModel& settings, std::optional<QSize> screenSize);

// Applies the options to the window without showing it: leaves full screen and maximised,
// restores a minimised window, then size, centring, minimum size, background, task bar, title.
void applyWindowOptions(QWidget* window, const WindowOptions& options);

} // namespace kiosk
