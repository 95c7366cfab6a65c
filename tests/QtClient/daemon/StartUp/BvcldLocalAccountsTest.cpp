// The built bvcld against local accounts besides root, each a child process of its own uid
// (the sandbox's passwd table names them; the host gets no account): the console user and two
// other accounts. Floods of the others neither keep the console user's kiosk install from being
// done, nor root's status monitor from being answered, nor grow the daemon by more than 64 MiB
// over its rest figure; what they may not have they do not get.

#include "QtClient/servers/StatusServerSocket.h"
#include "tests/support/ChildConnection.h"
#include "tests/support/DemonstrationSandbox.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeKioskClient.h"
#include "tests/support/FakeStatusMonitor.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ProcessMemory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

namespace frames = bvtest::kioskframes;
using bvtest::residentKiB;
using bvtest::ChildConnection;
using bvtest::DemonstrationFileset;
using bvtest::FakeKioskClient;

constexpr qint64 kAccountsMaxGrowthKiB = 64 * 1024;
// The install through the kiosk takes a few worklist passes (2 s each); this bounds it with room
// for a loaded machine.
constexpr int kInstallWithinMs = 60000;

struct Account {
    uid_t uid = 0;
    QByteArray name;
};

// Three uids the host has no account for.
std::vector<Account> unusedAccounts()
{
    const char* const names[] = { "amalia", "bertram", "cosima" };
    std::vector<Account> accounts;
    for (uid_t uid = 47001; uid < 48000 && accounts.size() < std::size(names); ++uid) {
        if (::getpwuid(uid) == nullptr)
            accounts.push_back({ uid, names[accounts.size()] });
    }
    return accounts;
}

QByteArray namingFrame(const QByteArray& user, bool loggedOut = false)
{
    return frames::envelopeFrame("filesetReq", "filesetReq",
                                 R"({"loggedInUserName": ")" + user + '"' + (loggedOut ? R"(, "hasLoggedOut": true)" : "")
                                     + '}');
}

QByteArray installFrame()
{
    return frames::envelopeFrame("installReq", "installReq",
                                 R"({"filesets": [{"filesetRevisionId": )" + QByteArray::number(DemonstrationFileset::kRevision)
                                     + "}]}");
}

QByteArray webReadFrame(int requestId, const char* kind)
{
    return frames::envelopeFrame("httpGetReq", "httpGetReq",
                                 R"({"requestId": )" + QByteArray::number(requestId) + R"(, "kind": ")" + kind + "\"}");
}

std::optional<gpb_kiosk::KioskFileset> offeredItem(const FakeKioskClient& client)
{
    const QList<gpb_kiosk::MsgWrapper> states = client.receivedOfType(gpb_kiosk::controllerState);
    for (auto it = states.crbegin(); it != states.crend(); ++it) {
        for (const gpb_kiosk::KioskFileset& item : it->controllerstate().fileset()) {
            if (item.fileset_revision_id() == DemonstrationFileset::kRevision)
                return item;
        }
    }
    return std::nullopt;
}

// The processor time of the daemon's thread of that name, user and system, in clock ticks; -1
// when not found.
qint64 threadTicks(qint64 pid, const QByteArray& name)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (bvtest::readFile(tasks + QLatin1Char('/') + task + QStringLiteral("/comm")).trimmed() != name)
            continue;
        const QByteArray stat = bvtest::readFile(tasks + QLatin1Char('/') + task + QStringLiteral("/stat"));
        // The fields after the thread's name, which is in brackets and may hold spaces.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
    }
    return -1;
}

// The share of one core that a thread of the daemon uses from now on.
class ThreadShare {
public:
    ThreadShare(qint64 pid, const QByteArray& name)
        : m_pid(pid)
        , m_name(name)
        , m_ticks(threadTicks(pid, name))
    {
        m_elapsed.start();
    }
    bool found() const { return m_ticks >= 0; }
    double share() const
    {
        return double(threadTicks(m_pid, m_name) - m_ticks) / double(::sysconf(_SC_CLK_TCK))
            / (double(m_elapsed.elapsed()) / 1000.0);
    }

private:
    qint64 m_pid;
    QByteArray m_name;
    qint64 m_ticks;
    QElapsedTimer m_elapsed;
};

