#pragma once

// The agent's windows as the window server sees them: the dialog base of the agent's dialogs,
// and the native operations its full-screen windows need (the application's presentation
// options, windows shown at the login window and on every space, quitting the file manager).
// The operations go through NativeWindowOps, which records every call; on this platform it
// raises and activates windows through Qt and changes nothing else.

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace BVNativeWindowTools {

// The agent's dialogs: a title bar without close, minimise or maximise buttons, kept above
// other windows.
constexpr Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                                         | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint;

// The base of the agent's dialogs: no window icon, and deleted on close only when asked.
template <class Base>
class BAnyMainWindow : public Base {
public:
    BAnyMainWindow(QWidget* parent, Qt::WindowFlags flags, bool deleteOnClose)
        : Base(parent, flags)
    {
        Base::setWindowIcon(QIcon());
        Base::setAttribute(Qt::WA_DeleteOnClose, deleteOnClose);
    }
    ~BAnyMainWindow() override = default;
};

// The presentation options the full-screen cover adds: hide the dock and the menu bar, disable
// the application menu, process switching and force quit.
constexpr quint64 kCoverPresentationOptions = 0x7A;
// The collection behaviour of a window on every space that stays beside full-screen windows.
constexpr quint64 kJoinAllSpacesBehavior = 257;
// The file manager that the cover asks to quit.
inline constexpr char kFileManagerBundleIdentifier[] = "com.apple.finder";

struct NativeCall {
    enum Kind {
        SetPresentationOptions,
        TerminateApplications,
        SetCanBecomeVisibleWithoutLogin,
        SetHidesOnDeactivate,
        OrderFrontRegardless,
        SetCollectionBehavior,
    };
    Kind kind;
    // The window the call was made for (null for the application-wide calls).
    QPointer<QWidget> window;
    quint64 value = 0;
    QString text;
};

class NativeWindowOps {
public:
    virtual ~NativeWindowOps();

    // The operations in use: the platform's unless a replacement is installed.
    static NativeWindowOps& current();
    // Installs a replacement (not owned); nullptr restores the platform's.
    static void setCurrent(NativeWindowOps* replacement);

    virtual quint64 presentationOptions() const;
    virtual void setPresentationOptions(quint64 options);
    // Asks every running application with the bundle identifier to quit.
    virtual void terminateApplications(const QString& bundleIdentifier);
    // Whether a window server window stands behind the widget's window.
    virtual bool hasNativeWindow(const QWidget* widget) const;
    virtual void setCanBecomeVisibleWithoutLogin(QWidget* widget, bool visible);
    virtual void setHidesOnDeactivate(QWidget* widget, bool hides);
    virtual void orderFrontRegardless(QWidget* widget);
    virtual void setCollectionBehavior(QWidget* widget, quint64 behavior);

    // Every call made since the last clear, oldest first.
    QList<NativeCall> calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }

protected:
    void record(NativeCall::Kind kind, QWidget* window, quint64 value = 0, const QString& text = {});

private:
    QList<NativeCall> m_calls;
    quint64 m_presentationOptions = 0;
};

} // namespace BVNativeWindowTools
