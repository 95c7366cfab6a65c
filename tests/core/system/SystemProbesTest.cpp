#include "core/system/ProcessGuard.h"
#include "core/system/SystemProbes.h"

#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/MachineFacts.h"
#include "core/foundation/MachineHelpers.h"
#include "core/plist/PListDocument.h"
#include "core/system/OSVersion.h"
#include "platform/IORegistry.h"
#include "platform/Keychain.h"
#include "platform/PlatformRoot.h"
#include "platform/SystemFiles.h"

#include "tests/core/system/SystemTestSupport.h"
#include "tests/support/FakeProcessExecutor.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>

#include <gtest/gtest.h>

namespace {

// Fixture system files (/proc, /sys, /etc/machine-id) in the test root, and the log in it.
class MachineFiles : public ::testing::Test {
protected:
    MachineFiles()
    {
        BV::Platform::setSystemFilesRootForTests(bvtest::testPath("system"));
        dlog_init(m_log, DEBUG, false, "CLIENT");
    }
    ~MachineFiles() override { BV::Platform::setSystemFilesRootForTests(QString()); }

    static void write(const QString& linuxPath, const QByteArray& content)
    {
        ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("system") + linuxPath, content));
    }
    static void writeVersionFile(const QString& productVersion, const QString& name)
    {
        PListDocument plist;
        plist.insert(QStringLiteral("ProductVersion"), productVersion);
        plist.insert(QStringLiteral("ProductName"), name);
        ASSERT_TRUE(bvtest::writeFile(BV::Platform::path(QStringLiteral("/System/Library/CoreServices/SystemVersion.plist")),
                                      plist.toData(true)));
    }
    QList<QByteArray> messages() const { return bvtest::logMessages(m_log); }

    const QString m_log = bvtest::testPath("log/test.log");
};

TEST_F(MachineFiles, HardwareValues)
{
    write("/proc/meminfo", "MemTotal:       16318284 kB\n");
    write("/proc/cpuinfo", "processor\t: 0\nmodel name\t: Apple M2 Pro\ncpu MHz\t\t: 3504.000\n\n"
                           "processor\t: 1\nmodel name\t: Apple M2 Pro\n\nprocessor\t: 2\n");
    EXPECT_EQ(getMemSize(), 16318284ull * 1024);
    EXPECT_EQ(getMemoryInMegabytes(), 15935);  // rounded down
    EXPECT_EQ(getNCpu(), 3);
    EXPECT_EQ(getCpuFrequency(), 3504000000ull);
    EXPECT_EQ(fetchCpuName(), QStringLiteral("Apple M2 Pro"));
    EXPECT_EQ(BV::macCpuName(), QStringLiteral("Apple M2 Pro"));

    // The name is kept for the process.
    write("/proc/cpuinfo", "processor\t: 0\nmodel name\t: Other\n");
    EXPECT_EQ(BV::macCpuName(), QStringLiteral("Apple M2 Pro"));
}

TEST_F(MachineFiles, MissingHardwareValuesGiveZero)
{
    EXPECT_EQ(getMemSize(), 0u);
    EXPECT_EQ(getMemoryInMegabytes(), 0);
    EXPECT_EQ(getNCpu(), 0);
    EXPECT_EQ(getCpuFrequency(), 0u);
    EXPECT_EQ(BV::macCpuName(), QString());
    EXPECT_TRUE(messages().contains("FATAL|Could not retrieve data for key machdep.cpu.brand_string"));
    // The failure is kept too.
    write("/proc/cpuinfo", "processor\t: 0\nmodel name\t: Apple M2 Pro\n");
    EXPECT_EQ(BV::macCpuName(), QString());
}

