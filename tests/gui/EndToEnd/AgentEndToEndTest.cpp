// bvGUI as a real child process connects to the real bvcld, which serves it on its kiosk port
// and records the user of its first request; when the daemon stops and starts again, the agent
// connects again at its next attempt.

#include "tests/gui/AgentProcess.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/BvcldProcess.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

using bvtest::runEventLoopUntil;

// The demonstration server as the run command starts it, on ports the kernel gives, which it
// holds (the kiosk port for the daemon too) until it ends.
class DemonstrationServer {
public:
    ~DemonstrationServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(15000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    bool start(const QString& folder)
    {
        m_folder = folder;
        m_process.start(bvtest::buildPaths::demoServerProgram(), QStringList{folder});
        if (!m_process.waitForStarted(10000))
            return false;
        QByteArray output;
        return runEventLoopUntil(
            [&] {
                output += m_process.readAllStandardOutput();
                return output.contains("ready\n") || m_process.state() == QProcess::NotRunning;
            },
            60000)
            && output.contains("ready\n");
    }
    // A value of the server.env it wrote.
    QString value(const QString& name) const
    {
        QSettings environment(m_folder + QStringLiteral("/server.env"), QSettings::IniFormat);
        return environment.value(name).toString();
    }
    // The daemon's variables naming this server's certificate service and bus.
    QProcessEnvironment daemonEnvironment() const
    {
        return bvtest::bvcldServiceEnvironment(value(QStringLiteral("CERTIFICATE_SERVICE_PORT")).toUShort(),
                                               {QStringLiteral("tls://127.0.0.1:") + value(QStringLiteral("NATS_PORT"))});
    }

private:
    QString m_folder;
    QProcess m_process;
};

// The user the agent runs as: the test's own, or "nobody" for a test run as root (root's agent,
// at the login window, names no user).
struct AgentUser {
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    QByteArray name;

    AgentUser()
    {
        if (uid == 0) {
            if (const passwd* nobody = ::getpwnam("nobody")) {
                uid = nobody->pw_uid;
                gid = nobody->pw_gid;
            }
        }
        if (const passwd* entry = ::getpwuid(uid))
            name = entry->pw_name;
    }
    bool dropsPrivileges() const { return uid != ::getuid(); }
};

int countOf(const QByteArray& text, const QByteArray& part)
{
    return int(text.count(part));
}

TEST(AgentEndToEndTest, TheAgentConnectsToTheDaemonAndReconnectsAfterARestart)
{
    const AgentUser user;
    ASSERT_FALSE(user.name.isEmpty());
    // The platform root: the stand-ins and the key files, as the run command makes them.
    QProcess sandbox;
    sandbox.start(bvtest::buildPaths::source(QStringLiteral("scripts/sandbox.sh")), {bvtest::testRoot()});
    ASSERT_TRUE(sandbox.waitForFinished(60000));
    ASSERT_EQ(sandbox.exitCode(), 0) << sandbox.readAllStandardError().toStdString();

    DemonstrationServer server;
    ASSERT_TRUE(server.start(bvtest::testPath("demonstration-server")));
    QDir().mkpath(bvtest::testPath("private/var/Brevane/trust_store"));
    ASSERT_TRUE(QFile::copy(server.value(QStringLiteral("ROOT_CA")),
                            bvtest::testPath("private/var/Brevane/trust_store/demonstration-root-ca.pem")));
    const quint16 kioskPort = server.value(QStringLiteral("KIOSK_PORT")).toUShort();
    ASSERT_NE(kioskPort, 0);
    ASSERT_TRUE(bvtest::writeBvcldSettings("<key>server</key><string>127.0.0.1</string>\n"
                                           "<key>primaryPort</key><integer>"
                                           + server.value(QStringLiteral("SERVER_PORT")).toUtf8()
                                           + "</integer>\n<key>bvUser</key><string>demonstration-client</string>\n"
                                             "<key>syncComputerName</key><integer>0</integer>\n"
                                             "<key>kioskPort</key><integer>"
                                           + QByteArray::number(kioskPort) + "</integer>\n"));

    QProcessEnvironment daemonUser = server.daemonEnvironment();
    daemonUser.insert(QStringLiteral("BVCLD_KIOSK_SERVER_UID"), QString::number(::getuid()));
    auto daemon = std::make_unique<bvtest::BvcldDaemon>();
    ASSERT_TRUE(daemon->start({}, daemonUser));

    // The agent's folders belong to its user, and the test root lets it pass.
    bvtest::AgentProcess agent;
    agent.extraEnvironment = daemonUser;
    if (user.dropsPrivileges()) {
        ASSERT_TRUE(QFile::setPermissions(bvtest::testRoot(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                                  | QFile::ExeGroup | QFile::ExeOther));
        for (const QString& folder : {bvtest::agentHome(), bvtest::testPath("agent-runtime")}) {
            QDir().mkpath(folder);
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), user.uid, user.gid), 0);
        }
        const uid_t uid = user.uid;
        const gid_t gid = user.gid;
        agent.childModifier = [uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(70);
        };
    }
    ASSERT_TRUE(agent.start());

    const QByteArray login = "slotUserLogin(QString)] " + user.name + "\n";
    ASSERT_TRUE(runEventLoopUntil([&] { return bvtest::readFile(bvtest::bvcldLogPath()).contains(login); }, 60000))
        << bvtest::readFile(bvtest::agentLogPath()).toStdString();
    ASSERT_TRUE(agent.waitForLog("[onStatus] New state received from kiosk server"));

    // The daemon goes: the agent retries; it comes back: the agent is served again. It is killed:
    // its orderly end waits for the location scan it started before the agent was there.
    daemon->process().kill();
    ASSERT_TRUE(daemon->process().waitForFinished(10000));
    daemon.reset();
    ASSERT_TRUE(agent.waitForLog("Error connecting to the kiosk server on port " + QByteArray::number(kioskPort)));
    EXPECT_TRUE(agent.isRunning());
    const int loginsBefore = countOf(bvtest::readFile(bvtest::bvcldLogPath()), login);
    daemon = std::make_unique<bvtest::BvcldDaemon>();
    QElapsedTimer restart;
    restart.start();
    ASSERT_TRUE(daemon->start({}, daemonUser));
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return countOf(bvtest::readFile(bvtest::bvcldLogPath()), login) > loginsBefore; }, 60000));
    EXPECT_TRUE(agent.isRunning());
    EXPECT_TRUE(daemon->isRunning());
    daemon->process().kill();
    daemon->process().waitForFinished(10000);
}

} // namespace