// Sockets listening on one port of 127.0.0.3 together: each is a line of the kernel's socket
// table, which any account can make that large.
class ManyListeners {
public:
    explicit ManyListeners(int count)
    {
        // As many descriptors as the hard limit allows.
        ::getrlimit(RLIMIT_NOFILE, &m_limit);
        rlimit raised = m_limit;
        raised.rlim_cur = raised.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &raised);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(0x7F000003);
        for (int index = 0; index < count; ++index) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0
                || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            m_fds.push_back(fd);
            socklen_t length = sizeof address;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        }
    }
    ~ManyListeners()
    {
        for (const int fd : m_fds)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_limit);
    }
    std::size_t size() const { return m_fds.size(); }

private:
    rlimit m_limit {};
    std::vector<int> m_fds;
};

// Peers on 127.0.0.2: the whole of 127/8 reaches a listener on 127.0.0.1, and the kernel's
// table names only 127.0.0.1's peers. Each dials the port and sends the bytes.
class Strangers {
public:
    Strangers(quint16 port, const QByteArray& bytes)
        : m_port(port)
        , m_bytes(bytes)
    {
    }
    // Dials until count are there; false when a socket could not be bound.
    bool dialUpTo(std::size_t count)
    {
        while (m_sockets.size() < count) {
            auto socket = std::make_unique<QTcpSocket>();
            if (!socket->bind(QHostAddress(QStringLiteral("127.0.0.2")), 0))
                return false;
            socket->connectToHost(QHostAddress::LocalHost, m_port);
            socket->write(m_bytes);
            m_sockets.push_back(std::move(socket));
        }
        return true;
    }
    // The closed ones go, and as many are dialled again.
    void keepUp(std::size_t count)
    {
        std::erase_if(m_sockets, [](const std::unique_ptr<QTcpSocket>& socket) {
            return socket->state() == QAbstractSocket::UnconnectedState;
        });
        dialUpTo(count);
    }
    const std::vector<std::unique_ptr<QTcpSocket>>& sockets() const { return m_sockets; }

private:
    quint16 m_port;
    QByteArray m_bytes;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
};

class BvcldLocalAccountsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run clients as other users";
        const std::vector<Account> accounts = unusedAccounts();
        ASSERT_EQ(accounts.size(), 3u);
        console = accounts[0];
        other = accounts[1];
        third = accounts[2];
        QByteArray table;
        for (const Account& account : accounts)
            table += account.name + ":*:" + QByteArray::number(account.uid) + ':' + QByteArray::number(account.uid)
                + "::/Users/" + account.name + ":/bin/sh\n";
        ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("etc/passwd"), table));
    }

    // The daemon with the demonstration offered, root's kiosk client seeing the item (or, when
    // given, the condition holding), and the daemon's rest figure taken.
    void startDaemon(bool consoleUserLoggedIn = true, const std::function<bool()>& ready = {})
    {
        if (consoleUserLoggedIn) {
            ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("private/var/run/bvcld-console-user"), console.name + '\n'));
        }
        ASSERT_NO_FATAL_FAILURE(demonstration.start());
        ASSERT_TRUE(rootClient.connectWithin(demonstration.kioskPort, 30000));
        ASSERT_TRUE(bvtest::runEventLoopUntil(ready ? ready : [&] { return offeredItem(rootClient).has_value(); }, 90000))
            << bvtest::bvcldLogText().right(4000).constData();
        restKiB = residentKiB(demonstration.daemon.processId());
        ASSERT_GT(restKiB, 0);
    }

    // The console user's client asks for the install; true when the item is installed in time.
    // The daemon's memory is sampled meanwhile.
    bool consoleUserInstalls()
    {
        ChildConnection client(console.uid, console.uid, demonstration.kioskPort,
                               namingFrame(console.name) + installFrame());
        if (!client.waitForLocalPort())
            return false;
        return bvtest::runEventLoopUntil(
            [&] {
                sample();
                const std::optional<gpb_kiosk::KioskFileset> item = offeredItem(rootClient);
                return item && item->status() == gpb_kiosk::KioskFileset::INSTALLED;
            },
            kInstallWithinMs);
    }

    void sample() { peakKiB = std::max(peakKiB, residentKiB(demonstration.daemon.processId())); }

    // Runs the event loop, sampling, until the condition holds.
    bool sampleUntil(const std::function<bool()>& condition, int timeoutMs = 30000)
    {
        return bvtest::runEventLoopUntil(
            [&] {
                sample();
                return condition();
            },
            timeoutMs);
    }

    // The flood under way for a while, sampling.
    void sampleFor(int milliseconds)
    {
        sampleUntil([] { return false; }, milliseconds);
    }

    void expectMemoryBounded()
    {
        sample();
#if !defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer keeps freed memory in quarantine.
        EXPECT_LT(peakKiB - restKiB, kAccountsMaxGrowthKiB) << "KiB at rest: " << restKiB << ", peak: " << peakKiB;
#endif
    }

    Account console;
    Account other;
    Account third;
    bvtest::KioskDemonstration demonstration;
    FakeKioskClient rootClient;
    qint64 restKiB = 0;
    qint64 peakKiB = 0;
};