TEST_F(MachineFiles, RegistryPropertiesWithoutTheirTerminatingZero)
{
    // No platform expert: empty, and nothing logged.
    EXPECT_EQ(BV::IOPlatformProperty(QStringLiteral("model")), QString());
    EXPECT_EQ(machineSerialNumber_impl(), QString());
    for (const QByteArray& message : messages())
        EXPECT_FALSE(message.contains("registry")) << message.toStdString();

    write("/sys/class/dmi/id/product_serial", "C02ZK1ABMD6R\n");
    write("/sys/class/dmi/id/product_name", "MacBookPro18,3\n");
    write("/sys/class/dmi/id/sys_vendor", "Apple Inc.\n");
    write("/sys/class/dmi/id/bios_version", "10151.140.19\n");
    EXPECT_EQ(machineSerialNumber_impl(), QStringLiteral("C02ZK1ABMD6R"));
    EXPECT_EQ(BV::IOPlatformProperty(QStringLiteral("model")), QStringLiteral("MacBookPro18,3"));
    EXPECT_EQ(BV::IOPlatformProperty(QStringLiteral("manufacturer")), QStringLiteral("Apple Inc."));
    EXPECT_EQ(BV::IORegistryEntryProperty(QStringLiteral("IODeviceTree:/rom@0"), QStringLiteral("version")),
              QStringLiteral("10151.140.19"));

    EXPECT_EQ(BV::IOPlatformProperty(QStringLiteral("board-id")), QString());
    EXPECT_TRUE(messages().contains("FATAL|Could not retrieve value of registry key board-id"));
    // An entry that does not exist gives nothing without a line.
    const qsizetype lines = messages().size();
    EXPECT_EQ(BV::IORegistryEntryProperty(QStringLiteral("IODeviceTree:/options"), QStringLiteral("version")), QString());
    EXPECT_EQ(messages().size(), lines);
}

// A registry whose every value is of a type the probes do not read.
class NumberRegistry : public BV::Platform::IORegistry {
public:
    bool hasEntry(const QString&) const override { return true; }
    BV::Platform::RegistryValue property(const QString&, const QString&) const override
    {
        BV::Platform::RegistryValue value;
        value.kind = BV::Platform::RegistryValue::Kind::Other;
        value.typeName = QStringLiteral("CFNumber");
        return value;
    }
};

TEST_F(MachineFiles, RegistryValuesOfAnotherType)
{
    const NumberRegistry registry;
    BV::Platform::IORegistry::setCurrent(&registry);
    EXPECT_EQ(BV::IOPlatformProperty(QStringLiteral("model")), QString());
    BV::Platform::IORegistry::setCurrent(nullptr);
    EXPECT_TRUE(messages().contains("FATAL|Unhandled type CFNumber returned from I/O registry query"));
}

TEST_F(MachineFiles, HostUuidIsUpperCaseWithoutBraces)
{
    EXPECT_EQ(BV::hostUuid(), QString());
    write("/sys/class/dmi/id/product_uuid", "4c4c4544-0042-3510-8052-b4c04f4e3632\n");
    EXPECT_EQ(BV::hostUuid(), QStringLiteral("4C4C4544-0042-3510-8052-B4C04F4E3632"));

    // This machine's own.
    BV::Platform::setSystemFilesRootForTests(QString());
    const QString own = BV::hostUuid();
    if (own.isEmpty())
        GTEST_SKIP() << "this machine has no hardware UUID";
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(own)
                    .hasMatch())
        << own.toStdString();
}

TEST_F(MachineFiles, SystemInformationLines)
{
    writeVersionFile(QStringLiteral("14.6.1"), QStringLiteral("macOS"));
    dlog_write_sys_infos();
    const QList<QByteArray> lines = messages();
    EXPECT_TRUE(lines.contains("INFO|Running on macOS 14.6.1 (intel)"));
    EXPECT_TRUE(lines.contains("INFO|SSL Version: " + QSslSocket::sslLibraryVersionString().toUtf8()));

    // Nothing below INFO.
    dlog_set_threshold(WARN);
    dlog_write_sys_infos();
    EXPECT_EQ(messages().size(), lines.size());
}

TEST_F(MachineFiles, StartUpInstallsTheProbesAsMachineFacts)
{
    writeVersionFile(QStringLiteral("14.6.1"), QStringLiteral("macOS"));
    write("/sys/class/dmi/id/product_serial", "C02ZK1ABMD6R\n");
    BV::installSystemMachineFacts();

    const BV::MachineFacts::SystemVersion version = BV::MachineFacts::current().systemVersion();
    EXPECT_EQ(version.major, 14u);
    EXPECT_EQ(version.minor, 6u);
    EXPECT_EQ(BV::MachineFacts::current().serialNumber(), QStringLiteral("C02ZK1ABMD6R"));
    EXPECT_TRUE(getIsSonoma(false));
    EXPECT_EQ(machineSerialNumber(), QStringLiteral("C02ZK1ABMD6R"));
    // The serial number is kept for the process.
    write("/sys/class/dmi/id/product_serial", "OTHER\n");
    EXPECT_EQ(machineSerialNumber(), QStringLiteral("C02ZK1ABMD6R"));
    BV::MachineFacts::setCurrent(nullptr);
}

