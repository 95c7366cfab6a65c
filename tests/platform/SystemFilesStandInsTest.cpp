#include "platform/Hardware.h"
#include "platform/IORegistry.h"
#include "platform/Keychain.h"
#include "platform/PlatformRoot.h"
#include "platform/ProcessTable.h"
#include "platform/SystemFiles.h"

#include "tests/support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>

using BV::Platform::RegistryValue;

namespace {

// Fixture system files in the test root, standing for "/" for the test's lifetime.
class SystemFiles : public ::testing::Test {
protected:
    SystemFiles() { BV::Platform::setSystemFilesRootForTests(bvtest::testPath("system")); }
    ~SystemFiles() override { BV::Platform::setSystemFilesRootForTests(QString()); }

    static void write(const QString& linuxPath, const QByteArray& content)
    {
        ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("system") + linuxPath, content));
    }
};

const QByteArray kCpuInfo = "processor\t: 0\n"
                            "vendor_id\t: GenuineIntel\n"
                            "model name\t: Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz\n"
                            "cpu MHz\t\t: 2592.001\n"
                            "\n"
                            "processor\t: 1\n"
                            "model name\t: Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz\n"
                            "cpu MHz\t\t: 1800.000\n";

TEST_F(SystemFiles, SysctlValuesFromProcAndSys)
{
    EXPECT_EQ(BV::Platform::sysctlNumber("hw.memsize"), std::nullopt);
    EXPECT_EQ(BV::Platform::sysctlNumber("hw.ncpu"), std::nullopt);
    EXPECT_EQ(BV::Platform::sysctlString("machdep.cpu.brand_string"), std::nullopt);

    write("/proc/meminfo", "MemTotal:       16318284 kB\nMemFree:         1000000 kB\n");
    write("/proc/cpuinfo", kCpuInfo);
    EXPECT_EQ(BV::Platform::sysctlNumber("hw.memsize"), std::optional<quint64>(16318284ull * 1024));
    EXPECT_EQ(BV::Platform::sysctlNumber("hw.ncpu"), std::optional<quint64>(2));
    EXPECT_EQ(BV::Platform::sysctlNumber("hw.cpufrequency"), std::optional<quint64>(2592001000ull));
    EXPECT_EQ(BV::Platform::sysctlString("machdep.cpu.brand_string"),
              std::optional<QByteArray>("Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz"));
    EXPECT_EQ(BV::Platform::sysctlNumber("hw.pagesize"), std::nullopt);

    // Frequency scaling names the highest frequency in kilohertz.
    write("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4500000\n");
    EXPECT_EQ(BV::Platform::sysctlNumber("hw.cpufrequency"), std::optional<quint64>(4500000000ull));
}

