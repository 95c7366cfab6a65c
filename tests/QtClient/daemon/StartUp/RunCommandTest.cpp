// The run command's start-up script against the built bvcld and demonstration server: a fresh
// sandbox, one pass to the installed demonstration fileset, everything stopped afterwards.

#include "tests/support/BuildPaths.h"
#include "tests/support/DemonstrationFileset.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QThread>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <utility>
#include <sys/stat.h>

namespace {

using Fileset = bvtest::DemonstrationFileset;

constexpr int kRunLimitMs = 120000;

uint modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The processes whose command line names the folder.
QStringList processesNaming(const QString& folder)
{
    QStringList found;
    const QByteArray needle = folder.toUtf8();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        entry.toInt(&numeric);
        if (!numeric)
            continue;
        QByteArray commandLine = bvtest::readFile(QStringLiteral("/proc/%1/cmdline").arg(entry));
        commandLine.replace('\0', ' ');
        if (commandLine.contains(needle))
            found.append(entry + QLatin1Char(' ') + QString::fromUtf8(commandLine));
    }
    return found;
}

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

// Runs the start-up script to its end, with the given daemon program and run flag; extra
// variables are added to its environment.
int runSandboxScript(const QString& sandbox, QByteArray& output, const QString& program = bvtest::buildPaths::bvcldProgram(),
                     const QString& flag = QStringLiteral("--once"), int limitMs = kRunLimitMs,
                     const QProcessEnvironment& extra = {})
{
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(extra);
    run.setProcessEnvironment(environment);
    run.setProgram(bvtest::buildPaths::source(QStringLiteral("scripts/run-sandbox.sh")));
    run.setArguments({ program, bvtest::buildPaths::demoServerProgram(), sandbox, flag });
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start();
    const bool finished = run.waitForFinished(limitMs);
    if (!finished) {
        run.terminate();
        run.waitForFinished(30000);
    }
    output = run.readAll();
    return !finished ? -1 : run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
}

TEST(RunCommandTest, AFolderItDidNotMakeIsLeftAlone)
{
    const QString folder = bvtest::testPath(QStringLiteral("someone-elses"));
    ASSERT_TRUE(bvtest::writeFile(folder + QStringLiteral("/keep.txt"), "mine"));
    QByteArray output;
    EXPECT_EQ(runSandboxScript(folder, output), 2);
    EXPECT_TRUE(output.contains("left alone")) << output.constData();
    EXPECT_EQ(bvtest::readFile(folder + QStringLiteral("/keep.txt")), "mine");
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("-server")));
}

// The ports a run's server.env names.
QList<quint16> portsOfRun(const QString& serverFolder)
{
    const QSettings environment(serverFolder + QStringLiteral("/server.env"), QSettings::IniFormat);
    QList<quint16> ports;
    for (const char* key : { "SERVER_PORT", "NATS_PORT", "CERTIFICATE_SERVICE_PORT", "KIOSK_PORT" })
        ports.append(quint16(environment.value(QLatin1String(key)).toInt() + (QByteArray(key) == "SERVER_PORT" ? 2 : 0)));
    return ports;
}

// Nothing of the run listens any more.
void expectNothingListensOn(const QString& serverFolder)
{
    for (const quint16 port : portsOfRun(serverFolder)) {
        ASSERT_NE(port, 0);
        EXPECT_FALSE(accepts(port)) << port;
    }
}

