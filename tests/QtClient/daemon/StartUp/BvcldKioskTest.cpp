// The built bvcld serves kiosk clients on its kioskPort and stores their users' logins when it
// ends.

#include "tests/support/BvcldProcess.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeKioskClient.h"
#include "tests/support/LoopbackPort.h"

#include "core/http/JsonHelpers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>

#include <gtest/gtest.h>

#include <csignal>

namespace {

namespace frames = bvtest::kioskframes;

void writeKioskPort(quint16 port)
{
    ASSERT_TRUE(bvtest::writeBvcldSettings("<key>kioskPort</key><integer>" + QByteArray::number(port) + "</integer>"));
}

bool connectWithin(bvtest::FakeKioskClient& client, quint16 port, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (client.connectTo(port))
            return true;
        bvtest::runEventLoop(100);
    }
    return false;
}

TEST(BvcldKioskTest, AClientGetsTheStateAndItsLoginIsStoredAtTheEnd)
{
    const quint16 port = bvtest::freeLoopbackPort();
    ASSERT_NE(port, 0);
    writeKioskPort(port);
    QProcess daemon;
    bvtest::prepareBvcld(daemon, {});
    daemon.start();
    ASSERT_TRUE(daemon.waitForStarted(10000));

    bvtest::FakeKioskClient agent;
    ASSERT_TRUE(connectWithin(agent, port, 30000));
    ASSERT_TRUE(agent.waitForReceivedOfType(gpb_kiosk::controllerState, 1));
    agent.send(frames::envelopeFrame("filesetReq", "filesetReq", R"({"loggedInUserName": "root"})"));
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [] { return bvtest::readFile(bvtest::bvcldLogPath()).contains("slotUserLogin(QString)] root\n"); }));

    QElapsedTimer ending;
    ending.start();
    ::kill(static_cast<pid_t>(daemon.processId()), SIGTERM);
    ASSERT_TRUE(daemon.waitForFinished(30000));
    EXPECT_LT(ending.elapsed(), 5000);
    EXPECT_EQ(daemon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(daemon.exitCode(), 0);
    EXPECT_TRUE(agent.waitForDisconnected());

    // The daemon's local settings store.
    QSettings store(bvtest::testPath("etc/xdg/Brevane/Brevane Client.conf"), QSettings::IniFormat);
    const QVariantList logins = jsonParse(store.value("KioskServerUserLogins").toByteArray()).toList();
    ASSERT_EQ(logins.size(), 1);
    const QVariantMap root = logins.first().toMap();
    EXPECT_EQ(root.value("username").toString(), "root");
    EXPECT_EQ(root.value("login_count").toInt(), 1);
    // The session ended with the daemon.
    EXPECT_FALSE(root.value("currently_logged_in").toBool());
    EXPECT_FALSE(root.value("logout_date").isNull());
}

} // namespace
