#include "core/foundation/DLog.h"
#include "core/foundation/MachineFacts.h"
#include "core/foundation/MachineHelpers.h"
#include "core/foundation/PlatformTools.h"

#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Hardware and system values from fixtures, in place of the platform layer's probes.
class FixtureMachineFacts : public BV::MachineFacts {
public:
    FixtureMachineFacts() { BV::MachineFacts::setCurrent(this); }
    ~FixtureMachineFacts() override { BV::MachineFacts::setCurrent(nullptr); }

    SystemVersion systemVersion() const override
    {
        ++versionReads;
        return version;
    }
    QString serialNumber() const override
    {
        ++serialReads;
        return serial;
    }

    SystemVersion version;
    QString serial;
    mutable int versionReads = 0;
    mutable int serialReads = 0;
};

bool isFingerprint(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{40}$"));
    return pattern.match(text).hasMatch();
}

TEST(MachineHelpers, PlatformConstantOfTheRunningMac)
{
    EXPECT_EQ(clientPlatformTypeFromSystemVersion(), quint8('i')); // nothing installed: version 0.0

    FixtureMachineFacts facts;
    const struct {
        quint32 major;
        quint32 minor;
        char constant;
    } table[] = {
        { 10, 5, 'c' },  { 10, 6, 'f' },  { 10, 7, 'h' },  { 10, 8, 'm' },  { 10, 9, 'n' }, { 10, 10, 'y' },
        { 10, 11, 'E' }, { 10, 12, 's' }, { 10, 13, 'e' }, { 10, 14, 'v' }, { 10, 15, 'k' }, { 10, 16, 'r' },
        { 11, 2, 'r' },  { 12, 7, 't' },  { 13, 6, '1' },  { 14, 5, '2' },  { 15, 0, '3' }, { 26, 1, '4' },
        { 27, 0, '5' },  { 10, 4, 'i' },  { 16, 0, 'i' },  { 99, 0, 'i' },
    };
    for (const auto& row : table) {
        facts.version = { row.major, row.minor };
        EXPECT_EQ(clientPlatformTypeFromSystemVersion(), quint8(row.constant)) << row.major << "." << row.minor;
    }
}

TEST(MachineHelpers, ReleaseTests)
{
    FixtureMachineFacts facts;
    using Test = bool (*)(bool);
    const std::pair<Test, quint32> releases[] = {
        { getIsVentura, 13 }, { getIsSonoma, 14 }, { getIsSequoia, 15 }, { getIsTahoe, 26 }, { getIsGoldenGate, 27 },
    };
    for (quint32 running : { 12u, 13u, 14u, 15u, 16u, 26u, 27u, 28u }) {
        facts.version = { running, 3 };
        for (const auto& [test, major] : releases) {
            EXPECT_EQ(test(false), running == major) << running << " vs " << major;
            EXPECT_EQ(test(true), running >= major) << running << " vs " << major;
        }
    }

    // The Windows tests read the version and answer false.
    const int before = facts.versionReads;
    for (Test test : { getIsWin10, getIsWin11, getIsWinServer2016, getIsWinServer2019, getIsWinServer2022,
                       getIsWinServer2025 }) {
        EXPECT_FALSE(test(false));
        EXPECT_FALSE(test(true));
    }
    EXPECT_EQ(facts.versionReads, before + 12);
    EXPECT_TRUE(getIsVPPCapable());
}

TEST(MachineHelpers, WindowsVersionFromConstantIsTheRunningSystemsOwn)
{
    FixtureMachineFacts facts;
    facts.version = { 14, 5 };
    EXPECT_EQ(PlatformTools::getWindowsVersionFromConstant('z'), QStringLiteral("11.0"));
    EXPECT_EQ(PlatformTools::getWindowsVersionFromConstant('='), QStringLiteral("11.0"));
    EXPECT_EQ(PlatformTools::getWindowsVersionFromConstant('D'), QStringLiteral("14.5"));
    EXPECT_EQ(PlatformTools::getWindowsVersionFromConstant('W'), QStringLiteral("14.5"));
    EXPECT_EQ(PlatformTools::getWindowsVersionFromConstant('x'), QString());
    EXPECT_EQ(PlatformTools::getWindowsVersionFromConstant('M'), QString());
}

TEST(MachineHelpers, SoftwareUpdatePlatformByTitle)
{
    const std::pair<const char*, gpb_installer::Platform> table[] = {
        { "iPadOS 17.2", gpb_installer::kIpadosMDM },
        { "tvOS 17.1", gpb_installer::kTvosMDM },
        { "Apple TVOS 18", gpb_installer::kTvosMDM },
        { "visionOS 1.1", gpb_installer::kVisionosMDM },
        { "iOS 17.2", gpb_installer::kIosMDM },
        { "ipados 17", gpb_installer::kIosMDM },
        { "iPadOS and tvOS", gpb_installer::kIpadosMDM },
        { "tvOS visionOS", gpb_installer::kTvosMDM },
        { "", gpb_installer::kIosMDM },
    };
    for (const auto& [title, platform] : table)
        EXPECT_EQ(updatePlatformByTitle(QString::fromLatin1(title)), platform) << title;
}

