// The scanners of the client's own state on the process's catalog: what each reports from the
// catalog, the settings, the server connection, the kiosk server's logins and a real upgrader
// script under the platform root; the triggers that start them; and the client-configuration
// scan on a pool thread while the main thread switches the upstream.

#include "QtClient/inventory/ClientStateScanners.h"

#include "QtClient/catalog/Catalog.h"
#include "QtClient/servers/KioskServer.h"
#include "QtClient/connection/ClientUpgraderManager.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/policies/PolicyManager.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/BrevaneVersion.h"
#include "core/foundation/Utilities.h"
#include "core/transport/DataPaths.h"
#include "platform/PlatformRoot.h"
#include "tests/QtClient/catalog/ProcessCatalog.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

BV::PrefManager& settings()
{
    return *BV::BVSingleton<BV::PrefManager>::instance();
}

template <class Change>
void changeSettings(Change change)
{
    std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
    change(settings());
}

// Runs a scanner once as the manager does and returns what it reported.
BVIMacOSClient scanOnce(InventoryScanner& scanner)
{
    QSignalSpy reported(&scanner, &InventoryScanner::dataScanned);
    EXPECT_TRUE(scanner.startScan());
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return reported.count() == 1; }));
    return scanner.lastResult();
}

bool writeUpgrader(const QByteArray& script)
{
    const QString path = BV::Platform::path(getClientUpgraderPath());
    return bvtest::writeFile(path, "#!/bin/sh\n" + script)
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

class ClientStateScannersTest : public ::testing::Test {
protected:
    void SetUp() override { (void)catalog(); }

    static BV::Catalog& catalog() { return bvtest::processCatalog(); }
    static BV::ServerConnection& server() { return *catalog().serverConnection(); }

    bvtest::LogCapture log;
};

TEST_F(ClientStateScannersTest, EachScannerReportsItsOwnFields)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<InventoryScanner*()> make;
        std::function<void(const BVIMacOSClient&)> check;
    };
    const QList<Case> cases = {
        { "boosters in slots 2 and 4 keep their slot numbers",
          [] {
              changeSettings([](BV::PrefManager& prefs) {
                  prefs.boosters[1].host = QStringLiteral("two.test");
                  prefs.boosters[1].port = 20013;
                  prefs.boosters[3].host = QStringLiteral("four.test");
                  prefs.boosters[3].port = 30013;
              });
          },
          [] { return new ClientConfigurationScanner(nullptr); },
          [](const BVIMacOSClient& record) {
              const JsonObjectList<BVIBoosterSource> boosters = record.getBooster_source();
              ASSERT_EQ(boosters.size(), 2u);
              EXPECT_EQ(boosters[0].getAddress(), "two.test");
              EXPECT_EQ(boosters[0].getPort(), 20013);
              EXPECT_EQ(boosters[0].getOrder_number(), 2);
              EXPECT_EQ(boosters[1].getAddress(), "four.test");
              EXPECT_EQ(boosters[1].getPort(), 30013);
              EXPECT_EQ(boosters[1].getOrder_number(), 4);
              EXPECT_EQ(record.getServer_address(), BV::PrefManager::HostSetting::unsetServerValue_);
              EXPECT_FALSE(record.getRoute_messages_is_used());
              EXPECT_TRUE(record.contains("current_upstream_host"));
              EXPECT_EQ(record.getCurrent_messaging_upstream(), "") << "no message bus";
          } },
        { "remote access managed and prompted: attended",
          [] {
              changeSettings([](BV::PrefManager& prefs) {
                  prefs.vncManaged = true;
                  prefs.vncPromptClient = true;
              });
          },
          [] { return new ClientConfigurationScanner(nullptr); },
          [](const BVIMacOSClient& record) {
              EXPECT_EQ(record.getRemote_access_policy(), BVIDesktopClient::ERemote_access_policy::Attended_access_only);
          } },
        { "remote access managed, not prompted: unattended",
          [] {
              changeSettings([](BV::PrefManager& prefs) {
                  prefs.vncManaged = true;
                  prefs.vncPromptClient = false;
              });
          },
          [] { return new ClientConfigurationScanner(nullptr); },
          [](const BVIMacOSClient& record) {
              EXPECT_EQ(record.getRemote_access_policy(), BVIDesktopClient::ERemote_access_policy::Unattended_access);
          } },
        { "remote access not managed: none, whatever the prompt",
          [] {
              changeSettings([](BV::PrefManager& prefs) {
                  prefs.vncManaged = false;
                  prefs.vncPromptClient = true;
              });
          },
          [] { return new ClientConfigurationScanner(nullptr); },
          [](const BVIMacOSClient& record) {
              EXPECT_EQ(record.getRemote_access_policy(), BVIDesktopClient::ERemote_access_policy::No_access);
          } },
        { "only SYSTEM logins: an empty last user, the list kept",
          [] {
              catalog().kioskServer().slotUserLogin(QStringLiteral("SYSTEM"));
              catalog().kioskServer().slotUserLogout(QStringLiteral("SYSTEM"));
          },
          [] { return new LoginScanner(nullptr); },
          [](const BVIMacOSClient& record) {
              ASSERT_TRUE(record.contains("last_logged_in_username"));
              EXPECT_EQ(record.getLast_logged_in_username(), "");
              ASSERT_EQ(record.getUser_logins().size(), 1u);
              EXPECT_EQ(record.getUser_logins()[0].getUsername(), "SYSTEM");
          } },
        { "the first user in login order who is not SYSTEM is the last user",
          [] {
              catalog().kioskServer().slotUserLogin(QStringLiteral("amy"));
              catalog().kioskServer().slotUserLogin(QStringLiteral("SYSTEM"));
          },
          [] { return new LoginScanner(nullptr); },
          [](const BVIMacOSClient& record) {
              EXPECT_EQ(record.getLast_logged_in_username(), "amy");
              EXPECT_EQ(record.getUser_logins().size(), 2u);
          } },
        { "client id 0: no id",
          [] {
              server().setUserId(ucgid_t(0));
              server().setLastAllowed(true);
          },
          [] { return new BrevaneScanner(nullptr); },
          [](const BVIMacOSClient& record) {
              EXPECT_FALSE(record.contains("brevane_id"));
              EXPECT_FALSE(record.getBrevane_client_locked());
              EXPECT_TRUE(record.contains("policies"));
              EXPECT_TRUE(record.getSu_via_mdm());
              EXPECT_TRUE(record.contains("is_mdm_enrolled_from_device_perspective"));
          } },
        { "a client id and a locked client",
          [] {
              server().setUserId(ucgid_t(0x1'0000'0007ULL));
              server().setLastAllowed(false);
              changeSettings([](BV::PrefManager& prefs) { prefs.clientName = QStringLiteral("Lab 12"); });
          },
          [] { return new BrevaneScanner(nullptr); },
          [](const BVIMacOSClient& record) {
              EXPECT_EQ(record.getBrevane_id(), 0x1'0000'0007LL);
              EXPECT_EQ(record.getBrevane_client_name(), "Lab 12");
              EXPECT_EQ(record.getBrevane_model_number(), catalog().modelNumber());
              EXPECT_TRUE(record.getBrevane_client_locked());
              EXPECT_TRUE(record.getSu_via_mdm());
          } },
        { "the version as major.minor.patch with its revision",
          [] {},
          [] { return new BrevaneClientVersionScanner(nullptr); },
          [](const BVIMacOSClient& record) {
              const BrevaneVersion version;
              EXPECT_EQ(record.getBrevane_client_version(), QStringLiteral("%1.%2.%3")
                                                                 .arg(version.part(BrevaneVersion::Major))
                                                                 .arg(version.part(BrevaneVersion::Minor))
                                                                 .arg(version.part(BrevaneVersion::Patch)));
              EXPECT_EQ(record.getBrevane_client_revision(), version.revision());
          } },
        { "an upgrader that tells its version",
          [] { ASSERT_TRUE(writeUpgrader("echo 3.2.1\n")); },
          [] { return new UpgraderVersionScanner(nullptr); },
          [](const BVIMacOSClient& record) { EXPECT_EQ(record.getBrevane_upgrader_version(), "3.2.1"); } },
        { "an upgrader that answers after the wait",
          [] {
              ClientUpgraderManager::setVersionWaitForTesting(200);
              ASSERT_TRUE(writeUpgrader("sleep 5\necho 3.2.1\n"));
          },
          [] { return new UpgraderVersionScanner(nullptr); },
          [](const BVIMacOSClient& record) { EXPECT_FALSE(record.contains("brevane_upgrader_version")); } },
        { "no upgrader", [] { QFile::remove(BV::Platform::path(getClientUpgraderPath())); },
          [] { return new UpgraderVersionScanner(nullptr); },
          [](const BVIMacOSClient& record) { EXPECT_FALSE(record.contains("brevane_upgrader_version")); } },
        { "software updates: nothing", [] {}, [] { return new SoftwareUpdateScanner(nullptr); },
          [](const BVIMacOSClient& record) { EXPECT_TRUE(record.isEmpty()); } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        test.arrange();
        const std::unique_ptr<InventoryScanner> scanner(test.make());
        test.check(scanOnce(*scanner));
    }
    EXPECT_TRUE(log.has("DEBUG", "UpgraderVersionScanner: Found upgrader version: 3.2.1"));
    EXPECT_TRUE(log.has("DEBUG", "UpgraderVersionScanner: No upgrader version found"));
}

