#pragma once

// The window server's list of windows: each window's owning process and its layer (0 for a
// normal window, 3 for one kept above the others). The default source asks the X server named
// by DISPLAY (or the one given); tests give a source of their own.

#include <QList>
#include <QString>

#include <memory>

struct WindowEntry {
    qint64 ownerPid = 0;
    qint64 layer = 0;
};

class WindowListSource {
public:
    virtual ~WindowListSource();

    // The source this platform offers.
    static std::unique_ptr<WindowListSource> createDefault();

    // Every window, shown or not; empty when the window server cannot be asked.
    virtual QList<WindowEntry> windows() const = 0;
};

// The top-level windows of every screen of an X server that carry _NET_WM_PID (for a window
// without one, the first of its children that carries it, as behind a window manager's frame).
class XcbWindowListSource : public WindowListSource {
public:
    // An empty display means the one in DISPLAY.
    explicit XcbWindowListSource(const QString& display = {});

    QList<WindowEntry> windows() const override;

    static constexpr qint64 kNormalLayer = 0;
    static constexpr qint64 kAboveLayer = 3;

private:
    QString m_display;
};