TEST(MachineHelpers, FingerprintFromTheSerialNumber)
{
    FixtureMachineFacts facts;
    facts.serial = QStringLiteral("C02ZK1ABMD6R");
    // SHA-1 of "C02ZK1ABMD6R1".
    EXPECT_EQ(generateMachineFingerprint(), QStringLiteral("e7431e01f718fc2cde82f44a1ebdb040aa78d883"));
    EXPECT_EQ(generateMachineFingerprint(), QStringLiteral("e7431e01f718fc2cde82f44a1ebdb040aa78d883"));

    // Read once and kept for the process.
    facts.serial = QStringLiteral("OTHER");
    EXPECT_EQ(machineSerialNumber(), QStringLiteral("C02ZK1ABMD6R"));
    EXPECT_EQ(facts.serialReads, 1);
}

TEST(MachineHelpers, RandomFingerprintWithoutSerialNumber)
{
    const QString path = bvtest::testPath("fingerprint.log");
    dlog_init(path, INFO, false, "CLIENT");
    FixtureMachineFacts facts;

    const QString first = generateMachineFingerprint();
    const QString second = generateMachineFingerprint();
    EXPECT_TRUE(isFingerprint(first)) << qPrintable(first);
    EXPECT_TRUE(isFingerprint(second)) << qPrintable(second);
    EXPECT_NE(first, second);
    EXPECT_EQ(facts.serialReads, 1); // the empty serial number is kept too

    const QByteArray log = bvtest::readFile(path);
    EXPECT_EQ(log.count("|FATAL|CLIENT|Failed to get the serial number of this machine. Falling back to a random "
                        "fingerprint.\n"),
              2)
        << log.constData();
}

TEST(MachineHelpers, NameServersFromTheResolverFile)
{
    EXPECT_EQ(getDNS(), QStringList()); // no file

    ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("etc/resolv.conf"),
                                  "# written by the test\n"
                                  "nameserver 192.168.1.1\n"
                                  "nameserver  10.0.0.9\n"
                                  "nameserver 2001:db8::53\n"
                                  "   nameserver 192.168.1.1   \r\n"
                                  "nameserver 2001:db8::53\n"
                                  "nameserver not-an-address\n"
                                  "Nameserver 8.8.8.8\n"
                                  "nameserver\n"
                                  "nameserver\t9.9.9.9\n"
                                  "search example.com\n"
                                  "nameserver 8.8.4.4 # second resolver\n"
                                  "nameserver 2001:DB8::53\n"
                                  "nameserver 300.1.1.1\n"
                                  "nameserver fe80::1%en0"));
    const QStringList expected = {
        QStringLiteral("192.168.1.1"), QStringLiteral("[2001:db8::53]"), QStringLiteral("8.8.4.4"),
        QStringLiteral("[2001:DB8::53]"), QStringLiteral("[fe80::1%en0]"),
    };
    EXPECT_EQ(getDNS(), expected);
}

// The child's side: starts from the given limits, runs setLimits and exits with 0 when it
// finds the expected ones, else with a reason on standard error.
[[noreturn]] void setLimitsInChild(rlim_t soft, rlim_t hard, rlim_t expectedSoft, rlim_t expectedHard,
                                   const QString& logPath)
{
    dlog_init(logPath, DEBUG, false, "CLIENT");
    const struct rlimit start { soft, hard };
    if (setrlimit(RLIMIT_NOFILE, &start) != 0) {
        std::perror("setrlimit");
        _exit(2);
    }
    const quint64 result = setLimits();
    struct rlimit now {};
    getrlimit(RLIMIT_NOFILE, &now);
    if (result != expectedSoft || now.rlim_cur != expectedSoft || now.rlim_max != expectedHard) {
        std::fprintf(stderr, "result %llu, limits %llu/%llu\n", static_cast<unsigned long long>(result),
                     static_cast<unsigned long long>(now.rlim_cur), static_cast<unsigned long long>(now.rlim_max));
        _exit(1);
    }
    _exit(0);
}

void expectLimitsInChild(rlim_t soft, rlim_t hard, rlim_t expectedSoft, rlim_t expectedHard, const QString& logPath)
{
    EXPECT_EXIT(setLimitsInChild(soft, hard, expectedSoft, expectedHard, logPath), ::testing::ExitedWithCode(0), "");
}

