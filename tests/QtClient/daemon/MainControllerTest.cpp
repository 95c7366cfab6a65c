#include "QtClient/daemon/MainController.h"

#include "QtClient/Mac/ProfileHelper.h"
#include "QtClient/catalog/Catalog.h"
#include "QtClient/catalog/ProcessingSteps.h"
#include "QtClient/daemon/AnalyticsManager.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/inventory/InventoryManager.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/http/BVOneRestClient.h"
#include "core/http/DjangoService.h"
#include "core/http/VPPRestClient.h"
#include "core/net/ClientSecurity.h"
#include "core/plist/PListDocument.h"
#include "platform/PlatformRoot.h"
#include "tests/QtClient/catalog/ProcessCatalog.h"
#include "tests/QtClient/daemon/RecoveryKeyFixture.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeTime.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoginRecords.h"
#include "tests/support/StandIns.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <pwd.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Records the steps the controller drives, in order, and plays the connection's standing.
class RecordingSteps : public BV::ProcessingSteps {
public:
    RecordingSteps() { setRegistered(this); }
    ~RecordingSteps() override { setRegistered(nullptr); }

    void checkForNewModel(bool force) override
    {
        calls.append(QStringLiteral("checkForNewModel(%1)").arg(force));
        if (duringExchange)
            duringExchange();
    }
    void processWorklist() override { calls.append(QStringLiteral("processWorklist")); }
    void checkAllFilesets(bool onlyCheckProfiles, bool requestInvInfo, bool forceSend) override
    {
        calls.append(QStringLiteral("checkAllFilesets(%1,%2,%3)").arg(onlyCheckProfiles).arg(requestInvInfo).arg(forceSend));
        if (duringCheck)
            duringCheck();
    }
    void updateProfilesInstallType() override { calls.append(QStringLiteral("updateProfilesInstallType")); }
    void initServer(bool imagingMode, int lastModelNumber, msg::MessagingControllerBase* bus) override
    {
        calls.append(QStringLiteral("initServer(%1,%2,%3)").arg(imagingMode).arg(lastModelNumber).arg(bus != nullptr));
    }
    bool isArchived() const override { return archived; }
    bool isBlocked() const override { return blocked; }
    bool isRequestInFlight() const override { return inFlight; }

    // The full verifications recorded so far.
    int fullVerifications() const { return calls.filter(QStringLiteral("checkAllFilesets(0,1,")).size(); }

    QStringList calls;
    bool archived = false;
    bool blocked = false;
    bool inFlight = false;
    std::function<void()> duringExchange;
    std::function<void()> duringCheck;
};

class MainControllerTest : public ::testing::Test {
protected:
    static BV::Catalog& testCatalog() { return bvtest::processCatalog(); }

    void SetUp() override
    {
        ASSERT_TRUE(bvtest::useLoginRecords({}));
        testCatalog();
        controller = std::make_unique<BV::MainController>();
    }

    BV::PrefManager& settings() { return *BV::BVSingleton<BV::PrefManager>::instance(); }
    BV::StatusServer& status() { return *BV::BVSingleton<BV::StatusServer>::instance(); }
    void connect(bool connected) { testCatalog().setConnected(connected); }
    // A tick while connected. The full status of a verification finds no server here, which
    // disconnects the catalog, so every tick connects first.
    void connectedTick()
    {
        connect(true);
        controller->handleProcessing();
    }
    // The recorded steps from the index on, as one text.
    std::string callsFrom(int index) const { return steps.calls.mid(index).join(QStringLiteral(" | ")).toStdString(); }

    bvtest::FakeClock clock;
    bvtest::LogCapture log;
    RecordingSteps steps;
    std::unique_ptr<BV::MainController> controller;
};