TEST_F(SystemFiles, HostUuidFromTheFirmwareElseTheMachineId)
{
    EXPECT_EQ(BV::Platform::hostUuid(), std::nullopt);

    write("/etc/machine-id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    EXPECT_EQ(BV::Platform::hostUuid(), std::optional<QByteArray>(QByteArray::fromHex("3d1219c7c4c5404aaa1f6d2a48adfda4")));

    write("/sys/class/dmi/id/product_uuid", "4c4c4544-0042-3510-8052-b4c04f4e3632\n");
    EXPECT_EQ(BV::Platform::hostUuid(),
              std::optional<QByteArray>(QUuid(QStringLiteral("4c4c4544-0042-3510-8052-b4c04f4e3632")).toRfc4122()));

    // A null firmware UUID and a damaged machine id give nothing.
    write("/sys/class/dmi/id/product_uuid", "00000000-0000-0000-0000-000000000000\n");
    write("/etc/machine-id", "3d1219c7c4c5404aaa1f6d2a48adfdzz\n");
    EXPECT_EQ(BV::Platform::hostUuid(), std::nullopt);
}

TEST(SystemFilesOfTheRoot, APlatformRootWithAMachineIdIsAMachineOfItsOwn)
{
    const QString ownId = BV::Platform::path(QLatin1String(BV::Platform::kMachineIdPath));
    ASSERT_NE(ownId, QLatin1String(BV::Platform::kMachineIdPath)) << "the tests run in a platform root";
    EXPECT_EQ(BV::Platform::systemFilePath(QLatin1String(BV::Platform::kMachineIdPath)),
              QLatin1String(BV::Platform::kMachineIdPath));

    ASSERT_TRUE(bvtest::writeFile(ownId, "0123456789abcdef0123456789abcdef\n"));
    EXPECT_EQ(BV::Platform::systemFilePath(QLatin1String(BV::Platform::kMachineIdPath)), ownId);
    EXPECT_EQ(BV::Platform::readSystemFile(QLatin1String(BV::Platform::kMachineIdPath)),
              std::optional<QByteArray>("0123456789abcdef0123456789abcdef\n"));
    // Other system files stay the system's.
    EXPECT_EQ(BV::Platform::systemFilePath(QStringLiteral("/proc/meminfo")), QStringLiteral("/proc/meminfo"));
}

TEST(SystemFilesOfTheRoot, APlatformRootWithFirmwareTablesHasItsOwnModelAndMaker)
{
    const QString dmi = QLatin1String(BV::Platform::kDmiFolderPath);
    ASSERT_NE(BV::Platform::root(), QStringLiteral("/")) << "the tests run in a platform root";
    const QString ownFolder = BV::Platform::root() + dmi;
    EXPECT_EQ(BV::Platform::systemFilePath(dmi + QStringLiteral("/product_name")), dmi + QStringLiteral("/product_name"));

    // The whole folder is the root's: a file it lacks is absent, not the host's.
    ASSERT_TRUE(bvtest::writeFile(ownFolder + QStringLiteral("/product_name"), "Demonstration Machine 1,1\n"));
    ASSERT_TRUE(bvtest::writeFile(ownFolder + QStringLiteral("/sys_vendor"), "Demonstration Ltd\n"));
    EXPECT_EQ(BV::Platform::systemFilePath(dmi), ownFolder);
    EXPECT_EQ(BV::Platform::systemFilePath(dmi + QStringLiteral("/bios_date")), ownFolder + QStringLiteral("/bios_date"));
    const BV::Platform::IORegistry& registry = BV::Platform::IORegistry::current();
    const QString expert = QLatin1String(BV::Platform::kPlatformExpertEntry);
    EXPECT_EQ(registry.property(expert, QStringLiteral("model")).data, QByteArray("Demonstration Machine 1,1\0", 26));
    EXPECT_EQ(registry.property(expert, QStringLiteral("manufacturer")).data, QByteArray("Demonstration Ltd\0", 18));
    // A folder of another name that starts alike is the host's.
    EXPECT_EQ(BV::Platform::systemFilePath(dmi + QStringLiteral("x/product_name")), dmi + QStringLiteral("x/product_name"));
}

TEST_F(SystemFiles, RegistryFromDmiFiles)
{
    const BV::Platform::IORegistry& registry = BV::Platform::IORegistry::current();
    const QString expert = QLatin1String(BV::Platform::kPlatformExpertEntry);
    EXPECT_FALSE(registry.hasEntry(expert));
    EXPECT_EQ(registry.property(expert, QStringLiteral("model")).kind, RegistryValue::Kind::Absent);

    write("/sys/class/dmi/id/product_serial", "C02ZK1ABMD6R\n");
    write("/sys/class/dmi/id/product_name", "MacBookPro16,1\n");
    write("/sys/class/dmi/id/bios_version", "1968.100.17.0.0\n");
    EXPECT_TRUE(registry.hasEntry(expert));
    EXPECT_TRUE(registry.hasEntry(QLatin1String(BV::Platform::kFirmwareEntry)));
    EXPECT_FALSE(registry.hasEntry(QStringLiteral("IODeviceTree:/options")));

    const RegistryValue serial = registry.property(expert, QStringLiteral("IOPlatformSerialNumber"));
    EXPECT_EQ(serial.kind, RegistryValue::Kind::String);
    EXPECT_EQ(serial.string, QStringLiteral("C02ZK1ABMD6R"));
    // Data values end in a zero byte, as the registry's do.
    const RegistryValue model = registry.property(expert, QStringLiteral("model"));
    EXPECT_EQ(model.kind, RegistryValue::Kind::Data);
    EXPECT_EQ(model.data, QByteArray("MacBookPro16,1\0", 15));
    EXPECT_EQ(registry.property(QLatin1String(BV::Platform::kFirmwareEntry), QStringLiteral("version")).data,
              QByteArray("1968.100.17.0.0\0", 16));

    EXPECT_EQ(registry.property(expert, QStringLiteral("manufacturer")).kind, RegistryValue::Kind::Absent);
    EXPECT_EQ(registry.property(expert, QStringLiteral("unknown-key")).kind, RegistryValue::Kind::Absent);
}

TEST_F(SystemFiles, ProcessTableFromProc)
{
    EXPECT_EQ(BV::Platform::processTable(), std::nullopt);

    const auto process = [](const QString& pid, const QByteArray& cmdline, const QByteArray& uids,
                            const QByteArray& comm = "comm\n") {
        write("/proc/" + pid + "/cmdline", cmdline);
        write("/proc/" + pid + "/status", "Name:\tx\nUmask:\t0022\nUid:\t" + uids + "\nGid:\t0\t0\t0\t0\n");
        write("/proc/" + pid + "/comm", comm);
    };
    process("1200", QByteArray("/usr/sbin/Installer\0-verbose\0", 29), "501\t0\t0\t0");
    process("31", QByteArray("/Applications/A Very Long Program Name.app/Contents/MacOS/A Very Long Program Name\0", 82),
            "0\t501\t501\t501");
    process("7", "", "0\t0\t0\t0", "kworker/0:1\n");
    write("/proc/self/status", "Uid:\t0\t0\t0\t0\n");
    write("/proc/99/status", "Uid:\t0\t0\t0\t0\n");  // ended before its arguments were read
    write("/proc/meminfo", "");

    const std::optional<QList<BV::Platform::ProcessRecord>> table = BV::Platform::processTable();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 3);
    EXPECT_EQ(table->at(0).pid, 7u);
    EXPECT_EQ(table->at(0).command, "kworker/0:1");  // the kernel name when there are no arguments
    EXPECT_EQ(table->at(1).pid, 31u);
    EXPECT_EQ(table->at(1).effectiveUid, 501u);
    EXPECT_EQ(table->at(1).command, "A Very Long Prog");
    EXPECT_EQ(table->at(1).command.size(), BV::Platform::kProcessCommandNameLength);
    EXPECT_EQ(table->at(2).pid, 1200u);
    EXPECT_EQ(table->at(2).effectiveUid, 0u);
    EXPECT_EQ(table->at(2).command, "Installer");
}

