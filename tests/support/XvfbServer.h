#pragma once

// A real X server for the tests of the user-facing programs: Xvfb on a display number it picks
// itself (-displayfd), without TCP, stopped by its process id when the object goes.

#include <QProcess>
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
    // ":N" once started.
    QString display() const { return m_display; }
    void stop();

private:
    QProcess m_process;
    QString m_display;
};

} // namespace bvtest
