#pragma once

// A real X server for the tests of the user-facing programs: Xvfb on a display number it picks
// itself (-displayfd), without TCP, stopped by its process id when the object goes.

#include <QList>
#include <QProcess>
#include <QSize>
#include <QString>

namespace bvtest {

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts the server with one screen of the size; false (with the reason) when it does not
    // come up within the time.
    bool start(QString& error, int width = 1280, int height = 800, int timeoutMs = 15000);
    // Starts the server with one X screen of each size, in order (":N.0", ":N.1", ...).
    bool start(QString& error, const QList<QSize>& screens, int timeoutMs = 15000);
    // ":N" once started.
    QString display() const { return m_display; }
    void stop();

private:
    QProcess m_process;
    QString m_display;
};

// Runs the current test again in a child process of the same program, on the xcb platform of
// an X server with screens of the sizes given; true when it ran and passed (else the reason).
// The child, whose platform is xcb, runs the test's body itself.
bool rerunTestUnderXvfb(QString& error, const QList<QSize>& screens = {QSize(1280, 800)}, int timeoutMs = 60000);

} // namespace bvtest
