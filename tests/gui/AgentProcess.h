#pragma once

// The built bvGUI as a child process: on the offscreen platform, with HOME, its runtime folder
// (where its single-instance lock lies) and the platform root in the test's folder. Its log is
// "Library/Application Support/Brevane/BVGUI.log" in that HOME. The test program names
// the built bvGUI in PROGRAMS (agentProgram).

#include "tests/support/BuildPaths.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <csignal>
#include <functional>

namespace bvtest {

inline QString agentHome()
{
    return testPath(QStringLiteral("agent-home"));
}

inline QString agentLogPath()
{
    return agentHome() + QStringLiteral("/Library/Application Support/Brevane/BVGUI.log");
}

class AgentProcess {
public:
    AgentProcess() = default;
    ~AgentProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    // Variables added to (or, empty, taken from) the agent's environment, and a step run in the
    // child before the program starts (such as dropping to another user).
    QProcessEnvironment extraEnvironment;
    std::function<void()> childModifier;

    bool start(const QStringList& arguments = {})
    {
        QDir().mkpath(agentHome());
        const QString runtime = testPath(QStringLiteral("agent-runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), agentHome());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("BVCLD_PLATFORM_ROOT"), testRoot());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const QString& name : extraEnvironment.keys()) {
            if (extraEnvironment.value(name).isEmpty())
                environment.remove(name);
            else
                environment.insert(name, extraEnvironment.value(name));
        }
        m_process.setProcessEnvironment(environment);
        if (childModifier)
            m_process.setChildProcessModifier(childModifier);
        m_process.start(bvtest::buildPaths::agentProgram(), arguments);
        return m_process.waitForStarted(10000);
    }
    bool waitForLog(const QByteArray& text, int timeoutMs = kGenerousWaitMs) const
    {
        return runEventLoopUntil([&] { return readFile(agentLogPath()).contains(text); }, timeoutMs);
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

} // namespace bvtest