TEST_F(BvcldLocalAccountsTest, AnotherAccountsLogoutFloodNeitherQueuesNorPushesOutTheConsoleUsersInstall)
{
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    ChildConnection flood(other.uid, other.uid, demonstration.kioskPort, namingFrame(other.name, true).repeated(1000),
                          ChildConnection::Mode::flood);
    ASSERT_TRUE(flood.waitForLocalPort());
    sampleFor(2000);
    EXPECT_TRUE(consoleUserInstalls()) << bvtest::bvcldLogText().right(4000).constData();
    expectMemoryBounded();
    flood.finish();
    const QByteArray log = bvtest::bvcldLogText();
    const QByteArray refusal = "KioskServer refused a logout report for user \"" + other.name + "\"";
    EXPECT_EQ(log.count(refusal), 1) << "one line for the burst";
    EXPECT_FALSE(log.contains("outstanding requests")) << "nothing of the flood was queued";
    EXPECT_FALSE(log.contains("bvGUI reports user has logged out"));
}

TEST_F(BvcldLocalAccountsTest, WithNobodyAtTheConsoleOnlyRootsLogoutReportCounts)
{
    ASSERT_NO_FATAL_FAILURE(startDaemon(false));
    const auto syncs = [] { return bvtest::bvcldLogText().count("|CLIENT|processWorkList()\n"); };
    {
        ChildConnection client(other.uid, other.uid, demonstration.kioskPort, namingFrame(other.name, true));
        ASSERT_TRUE(client.waitForLocalPort());
        const qsizetype before = syncs();
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return syncs() >= before + 2; }));
        EXPECT_FALSE(bvtest::bvcldLogText().contains("bvGUI reports user has logged out"));
        EXPECT_TRUE(bvtest::bvcldLogText().contains("refused a logout report"));
        EXPECT_TRUE(client.finish());
    }
    // The login window's agent runs as root and names nobody.
    rootClient.send(frames::envelopeFrame("filesetReq", "filesetReq", R"({"hasLoggedOut": true})"));
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return bvtest::bvcldLogText().contains("bvGUI reports user has logged out"); }))
        << bvtest::bvcldLogText().right(4000).constData();
}

TEST_F(BvcldLocalAccountsTest, AnotherAccountsLargeFramesAreRefusedUnreadWhileTheConsoleUserInstalls)
{
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    // Eight connections (its uid's bound) of frames just under 16 MiB, each opened again when closed.
    const QByteArray large = frames::envelopeFrame(
        "clientStatusReq", "clientStatusReq",
        R"({"requestId": 1, "padding": ")" + QByteArray(16 * 1024 * 1024 - 64, 'x') + "\"}");
    std::vector<std::unique_ptr<ChildConnection>> floods;
    for (int index = 0; index < 8; ++index) {
        floods.push_back(std::make_unique<ChildConnection>(other.uid, other.uid, demonstration.kioskPort, large,
                                                           ChildConnection::Mode::flood));
        ASSERT_TRUE(floods.back()->waitForLocalPort());
    }
    const ThreadShare kioskThread(demonstration.daemon.processId(), "KioskServer");
    ASSERT_TRUE(kioskThread.found()) << "no kiosk server thread";
    sampleFor(2000);
    EXPECT_TRUE(consoleUserInstalls()) << bvtest::bvcldLogText().right(4000).constData();
    expectMemoryBounded();
    // Frames refused unread cost the kiosk server thread little: well under one core for the
    // flood's time (parsing them whole keeps it busy), whatever else the machine runs.
    EXPECT_LT(kioskThread.share(), 0.5);
    for (const std::unique_ptr<ChildConnection>& flood : floods)
        flood->finish();
    EXPECT_TRUE(bvtest::bvcldLogText().contains("over its limit of 65536"));
    EXPECT_LT(bvtest::bvcldLogText().count("over its limit of 65536"), 10) << "one line per burst";
}

