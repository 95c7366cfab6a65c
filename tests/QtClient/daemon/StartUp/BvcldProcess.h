#pragma once

// The built bvcld as a child process on the test's platform root.

#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace bvtest {

struct BvcldRun {
    int exitCode = -1;
    bool finished = false;
    QByteArray out;
    QByteArray err;
};

inline QProcessEnvironment bvcldEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BVCLD_PLATFORM_ROOT"), testRoot());
    return environment;
}

inline void prepareBvcld(QProcess& process, const QStringList& arguments, const QString& workingFolder = {})
{
    process.setProgram(QStringLiteral(BVCLD_PROGRAM));
    process.setArguments(arguments);
    process.setProcessEnvironment(bvcldEnvironment());
    process.setWorkingDirectory(workingFolder.isEmpty() ? testRoot() : workingFolder);
}

// Runs to its end (or kills it after the time-out).
inline BvcldRun runBvcld(const QStringList& arguments, const QByteArray& input = {}, int timeoutMs = 60000)
{
    QProcess process;
    prepareBvcld(process, arguments);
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

} // namespace bvtest