TEST_F(MainControllerTest, SetupPreparesTheConnectionAndTicksAtOnce)
{
    connect(true);
    controller->setup(nullptr);
    EXPECT_EQ(callsFrom(0), "initServer(0,0,0) | updateProfilesInstallType");
    EXPECT_EQ(controller->processingInterval(), 2000);

    QCoreApplication::processEvents();
    EXPECT_EQ(callsFrom(2), "checkForNewModel(0) | processWorklist | checkAllFilesets(0,1,0)")
        << "the first tick runs at once and verifies whatever fileCheckInterval says";
    EXPECT_EQ(status().getCurrentStatusText(), "Running...");

    BV::MainController loadTest;
    loadTest.setLoadTestMode(true);
    EXPECT_EQ(loadTest.processingInterval(), 0);
}

TEST_F(MainControllerTest, KioskRequestsCountInTheUsageAnalytics)
{
    BV::AnalyticsManager& analytics = *BV::BVSingleton<BV::AnalyticsManager>::instance();
    using Kind = BV::ControllerServices::KioskAppRequest;
    ASSERT_EQ(BV::ControllerServices::registered(), controller.get());
    for (const Kind kind : { Kind::install, Kind::install, Kind::uninstall, Kind::reinstall })
        BV::ControllerServices::registered()->reportKioskAppRequest(kind);
    const QMap<QString, QVariant> counters = analytics.counters();
    EXPECT_EQ(counters.value(BV::AnalyticsManager::kKioskInstallCounter).toFloat(), 2.0f);
    EXPECT_EQ(counters.value(BV::AnalyticsManager::kKioskUninstallCounter).toFloat(), 1.0f);
    EXPECT_EQ(counters.value(BV::AnalyticsManager::kKioskReinstallCounter).toFloat(), 1.0f);
}

TEST_F(MainControllerTest, VerificationIsDueOnlyAfterMoreThanTheInterval)
{
    settings().fileCheckInterval = 86400;
    connect(true);
    QSignalSpy done(controller.get(), &BV::MainController::verifyDone);

    const struct {
        std::chrono::seconds advance;
        int verifications;
    } steps_[] = { { 0s, 1 }, { 86400s, 1 }, { 1s, 2 }, { 60s, 2 } };
    for (const auto& step : steps_) {
        clock.advance(step.advance);
        connectedTick();
        EXPECT_EQ(steps.fullVerifications(), step.verifications) << "after " << step.advance.count() << " s more";
    }
    EXPECT_EQ(done.count(), 2);
}

TEST_F(MainControllerTest, RequestedVerificationForcesTheExchangeAndVerifies)
{
    connectedTick();
    settings().verifyRequested = true;
    connectedTick();
    EXPECT_EQ(callsFrom(3), "checkForNewModel(1) | processWorklist | checkAllFilesets(0,1,1)");
    EXPECT_FALSE(settings().verifyRequested.load());
}

TEST_F(MainControllerTest, AVerificationAskedForWhileOneRunsIsTheNextTicksVerification)
{
    connectedTick();
    settings().verifyRequested = true;
    // The request of a kiosk client comes while the requested verification checks the files.
    steps.duringCheck = [this] {
        steps.duringCheck = nullptr;
        settings().verifyRequested = true;
    };
    connectedTick();
    EXPECT_TRUE(settings().verifyRequested.load());
    connectedTick();
    EXPECT_EQ(steps.calls.filter(QStringLiteral("checkAllFilesets(0,1,1)")).size(), 2) << callsFrom(0);
    EXPECT_FALSE(settings().verifyRequested.load());
}

TEST_F(MainControllerTest, NotConnectedSaysSoAndDoesNotVerify)
{
    connect(false);
    QSignalSpy done(controller.get(), &BV::MainController::qa_handleProcessingDone);
    controller->handleProcessing();
    EXPECT_EQ(callsFrom(0), "checkForNewModel(0) | processWorklist");
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(status().getCurrentStatusText(), "Connecting to BV Server...");
}

