#include "tests/support/XvfbServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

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
    return start(error, QList<QSize>{QSize(width, height)}, timeoutMs);
}

bool XvfbServer::start(QString& error, const QList<QSize>& screens, int timeoutMs)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = QStringLiteral("pipe failed");
        return false;
    }
    const int writeFd = pipeFds[1];
    m_process.setChildProcessModifier([writeFd]() { ::dup2(writeFd, kDisplayFd); });
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments = { QStringLiteral("-displayfd"), QString::number(kDisplayFd), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp"), QStringLiteral("-noreset") };
    for (qsizetype i = 0; i < screens.size(); ++i)
        arguments << QStringLiteral("-screen") << QString::number(i)
                  << QStringLiteral("%1x%2x24").arg(screens[i].width()).arg(screens[i].height());
    m_process.start(QStringLiteral("Xvfb"), arguments);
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

bool rerunTestUnderXvfb(QString& error, const QList<QSize>& screens, int timeoutMs)
{
    XvfbServer xvfb;
    if (!xvfb.start(error, screens))
        return false;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), xvfb.display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name()))});
    if (!child.waitForFinished(timeoutMs)) {
        error = QStringLiteral("the test did not finish under Xvfb");
        child.kill();
        child.waitForFinished();
        return false;
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        error = QStringLiteral("the test failed under Xvfb (exit code %1)").arg(child.exitCode());
        return false;
    }
    return true;
}

} // namespace bvtest
