// The system-information scanner over fixture system files, a fixture platform root and the
// fake process executor, the content-caching tool's answers, and one run of the real stand-ins.

#include "core/system/ContentCaching.h"
#include "core/system/SystemInfoScanner.h"
#include "core/system/SystemProbes.h"

#include "core/plist/PListDocument.h"
#include "platform/PlatformRoot.h"
#include "platform/SystemFiles.h"
#include "records/BVIIOSSecurity.h"
#include "records/BVIOperatingSystem.h"
#include "tests/support/FakeProcessExecutor.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StandIns.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using bvtest::testPath;

BV::ProcessResult neverEnds()
{
    BV::ProcessResult result;
    result.started = true;
    result.finished = false;
    return result;
}

class SystemInfoFiles : public ::testing::Test {
protected:
    SystemInfoFiles() { BV::Platform::setSystemFilesRootForTests(testPath(QStringLiteral("system"))); }
    ~SystemInfoFiles() override { BV::Platform::setSystemFilesRootForTests(QString()); }

    static void write(const QString& linuxPath, const QByteArray& content)
    {
        ASSERT_TRUE(bvtest::writeFile(testPath(QStringLiteral("system")) + linuxPath, content));
    }
    static void writePlist(const QString& macPath, const QVariantMap& values)
    {
        PListDocument plist;
        for (auto it = values.begin(); it != values.end(); ++it)
            plist.insert(it.key(), it.value());
        const QString path = BV::Platform::path(macPath);
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(bvtest::writeFile(path, plist.toData(true)));
    }

    bvtest::LogCapture log;
};

class SystemInfoTest : public SystemInfoFiles {
protected:
    bvtest::FakeProcessExecutor executor;
};

TEST_F(SystemInfoTest, RecordFromTheMachinesFiles)
{
    write("/proc/meminfo", "MemTotal:        8388608 kB\nMemFree: 1 kB\n");
    write("/proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU 9000\n\nprocessor\t: 1\nmodel name\t: Test CPU 9000\n");
    write("/sys/class/dmi/id/product_serial", "C02TEST123\n");
    write("/sys/class/dmi/id/product_name", QByteArray("Mac14,7\0\0\n", 10));
    write("/sys/class/dmi/id/sys_vendor", QByteArray("Example Computer\0\n", 18));
    write("/sys/class/dmi/id/bios_version", QByteArray("10151.61.4\0\0\0\n", 14));
    writePlist(QStringLiteral("/System/Library/CoreServices/SystemVersion.plist"),
               { { "ProductVersion", "14.2.1" }, { "ProductBuildVersion", "23C71" }, { "ProductName", "macOS" } });
    executor.setOutput(QStringLiteral("csrutil"), "System Integrity Protection status: enabled.\n");
    executor.setOutput(QStringLiteral("AssetCacheManagerUtil"), R"({"name": "isActivated", "result": true})");
    executor.setOutput(QStringLiteral("fdesetup"), "FileVault is On.\ntrue\n");
    // As the daemon's start-up does.
    BV::installSystemMachineFacts();

    SystemInfoScanner scanner(nullptr);
    const BVIMacOSClient client = scanner.runScanner();
    EXPECT_EQ(client.getSerial_number(), QStringLiteral("C02TEST123"));
    EXPECT_EQ(client.getDevice_product_name(), QStringLiteral("Mac14,7"));
    EXPECT_EQ(client.getDevice_manufacturer(), QStringLiteral("Example Computer"));
    EXPECT_EQ(client.getRom_bios_version(), QStringLiteral("10151.61.4"));
    EXPECT_EQ(client.getRam_size(), 8388608LL * 1024);
    EXPECT_EQ(client.getCpu_count(), 2);
    EXPECT_EQ(client.getCpu_type(), QStringLiteral("Test CPU 9000"));
    // No frequency anywhere: no speed.
    EXPECT_FALSE(client.contains(QStringLiteral("cpu_speed")));
    EXPECT_TRUE(client.getIs_system_integrity_protection_enabled());
    EXPECT_TRUE(client.getIs_content_caching_enabled());
    EXPECT_TRUE(client.getSecurity().getFde_enabled());
    EXPECT_TRUE(client.getSecurity().getFde_auth_restart_supported());
    EXPECT_GT(client.getTotal_disk_space(), 0);
    EXPECT_FALSE(client.getTime_zone().isEmpty());

    const BVIOperatingSystem system = client.getOperating_system();
    EXPECT_EQ(system.getType(), BVIOperatingSystem::EType::macOS);
    EXPECT_EQ(system.getVersion(), QStringLiteral("14.2.1"));
    EXPECT_EQ(system.getBuild(), QStringLiteral("23C71"));
    EXPECT_FALSE(system.getName().isEmpty());
    EXPECT_EQ(system.getEdition(), QStringLiteral("Desktop"));

    const QList<bvtest::FakeProcessExecutor::Call> calls = executor.calls();
    bool protectionAsked = false;
    for (const bvtest::FakeProcessExecutor::Call& call : calls) {
        if (call.program == QLatin1String("csrutil")) {
            protectionAsked = true;
            EXPECT_EQ(call.arguments, QStringList { "status" });
            EXPECT_EQ(call.timeoutMs, 10000);
        }
        if (call.program == QLatin1String("AssetCacheManagerUtil")) {
            EXPECT_EQ(call.arguments, QStringList({ "-j", "isActivated" }));
            EXPECT_EQ(call.timeoutMs, 30000);
        }
    }
    EXPECT_TRUE(protectionAsked);
}

