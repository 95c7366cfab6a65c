#pragma once

// The built bvcld as a child process on the test's platform root: one run to its end, or a
// daemon that runs until the test stops it. The test program names the built daemon in
// PROGRAMS (bvcldProgram); every call takes another program where one is given.

#include "tests/support/BuildPaths.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>

namespace bvtest {

struct BvcldRun {
    int exitCode = -1;
    bool finished = false;
    QByteArray out;
    QByteArray err;
};

inline QString bvcldProgram()
{
    return buildPaths::bvcldProgram();
}

// The daemon's environment on the test root. The bus and the certificate service, which the
// daemon would dial on their fixed ports (where another run's may listen), are a port of the
// test's own that refuses; a test with its own sets these variables again
// (bvcldServiceEnvironment).
inline QProcessEnvironment bvcldEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BVCLD_PLATFORM_ROOT"), testRoot());
    static const quint16 refusing = freeLoopbackPort();
    environment.insert(QStringLiteral("BVCLD_NATS_SERVERS"), QStringLiteral("tls://127.0.0.1:%1").arg(refusing));
    environment.insert(QStringLiteral("BVCLD_CERTIFICATE_SERVICE_PORT"), QString::number(refusing));
    return environment;
}

// The variables naming the bus servers (a URL list, none when empty) and the certificate
// service's port (none when 0) to the daemon.
inline QProcessEnvironment bvcldServiceEnvironment(quint16 certificateServicePort, const QStringList& busServers = {})
{
    QProcessEnvironment environment;
    if (certificateServicePort != 0)
        environment.insert(QStringLiteral("BVCLD_CERTIFICATE_SERVICE_PORT"), QString::number(certificateServicePort));
    if (!busServers.isEmpty())
        environment.insert(QStringLiteral("BVCLD_NATS_SERVERS"), busServers.join(QLatin1Char(',')));
    return environment;
}

// Extra variables are added to the daemon's environment.
inline void prepareBvcld(QProcess& process, const QStringList& arguments, const QString& workingFolder = {},
                         const QString& program = bvcldProgram(), const QProcessEnvironment& extra = {})
{
    process.setProgram(program);
    process.setArguments(arguments);
    QProcessEnvironment environment = bvcldEnvironment();
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingFolder.isEmpty() ? testRoot() : workingFolder);
}

// Runs to its end (or kills it after the time-out).
inline BvcldRun runBvcld(const QStringList& arguments, const QByteArray& input = {}, int timeoutMs = 60000,
                         const QString& program = bvcldProgram(), const QProcessEnvironment& extra = {})
{
    QProcess process;
    prepareBvcld(process, arguments, {}, program, extra);
    process.start();
    BvcldRun run;
    if (!process.waitForStarted(10000))
        return run;
    process.write(input);
    process.closeWriteChannel();
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The daemon's log in the test root.
inline QString bvcldLogPath()
{
    return testPath(QStringLiteral("private/var/log/bvcld.log"));
}

// What the daemon has logged so far.
inline QByteArray bvcldLogText()
{
    return readFile(bvcldLogPath());
}

// Settings entries with a kiosk port of this test's own added when they name none: the daemon's
// kiosk server would otherwise listen on the default port, which another run may hold.
inline QByteArray withOwnKioskPort(const QByteArray& dictEntries)
{
    if (dictEntries.contains("<key>kioskPort</key>"))
        return dictEntries;
    return dictEntries + "\n<key>kioskPort</key><integer>" + QByteArray::number(freeLoopbackPort()) + "</integer>\n";
}

// The daemon's settings file in the test root, a property list of the given dict entries
// ("<key>kioskPort</key><integer>20020</integer>..."; see withOwnKioskPort).
inline bool writeBvcldSettings(const QByteArray& dictEntries)
{
    QDir().mkpath(testPath(QStringLiteral("usr/local/etc")));
    return writeFile(testPath(QStringLiteral("usr/local/etc/bvcld.plist")),
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                         + withOwnKioskPort(dictEntries) + "\n</dict>\n</plist>\n");
}

// A daemon that runs until stop(), or until the object goes (then it is stopped, and killed
// when it does not end in time). Its output stays in the process's channels.
class BvcldDaemon {
public:
    explicit BvcldDaemon(const QString& program = bvcldProgram())
        : m_program(program)
    {
    }
    ~BvcldDaemon()
    {
        if (!stop()) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    BvcldDaemon(const BvcldDaemon&) = delete;
    BvcldDaemon& operator=(const BvcldDaemon&) = delete;

    // Starts it with the arguments; extra variables are added to its environment.
    bool start(const QStringList& arguments = {}, const QProcessEnvironment& extra = {})
    {
        prepareBvcld(m_process, arguments, {}, m_program, extra);
        m_process.start();
        return m_process.waitForStarted(10000);
    }
    // SIGTERM, then waits for the end; true when it has ended (or never ran).
    bool stop(int timeoutMs = 30000)
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        return m_process.waitForFinished(timeoutMs);
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    QProcess& process() { return m_process; }

private:
    QString m_program;
    QProcess m_process;
};

} // namespace bvtest