TEST_F(ClientStateScannersTest, OwnTriggersStartOneScanEachAndTheLoginScanStoresTheLogins)
{
    FilesetScanner filesets(nullptr);
    BrevaneScanner client(nullptr);
    LoginScanner logins(nullptr);
    BrevaneClientVersionScanner version(nullptr);
    QSignalSpy filesetScans(&filesets, &InventoryScanner::dataScanned);
    QSignalSpy clientScans(&client, &InventoryScanner::dataScanned);
    QSignalSpy loginScans(&logins, &InventoryScanner::dataScanned);
    QSignalSpy versionScans(&version, &InventoryScanner::dataScanned);

    emit catalog().catalogChanged();
    EXPECT_EQ(filesetScans.count(), 1);
    EXPECT_TRUE(filesets.lastResult().contains("filesets")) << "also when empty";

    emit catalog().connected(true);
    emit catalog().newModelNumber(7);
    emit server().lockStatusChanged(true);
    emit server().policyManager()->policyChanged();
    EXPECT_EQ(clientScans.count(), 4);

    const std::unique_ptr<QSettings> store
        = BV::Utilities::localSettings(QSettings::SystemScope, DEFAULT_ORGANIZATION_NAME, QString());
    store->remove(KioskServer::kUserLoginsKey);
    store->sync();
    // The login's own change signal starts the scan, which stores the list.
    catalog().kioskServer().slotUserLogin(QStringLiteral("root"));
    EXPECT_EQ(loginScans.count(), 1);
    store->sync();
    EXPECT_TRUE(store->contains(KioskServer::kUserLoginsKey));
    logins.slotAllowedUserDataCollectionChanged(false);
    EXPECT_EQ(loginScans.count(), 2);

    EXPECT_EQ(filesetScans.count(), 1);
    EXPECT_EQ(versionScans.count(), 0) << "the version scanner has no trigger of its own";
}