TEST_F(SystemInfoTest, ProtectionStatusAndFileVaultFailures)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> output; // none: the run never ends
        bool enabled;
    };
    const Case cases[] = {
        { "enabled", QByteArray("System Integrity Protection status: enabled.\n"), true },
        { "disabled", QByteArray("System Integrity Protection status: disabled.\n"), false },
        { "other text", QByteArray("csrutil: failed to read\n"), false },
        { "time-out", std::nullopt, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.output)
            executor.setOutput(QStringLiteral("csrutil"), *c.output);
        else
            executor.setResult(QStringLiteral("csrutil"), neverEnds());
        // A FileVault question that does not finish leaves the security part out.
        executor.setResult(QStringLiteral("fdesetup"), neverEnds());
        BVIMacOSClient client;
        SystemInfoScanner::gatherSystemInfo(client);
        EXPECT_EQ(client.getIs_system_integrity_protection_enabled(), c.enabled);
        EXPECT_TRUE(client.contains(QStringLiteral("is_system_integrity_protection_enabled")));
        EXPECT_FALSE(client.contains(QStringLiteral("security")));
    }
}

TEST_F(SystemInfoTest, ContentCachingAnswers)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> output;
        bool activated;
        bool ok;
    };
    const Case cases[] = {
        { "activated", QByteArray(R"({"name": "isActivated", "result": true})"), true, true },
        { "not activated", QByteArray(R"({"name": "isActivated", "result": false})"), false, true },
        { "another command", QByteArray(R"({"name": "status", "result": true})"), false, true },
        { "result not a boolean", QByteArray(R"({"name": "isActivated", "result": "yes"})"), false, true },
        { "invalid JSON", QByteArray("{\"name\": \"isActivated\", \"result\": tr"), false, true },
        { "never ends", std::nullopt, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.output)
            executor.setOutput(QStringLiteral("AssetCacheManagerUtil"), *c.output);
        else
            executor.setResult(QStringLiteral("AssetCacheManagerUtil"), neverEnds());
        bool ok = !c.ok;
        EXPECT_EQ(BV::ContentCachingManagerUtility(executor).isActivated(&ok), c.activated);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(BV::ContentCachingHelpers::isContentCachingActivated(), c.activated);
    }
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("[utilityCommand] Failed to read output from AssetCacheManagerUtil with "
                                                "params: -j isActivated")));
}

TEST_F(SystemInfoTest, Edition)
{
    struct Case {
        const char* name;
        bool serverVersionFile;
        const char* serverAppIdentifier; // null: no Server application
        const char* edition;
    };
    const Case cases[] = {
        { "neither", false, nullptr, "Desktop" },
        { "server version file", true, nullptr, "Server" },
        { "server version file beats the application", true, "org.example.other", "Server" },
        { "server application", false, "com.apple.Server", "Server" },
        { "server application, longer identifier", false, "com.apple.ServerTools", "Server" },
        { "identifier in another case", false, "com.apple.server", "Desktop" },
        { "another application", false, "org.example.Server", "Desktop" },
    };
    const QString versionFile = QStringLiteral("/System/Library/CoreServices/ServerVersion.plist");
    const QString appInfo = QStringLiteral("/Applications/Server.app/Contents/Info.plist");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(BV::Platform::path(versionFile));
        QFile::remove(BV::Platform::path(appInfo));
        if (c.serverVersionFile)
            writePlist(versionFile, { { "ProductVersion", "5.12" } });
        if (c.serverAppIdentifier)
            writePlist(appInfo, { { "CFBundleIdentifier", c.serverAppIdentifier } });
        EXPECT_EQ(SystemInfoScanner::gatherOperatingSystem().getEdition().toStdString(), c.edition);
    }
}

TEST_F(SystemInfoFiles, RealStandIns)
{
    ASSERT_TRUE(bvtest::installStandIn(QStringLiteral("csrutil")));
    ASSERT_TRUE(bvtest::installStandIn(QStringLiteral("AssetCacheManagerUtil")));

    BVIMacOSClient client;
    SystemInfoScanner::gatherSystemInfo(client);
    EXPECT_FALSE(client.getIs_system_integrity_protection_enabled());
    EXPECT_FALSE(client.getIs_content_caching_enabled());

    ASSERT_TRUE(bvtest::writeFile(BV::Platform::path(QStringLiteral("/private/var/db/bvcld-csrutil")), "enabled\n"));
    ASSERT_TRUE(bvtest::writeFile(BV::Platform::path(QStringLiteral("/private/var/db/bvcld-assetcache.json")),
                                  R"({"name": "isActivated", "result": true})"));
    SystemInfoScanner::gatherSystemInfo(client);
    EXPECT_TRUE(client.getIs_system_integrity_protection_enabled());
    EXPECT_TRUE(client.getIs_content_caching_enabled());
}

} // namespace