// A fixed port another program listens on ends the run at once, with a line naming it.
TEST(RunCommandTest, ATakenFixedPortEndsTheRunAtOnce)
{
    const struct {
        const char* variable;
        const char* user;
    } cases[] = { { "BV_BUS_PORT", "the demonstration bus" },
                  { "BV_CERTIFICATE_SERVICE_PORT", "the certificate and MDM service" },
                  { "BV_KIOSK_PORT", "the daemon's kiosk server" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        QTcpServer holder;
        ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
        QProcessEnvironment fixed;
        fixed.insert(QLatin1String(c.variable), QString::number(holder.serverPort()));
        const QString sandbox = bvtest::testPath(QStringLiteral("sandbox-") + QLatin1String(c.variable));
        QElapsedTimer elapsed;
        elapsed.start();
        QByteArray output;
        EXPECT_EQ(runSandboxScript(sandbox, output, bvtest::buildPaths::bvcldProgram(), QStringLiteral("--once"),
                                   kRunLimitMs, fixed),
                  2);
        EXPECT_LT(elapsed.elapsed(), 10000);
        EXPECT_TRUE(output.contains("Port " + QByteArray::number(holder.serverPort()) + " on 127.0.0.1 is taken (another run?): "
                                    + c.user + " needs it."))
            << output.constData();
        EXPECT_FALSE(QFile::exists(sandbox + QStringLiteral("-server"))) << "nothing was started";
        EXPECT_TRUE(holder.isListening()) << "the holder is left alone";
    }
}

// The demonstration server checks the fixed ports again as it takes them: one taken since the
// script's check ends it with the same line.
TEST(RunCommandTest, TheDemonstrationServerEndsAtOnceOnATakenFixedPort)
{
    const char* const users[] = { "the certificate and MDM service", "the demonstration bus",
                                  "the daemon's kiosk server" };
    for (int position = 0; position < 3; ++position) {
        SCOPED_TRACE(users[position]);
        QTcpServer holder;
        ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
        QStringList arguments = { bvtest::testPath(QStringLiteral("server%1").arg(position)), QStringLiteral("0"),
                                  QStringLiteral("0"), QStringLiteral("0") };
        arguments[position + 1] = QString::number(holder.serverPort());
        QProcess server;
        server.start(bvtest::buildPaths::demoServerProgram(), arguments);
        ASSERT_TRUE(server.waitForFinished(30000));
        EXPECT_EQ(server.exitCode(), 2);
        EXPECT_EQ(server.readAllStandardError(), "Port " + QByteArray::number(holder.serverPort())
                                                     + " on 127.0.0.1 is taken (another run?): " + users[position]
                                                     + " needs it.\n");
        EXPECT_TRUE(holder.isListening());
    }
}

// Two runs at once on one machine: each takes ports of its own and installs.
TEST(RunCommandTest, TwoRunsAtOnceEachTakeTheirOwnPortsAndInstall)
{
    QProcess runs[2];
    QString sandboxes[2];
    for (int index = 0; index < 2; ++index) {
        sandboxes[index] = bvtest::testPath(QStringLiteral("sandbox%1").arg(index));
        runs[index].setProgram(bvtest::buildPaths::source(QStringLiteral("scripts/run-sandbox.sh")));
        runs[index].setArguments({ bvtest::buildPaths::bvcldProgram(), bvtest::buildPaths::demoServerProgram(),
                                   sandboxes[index], QStringLiteral("--once") });
        runs[index].setProcessChannelMode(QProcess::MergedChannels);
        runs[index].start();
    }
    QList<quint16> ports[2];
    for (int index = 0; index < 2; ++index) {
        ASSERT_TRUE(runs[index].waitForFinished(kRunLimitMs));
        const QByteArray output = runs[index].readAll();
        EXPECT_EQ(runs[index].exitCode(), 0) << output.constData();
        EXPECT_EQ(bvtest::readFile(sandboxes[index] + QLatin1Char('/') + Fileset::topPath()), Fileset::topData());
        ports[index] = portsOfRun(sandboxes[index] + QStringLiteral("-server"));
        // The ports it took are printed.
        EXPECT_TRUE(output.contains(
            "nats-server on 127.0.0.1:" + QByteArray::number(ports[index].at(1)) + ", certificate and MDM service on 127.0.0.1:"
            + QByteArray::number(ports[index].at(2)) + ", the daemon's kiosk server on 127.0.0.1:"
            + QByteArray::number(ports[index].at(3)) + "\n"))
            << output.constData();
        expectNothingListensOn(sandboxes[index] + QStringLiteral("-server"));
    }
    for (const quint16 port : ports[0])
        EXPECT_FALSE(ports[1].contains(port)) << port;
}

TEST(RunCommandTest, OnceInstallsTheDemonstrationFilesetAndLeavesNothingRunning)
{
    const QString sandbox = bvtest::testPath(QStringLiteral("sandbox"));
    const QString serverFolder = sandbox + QStringLiteral("-server");
    QElapsedTimer elapsed;
    elapsed.start();
    QByteArray output;
    const int exitCode = runSandboxScript(sandbox, output);
    EXPECT_LT(elapsed.elapsed(), kRunLimitMs);
    ASSERT_EQ(exitCode, 0) << output.constData();

    EXPECT_EQ(bvtest::readFile(sandbox + QLatin1Char('/') + Fileset::topPath()), Fileset::topData());
    EXPECT_EQ(bvtest::readFile(sandbox + QLatin1Char('/') + Fileset::nestedPath()), Fileset::nestedData());
    EXPECT_EQ(modeOf(sandbox + QLatin1Char('/') + Fileset::nestedPath()), Fileset::kNestedMode);
    const QByteArray log = bvtest::readFile(sandbox + QStringLiteral("/private/var/log/bvcld.log"));
    EXPECT_EQ(log.count("|INFO|CLIENT|Installation(s) Completed.\n"), 1);
    // The demonstration answers every request of a normal run, and the sandbox has the model and
    // maker every Mac has: nothing reads as breakage.
    for (const QByteArray& line : log.split('\n'))
        EXPECT_FALSE(line.contains("|FATAL|")) << line.constData();
    // The bus library's threads were done before the exit handlers ran.
    EXPECT_FALSE(log.contains("[NATS] the library did not close"));
    EXPECT_TRUE(log.endsWith("============= FOOTER =============\n\n"));
    EXPECT_TRUE(output.contains("Log file: " + sandbox.toUtf8() + "/private/var/log/bvcld.log\n")) << output.constData();
    EXPECT_TRUE(output.contains("bvcld ended with exit status 0: ended by SIGINT or SIGTERM, a one-shot mode done, or "
                                "--once with every fileset revision active\n"))
        << output.constData();
    EXPECT_TRUE(output.contains("Activated files: " + sandbox.toUtf8() + "/top.txt " + sandbox.toUtf8()
                                + "/Apps/tool.sh\n"))
        << output.constData();

    QList<int> firstReports;
    int actives = 0;
    for (const QByteArray& line : bvtest::readFile(serverFolder + QStringLiteral("/statuses.txt")).split('\n')) {
        if (line.isEmpty())
            continue;
        const int status = line.toInt();
        actives += status == 4 ? 1 : 0;
        if (!firstReports.contains(status))
            firstReports.append(status);
    }
    EXPECT_EQ(firstReports, QList<int>({ 1024, 2, 3, 21, 4 }));
    EXPECT_EQ(actives, 1);

    // The client's requests took the bus, encrypted; the management server's TLS port saw only
    // the file downloads, which do not travel on the bus.
    QStringList busCodes;
    QStringList tlsCodes;
    for (const QByteArray& line : bvtest::readFile(serverFolder + QStringLiteral("/requests.txt")).split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.value(0) == "bus") {
            EXPECT_EQ(words.value(1), "client.server.client_request") << line.constData();
            EXPECT_EQ(words.value(3), "encrypted") << line.constData();
            busCodes.append(QString::fromLatin1(words.value(2)));
        } else if (words.value(0) == "tls") {
            tlsCodes.append(QString::fromLatin1(words.value(1)));
        }
    }
    for (const char* code : { "BVtk", "ssV2", "fsV2" })
        EXPECT_TRUE(busCodes.contains(QLatin1String(code))) << code << ": " << busCodes.join(' ').toStdString();
    for (const QString& code : tlsCodes)
        EXPECT_TRUE(QStringList({ "dLAF", "dlFI", "gFIN" }).contains(code)) << code.toStdString();

    // Neither the demonstration server nor nats-server is left.
    EXPECT_EQ(processesNaming(serverFolder), QStringList());
    expectNothingListensOn(serverFolder);
}

