// The built bvcld against two local accounts besides root, each a child process of its own uid
// (the sandbox's passwd table names them; the host gets no account): the console user and
// another account. Floods of the other account neither keep the console user's kiosk install
// from being done nor grow the daemon by more than 64 MiB over its rest figure; what it may not
// have it does not get.

#include "tests/support/ChildConnection.h"
#include "tests/support/DemonstrationSandbox.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeKioskClient.h"
#include "tests/support/ProcessMemory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <memory>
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

// Two uids the host has no account for.
std::vector<Account> unusedAccounts()
{
    std::vector<Account> accounts;
    for (uid_t uid = 47001; uid < 48000 && accounts.size() < 2; ++uid) {
        if (::getpwuid(uid) == nullptr)
            accounts.push_back({ uid, accounts.empty() ? "amalia" : "bertram" });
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

// The CPU time the process has used, user and system, in clock ticks.
// The processor time of the daemon's kiosk server thread, in clock ticks; -1 when not found.
qint64 kioskThreadTicks(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (bvtest::readFile(tasks + QLatin1Char('/') + task + QStringLiteral("/comm")).trimmed() != "KioskServer")
            continue;
        const QByteArray stat = bvtest::readFile(tasks + QLatin1Char('/') + task + QStringLiteral("/stat"));
        // The fields after the thread's name, which is in brackets and may hold spaces.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
    }
    return -1;
}

class BvcldLocalAccountsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run clients as other users";
        const std::vector<Account> accounts = unusedAccounts();
        ASSERT_EQ(accounts.size(), 2u);
        console = accounts[0];
        other = accounts[1];
        QByteArray table;
        for (const Account& account : accounts)
            table += account.name + ":*:" + QByteArray::number(account.uid) + ':' + QByteArray::number(account.uid)
                + "::/Users/" + account.name + ":/bin/sh\n";
        ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("etc/passwd"), table));
    }

    // The daemon with the demonstration offered, root's kiosk client seeing the item, and the
    // daemon's rest figure taken.
    void startDaemon(bool consoleUserLoggedIn = true)
    {
        if (consoleUserLoggedIn) {
            ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("private/var/run/bvcld-console-user"), console.name + '\n'));
        }
        ASSERT_NO_FATAL_FAILURE(demonstration.start());
        ASSERT_TRUE(rootClient.connectWithin(demonstration.kioskPort, 30000));
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return offeredItem(rootClient).has_value(); }, 90000))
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
    const qint64 pid = demonstration.daemon.processId();
    const qint64 ticksBefore = kioskThreadTicks(pid);
    ASSERT_GE(ticksBefore, 0) << "no kiosk server thread";
    QElapsedTimer flooded;
    flooded.start();
    sampleFor(2000);
    EXPECT_TRUE(consoleUserInstalls()) << bvtest::bvcldLogText().right(4000).constData();
    expectMemoryBounded();
    // Frames refused unread cost the kiosk server thread little: well under one core for the
    // flood's time (parsing them whole keeps it busy), whatever else the machine runs.
    const double cpuShare = double(kioskThreadTicks(pid) - ticksBefore) / double(::sysconf(_SC_CLK_TCK))
        / (double(flooded.elapsed()) / 1000.0);
    EXPECT_LT(cpuShare, 0.5);
    for (const std::unique_ptr<ChildConnection>& flood : floods)
        flood->finish();
    EXPECT_TRUE(bvtest::bvcldLogText().contains("over its limit of 65536"));
    EXPECT_LT(bvtest::bvcldLogText().count("over its limit of 65536"), 10) << "one line per burst";
}

TEST_F(BvcldLocalAccountsTest, PeersOfNoKnownUidAreRefusedWhileTheConsoleUserInstalls)
{
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    // The listener is on 127.0.0.1, but the whole of 127/8 reaches it, and the kernel's table
    // names only 127.0.0.1's peers. Each holds an unfinished frame of 16 MiB.
    std::vector<std::unique_ptr<QTcpSocket>> strangers;
    const auto dial = [&] {
        auto socket = std::make_unique<QTcpSocket>();
        if (!socket->bind(QHostAddress(QStringLiteral("127.0.0.2")), 0))
            return false;
        socket->connectToHost(QHostAddress::LocalHost, demonstration.kioskPort);
        socket->write(QByteArray::fromHex("01000000") + QByteArray(1024 * 1024, 'x'));
        strangers.push_back(std::move(socket));
        return true;
    };
    for (int index = 0; index < 24; ++index)
        ASSERT_TRUE(dial());
    ASSERT_TRUE(sampleUntil([&] {
        return std::all_of(strangers.cbegin(), strangers.cend(), [](const std::unique_ptr<QTcpSocket>& socket) {
            return socket->state() == QAbstractSocket::UnconnectedState;
        });
    })) << bvtest::bvcldLogText().right(4000).constData();
    for (const std::unique_ptr<QTcpSocket>& socket : strangers)
        EXPECT_EQ(socket->bytesAvailable(), 0) << "no greeting";
    EXPECT_TRUE(bvtest::bvcldLogText().contains("its user cannot be learned"));

    // Meanwhile more of them keep dialling.
    QTimer redial;
    QObject::connect(&redial, &QTimer::timeout, [&] {
        strangers.erase(std::remove_if(strangers.begin(), strangers.end(),
                                       [](const std::unique_ptr<QTcpSocket>& socket) {
                                           return socket->state() == QAbstractSocket::UnconnectedState;
                                       }),
                        strangers.end());
        while (strangers.size() < 24 && dial()) {
        }
    });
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

} // namespace