TEST_F(MainControllerTest, BlockedClientDropsTheVerificationRequest)
{
    connect(true);
    steps.blocked = true;
    settings().verifyRequested = true;
    QSignalSpy blocked(controller.get(), &BV::MainController::qa_handleProcessingBlocked);
    QSignalSpy processed(controller.get(), &BV::MainController::qa_handleProcessingDone);
    QSignalSpy done(controller.get(), &BV::MainController::verifyDone);

    controller->handleProcessing();
    EXPECT_EQ(callsFrom(0), "checkForNewModel(1)");
    EXPECT_EQ(blocked.count(), 1);
    EXPECT_EQ(processed.count(), 0);
    EXPECT_EQ(done.count(), 1) << "the request is answered without verifying";
    EXPECT_FALSE(settings().verifyRequested.load());
    EXPECT_EQ(status().getCurrentStatusText(), "Blocked by local restriction");
    EXPECT_EQ(status().getMoreDescriptiveStatusText(), "Blocked by local restriction");

    controller->handleProcessing();
    EXPECT_EQ(done.count(), 1) << "nothing requested: no signal";
}

TEST_F(MainControllerTest, ArchivedClientOnlySetsTheStatus)
{
    connect(true);
    steps.archived = true;
    QSignalSpy blocked(controller.get(), &BV::MainController::qa_handleProcessingBlocked);
    QSignalSpy processed(controller.get(), &BV::MainController::qa_handleProcessingDone);
    controller->handleProcessing();
    EXPECT_EQ(callsFrom(0), "checkForNewModel(0)");
    EXPECT_EQ(blocked.count() + processed.count(), 0);
    EXPECT_EQ(status().getCurrentStatusText(), "Client is archived.");
}

TEST_F(MainControllerTest, TickIsNotReentered)
{
    connect(true);
    int innerTicks = 0;
    steps.duringExchange = [&] {
        ++innerTicks;
        controller->handleProcessing();
    };
    controller->handleProcessing();
    EXPECT_EQ(innerTicks, 1);
    EXPECT_EQ(steps.calls.filter("checkForNewModel").size(), 1);

    steps.duringExchange = nullptr;
    controller->handleProcessing();
    EXPECT_EQ(steps.calls.filter("checkForNewModel").size(), 2) << "the busy flag is cleared after the tick";
}

TEST_F(MainControllerTest, RequestInFlightPostponesTheVerification)
{
    connect(true);
    steps.inFlight = true;
    controller->handleProcessing();
    EXPECT_EQ(steps.fullVerifications(), 0);
    EXPECT_TRUE(log.has("DEBUG", "void BV::MainController::continueVerification() Already sending a request. "
                                 "Aborting verification"));

    steps.inFlight = false;
    connectedTick();
    EXPECT_EQ(steps.fullVerifications(), 1);
}

TEST_F(MainControllerTest, GuiLoginChangeChecksTheProfileFilesets)
{
    connectedTick();
    QSignalSpy logins(controller.get(), &BV::MainController::guiLoginsChanged);
    ASSERT_TRUE(bvtest::useLoginRecords({ { USER_PROCESS, "anna", "console" } }));
    connectedTick();
    EXPECT_EQ(callsFrom(3), "checkForNewModel(0) | processWorklist | updateProfilesInstallType | checkAllFilesets(1,0,0)");
    EXPECT_EQ(logins.count(), 1);

    connectedTick();
    EXPECT_EQ(logins.count(), 1) << "the same logins again";
    ASSERT_TRUE(bvtest::useLoginRecords({}));
    connectedTick();
    EXPECT_EQ(logins.count(), 1) << "nobody logged in any more: no check";
}

// The machine is MDM-enrolled and a FileVault profile asks for a recovery key.
void installRecoveryKeyProfiles()
{
    ASSERT_TRUE(bvtest::installStandIn(QStringLiteral("profiles")));
    QVariantMap enrolment { { "ProfileIdentifier", kMdmEnrolmentProfilePrefix + ".enrolment" },
                            { "ProfileType", "Configuration" } };
    QVariantMap fileVault { { "ProfileIdentifier", "com.example.fde" },
                            { "ProfileType", "Configuration" },
                            { "ProfileItems", QVariantList { QVariantMap {
                                  { "PayloadType", "com.apple.MCX.FileVault2" },
                                  { "PayloadContent", QVariantMap { { "UseRecoveryKey", true } } } } } } };
    // The profiles stand-in lists root's own profiles ("-L") on the computer level.
    PListDocument profiles;
    if (::geteuid() == 0) {
        profiles.insert("_computerlevel", QVariantList { enrolment, fileVault });
    } else {
        profiles.insert("_computerlevel", QVariantList { enrolment });
        profiles.insert(QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name), QVariantList { fileVault });
    }
    QDir().mkpath(BV::Platform::path("/private/var/db"));
    ASSERT_TRUE(profiles.save(BV::Platform::path("/private/var/db/bvcld-profiles.plist"), true));
}