TEST(RunCommandTest, ADaemonThatCannotStartIsReportedWithItsMeaningAndNoFiles)
{
    // A daemon that finds its settings unreadable, as a damaged file would make it.
    const QString wrapper = bvtest::testPath(QStringLiteral("bvcld-bad-settings.sh"));
    ASSERT_TRUE(bvtest::writeFile(wrapper, "#!/bin/sh\n"
                                           "printf '<plist><dict><key>server' >usr/local/etc/bvcld.plist\n"
                                           "exec \"" + QFile::encodeName(bvtest::buildPaths::bvcldProgram())
                                      + "\" \"$@\"\n"));
    ASSERT_TRUE(QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString sandbox = bvtest::testPath(QStringLiteral("sandbox"));
    QByteArray output;
    EXPECT_EQ(runSandboxScript(sandbox, output, wrapper), 2) << output.constData();
    EXPECT_TRUE(output.contains("bvcld ended with exit status 2: the settings file cannot be read\n"))
        << output.constData();
    EXPECT_TRUE(output.contains("Activated files: none\n")) << output.constData();
    EXPECT_TRUE(output.contains("Log file: none")) << output.constData();
    EXPECT_EQ(processesNaming(sandbox), QStringList());
}

TEST(RunCommandTest, ASignalToTheScriptAloneStopsTheDaemonFirstAndEndsTheRunWithItsNumber)
{
    const struct {
        int signalNumber;
        int exitCode;
    } cases[] = { { SIGTERM, 143 }, { SIGHUP, 129 }, { SIGINT, 130 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signalNumber);
        const QString sandbox = bvtest::testPath(QStringLiteral("sandbox-%1").arg(c.signalNumber));
        QProcess run;
        run.setProgram(bvtest::buildPaths::source(QStringLiteral("scripts/run-sandbox.sh")));
        // Without --once the daemon runs until something stops it.
        run.setArguments({ bvtest::buildPaths::bvcldProgram(), bvtest::buildPaths::demoServerProgram(), sandbox });
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start();
        ASSERT_TRUE(run.waitForStarted(10000));
        const QString log = sandbox + QStringLiteral("/private/var/log/bvcld.log");
        QElapsedTimer elapsed;
        elapsed.start();
        while (!bvtest::readFile(log).contains("|INFO|CLIENT|Installation(s) Completed.") && elapsed.elapsed() < kRunLimitMs
               && run.state() != QProcess::NotRunning)
            QThread::msleep(50);
        ASSERT_EQ(run.state(), QProcess::Running) << run.readAll().constData();
        // The script alone, as a supervisor or a time-out sends it; not its process group.
        ASSERT_EQ(::kill(pid_t(run.processId()), c.signalNumber), 0);
        ASSERT_TRUE(run.waitForFinished(60000));
        const QByteArray output = run.readAll();
        EXPECT_EQ(run.exitCode(), c.exitCode) << output.constData();
        EXPECT_TRUE(output.contains("the daemon and the servers were stopped")) << output.constData();
        EXPECT_TRUE(bvtest::readFile(log).endsWith("============= FOOTER =============\n\n"));
        EXPECT_EQ(processesNaming(sandbox), QStringList());
    }
}

TEST(RunCommandTest, TheLifecycleWalkEndsByItselfAndLeavesNothingRunning)
{
    const QString sandbox = bvtest::testPath(QStringLiteral("sandbox"));
    const QString serverFolder = sandbox + QStringLiteral("-server");
    // A kiosk port named by the variable is the one the daemon and the walk take.
    const quint16 kioskPort = bvtest::freeLoopbackPort();
    ASSERT_NE(kioskPort, 0);
    QProcessEnvironment kiosk;
    kiosk.insert(QStringLiteral("BV_KIOSK_PORT"), QString::number(kioskPort));
    QByteArray output;
    // Five steps, each on the daemon's own timers.
    ASSERT_EQ(runSandboxScript(sandbox, output, bvtest::buildPaths::bvcldProgram(), QStringLiteral("--lifecycle"), 270000,
                               kiosk),
              0)
        << output.constData();

    // Each step, what it did to the files and the statuses of the versions it went through.
    const QList<QByteArray> steps = { "1. Installed version 2", "2. Healed", "3. Reinstalled version 2",
                                      "4. Updated in place to version 3", "5. Withdrawn" };
    // The statuses of a step's version end with the step's own; a verification still under way
    // when the step before ended may send its statuses first.
    const QList<std::pair<QByteArray, QByteArray>> statuses = {
        { "statuses for version 2:", " 1024 2 3 21 4" }, { "statuses for version 2:", " 2 4" },
        { "statuses for version 2:", " 1024 2 3 21 4" }, { "statuses for version 3:", "" },
        { "statuses for version 3:", " 5 6" },
    };
    qsizetype at = 0;
    for (qsizetype step = 0; step < steps.size(); ++step) {
        at = output.indexOf(steps[step], at);
        ASSERT_GE(at, 0) << steps[step].constData() << "\n" << output.constData();
        const QByteArray next = step + 1 < steps.size() ? steps[step + 1] : QByteArray("Log file: ");
        const QByteArray block = output.mid(at, output.indexOf(next, at) - at);
        const qsizetype line = block.indexOf(statuses[step].first);
        ASSERT_GE(line, 0) << block.constData();
        EXPECT_TRUE(block.mid(line, block.indexOf('\n', line) - line).endsWith(statuses[step].second)) << block.constData();
    }
    // The update ends in the status its version is in.
    const QByteArray update = output.mid(output.indexOf(steps[3]), output.indexOf(steps[4]) - output.indexOf(steps[3]));
    EXPECT_TRUE(update.trimmed().endsWith(" 4")) << update.constData();

    for (const QString& gone : { Fileset::topPath(), Fileset::nestedPath(), Fileset::addedPath() })
        EXPECT_FALSE(QFile::exists(sandbox + QLatin1Char('/') + gone)) << gone.toStdString();
    const QByteArray lastStatus = bvtest::readFile(serverFolder + QStringLiteral("/version-statuses.txt")).trimmed();
    EXPECT_TRUE(lastStatus.endsWith("\n3 6")) << lastStatus.constData();
    EXPECT_EQ(processesNaming(sandbox), QStringList());
    EXPECT_EQ(portsOfRun(serverFolder).at(3), kioskPort);
    expectNothingListensOn(serverFolder);
}

TEST(RunCommandTest, ABusThatGoesAwayLeavesTheRequestsToTheDirectPath)
{
    const QString sandbox = bvtest::testPath(QStringLiteral("sandbox"));
    const QString serverFolder = sandbox + QStringLiteral("-server");
    QProcess run;
    run.setProgram(bvtest::buildPaths::source(QStringLiteral("scripts/run-sandbox.sh")));
    run.setArguments({ bvtest::buildPaths::bvcldProgram(), bvtest::buildPaths::demoServerProgram(), sandbox,
                       QStringLiteral("--once") });
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start();
    // Once the daemon is on the bus, the sandbox's nats-server is killed.
    const QString log = sandbox + QStringLiteral("/private/var/log/bvcld.log");
    QElapsedTimer elapsed;
    elapsed.start();
    while (!bvtest::readFile(log).contains("Successfully connected to NATS") && elapsed.elapsed() < 60000
           && run.state() != QProcess::NotRunning)
        QThread::msleep(20);
    QStringList natsServers;
    for (const QString& process : processesNaming(serverFolder + QStringLiteral("/nats/")))
        natsServers.append(process.section(QLatin1Char(' '), 0, 0));
    ASSERT_EQ(natsServers.size(), 1) << bvtest::readFile(log).right(3000).constData();
    ASSERT_EQ(::kill(natsServers.front().toInt(), SIGKILL), 0);

    ASSERT_TRUE(run.waitForFinished(kRunLimitMs));
    const QByteArray output = run.readAll();
    EXPECT_EQ(run.exitCode(), 0) << output.constData();
    EXPECT_EQ(bvtest::readFile(sandbox + QLatin1Char('/') + Fileset::topPath()), Fileset::topData());
    QStringList tlsCodes;
    for (const QByteArray& line : bvtest::readFile(serverFolder + QStringLiteral("/requests.txt")).split('\n')) {
        if (line.startsWith("tls "))
            tlsCodes.append(QString::fromLatin1(line.mid(4)));
    }
    EXPECT_TRUE(tlsCodes.contains(QStringLiteral("ssV2"))) << "statuses took the direct path: "
                                                          << tlsCodes.join(' ').toStdString();
    EXPECT_EQ(processesNaming(serverFolder), QStringList());
}

TEST(RunCommandTest, OnceAfterARestartWithEverythingInstalledEndsAfterOnePass)
{
    // The daemon program runs twice on the same sandbox and server: the second run starts with
    // the fileset installed and ends on its own, without waiting out the 30 s that a location
    // request gives the agents (none runs here).
    const QString wrapper = bvtest::testPath(QStringLiteral("bvcld-twice.sh"));
    const QByteArray program = QFile::encodeName(bvtest::buildPaths::bvcldProgram());
    ASSERT_TRUE(bvtest::writeFile(wrapper, "#!/bin/sh\n"
                                           "\"" + program + "\" \"$@\" || exit $?\n"
                                           "echo second run\n"
                                           "exec timeout -s KILL 25 \"" + program + "\" \"$@\"\n"));
    ASSERT_TRUE(QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString sandbox = bvtest::testPath(QStringLiteral("sandbox"));
    QByteArray output;
    const int exitCode = runSandboxScript(sandbox, output, wrapper);
    ASSERT_TRUE(output.contains("second run")) << output.constData();
    EXPECT_EQ(exitCode, 0) << output.constData();

    // The second run's log: no installation, one pass.
    const QByteArray log = bvtest::readFile(sandbox + QStringLiteral("/private/var/log/bvcld.log"));
    const qsizetype secondStart = log.lastIndexOf("|INFO|CLIENT|Brevane Client ");
    ASSERT_GT(secondStart, 0) << log.constData();
    const QByteArray second = log.mid(secondStart);
    EXPECT_EQ(log.count("|INFO|CLIENT|Installation(s) Completed.\n"), 1);
    EXPECT_EQ(second.count("|INFO|CLIENT|Installation(s) Completed.\n"), 0);
    EXPECT_EQ(second.count("processWorkList()"), 1) << second.right(20000).constData();
    EXPECT_EQ(bvtest::readFile(sandbox + QLatin1Char('/') + Fileset::topPath()), Fileset::topData());
}

} // namespace