// A sandbox is a machine of its own: a process another sandbox started is not one of its.
TEST(ProcessTable, ListsTheProcessesOfThisSandboxAlone)
{
    QProcess own;
    QProcess other;
    QProcessEnvironment otherEnvironment = QProcessEnvironment::systemEnvironment();
    otherEnvironment.insert(QString::fromLatin1(BV::Platform::kRootEnvironmentVariable), bvtest::testPath("other-sandbox"));
    other.setProcessEnvironment(otherEnvironment);
    for (QProcess* process : { &own, &other }) {
        process->start(QStringLiteral("sleep"), { QStringLiteral("60") });
        ASSERT_TRUE(process->waitForStarted());
        // Started means its descriptors were closed by the exec; its environment shows in /proc
        // a moment later, once the new program's stack is set up.
        const QString environ = QStringLiteral("/proc/%1/environ").arg(process->processId());
        QElapsedTimer waited;
        waited.start();
        while (bvtest::readFile(environ).isEmpty() && waited.elapsed() < 5000)
            QThread::msleep(1);
    }
    const std::optional<QList<BV::Platform::ProcessRecord>> table = BV::Platform::processTable();
    ASSERT_TRUE(table);
    QList<qint64> listed;
    for (const BV::Platform::ProcessRecord& record : *table)
        listed.append(record.pid);
    EXPECT_TRUE(listed.contains(own.processId()));
    EXPECT_FALSE(listed.contains(other.processId()));
    for (QProcess* process : { &own, &other }) {
        process->kill();
        process->waitForFinished();
    }
}

TEST(ProcessTable, ListsThisProcess)
{
    const std::optional<QList<BV::Platform::ProcessRecord>> table = BV::Platform::processTable();
    ASSERT_TRUE(table);
    const quint32 self = static_cast<quint32>(::getpid());
    const auto found = std::find_if(table->begin(), table->end(),
                                    [self](const BV::Platform::ProcessRecord& record) { return record.pid == self; });
    ASSERT_NE(found, table->end());
    EXPECT_EQ(found->effectiveUid, static_cast<quint32>(::geteuid()));
    EXPECT_EQ(found->command, QFileInfo(QString::fromLocal8Bit(::program_invocation_name)).fileName().toUtf8().left(16));
}

TEST(Keychain, CertificatesAreStoredOnceAsDerFiles)
{
    const QByteArray der = QByteArray::fromHex("3082010a0282010100c0ffee");
    EXPECT_EQ(BV::Platform::addKeychainCertificate(der), BV::Platform::kKeychainSuccess);
    const QString file = BV::Platform::keychainCertificatesFolder() + QLatin1Char('/')
        + QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex()) + QStringLiteral(".der");
    EXPECT_EQ(BV::Platform::keychainCertificatesFolder(), bvtest::testPath("Library/Keychains/bvcld-certificates"));
    EXPECT_EQ(bvtest::readFile(file), der);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(QDir(BV::Platform::keychainCertificatesFolder()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    EXPECT_EQ(BV::Platform::addKeychainCertificate(der), BV::Platform::kKeychainDuplicateItem);
    EXPECT_EQ(BV::Platform::addKeychainCertificate(QByteArray()), BV::Platform::kKeychainParameterError);
}

TEST(Keychain, UnwritableStoreFails)
{
    // A file where the folder should be.
    ASSERT_TRUE(bvtest::writeFile(BV::Platform::keychainCertificatesFolder(), "in the way"));
    EXPECT_EQ(BV::Platform::addKeychainCertificate("certificate"), BV::Platform::kKeychainIOError);
}

} // namespace
