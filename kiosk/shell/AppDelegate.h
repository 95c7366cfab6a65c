#pragma once

// The kiosk shell, "Brevane Kiosk": it creates its one main window without showing it, keeps one
// kiosk per user, loads App and hands it the native channel, and keeps running when the window
// is closed. App decides when the window is shown.

#include <QMainWindow>
#include <QObject>
#include <QString>

namespace kiosk::shell {

// The shell's one window; App's root widget becomes its central widget.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
};

class AppDelegate : public QObject {
    Q_OBJECT

public:
    // The tag of the shell's log lines.
    static QString logTag() { return QStringLiteral("Brevane Kiosk"); }

    // Verification mode: one of the arguments after the program is exactly "--verify" (looked
    // for first) or exactly "-verify". Such a launch runs beside a running kiosk.
    static bool isVerificationLaunch(int argc, const char* const* argv);

    using QObject::QObject;

    // The reopen rule. The first request only marks the shell started and answers false; later
    // ones answer true, and with no visible window first show every window of the application,
    // bring it to the front and activate it.
    bool handleReopen(bool hasVisibleWindows);
    bool started() const { return m_started; }

private:
    bool m_started = false;
};

// The App library: the file that BV_KIOSK_APP_LIBRARY names when it is set, else App beside the
// executable.
QString appLibraryPath();

// The whole program; its exit code.
int runKioskShell(int argc, char** argv);

} // namespace kiosk::shell
