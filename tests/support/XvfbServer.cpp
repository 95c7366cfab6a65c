#include "tests/support/XvfbServer.h"

#include <QElapsedTimer>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace bvtest {

namespace {

// The descriptor the server writes its display number to, in the child.
constexpr int kDisplayFd = 3;

} // namespace

XvfbServer::~XvfbServer()
{
    stop();
}

bool XvfbServer::start(QString& error, int width, int height, int timeoutMs)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = QStringLiteral("pipe failed");
        return false;
    }
    const int writeFd = pipeFds[1];
    m_process.setChildProcessModifier([writeFd]() { ::dup2(writeFd, kDisplayFd); });
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("Xvfb"),
                    { QStringLiteral("-displayfd"), QString::number(kDisplayFd), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                      QStringLiteral("-noreset"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("%1x%2x24").arg(width).arg(height) });
    ::close(writeFd);
    const bool started = m_process.waitForStarted(timeoutMs);
    QByteArray number;
    QElapsedTimer elapsed;
    elapsed.start();
    while (started && !number.endsWith('\n') && elapsed.elapsed() < timeoutMs) {
        pollfd entry { pipeFds[0], POLLIN, 0 };
        if (::poll(&entry, 1, 100) <= 0)
            continue;
        char buffer[16];
        const ssize_t count = ::read(pipeFds[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        number.append(buffer, count);
    }
    ::close(pipeFds[0]);
    if (!number.endsWith('\n')) {
        error = started ? QStringLiteral("Xvfb gave no display number") : m_process.errorString();
        stop();
        return false;
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    return true;
}

void XvfbServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

} // namespace bvtest