TEST_F(MainControllerTest, RecoveryKeyFollowUpRetriesUntilTheStatusAnswers)
{
    installRecoveryKeyProfiles();
    controller->setup(nullptr);
    const int afterSetup = steps.calls.size();
    connectedTick();
    EXPECT_EQ(steps.fullVerifications(), 1);

    // No FileVault tool: the question fails and is asked again 300 s later.
    clock.advance(301s);
    connectedTick();
    EXPECT_EQ(callsFrom(afterSetup + 3), "checkForNewModel(0) | processWorklist");
    clock.advance(300s);
    connectedTick();
    clock.advance(1s);
    ASSERT_TRUE(bvtest::installStandIn(QStringLiteral("fdesetup")));
    connectedTick();
    EXPECT_EQ(callsFrom(afterSetup + 7),
              "checkForNewModel(0) | processWorklist | updateProfilesInstallType | checkAllFilesets(1,1,0)");

    clock.advance(301s);
    connectedTick();
    EXPECT_EQ(callsFrom(afterSetup + 11), "checkForNewModel(0) | processWorklist") << "the follow-up is done";
}

TEST_F(MainControllerTest, ChangedClientNameDisconnectsOnce)
{
    connect(true);
    settings().clientName = QStringLiteral("renamed-mac");
    controller->prefManagerConfigChanged(&settings());
    EXPECT_FALSE(testCatalog()._connected);

    connect(true);
    controller->prefManagerConfigChanged(&settings());
    EXPECT_TRUE(testCatalog()._connected) << "the same name again changes nothing";
}

TEST_F(MainControllerTest, ChangedDebugLevelMovesTheThreshold)
{
    settings().debugLevel = dlog_get_threshold();
    controller->prefManagerConfigChanged(&settings());
    EXPECT_TRUE(log.messagesOf("DEBUG").filter("Setting debug level").isEmpty());

    settings().debugLevel = INFO;
    controller->prefManagerConfigChanged(&settings());
    EXPECT_TRUE(log.has("DEBUG", "Setting debug level to 10"));
    EXPECT_EQ(dlog_get_threshold(), INFO);
}

TEST_F(MainControllerTest, MonitorPortListensOnlyInImagingMode)
{
    BV::MainController::m_IsImagingMode = true;
    settings().monitorPort = 20010;
    controller->prefManagerConfigChanged(&settings());
    EXPECT_EQ(status().port(), 20010);

    BV::MainController::m_IsImagingMode = false;
    settings().monitorPort = 20011;
    controller->prefManagerConfigChanged(&settings());
    EXPECT_EQ(status().port(), 0) << "restarted without a listener";
}

TEST_F(MainControllerTest, StatusServerThreadStartsAtTheFirstSettingsWhateverThePort)
{
    BV::MainController::m_IsImagingMode = false;
    settings().monitorPort = 0;
    EXPECT_FALSE(status().hasUpdateControllerListener());
    controller->prefManagerConfigChanged(&settings());
    EXPECT_TRUE(status().hasUpdateControllerListener()) << "the update-controller link needs the thread";
    EXPECT_FALSE(status().isServingMonitors());
}