TEST(DefaultsLanguages, ParsesThePrintedArray)
{
    bvtest::FakeProcessExecutor executor;
    const std::pair<QByteArray, QStringList> table[] = {
        { "(\n    \"en-US\",\n    \"de-DE\"\n)\n", { "en-US", "de-DE" } },
        { "(\n    \"fr-CA\"\n)\n", { "fr-CA" } },
        { "", {} },
    };
    for (const auto& [output, languages] : table) {
        executor.setOutput(QStringLiteral("/bin/sh"), output);
        EXPECT_EQ(BV::defaultsLanguages(), languages) << output.toStdString();
    }
    for (const auto& call : executor.calls())
        EXPECT_EQ(call.arguments, (QStringList { "-c", "defaults read -g AppleLanguages" }));

    setUnitTesting();
    executor.setOutput(QStringLiteral("/bin/sh"), "(\n    \"en-US\"\n)\n");
    const qsizetype runs = executor.calls().size();
    EXPECT_EQ(BV::defaultsLanguages(), QStringList());
    EXPECT_EQ(executor.calls().size(), runs);
}

// A certificate made by openssl for the test.
QSslCertificate makeCertificate()
{
    const QString key = bvtest::testPath("cert/key.pem");
    const QString certificate = bvtest::testPath("cert/cert.pem");
    QDir().mkpath(bvtest::testPath("cert"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  { "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    key, "-out", certificate, "-subj", "/CN=Test Root", "-days", "2" });
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return QSslCertificate();
    return QSslCertificate(bvtest::readFile(certificate));
}

TEST(TrustStore, CertificatesAreAddedOnce)
{
    const QSslCertificate certificate = makeCertificate();
    ASSERT_FALSE(certificate.isNull());
    EXPECT_FALSE(BV::addCertificateTotrustStore(certificate));
    const QString file = BV::Platform::keychainCertificatesFolder() + QLatin1Char('/')
        + QString::fromLatin1(QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha1).toHex())
        + QStringLiteral(".der");
    EXPECT_EQ(bvtest::readFile(file), certificate.toDer());
    // Already there: no failure.
    EXPECT_FALSE(BV::addCertificateTotrustStore(certificate));

    EXPECT_TRUE(BV::addCertificateTotrustStore(QSslCertificate()));
}

TEST(ShellScript, ReturnsStandardOutputOnly)
{
    EXPECT_EQ(BV::executeShellScript(QStringLiteral("printf 'gr\\303\\274n\\n'; echo noise >&2; exit 3")),
              QString::fromUtf8("gr\xc3\xbcn\n"));
}

TEST(DefaultsLocale, DropsModifiersAndWhiteSpace)
{
    bvtest::FakeProcessExecutor executor;
    const std::pair<QByteArray, QString> table[] = {
        { "de_DE@currency=EUR\n", "de_DE" },
        { "  en_US\n", "en_US" },
        { "", "" },
    };
    for (const auto& [output, locale] : table) {
        executor.setOutput(QStringLiteral("/bin/sh"), output);
        EXPECT_EQ(BV::defaultsLocale(), locale) << output.toStdString();
    }
    for (const auto& call : executor.calls())
        EXPECT_EQ(call.arguments, (QStringList { "-c", "defaults read -g AppleLocale" }));

    // A run that does not finish in time gives nothing.
    BV::ProcessResult unfinished;
    unfinished.started = true;
    unfinished.output = "fr_FR";
    executor.setResult(QStringLiteral("/bin/sh"), unfinished);
    EXPECT_EQ(BV::defaultsLocale(), QString());
}

TEST(DefaultsLocale, EmptyUnderUnitTestingWithoutRunningAnything)
{
    bvtest::FakeProcessExecutor executor;
    executor.setOutput(QStringLiteral("/bin/sh"), "de_DE\n");
    setUnitTesting();
    EXPECT_EQ(BV::defaultsLocale(), QString());
    EXPECT_TRUE(executor.calls().isEmpty());
}

} // namespace