TEST_F(BvcldLocalAccountsTest, PeersOfNoKnownUidAreRefusedWhileTheConsoleUserInstalls)
{
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    // Each holds an unfinished frame of 16 MiB.
    Strangers strangers(demonstration.kioskPort, QByteArray::fromHex("01000000") + QByteArray(1024 * 1024, 'x'));
    ASSERT_TRUE(strangers.dialUpTo(24));
    ASSERT_TRUE(sampleUntil([&] {
        return std::all_of(strangers.sockets().cbegin(), strangers.sockets().cend(),
                           [](const std::unique_ptr<QTcpSocket>& socket) {
                               return socket->state() == QAbstractSocket::UnconnectedState;
                           });
    })) << bvtest::bvcldLogText().right(4000).constData();
    for (const std::unique_ptr<QTcpSocket>& socket : strangers.sockets())
        EXPECT_EQ(socket->bytesAvailable(), 0) << "no greeting";
    EXPECT_TRUE(bvtest::bvcldLogText().contains("its user cannot be learned"));

    // Meanwhile more of them keep dialling.
    QTimer redial;
    QObject::connect(&redial, &QTimer::timeout, [&] { strangers.keepUp(24); });
    redial.start(50);
    EXPECT_TRUE(consoleUserInstalls()) << bvtest::bvcldLogText().right(4000).constData();
    redial.stop();
    expectMemoryBounded();
}

TEST_F(BvcldLocalAccountsTest, TheOrganisationsWebReadsAreOnlyForRootAndTheConsoleUser)
{
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    const QByteArray reads = webReadFrame(1, "get_organization_information") + webReadFrame(2, "get_users_to_invite")
        + webReadFrame(3, "get_general_information");
    const auto answeredIds = [](ChildConnection& client) {
        QList<int> ids;
        for (const gpb_kiosk::MsgWrapper& envelope : FakeKioskClient::envelopesIn(client.received())) {
            if (envelope.msgtype() == gpb_kiosk::httpGetResp)
                ids.append(envelope.httpgetresp().requestid());
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    ChildConnection consoleClient(console.uid, console.uid, demonstration.kioskPort, reads);
    ASSERT_TRUE(consoleClient.waitForLocalPort());
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return answeredIds(consoleClient) == QList<int>({ 1, 2, 3 }); }))
        << bvtest::bvcldLogText().right(4000).constData();

    ChildConnection otherClient(other.uid, other.uid, demonstration.kioskPort, reads);
    ASSERT_TRUE(otherClient.waitForLocalPort());
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return answeredIds(otherClient).contains(3); }))
        << bvtest::bvcldLogText().right(4000).constData();
    // The other two would have been answered by now (they went first).
    bvtest::runEventLoop(2000);
    EXPECT_EQ(answeredIds(otherClient), QList<int>({ 3 }));
    consoleClient.finish();
    otherClient.finish();
}

