// The kernel's TCP table: parsing both tables, the listener the kernel would pick for a
// connection to 127.0.0.1, the bounds of the reader, and the owners of real sockets, one of
// them made by a process that runs as another user.

#include "platform/TcpTable.h"

#include "platform/SystemFiles.h"
#include "tests/support/ChildConnection.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using BV::Platform::listenerUidOfLoopbackPort;
using BV::Platform::peerUidOfLoopbackConnection;

const char kHeader[] = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
const char kHeader6[] = "  sl  local_address                         remote_address                        st tx_queue "
                        "rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One line of /proc/net/tcp, as the kernel prints it on a little-endian machine.
QByteArray line4(const char* local, const char* remote, const char* state, int uid, int inode = 1000)
{
    return QByteArray("   0: ") + local + ' ' + remote + ' ' + state
        + " 00000000:00000000 00:00000000 00000000 " + QByteArray::number(uid) + "        0 "
        + QByteArray::number(inode) + " 1 0000000000000000 100 0 0 10 0\n";
}

class TcpTableFixture : public ::testing::Test {
protected:
    void SetUp() override { BV::Platform::setSystemFilesRootForTests(bvtest::testPath("system")); }
    void TearDown() override { BV::Platform::setSystemFilesRootForTests(QString()); }

    static void writeTables(const QByteArray& ipv4, const std::optional<QByteArray>& ipv6)
    {
        ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("system/proc/net/tcp"), kHeader + ipv4));
        QFile::remove(bvtest::testPath("system/proc/net/tcp6"));
        if (ipv6) {
            ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("system/proc/net/tcp6"), kHeader6 + *ipv6));
        }
    }
};

TEST_F(TcpTableFixture, BothTablesAreParsedAndBadLinesLeftOut)
{
    writeTables(line4("0100007F:4E34", "0100007F:C350", "01", 501, 77) + "   1: garbage\n"
                    + line4("0100007F:ZZZZ", "00000000:0000", "0A", 0),
                QByteArray("   0: 00000000000000000000000001000000:4E34 00000000000000000000000000000000:0000 0A "
                           "00000000:00000000 00:00000000 00000000   502        0 88 1 0000000000000000 100 0 0 10 0\n"));
    const auto table = BV::Platform::tcpSocketTable();
    ASSERT_TRUE(table.has_value());
    ASSERT_EQ(table->size(), 2);

    const BV::Platform::TcpSocketEntry& established = table->at(0);
    EXPECT_FALSE(established.ipv6);
    EXPECT_TRUE(established.local.isIpv4Loopback());
    EXPECT_EQ(established.local.port, 20020);
    EXPECT_EQ(established.remote, BV::Platform::TcpEndpoint::ipv4(0x7F000001, 50000));
    EXPECT_EQ(established.state, BV::Platform::kTcpStateEstablished);
    EXPECT_EQ(established.uid, 501u);
    EXPECT_EQ(established.inode, 77u);

    // ::1 as the kernel prints it.
    const BV::Platform::TcpSocketEntry& ipv6 = table->at(1);
    EXPECT_TRUE(ipv6.ipv6);
    EXPECT_EQ(ipv6.local.address[15], 1);
    EXPECT_FALSE(ipv6.local.isIpv6Any());
    EXPECT_EQ(ipv6.state, BV::Platform::kTcpStateListen);
    EXPECT_EQ(ipv6.uid, 502u);
}