rlim_t currentHardLimit()
{
    struct rlimit limits {};
    getrlimit(RLIMIT_NOFILE, &limits);
    return limits.rlim_max;
}

// Raising a hard limit takes CAP_SYS_RESOURCE, which root in a container may lack.
bool mayRaiseHardLimits()
{
    const QByteArray status = bvtest::readFile(QStringLiteral("/proc/self/status"));
    const qsizetype at = status.indexOf("CapEff:");
    if (at < 0)
        return false;
    const qsizetype end = status.indexOf('\n', at);
    bool ok = false;
    const qulonglong effective = status.mid(at + 7, end - at - 7).trimmed().toULongLong(&ok, 16);
    constexpr int kCapSysResource = 24;
    return ok && (effective & (1ull << kCapSysResource));
}

TEST(MachineHelpers, SetLimitsRaisesALowSoftLimit)
{
    // Linux has no unbounded limit of open files; a hard limit well above 12288 stands in for it.
    const rlim_t hard = currentHardLimit();
    if (hard < 12289)
        GTEST_SKIP() << "hard limit of open files is only " << hard;
    const QString generous = bvtest::testPath("generous.log");
    expectLimitsInChild(256, hard, 12288, hard, generous);
    EXPECT_TRUE(bvtest::readFile(generous).contains("|INFO|CLIENT|new max open files cur: 12288\n"));
    EXPECT_TRUE(bvtest::readFile(generous).contains(
        "|DEBUG|CLIENT|new max open files max: " + QByteArray::number(quint64(hard)) + "\n"));

    // 12289 is the first hard limit that stays.
    const QString justAbove = bvtest::testPath("just-above.log");
    expectLimitsInChild(256, 12289, 12288, 12289, justAbove);
    EXPECT_TRUE(bvtest::readFile(justAbove).contains("|DEBUG|CLIENT|new max open files max: 12289\n"));
}

TEST(MachineHelpers, SetLimitsLeavesAHighSoftLimitAlone)
{
    const QString path = bvtest::testPath("unchanged.log");
    expectLimitsInChild(12288, 12288, 12288, 12288, path);
    expectLimitsInChild(13000, 13000, 13000, 13000, path);
    EXPECT_FALSE(bvtest::readFile(path).contains("new max open files"));
}

TEST(MachineHelpers, SetLimitsWithALowHardLimit)
{
    const QString path = bvtest::testPath("low-hard.log");
    if (mayRaiseHardLimits()) {
        expectLimitsInChild(256, 4096, 12288, 12288, path);
        EXPECT_TRUE(bvtest::readFile(path).contains("|INFO|CLIENT|new max open files cur: 12288\n"));
        EXPECT_TRUE(bvtest::readFile(path).contains("|DEBUG|CLIENT|new max open files max: 12288\n"));
    } else {
        // Refused as a whole: the lines show what stays in force.
        expectLimitsInChild(256, 4096, 256, 4096, path);
        EXPECT_TRUE(bvtest::readFile(path).contains("|INFO|CLIENT|new max open files cur: 256\n"));
        EXPECT_TRUE(bvtest::readFile(path).contains("|DEBUG|CLIENT|new max open files max: 4096\n"));
    }
}

TEST(MachineHelpers, DataFromFile)
{
    const QString path = bvtest::testPath("data/blob.bin");
    ASSERT_TRUE(bvtest::writeFile(path, QByteArray("\x00\x01payload", 9)));

    bool exists = false;
    EXPECT_EQ(dataFromFile(path, &exists), QByteArray("\x00\x01payload", 9));
    EXPECT_TRUE(exists);
    EXPECT_EQ(dataFromFile(path), QByteArray("\x00\x01payload", 9));

    exists = true;
    EXPECT_TRUE(dataFromFile(bvtest::testPath("data/missing"), &exists).isEmpty());
    EXPECT_FALSE(exists);

    // There but not readable as a file.
    exists = false;
    EXPECT_TRUE(dataFromFile(bvtest::testPath("data"), &exists).isEmpty());
    EXPECT_TRUE(exists);

    // A FIFO without a writer would block the open: it is not read.
    const QString fifo = bvtest::testPath("data/fifo");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    exists = false;
    EXPECT_TRUE(dataFromFile(fifo, &exists).isEmpty());
    EXPECT_TRUE(exists);
}

TEST(MachineHelpers, TranslationsBesideTheBundle)
{
    // bvcld.app/Contents/MacOS/bvcld → the folder that holds bvcld.app.
    QDir expected(QCoreApplication::applicationDirPath());
    ASSERT_TRUE(expected.cdUp() && expected.cdUp() && expected.cdUp());
    EXPECT_EQ(translationDir().absolutePath(), expected.absoluteFilePath(QStringLiteral("translations")));
}

} // namespace