TEST_F(ClientStateScannersTest, TheConfigurationScanReadsOneUpstreamWhileTheMainThreadSwitchesIt)
{
    BV::client::Connector::Config config;
    config.boosters.add({ "alpha.test", 20014 });
    config.server = { "server.test", 20017 };
    BV::client::Connector& connector = server().connector();
    // The prober's first probe waits for the event loop, which does not run here: the booster
    // stays usable.
    connector.configure(config);
    ASSERT_EQ(connector.currentUpstream(), "alpha.test:20014");

    ClientConfigurationScanner scanner(nullptr);
    std::atomic<bool> stop { false };
    QStringList seen;
    // The scan's own work, on another thread, as the pool runs it.
    std::thread scans([&] {
        while (!stop.load() || seen.size() < 200) {
            const BVIMacOSClient record = scanner.runScanner();
            seen.append(record.getCurrent_upstream_host() + ':' + QString::number(record.getCurrent_upstream_port()));
        }
    });
    for (int step = 0; step < 2000; ++step) {
        if (step % 2)
            connector.resetUpstreamList("test");
        else
            connector.forceServer();
    }
    stop.store(true);
    scans.join();
    const QStringList whole = { "alpha.test:20014", "server.test:20017" };
    for (const QString& upstream : std::as_const(seen))
        ASSERT_TRUE(whole.contains(upstream)) << upstream.toStdString();
}

} // namespace