TEST_F(TcpTableFixture, TheListenerTheKernelWouldPick)
{
    struct Case {
        const char* name;
        QByteArray ipv4;
        QByteArray ipv6;
        std::optional<quint32> owner;
    };
    const QByteArray any6 = "   0: 00000000000000000000000000000000:4E34 00000000000000000000000000000000:0000 0A "
                            "00000000:00000000 00:00000000 00000000   503        0 90 1 0 100 0 0 10 0\n";
    const QByteArray loopback6 = "   0: 00000000000000000000000001000000:4E34 00000000000000000000000000000000:0000 0A "
                                 "00000000:00000000 00:00000000 00000000   504        0 91 1 0 100 0 0 10 0\n";
    const QByteArray mapped6 = "   0: 0000000000000000FFFF00000100007F:4E34 00000000000000000000000000000000:0000 0A "
                               "00000000:00000000 00:00000000 00000000   505        0 92 1 0 100 0 0 10 0\n";
    const std::vector<Case> cases = {
        { "none", {}, {}, std::nullopt },
        { "127.0.0.1", line4("0100007F:4E34", "00000000:0000", "0A", 0), {}, 0u },
        { "0.0.0.0", line4("00000000:4E34", "00000000:0000", "0A", 501), {}, 501u },
        { "127.0.0.1 before 0.0.0.0", line4("00000000:4E34", "00000000:0000", "0A", 501) + line4("0100007F:4E34", "00000000:0000", "0A", 0), {}, 0u },
        { "another port", line4("0100007F:4E35", "00000000:0000", "0A", 0), {}, std::nullopt },
        { "another address", line4("0200007F:4E34", "00000000:0000", "0A", 0), {}, std::nullopt },
        { "not listening", line4("0100007F:4E34", "0100007F:C350", "01", 0), {}, std::nullopt },
        { "::1 takes no IPv4 connection", {}, loopback6, std::nullopt },
        { ":: when nothing else", {}, any6, 503u },
        { "0.0.0.0 before ::", line4("00000000:4E34", "00000000:0000", "0A", 501), any6, 501u },
        { "::ffff:127.0.0.1 before 0.0.0.0", line4("00000000:4E34", "00000000:0000", "0A", 501), mapped6, 505u },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        writeTables(testCase.ipv4, testCase.ipv6);
        EXPECT_EQ(listenerUidOfLoopbackPort(20020), testCase.owner);
    }
}

// The daemon listens on 127.0.0.1:20020 (4E34); its peer is 127.0.0.1:50000 (C350).
TEST_F(TcpTableFixture, ThePeerOfAnAcceptedConnection)
{
    struct Case {
        const char* name;
        QByteArray ipv4;
        QByteArray ipv6;
        std::optional<quint32> owner;
    };
    const QByteArray serverEnd = line4("0100007F:4E34", "0100007F:C350", "01", 0);
    const QByteArray mapped6 = "   0: 0000000000000000FFFF00000100007F:C350 0000000000000000FFFF00000100007F:4E34 01 "
                               "00000000:00000000 00:00000000 00000000   506        0 93 1 0 100 0 0 10 0\n";
    const std::vector<Case> cases = {
        { "the client's end", serverEnd + line4("0100007F:C350", "0100007F:4E34", "01", 501), {}, 501u },
        { "only the server's end", serverEnd, {}, std::nullopt },
        { "closed, root's in TIME_WAIT", serverEnd + line4("0100007F:C350", "0100007F:4E34", "06", 0), {}, std::nullopt },
        { "from another loopback address", line4("0200007F:C350", "0100007F:4E34", "01", 501), {}, std::nullopt },
        { "to another port", line4("0100007F:C350", "0100007F:4E35", "01", 501), {}, std::nullopt },
        { "an IPv6 socket on the mapped address", serverEnd, mapped6, 506u },
        { "two candidates", line4("0100007F:C350", "0100007F:4E34", "01", 501), mapped6, std::nullopt },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        writeTables(testCase.ipv4, testCase.ipv6);
        EXPECT_EQ(peerUidOfLoopbackConnection(20020, 50000), testCase.owner);
    }
    QFile::remove(bvtest::testPath("system/proc/net/tcp"));
    EXPECT_EQ(peerUidOfLoopbackConnection(20020, 50000), std::nullopt);
}

