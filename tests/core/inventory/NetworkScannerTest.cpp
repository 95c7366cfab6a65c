// The network scanner over value-built interfaces, the network state read from fixture system
// files, and the change watcher: rtnetlink in a private network namespace and the resolver file.

#include "core/inventory/NetworkScanner.h"
#include "platform/NetworkState.h"
#include "platform/PlatformRoot.h"
#include "platform/SystemFiles.h"
#include "records/BVINetworkAddress.h"
#include "records/BVINetworkInterface.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QHostInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <map>

#include <sched.h>
#include <unistd.h>

namespace {

using bvtest::testPath;

// Links up unless listed as down; Wi-Fi names by interface.
class FakeNetworkState : public BV::Platform::NetworkState {
public:
    FakeNetworkState() { setForTests(this); }
    ~FakeNetworkState() override { setForTests(nullptr); }

    QString primaryInterface() const override { return primary; }
    bool linkUp(const QString& name) const override { return !down.contains(name); }
    QString ssid(const QString& name) const override { return ssids.value(name); }

    QString primary;
    QStringList down;
    QMap<QString, QString> ssids;
};

QNetworkAddressEntry entry(const char* address)
{
    QNetworkAddressEntry result;
    result.setIp(QHostAddress(QString::fromLatin1(address)));
    return result;
}

NetworkInterface wired(const QString& name, QList<QNetworkAddressEntry> addresses,
                       const QString& hardware = QStringLiteral("AA:BB:CC:00:11:22"))
{
    return NetworkInterface(name, name.toUpper(), hardware, 2, QNetworkInterface::IsUp | QNetworkInterface::IsRunning,
                            addresses);
}

// "NAME*=network{address/version ...}" per interface (* current), then "ip=" the current address.
QString describe(const BVIMacOSClient& client)
{
    QStringList parts;
    for (const BVINetworkInterface& interface : client.getNetwork_interfaces()) {
        QStringList addresses;
        for (const BVINetworkAddress& address : interface.getNetwork_addresses())
            addresses.append(QStringLiteral("%1/%2").arg(address.getIp_address()).arg(
                address.getIp_version() == BVINetworkAddress::EIp_version::IPv6 ? 6 : 4));
        parts.append(QStringLiteral("%1%2=%3{%4}")
                         .arg(interface.getInterface_name(), interface.getCurrent() ? "*" : "", interface.getNetwork_name(),
                              addresses.join(QLatin1Char(' '))));
    }
    if (client.contains(QStringLiteral("current_ip_address")))
        parts.append(QStringLiteral("ip=") + client.getCurrent_ip_address());
    return parts.join(QStringLiteral("; "));
}

TEST(NetworkScannerTest, InterfacesAndCurrentAddress)
{
    FakeNetworkState state;
    state.ssids[QStringLiteral("en1")] = QStringLiteral("Office");
    state.down = QStringList { QStringLiteral("en2") };
    const QString domain = QHostInfo::localDomainName();
    struct Case {
        const char* name;
        QList<NetworkInterface> interfaces;
        QString primary;
        QString expected;
    };
    const Case cases[] = {
        { "no hardware address", { wired("en0", { entry("10.0.0.1") }, QString()) }, QString(), QString() },
        { "loopback address in any case",
          { wired("en0", { entry("10.0.0.1") }, QStringLiteral("02:00:4c:4F:4f:50")),
            NetworkInterface("lo0", "lo0", "11:22:33:44:55:66", 1, QNetworkInterface::IsLoopBack, { entry("127.0.0.1") }) },
          QString(), QString() },
        { "link-local first address on the primary",
          { wired("en0", { entry("169.254.7.1"), entry("10.0.0.5") }) }, "en0",
          "EN0*=" + domain + "{169.254.7.1/4 10.0.0.5/4}; ip=169.254.7.1" },
        { "without a primary, a later routable interface",
          { wired("en0", { entry("169.254.7.1") }), wired("en3", { entry("fe80::1"), entry("192.168.4.2") }) }, QString(),
          "EN0=" + domain + "{169.254.7.1/4}; EN3*=" + domain + "{fe80::1/6 192.168.4.2/4}; ip=192.168.4.2" },
        { "IPv6 only", { wired("en0", { entry("2001:db8::5"), entry("fe80::5") }) }, "en0",
          "EN0*=" + domain + "{2001:db8::5/6 fe80::5/6}" },
        { "an address twice on one interface, once on two",
          { wired("en0", { entry("10.1.1.1"), entry("10.1.1.1") }), wired("en3", { entry("10.1.1.1") }) }, "en3",
          "EN0=" + domain + "{10.1.1.1/4}; EN3*=" + domain + "{10.1.1.1/4}; ip=10.1.1.1" },
        { "network names", { wired("en1", { entry("10.2.0.1") }), wired("en2", { entry("10.3.0.1") }) }, "en1",
          "EN1*=Office{10.2.0.1/4}; EN2={10.3.0.1/4}; ip=10.2.0.1" },
    };
    NetworkScanner scanner(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(scanner.runScanner(c.interfaces, c.primary)).toStdString(), c.expected.toStdString());
    }
}