// The classes below the controller reach it only through the services it registers.
TEST_F(MainControllerTest, RegistersItselfForTheClassesBelow)
{
    BV::ControllerServices* services = BV::ControllerServices::registered();
    ASSERT_EQ(services, controller.get());

    BV::MainController::m_IsImagingMode = true;
    EXPECT_TRUE(services->isImagingMode());
    BV::MainController::m_IsImagingMode = false;
    EXPECT_FALSE(services->isImagingMode());

    EXPECT_EQ(services->replaceCacheValues(QStringLiteral("id-%serial%")), QStringLiteral("id-%serial%"))
        << "unchanged until the inventory sets a replacement";
    BV::MainController::setCacheValueReplacement(
        [](const QString& text) { return QString(text).replace(QStringLiteral("%serial%"), QStringLiteral("C02X")); });
    EXPECT_EQ(services->replaceCacheValues(QStringLiteral("id-%serial%")), QStringLiteral("id-C02X"));
    BV::MainController::setCacheValueReplacement({});

    setUnitTesting();
    QSignalSpy reboot(controller.get(), &BV::MainController::qa_rebootNow);
    services->rebootNow(false);
    EXPECT_EQ(reboot.count(), 1);

    controller.reset();
    EXPECT_EQ(BV::ControllerServices::registered(), nullptr);
}

TEST_F(MainControllerTest, LocalMdmHostIsReplacedByTheServerSetting)
{
    bvtest::LogCapture trace(TRACE);
    settings().server = QStringLiteral("mdm.example.invalid");
    gpb_server::DjangoServerData data;
    data.set_host("127.0.0.1");
    data.set_server_ssl_port(20446);
    data.set_shared_secret("s3cret-value");

    controller->mdmSettingsChanged(data);

    for (DjangoRestClient* client : std::initializer_list<DjangoRestClient*> { VPPRestClient::instance(), BVOneRestClient::instance() }) {
        EXPECT_EQ(client->host(), "mdm.example.invalid");
        EXPECT_EQ(client->port(), 20446);
        EXPECT_EQ(client->sharedSecret(), "s3cret-value");
    }
    EXPECT_EQ(BV::BVSingleton<BV::DjangoService>::instance()->host(), "mdm.example.invalid");
    EXPECT_EQ(ClientSecurity::instance()->certificateServicePort(), 20446);
    EXPECT_TRUE(trace.has("DEBUG", "[mdmSettingsChanged], inventory server is localhost using mdm.example.invalid for "
                                   "inventory server"));
    EXPECT_TRUE(trace.has("INFO", "[void BV::MainController::mdmSettingsChanged(const gpb_server::DjangoServerData &)] "
                                  "using host: mdm.example.invalid port 20446 has secret 1"));
    EXPECT_FALSE(trace.text().contains("s3cret-value")) << "the secret is never logged";
}

TEST_F(MainControllerTest, RemoteMdmHostIsTakenAsItIs)
{
    settings().server = QStringLiteral("mdm.example.invalid");
    gpb_server::DjangoServerData data;
    data.set_host("mdm-other.example.invalid");
    data.set_server_ssl_port(443);
    controller->mdmSettingsChanged(data);
    EXPECT_EQ(VPPRestClient::instance()->host(), "mdm-other.example.invalid");
    EXPECT_EQ(BVOneRestClient::instance()->port(), 443);
    EXPECT_EQ(ClientSecurity::instance()->certificateServicePort(), 443);
    EXPECT_TRUE(log.has("INFO", "[void BV::MainController::mdmSettingsChanged(const gpb_server::DjangoServerData &)] "
                                "using host: mdm-other.example.invalid port 443 has secret 0"));
}