TEST_F(TcpTableFixture, TheReaderIsBounded)
{
    // No IPv6 table: the IPv4 one alone.
    writeTables(line4("0100007F:4E34", "00000000:0000", "0A", 0), std::nullopt);
    EXPECT_EQ(listenerUidOfLoopbackPort(20020), 0u);

    // More than the two tables may hold together.
    QByteArray huge;
    const QByteArray one = line4("0200007F:4E34", "00000000:0000", "0A", 0);
    while (huge.size() <= BV::Platform::kMaxTcpTableBytes / 2)
        huge += one;
    writeTables(line4("0100007F:4E34", "00000000:0000", "0A", 0) + huge, huge);
    EXPECT_FALSE(BV::Platform::tcpSocketTable().has_value());
    EXPECT_EQ(listenerUidOfLoopbackPort(20020), std::nullopt);

    // No IPv4 table.
    QFile::remove(bvtest::testPath("system/proc/net/tcp"));
    EXPECT_FALSE(BV::Platform::tcpSocketTable().has_value());
}

TEST(TcpTable, TheOwnersOfRealListeners)
{
    QTcpServer loopback;
    ASSERT_TRUE(loopback.listen(QHostAddress::LocalHost, 0));
    EXPECT_EQ(listenerUidOfLoopbackPort(loopback.serverPort()), ::getuid());
    loopback.close();
    EXPECT_EQ(listenerUidOfLoopbackPort(loopback.serverPort()), std::nullopt);

    QTcpServer ipv6;
    if (ipv6.listen(QHostAddress::LocalHostIPv6, 0)) {
        EXPECT_EQ(listenerUidOfLoopbackPort(ipv6.serverPort()), std::nullopt);
    }
}

TEST(TcpTable, AListenerMadeByAnotherUserIsThatUsers)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t nobodyUid = nobody->pw_uid;
    const gid_t nobodyGid = nobody->pw_gid;

    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only the ends this side uses stay open, so that the parent's close ends the read.
        ::close(toParent[0]);
        ::close(toChild[1]);
        // The socket is the user's who makes it.
        if (::setgid(nobodyGid) != 0 || ::setuid(nobodyUid) != 0)
            ::_exit(2);
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ::_exit(3);
        const quint16 port = ntohs(address.sin_port);
        if (::write(toParent[1], &port, sizeof port) != sizeof port)
            ::_exit(4);
        char done = 0;
        // Until the parent has looked.
        (void)!::read(toChild[0], &done, 1);
        ::_exit(0);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    quint16 port = 0;
    ASSERT_EQ(::read(toParent[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    EXPECT_EQ(listenerUidOfLoopbackPort(port), nobodyUid);
    ::close(toChild[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(toParent[0]);
}

TEST(TcpTable, ThePeersOfRealConnections)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));

    QTcpSocket own;
    own.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(own.waitForConnected(5000));
    EXPECT_EQ(peerUidOfLoopbackConnection(server.serverPort(), own.localPort()), ::getuid());
    own.abort();
    // A connection that ended has no peer, whatever its closed socket shows.
    EXPECT_EQ(peerUidOfLoopbackConnection(server.serverPort(), own.localPort()), std::nullopt);

    // A dual-stack client's socket dials 127.0.0.1 as ::ffff:127.0.0.1.
    const int mapped = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(mapped, 0);
    sockaddr_in6 address {};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(server.serverPort());
    address.sin6_addr.s6_addr[10] = 0xFF;
    address.sin6_addr.s6_addr[11] = 0xFF;
    address.sin6_addr.s6_addr[12] = 127;
    address.sin6_addr.s6_addr[15] = 1;
    ASSERT_EQ(::connect(mapped, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(mapped, reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_EQ(peerUidOfLoopbackConnection(server.serverPort(), ntohs(address.sin6_port)), ::getuid());
    ::close(mapped);

    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    bvtest::ChildConnection child(nobody->pw_uid, nobody->pw_gid, server.serverPort(), QByteArray());
    const std::optional<quint16> childPort = child.waitForLocalPort();
    ASSERT_TRUE(childPort.has_value());
    EXPECT_EQ(peerUidOfLoopbackConnection(server.serverPort(), *childPort), nobody->pw_uid);
    EXPECT_TRUE(child.finish());
}

} // namespace