// The monitor listens only in imaging mode, where the daemon offers nothing in the kiosk: what
// the console user asks there is its status.
TEST_F(BvcldLocalAccountsTest, AccountsHoldingMonitorConnectionsKeepNeitherRootNorTheConsoleUserWaiting)
{
    const quint16 monitorPort = bvtest::freeLoopbackPort();
    ASSERT_NE(monitorPort, 0);
    demonstration.arguments = { QStringLiteral("--imaging") };
    demonstration.extraSettings = "\t<key>monitorPort</key><integer>" + QByteArray::number(monitorPort) + "</integer>\n";
    const auto rootAsks = [monitorPort](quint32 code) {
        MonitorReply reply;
        QByteArray payload;
        return bvtest::askStatusMonitor(monitorPort, bvtest::FakeStatusMonitor::request(code), reply, payload)
            && reply.code == code && !payload.isEmpty();
    };
    ASSERT_NO_FATAL_FAILURE(startDaemon(true, [&] { return rootAsks(BV::kMonitorGetStatus); }));
    const auto consoleUserIsAnswered = [&] {
        ChildConnection client(console.uid, console.uid, demonstration.kioskPort,
                               namingFrame(console.name)
                                   + frames::envelopeFrame("clientStatusReq", "clientStatusReq", R"({"requestId": 1})"));
        return client.waitForLocalPort() && sampleUntil([&] {
            const QList<gpb_kiosk::MsgWrapper> envelopes = FakeKioskClient::envelopesIn(client.received());
            return std::any_of(envelopes.cbegin(), envelopes.cend(), [](const gpb_kiosk::MsgWrapper& envelope) {
                return envelope.msgtype() == gpb_kiosk::clientStatusResp;
            });
        }, kInstallWithinMs);
    };

    // Two accounts dial as many connections each as the listener serves in all, hold each open
    // without a word, and dial again whenever one is closed; more come from 127.0.0.2, whose
    // uid the kernel's table does not name, with that table made large.
    // Up to 10,000 lines, as the descriptor limit allows; a thousand already show the cost.
    const ManyListeners table(10000);
    ASSERT_GE(table.size(), 1000u) << "the descriptor limit is too low";
    // Peers of no known uid count as one group: with the slots of other peers still free, the
    // fifth of them is refused for its group.
    Strangers strangers(monitorPort, QByteArray());
    ASSERT_TRUE(strangers.dialUpTo(BV::StatusServerSocket::kMaxConnectionsPerPeer + 1));
    EXPECT_TRUE(sampleUntil([] {
        return bvtest::bvcldLogText().contains("(uid unknown) closed: the most connections of its uid or host are open");
    }, 10000));
    std::vector<std::unique_ptr<ChildConnection>> holders;
    for (const Account& account : { other, third }) {
        for (int index = 0; index < BV::StatusServerSocket::kMaxConnections; ++index) {
            holders.push_back(std::make_unique<ChildConnection>(account.uid, account.uid, monitorPort, QByteArray(),
                                                                ChildConnection::Mode::flood));
            ASSERT_TRUE(holders.back()->waitForLocalPort());
        }
    }
    QTimer redial;
    QObject::connect(&redial, &QTimer::timeout, [&] {
        strangers.keepUp(BV::StatusServerSocket::kMaxConnections);
        // And some hang up as soon as they are through: gone before the daemon asks who they were.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(monitorPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int index = 0; index < BV::StatusServerSocket::kMaxConnections; ++index) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // A full backlog holds a dial back: this one gives up soon.
            const timeval wait { 0, 20000 };
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            ::close(fd);
        }
    });
    redial.start(50);
    // Root's monitor asks again and again meanwhile, on a thread of its own, for the status and
    // for what only root may read.
    const ThreadShare monitorThread(demonstration.daemon.processId(), "StatusServer");
    ASSERT_TRUE(monitorThread.found()) << "no status server thread";
    std::atomic<bool> done { false };
    std::atomic<int> asked { 0 };
    std::atomic<int> unanswered { 0 };
    std::thread monitor([&] {
        while (!done) {
            const quint32 code = asked++ % 2 == 0 ? BV::kMonitorGetStatus : BV::kMonitorSendLog;
            if (!rootAsks(code))
                ++unanswered;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Past the holders' first time-out, when they all dial again.
    int consoleAsked = 0;
    int consoleAnswered = 0;
    QElapsedTimer flooded;
    flooded.start();
    while (flooded.elapsed() < 15000) {
        sampleFor(1000);
        ++consoleAsked;
        consoleAnswered += consoleUserIsAnswered() ? 1 : 0;
    }
    done = true;
    monitor.join();
    redial.stop();
    EXPECT_EQ(consoleAnswered, consoleAsked);
    EXPECT_GE(asked.load(), 10);
    EXPECT_EQ(unanswered.load(), 0) << "of " << asked.load();
    // Telling who dialled costs the monitor's thread little, however large the table.
    EXPECT_LT(monitorThread.share(), 0.5);
    expectMemoryBounded();
    for (const std::unique_ptr<ChildConnection>& holder : holders)
        holder->finish();
    EXPECT_LT(bvtest::bvcldLogText().count("connections of its uid or host are open"), 10) << "one line per burst";
}

} // namespace
