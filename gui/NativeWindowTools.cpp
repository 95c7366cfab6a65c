#include "gui/NativeWindowTools.h"

#include <QWindow>

namespace BVNativeWindowTools {

namespace {

NativeWindowOps* g_replacement = nullptr;

} // namespace

NativeWindowOps::~NativeWindowOps() = default;

NativeWindowOps& NativeWindowOps::current()
{
    static NativeWindowOps platform;
    return g_replacement ? *g_replacement : platform;
}

void NativeWindowOps::setCurrent(NativeWindowOps* replacement)
{
    g_replacement = replacement;
}

quint64 NativeWindowOps::presentationOptions() const
{
    return m_presentationOptions;
}

void NativeWindowOps::setPresentationOptions(quint64 options)
{
    record(NativeCall::SetPresentationOptions, nullptr, options);
    m_presentationOptions = options;
}

void NativeWindowOps::terminateApplications(const QString& bundleIdentifier)
{
    // No file manager of this platform is asked to quit.
    record(NativeCall::TerminateApplications, nullptr, 0, bundleIdentifier);
}

bool NativeWindowOps::hasNativeWindow(const QWidget* widget) const
{
    const QWindow* window = widget ? widget->windowHandle() : nullptr;
    return window && window->handle();
}

void NativeWindowOps::setCanBecomeVisibleWithoutLogin(QWidget* widget, bool visible)
{
    record(NativeCall::SetCanBecomeVisibleWithoutLogin, widget, visible ? 1 : 0);
}

void NativeWindowOps::setHidesOnDeactivate(QWidget* widget, bool hides)
{
    record(NativeCall::SetHidesOnDeactivate, widget, hides ? 1 : 0);
}

void NativeWindowOps::orderFrontRegardless(QWidget* widget)
{
    record(NativeCall::OrderFrontRegardless, widget);
    widget->raise();
    widget->activateWindow();
}

void NativeWindowOps::setCollectionBehavior(QWidget* widget, quint64 behavior)
{
    record(NativeCall::SetCollectionBehavior, widget, behavior);
}

void NativeWindowOps::record(NativeCall::Kind kind, QWidget* window, quint64 value, const QString& text)
{
    m_calls.append(NativeCall{kind, window, value, text});
}

} // namespace BVNativeWindowTools