// The MDM settings lead to a fetch of the recovery key, and so does a changed key, which also
// ends the recovery-key follow-up.
TEST_F(MainControllerTest, MdmSettingsAndAChangedKeyFetchTheRecoveryKey)
{
    bvtest::RecoveryKeyPeers peers;
    ASSERT_TRUE(peers.start());
    bvtest::HttpsTestServer& server = peers.server;
    server.route("GET", bvtest::recoveryKeyRoute(),
                 QList<bvtest::ScriptedReply> { bvtest::ScriptedReply::json(200, R"({"prk":"FIRST-KEY"})"),
                                                bvtest::ScriptedReply::json(200, R"({"prk":"CHANGED-KEY"})") });
    bvtest::WatchingNetworkManager network;
    installRecoveryKeyProfiles();
    ASSERT_TRUE(bvtest::installStandIn(QStringLiteral("fdesetup")));
    controller->setup(nullptr);
    connectedTick();

    settings().server = QStringLiteral("127.0.0.1");
    gpb_server::DjangoServerData data;
    data.set_host("localhost");
    data.set_server_ssl_port(server.port());
    data.set_shared_secret("mdm-secret");
    controller->mdmSettingsChanged(data);
    ASSERT_TRUE(network.waitForExchanges(1));
    EXPECT_TRUE(log.has("INFO", "[fetchPersonalRecoveryKey] Fetching PRK for the device"));
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests()[0].header("Authorization"), QByteArray("mdm-secret").toBase64());

    controller->onPrkChanged();
    ASSERT_TRUE(network.waitForExchanges(2));
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_NE(controller->getPersonalRecoveryKey().indexOf("<string>CHANGED-KEY</string>"), -1)
        << "the controller reads the store the fetch wrote";

    // The follow-up would have checked the profiles now; it is over.
    const int beforeTick = steps.calls.size();
    clock.advance(301s);
    connectedTick();
    EXPECT_EQ(callsFrom(beforeTick), "checkForNewModel(0) | processWorklist");
}

TEST_F(MainControllerTest, ExitUploadsNothingWithoutInventory)
{
    controller->beforeAppExits();
    EXPECT_TRUE(log.has("INFO", "The client is about to exit: sending remaining data to inventory..."));
}

TEST_F(MainControllerTest, ARequestedVerificationRunsTheExpressScannersFirstAlsoBeforeAnyInventorySettings)
{
    connect(true);
    controller->setup(nullptr);
    InventoryManager* inventory = controller->inventoryManager();
    ASSERT_NE(inventory, nullptr);
    QCoreApplication::processEvents();
    const int before = int(steps.calls.size());
    QSignalSpy completed(inventory, &InventoryManager::expressScannersCompleted);
    QSignalSpy done(controller.get(), &BV::MainController::verifyDone);

    settings().verifyRequested = true;
    connectedTick();
    EXPECT_EQ(callsFrom(before), "checkForNewModel(1) | processWorklist") << "the verification waits for the scanners";
    EXPECT_EQ(done.count(), 0);

    // The express scanners report from the pool; their completion reaches the verification
    // through the event loop.
    connect(true);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return done.count() == 1; }));
    EXPECT_EQ(completed.count(), 1);
    // Ticks of the controller's timer may come in between.
    const QString calls = QString::fromStdString(callsFrom(before));
    EXPECT_TRUE(calls.startsWith("checkForNewModel(1) | processWorklist | ")) << calls.toStdString();
    EXPECT_TRUE(calls.endsWith(" | checkAllFilesets(0,1,1)")) << calls.toStdString();
    EXPECT_EQ(calls.count("checkAllFilesets"), 1);
    EXPECT_EQ(done.count(), 1);
    EXPECT_FALSE(settings().verifyRequested.load());
}

TEST_F(MainControllerTest, FilesetScriptArgumentsAndEnvironmentGetCachedInventoryValues)
{
    controller->setup(nullptr);
    InventoryManager* inventory = controller->inventoryManager();
    ASSERT_NE(inventory, nullptr);
    inventory->updateInventoryValuesCache({ { "device_name", "Lab 12" },
                                            { "CustomFields", QVariantMap { { "asset_tag", "A-77" } } } },
                                          false, false);
    gpb_client::FileToExecute run;
    run.set_id(1);
    run.set_wait(true);
    run.set_wait_seconds(30);
    run.add_arguments("%asset_tag%");
    gpb_client::EnvironmentVariable* variable = run.add_env_variables();
    variable->set_name("WHERE");
    variable->set_value("%Client.device_name%/%none%");
    const QByteArray script = "#!/bin/sh\nprintf '%s %s' \"$1\" \"$WHERE\"\n";
    QByteArray output;
    QByteArray error;
    EXPECT_EQ(BV::FilesetContainer::executeScriptFromTemp("/x/refs.sh", 1, run, script.constData(), script.size(),
                                                          PListDocument(), &output, &error),
              0)
        << error.toStdString();
    EXPECT_EQ(output, "A-77 Lab 12/%none%");
}

} // namespace
