#include "kiosk/desktop/WindowManager.h"

#include "kiosk/log/KioskLog.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace kiosk {

DesktopWindowManager::DesktopWindowManager(QWidget* window)
    : m_window(window)
{
}

bool DesktopWindowManager::isVisible() const
{
    return m_window && m_window->isVisible() && !m_window->isMinimized();
}

void DesktopWindowManager::show()
{
    if (!m_window)
        return;
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    for (WindowListener* listener : std::as_const(m_listeners))
        listener->onWindowShown();
}

void DesktopWindowManager::focus()
{
    if (!m_window)
        return;
    m_window->raise();
    m_window->activateWindow();
}

void DesktopWindowManager::close()
{
    if (!m_window)
        return;
    m_window->hide();
    for (WindowListener* listener : std::as_const(m_listeners))
        listener->onWindowHidden();
}

void DesktopWindowManager::setTitle(const QString& title)
{
    if (m_window)
        m_window->setWindowTitle(title);
}

void DesktopWindowManager::addListener(WindowListener* listener)
{
    if (!m_listeners.contains(listener))
        m_listeners.append(listener);
}

void DesktopWindowManager::removeListener(WindowListener* listener)
{
    m_listeners.removeAll(listener);
}

std::optional<QSize> getDeviceSize(const QWidget* view)
{
    const QScreen* screen = view && view->screen() ? view->screen() : QGuiApplication::primaryScreen();
    if (!screen || screen->size().isEmpty())
        return std::nullopt;
    return screen->size() * screen->devicePixelRatio();
}

WindowOptions getDefaultWindowOptions(const UiSettingsModel& settings, std::optional<QSize> screenSize)
{
    QSize screen = kDefaultWindowSize;
    if (screenSize && !screenSize->isEmpty()) {
        screen = *screenSize;
    } else {
        PrefixLogger log = getPrefixLogger(QStringLiteral("[main]"));
        log.e(QStringLiteral("Could not determine screen size, defaulting to 1024.0x600.0: the screen size cannot be read"));
    }
    QSize size = screen.width() >= 1280 && screen.height() >= 682 ? QSize(1280, 682) : screen;
    if (size.width() < kDefaultWindowSize.width() || size.height() < kDefaultWindowSize.height())
        size = kDefaultWindowSize;
    return WindowOptions { size, true, kDefaultWindowSize, true, true, settings.kioskAppName };
}

void applyWindowOptions(QWidget* window, const WindowOptions& options)
{
    window->setWindowState(window->windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
    window->resize(options.size);
    if (options.center) {
        if (const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
            const QRect available = screen->availableGeometry();
            window->move(available.center() - QPoint(options.size.width() / 2, options.size.height() / 2));
        }
    }
    window->setMinimumSize(options.minimumSize);
    // The root paints its own background; the window behind it is left clear.
    window->setAutoFillBackground(!options.transparentBackground);
    window->setProperty("skipTaskbar", options.skipTaskbar);
    window->setWindowTitle(options.title);
}

} // namespace kiosk