class NetworkStateFiles : public ::testing::Test {
protected:
    NetworkStateFiles() { BV::Platform::setSystemFilesRootForTests(testPath(QStringLiteral("system"))); }
    ~NetworkStateFiles() override { BV::Platform::setSystemFilesRootForTests(QString()); }

    static void write(const QString& linuxPath, const QByteArray& content)
    {
        ASSERT_TRUE(bvtest::writeFile(testPath(QStringLiteral("system")) + linuxPath, content));
    }
};

TEST_F(NetworkStateFiles, PrimaryLinkAndWifi)
{
    const BV::Platform::NetworkState& state = BV::Platform::NetworkState::current();
    EXPECT_EQ(state.primaryInterface(), QString());
    write("/proc/net/route",
          "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
          "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
          "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
          "broken line\n"
          "wlan0\tzz\t0102A8C0\t0003\t0\t0\t1\t00000000\t0\t0\t0\n"
          "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
          "wlan1\t00000000\t0101A8C0\t0003\t0\t0\t50\t00000000\t0\t0\t0\n");
    EXPECT_EQ(state.primaryInterface(), QStringLiteral("wlan1"));

    write("/sys/class/net/eth0/operstate", "up\n");
    write("/sys/class/net/wlan1/operstate", "down\n");
    EXPECT_TRUE(state.linkUp(QStringLiteral("eth0")));
    EXPECT_FALSE(state.linkUp(QStringLiteral("wlan1")));
    EXPECT_FALSE(state.linkUp(QStringLiteral("../eth0")));

    NetworkScanner scanner(nullptr);
    EXPECT_EQ(scanner.networkName(wired("wlan1", {})), QString());
    EXPECT_EQ(scanner.networkName(wired("eth0", {})), QHostInfo::localDomainName());
    ASSERT_TRUE(bvtest::writeFile(BV::Platform::path(QStringLiteral("/private/var/db/bvcld-wifi/eth0")), "Guest Net\nrest\n"));
    EXPECT_EQ(scanner.networkName(wired("eth0", {})), QStringLiteral("Guest Net"));
    // A primary interface that counts as loopback is no primary.
    write("/proc/net/route", "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                             "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\n");
    EXPECT_EQ(scanner.getDefaultInterface(), QString());
}

class NetworkScannerWatch : public ::testing::Test {
protected:
    void count(NetworkScanner& scanner)
    {
        QObject::connect(&scanner, &InventoryScanner::dataScanned, [this] { ++scans; });
    }
    // The scans started, once the events of the next 300 ms are handled too.
    int settledScans()
    {
        bvtest::runEventLoopUntil([] { return false; }, 300);
        return scans;
    }
    int scans = 0;
};

TEST_F(NetworkScannerWatch, ResolverRewriteStartsOneScan)
{
    const QString resolver = BV::Platform::path(QStringLiteral("/etc/resolv.conf"));
    ASSERT_TRUE(bvtest::writeFile(resolver, "nameserver 192.0.2.1\n"));
    NetworkScanner scanner(nullptr);
    count(scanner);
    ASSERT_TRUE(bvtest::writeFile(resolver, "nameserver 192.0.2.2\nsearch example.net\n"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([this] { return scans > 0; }, 5000));
    EXPECT_EQ(settledScans(), 1);

    // Replaced by a rename, as resolver tools do.
    ASSERT_TRUE(bvtest::writeFile(resolver + QStringLiteral(".new"), "nameserver 192.0.2.3\n"));
    ASSERT_EQ(::rename(QFile::encodeName(resolver + QStringLiteral(".new")).constData(),
                       QFile::encodeName(resolver).constData()),
              0);
    ASSERT_TRUE(bvtest::runEventLoopUntil([this] { return scans > 1; }, 5000));
    EXPECT_EQ(settledScans(), 2);
    // Other files of the folder are not the resolver's.
    ASSERT_TRUE(bvtest::writeFile(BV::Platform::path(QStringLiteral("/etc/hosts")), "127.0.0.1 localhost\n"));
    EXPECT_EQ(settledScans(), 2);
}

TEST_F(NetworkScannerWatch, AddressInPrivateNamespaceStartsOneScan)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    // This thread's sockets and children only: the namespace goes with the test process.
    if (::unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "no private network namespace here";
    const auto ip = [](const QStringList& arguments) {
        return QProcess::execute(QStringLiteral("ip"), arguments) == 0;
    };
    ASSERT_TRUE(ip({ "link", "set", "lo", "up" }));
    NetworkScanner scanner(nullptr);
    ASSERT_TRUE(scanner.watchesKernel());
    count(scanner);
    EXPECT_EQ(settledScans(), 0);
    ASSERT_TRUE(ip({ "address", "add", "10.77.0.1/32", "dev", "lo" }));
    ASSERT_TRUE(bvtest::runEventLoopUntil([this] { return scans > 0; }, 5000));
    EXPECT_EQ(settledScans(), 1);
}

} // namespace
