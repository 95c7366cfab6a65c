// The run command's start-up script with --kiosk, as a user without a display runs it: the
// daemon in a fresh sandbox, the demonstration server offering its fileset in the kiosk, and the
// built kiosk shell with App on an Xvfb of the script's own, its window shown with the catalogue.
// Once the daemon ends, the script stops the kiosk and the X server it started.

#include "tests/kiosk/shell/XConnection.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>

namespace {

constexpr int kRunWait = 90000;

// The processes of this user whose environment holds the entry ("NAME=value").
QList<int> processesWithEnvironment(const QByteArray& entry)
{
    QList<int> found;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const int pid = name.toInt(&numeric);
        if (!numeric)
            continue;
        const QList<QByteArray> environment = bvtest::readFile(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0');
        if (environment.contains(entry))
            found.append(pid);
    }
    return found;
}

// Ended processes that nobody has reaped yet count as gone.
bool isRunning(int pid)
{
    const QByteArray status = bvtest::readFile(QStringLiteral("/proc/%1/status").arg(pid));
    return !status.isEmpty() && !status.contains("\nState:\tZ");
}

QByteArray programOf(int pid)
{
    return bvtest::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0').value(0);
}

TEST(KioskRunCommandTest, WithKioskTheCatalogueIsShownBesideTheDaemonAndEverythingStopsWithIt)
{
    const QString sandbox = bvtest::testPath(QStringLiteral("sandbox"));
    const QString kioskFolder = sandbox + QStringLiteral("-kiosk");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("BV_KIOSK_SHELL"), bvtest::buildPaths::kioskShellProgram());
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(bvtest::buildPaths::source(QStringLiteral("scripts/run-sandbox.sh")),
              { bvtest::buildPaths::bvcldProgram(), bvtest::buildPaths::demoServerProgram(), sandbox, QStringLiteral("--kiosk") });
    ASSERT_TRUE(run.waitForStarted(10000));

    // The script's X server, and the kiosk connected to the daemon.
    const QString kioskLog = kioskFolder + QStringLiteral("/Library/Application Support/Brevane/kiosk.log");
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [&]() { return bvtest::readFile(kioskLog).contains("[BVCLD] Connected to bvcld"); }, kRunWait))
        << run.readAll().constData();
    const QByteArray displayNumber = bvtest::readFile(kioskFolder + QStringLiteral("/display.txt")).trimmed();
    ASSERT_FALSE(displayNumber.isEmpty());
    const QString display = QStringLiteral(":") + QString::fromLatin1(displayNumber);
    {
        kiosktest::XConnection x(display);
        ASSERT_TRUE(x.ok());
        EXPECT_TRUE(bvtest::runEventLoopUntil([&]() { return x.viewableWindow(QStringLiteral("Brevane Kiosk")) != 0; },
                                              kRunWait))
            << "the kiosk's window is not shown";
    }
    // The catalogue read the daemon's state with the offered item.
    EXPECT_TRUE(bvtest::runEventLoopUntil(
        [&]() { return bvtest::readFile(kioskLog).contains("Demonstration tool"); }, kRunWait));

    // The daemon ends (its orderly end waits for the location scanner: it is stopped by its id).
    const QList<int> kiosks = processesWithEnvironment("HOME=" + kioskFolder.toUtf8());
    ASSERT_FALSE(kiosks.isEmpty());
    int daemon = 0;
    for (const int pid : processesWithEnvironment("BVCLD_PLATFORM_ROOT=" + sandbox.toUtf8())) {
        if (programOf(pid) == QFile::encodeName(bvtest::buildPaths::bvcldProgram()))
            daemon = pid;
    }
    ASSERT_NE(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    ASSERT_TRUE(run.waitForFinished(60000));
    const QByteArray output = run.readAll();
    EXPECT_TRUE(output.contains("No display: the kiosk's window is on an Xvfb of this run's own, display " +
                                display.toUtf8() + "."))
        << output.constData();
    EXPECT_TRUE(output.contains("bvcld ended with exit status 137: ended by signal 9 (KILL)")) << output.constData();

    // Neither the kiosk nor the X server is left.
    for (const int pid : kiosks)
        EXPECT_FALSE(isRunning(pid)) << programOf(pid).constData();
    EXPECT_FALSE(kiosktest::XConnection(display).ok());
}

} // namespace
