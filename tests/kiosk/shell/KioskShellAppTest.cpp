// The built shell with the real App as the user meets it: verification mode against the fake
// kiosk server or no daemon at all, and the hidden window that a second launch shows.

#include "kiosk/config/BvcldConfigurationService.h"
#include "tests/kiosk/shell/ShellFixture.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/FakeKioskServer.h"
#include "tests/support/LoopbackPort.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <unistd.h>

namespace {

using kiosktest::ShellFixture;

class KioskShellAppTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        environment.insert(QStringLiteral("BV_KIOSK_APP_LIBRARY"), bvtest::buildPaths::kioskAppLibrary());
        environment.insert(QStringLiteral("BVCLD_KIOSK_SERVER_UID"), QString::number(::getuid()));
        environment.insert(QStringLiteral("BVCLD_KIOSK_CUSTOM_DIR"), bvtest::testPath(QStringLiteral("custom")));
    }

    // The daemon's settings naming the kiosk port.
    static void writeSettings(quint16 kioskPort)
    {
        const QString path = kiosk::BvcldConfigurationServiceMac::settingsPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(bvtest::writeFile(path, QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>kioskPort</key><integer>)")
                                                + QByteArray::number(kioskPort) + "</integer></dict></plist>\n"));
    }

    QString kioskLog() const
    {
        return QString::fromUtf8(
            bvtest::readFile(bvtest::testPath(QStringLiteral("home/Library/Application Support/Brevane/kiosk.log"))));
    }
};

TEST_F(KioskShellAppTest, SilentVerificationWithoutADaemonFailsAfterFourSecondsWithoutItsLines)
{
    writeSettings(bvtest::freeLoopbackPort());
    QElapsedTimer timer;
    timer.start();
    QProcess* verify = launch({ QStringLiteral("-verify"), QStringLiteral("-silent") });
    finish(verify);
    const qint64 elapsed = timer.elapsed();
    EXPECT_EQ(verify->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(verify->exitCode(), 1);
    EXPECT_GE(elapsed, 3800);
    EXPECT_LT(elapsed, 15000);
    const QString log = kioskLog();
    EXPECT_FALSE(log.contains(QLatin1String("Could not send verify command"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QLatin1String("Verify command sent"))) << log.toStdString();
}

TEST_F(KioskShellAppTest, VerificationWithoutADaemonSaysWhyUnlessSilent)
{
    writeSettings(bvtest::freeLoopbackPort());
    QProcess* verify = launch({ QStringLiteral("--verify") });
    finish(verify);
    EXPECT_EQ(verify->exitCode(), 1);
    EXPECT_TRUE(kioskLog().contains(QLatin1String("[main] Could not send verify command: failed to connect to bvcld")))
        << kioskLog().toStdString();
}

TEST_F(KioskShellAppTest, VerificationAgainstTheDaemonSendsTheCommandAndEndsWithoutAWindow)
{
    bvtest::FakeKioskServer server;
    ASSERT_TRUE(server.listen());
    gpb_kiosk::ControllerState state;
    state.set_connected(true);
    server.setState(state);
    writeSettings(server.port());

    QProcess* verify = launch({ QStringLiteral("--verify") });
    ASSERT_TRUE(bvtest::runEventLoopUntil([&]() { return verify->state() == QProcess::NotRunning; },
                                          bvtest::kGenerousWaitMs));
    EXPECT_EQ(verify->exitCode(), 0) << verify->readAllStandardError().toStdString();
    EXPECT_TRUE(kioskLog().contains(QLatin1String("[main] Verify command sent"))) << kioskLog().toStdString();
    EXPECT_EQ(server.receivedOfType(gpb_kiosk::verifyReq).size(), 1);
}

TEST_F(KioskShellAppTest, WithoutADaemonTheWindowStaysHiddenUntilASecondLaunch)
{
    ASSERT_TRUE(useXvfb());
    writeSettings(bvtest::freeLoopbackPort());
    const QString title = QStringLiteral("Brevane Kiosk");

    QProcess* kiosk = launch();
    bvtest::runEventLoop(2500);
    ASSERT_EQ(kiosk->state(), QProcess::Running) << finish(kiosk).toStdString();
    EXPECT_EQ(x->viewableWindow(title), 0u) << "shown without being asked";

    expectQuitAsSecondLaunch(launch());
    xcb_window_t window = 0;
    ASSERT_TRUE(bvtest::runEventLoopUntil([&]() { return (window = x->viewableWindow(title)) != 0; }));
    EXPECT_EQ(kiosk->state(), QProcess::Running);
}

} // namespace
