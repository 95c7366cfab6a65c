// The shell's side of the native channel, in process: the user name, the not-implemented answer
// and the interface display names from a fixture map file and sysfs tree under the test's
// platform root, beside the machine's real loopback interface.

#include "kiosk/shell/NetworkInterfaceNames.h"
#include "kiosk/shell/ShellChannel.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using kiosk::shell::NetworkInterface;

const QString kMapFile = QStringLiteral("/etc/brevane/network-interface-names.json");

QString rootPath(const QString& path)
{
    return bvtest::testRoot() + path;
}

// The interfaces of the machine (its loopback among them) and those of the fixture tree.
class ShellChannelTest : public testing::Test {
protected:
    void SetUp() override
    {
        const auto real = kiosk::shell::listNetworkInterfaces();
        ASSERT_TRUE(std::any_of(real.cbegin(), real.cend(), [](const NetworkInterface& i) { return i.name == "lo" && i.loopback; }));
        kiosk::shell::setNetworkInterfaceListerForTests([real]() {
            auto all = real;
            for (const char* name : { "en0", "wlan0", "eth0", "tun0", "en5" })
                all.append(NetworkInterface { QString::fromLatin1(name), false });
            return all;
        });
        // en0 is named by the map file; its sysfs entry alone would say Ethernet.
        ASSERT_TRUE(bvtest::writeFile(rootPath(kMapFile), R"({"en0": "USB 10/100/1000 LAN", "en5": 5, "lo": "Loopback"})"));
        ASSERT_TRUE(QDir().mkpath(rootPath("/sys/class/net/wlan0/wireless")));
        ASSERT_TRUE(bvtest::writeFile(rootPath("/sys/class/net/wlan0/type"), "1\n"));
        ASSERT_TRUE(bvtest::writeFile(rootPath("/sys/class/net/eth0/type"), "1\n"));
        ASSERT_TRUE(bvtest::writeFile(rootPath("/sys/class/net/en0/type"), "1\n"));
        ASSERT_TRUE(bvtest::writeFile(rootPath("/sys/class/net/en5/type"), "1\n"));
        ASSERT_TRUE(bvtest::writeFile(rootPath("/sys/class/net/tun0/type"), "65534\n"));
        // Described in the tree, but no interface of the machine.
        ASSERT_TRUE(bvtest::writeFile(rootPath("/sys/class/net/gone0/type"), "1\n"));
    }
    void TearDown() override { kiosk::shell::setNetworkInterfaceListerForTests(nullptr); }

    QVariant displayName(const QVariant& argument)
    {
        return channel.invokeMethod(QStringLiteral("getNetworkInterfaceDisplayName"), argument);
    }

    kiosk::shell::ShellChannel channel;
};

TEST_F(ShellChannelTest, AnswersTheUserNameAndNotImplementedForOtherMethods)
{
    QProcess id;
    id.start(QStringLiteral("id"), { QStringLiteral("-un") });
    ASSERT_TRUE(id.waitForFinished(10000));
    const QString user = QString::fromLocal8Bit(id.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(user.isEmpty());
    const QVariant name = channel.invokeMethod(QStringLiteral("getLoggedInUserName"), QVariant());
    EXPECT_EQ(name.metaType().id(), QMetaType::QString);
    EXPECT_EQ(name.toString(), user);

    for (const char* method : { "showMainWindow", "getloggedinusername", "", "getNetworkInterfaceDisplayNames" }) {
        const QVariant answer = channel.invokeMethod(QString::fromLatin1(method), QStringLiteral("en0"));
        EXPECT_TRUE(kiosk::isNotImplemented(answer)) << method;
        EXPECT_TRUE(answer.isValid()) << "the not-implemented answer is not null";
    }
    EXPECT_FALSE(kiosk::isNotImplemented(QVariant()));
    EXPECT_FALSE(kiosk::isNotImplemented(QStringLiteral("kiosk::NotImplemented")));
}

TEST_F(ShellChannelTest, DisplayNamesFromTheMapFileThenTheSysfsTree)
{
    const struct {
        QVariant argument;
        QVariant expected;
    } cases[] = {
        { QStringLiteral("en0"), QStringLiteral("USB 10/100/1000 LAN") },
        { QStringLiteral("wlan0"), QStringLiteral("Wi-Fi") },
        { QStringLiteral("eth0"), QStringLiteral("Ethernet") },
        // A value that is not a text in the map: the tree's answer.
        { QStringLiteral("en5"), QStringLiteral("Ethernet") },
        { QStringLiteral("tun0"), QVariant() },
        { QStringLiteral("gone0"), QVariant() },
        { QStringLiteral("nosuch9"), QVariant() },
        { QStringLiteral("EN0"), QVariant() },
        // The real loopback, even though the map names it.
        { QStringLiteral("lo"), QVariant() },
        { QVariant(7), QVariant() },
        { QVariant(QByteArray("en0")), QVariant() },
        { QVariant(QStringList { QStringLiteral("en0") }), QVariant() },
        { QVariant(), QVariant() },
    };
    for (const auto& entry : cases) {
        const QVariant answer = displayName(entry.argument);
        EXPECT_EQ(answer, entry.expected) << entry.argument.toString().toStdString();
        EXPECT_EQ(answer.isValid(), entry.expected.isValid()) << entry.argument.toString().toStdString();
    }
}

TEST_F(ShellChannelTest, ABadMapFileIsIgnoredWithALineOnStandardError)
{
    const QByteArray good = R"({"en0": "USB 10/100/1000 LAN"})";
    QByteArray exactlyAtTheCap = good;
    exactlyAtTheCap.append(QByteArray(kiosk::shell::kMaxInterfaceNamesFileSize - good.size(), ' '));
    const struct {
        const char* name;
        QByteArray content; // null: a FIFO in the file's place
        QVariant expected;
        const char* complaint;
    } cases[] = {
        { "at the cap", exactlyAtTheCap, QStringLiteral("USB 10/100/1000 LAN"), nullptr },
        { "over the cap", exactlyAtTheCap + ' ', QStringLiteral("Ethernet"), "larger than 65536 bytes" },
        { "not JSON", "{\"en0\": ", QStringLiteral("Ethernet"), "Ignoring" },
        { "a JSON list", "[\"en0\"]", QStringLiteral("Ethernet"), "not a JSON object" },
        { "a FIFO", QByteArray(), QStringLiteral("Ethernet"), "not a regular file" },
    };
    const QString path = rootPath(kMapFile);
    for (const auto& entry : cases) {
        QFile::remove(path);
        if (entry.content.isNull())
            ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            ASSERT_TRUE(bvtest::writeFile(path, entry.content));
        testing::internal::CaptureStderr();
        EXPECT_EQ(displayName(QStringLiteral("en0")), entry.expected) << entry.name;
        const std::string error = testing::internal::GetCapturedStderr();
        if (entry.complaint) {
            EXPECT_NE(error.find("[Brevane Kiosk] Ignoring " + path.toStdString()), std::string::npos) << entry.name << error;
            EXPECT_NE(error.find(entry.complaint), std::string::npos) << entry.name << error;
        } else {
            EXPECT_EQ(error, "") << entry.name;
        }
    }
    // No map file at all: the tree, and nothing said.
    QFile::remove(path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(displayName(QStringLiteral("en0")), QStringLiteral("Ethernet"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
