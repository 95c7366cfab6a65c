#include "QtClient/connection/ServerConnection.h"

#include "QtClient/connection/ClientUpgraderManager.h"
#include "QtClient/filesets/ControllerServices.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/settings/BvSettings.h"
#include "core/foundation/BrevaneVersion.h"
#include "core/http/InventoryClient.h"
#include "core/transport/RequestCodes.h"
#include "platform/PlatformRoot.h"

#include "tests/QtClient/connection/RecordingNeighbours.h"
#include "tests/QtClient/connection/ServerConnectionFixture.h"
#include "tests/support/FakeBusController.h"
#include "tests/support/HttpsTestServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QtEndian>

#include <google/protobuf/util/message_differencer.h>

using BV::ServerConnection;
using bvtest::FakeBusController;
using bvtest::FakeManagementServer;

namespace {

gpb_client::LoginResponse loginResponse(quint64 userId, bool allowed = true, int model = 4)
{
    gpb_client::LoginResponse response;
    response.set_last_model_version(model);
    response.set_user_allowed(allowed);
    response.set_last_user_id(userId);
    return response;
}

// A tickle answer with its required fields: unlocked, the logon's model number.
gpb_client::TickleResponse tickleReply()
{
    gpb_client::TickleResponse reply;
    reply.set_last_model_version(4);
    reply.set_user_locked(false);
    return reply;
}

FakeManagementServer::Answer answer(const google::protobuf::Message& message)
{
    return FakeManagementServer::Answer::send(FakeManagementServer::framed(message));
}

template <typename Message>
Message parsed(const QByteArray& bytes)
{
    Message message;
    EXPECT_TRUE(message.ParseFromArray(bytes.constData(), int(bytes.size())));
    return message;
}

bool sameMessage(const google::protobuf::Message& a, const google::protobuf::Message& b)
{
    return google::protobuf::util::MessageDifferencer::Equals(a, b);
}

class ServerConnectionLogonTest : public bvtest::ServerConnectionFixture {
protected:
    // A connection that logged on with the user id; the server then answers tickles with reply.
    void logOn(ServerConnection& connection, quint64 userId = 42)
    {
        server.script(BV::BR_SERVER_LOGON_2, { answer(loginResponse(userId)) });
        ASSERT_TRUE(connection.logonToServer(QStringLiteral("mac-1"), nullptr));
    }

    int tickleWith(ServerConnection& connection, const gpb_client::TickleResponse& reply)
    {
        server.script(BV::BR_SERVER_SEND_TICKLE, { answer(reply) });
        return connection.sendTickle();
    }

    // The value in the settings store the settings write to.
    QVariant storedSetting(const QString& key) const { return prefs->getSettings()->value(key); }

    bvtest::RecordingNeighbours neighbours;
};

TEST_F(ServerConnectionLogonTest, LogonBodyIsTheSameInBothModesAndHasNoAddressWithoutBus)
{
    server.script(BV::BR_SERVER_LOGON_2, { answer(loginResponse(7)) });
    server.script(BV::BR_SERVER_IMAGING_LOGON, { answer(loginResponse(7)) });
    for (const bool imaging : { false, true }) {
        ServerConnection connection(nullptr);
        connection.initServer(imaging, 0, nullptr);
        ucgid_t userId;
        EXPECT_TRUE(connection.logonToServer(QStringLiteral("mac-1"), &userId));
        EXPECT_EQ(userId, ucgid_t(7));
    }
    const std::vector<FakeManagementServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].record.requestType, BV::BR_SERVER_LOGON_2);
    EXPECT_EQ(requests[1].record.requestType, BV::BR_SERVER_IMAGING_LOGON);
    // The same body but for the free space of the moment.
    auto login = parsed<gpb_client::Login>(requests[0].body);
    auto imagingLogin = parsed<gpb_client::Login>(requests[1].body);
    EXPECT_GT(login.root_free_space(), 0);
    login.clear_root_free_space();
    imagingLogin.clear_root_free_space();
    EXPECT_TRUE(sameMessage(login, imagingLogin));
    EXPECT_EQ(login.client_name(), "mac-1");
    EXPECT_FALSE(login.fingerprint().empty());
    EXPECT_EQ(QString::fromStdString(login.client_version()), BrevaneVersion().toString(3));
    EXPECT_FALSE(login.has_ipaddress());
}

TEST_F(ServerConnectionLogonTest, LogonOverTheBusCarriesTheBusAddress)
{
    FakeBusController bus;
    bus.setLocalIP("10.1.2.3");
    bus.queueReply(FakeManagementServer::framed(loginResponse(7)));
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, &bus);
    EXPECT_TRUE(connection.logonToServer(QStringLiteral("mac-1"), nullptr));
    ASSERT_EQ(bus.requestCount(), 1);
    const QByteArray data = bus.requests()[0].data;
    EXPECT_EQ(parsed<gpb_client::Login>(data.mid(BoosterRequest::kSize)).ipaddress(), "10.1.2.3");
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ServerConnectionLogonTest, AnIdSignalsOnlyWhenItChanges)
{
    server.script(BV::BR_SERVER_LOGON_2, { answer(loginResponse(42)), answer(loginResponse(42)),
                                           answer(loginResponse(43)) });
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    QSignalSpy changed(&connection, &ServerConnection::userIdChanged);
    QSignalSpy attempted(&connection, &ServerConnection::serverConnectionAttempted);
    EXPECT_TRUE(connection.logonToServer(QStringLiteral("mac-1"), nullptr));
    EXPECT_TRUE(connection.logonToServer(QStringLiteral("mac-1"), nullptr));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(connection.logonToServer(QStringLiteral("mac-1"), nullptr));
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).value<ucgid_t>(), ucgid_t(43));
    EXPECT_EQ(attempted.count(), 3);
    EXPECT_TRUE(connection.lastAllowed());
    EXPECT_EQ(connection.lastModelVersion(), 4);
    EXPECT_TRUE(BV::BVSingleton<BV::StatusServer>::instance()->loggedOnToServer.load());
    EXPECT_EQ(BV::BVSingleton<BV::StatusServer>::instance()->getCurrentStatusText(), "Running...");
    EXPECT_TRUE(log.has("INFO", "Login succeeded, userID is now 43."));
}

TEST_F(ServerConnectionLogonTest, UserIdZeroIsNoLogon)
{
    server.script(BV::BR_SERVER_LOGON_2, { answer(loginResponse(42)), answer(loginResponse(0)) });
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    ASSERT_TRUE(connection.logonToServer(QStringLiteral("mac-1"), nullptr));
    ASSERT_TRUE(connection.lastAllowed());
    QSignalSpy attempted(&connection, &ServerConnection::serverConnectionAttempted);

    EXPECT_FALSE(connection.logonToServer(QStringLiteral("mac-1"), nullptr));
    EXPECT_FALSE(connection.lastAllowed());
    EXPECT_EQ(attempted.count(), 0);
    EXPECT_FALSE(BV::BVSingleton<BV::StatusServer>::instance()->loggedOnToServer.load());
    EXPECT_TRUE(log.has("INFO", "Could connect to server, but received userID = 0. Client is not in the model "
                                "yet/anymore. Doing nothing."));
}

TEST_F(ServerConnectionLogonTest, LogonStatusTextFollowsTheStanding)
{
    struct Case {
        bool archived;
        bool blocked;
        QString text;
    };
    const QList<Case> cases { { true, true, BV::ControllerServices::archivedStatusString() },
                              { false, true, BV::ControllerServices::blockStatusString() },
                              { false, false, QStringLiteral("Running...") } };
    for (const Case& c : cases) {
        gpb_client::LoginResponse response = loginResponse(42);
        response.set_user_archived(c.archived);
        server.script(BV::BR_SERVER_LOGON_2, { answer(response) });
        ServerConnection connection(nullptr);
        connection.initServer(false, 0, nullptr);
        connection.setBlocked(c.blocked);
        EXPECT_TRUE(connection.logonToServer(QStringLiteral("mac-1"), nullptr));
        EXPECT_EQ(connection.archived(), c.archived);
        EXPECT_EQ(BV::BVSingleton<BV::StatusServer>::instance()->getCurrentStatusText(), c.text);
    }
}

TEST_F(ServerConnectionLogonTest, BlockerScriptVerdictIsStored)
{
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    // No policy, no blocker script: never blocked.
    connection.setBlocked(true);
    EXPECT_FALSE(connection.runBlockerScript(false));
    EXPECT_FALSE(connection.blocked());
    connection.setBlocked(true);
    EXPECT_FALSE(connection.runBlockerScriptWithoutCache());
    EXPECT_FALSE(connection.blocked());
}

TEST_F(ServerConnectionLogonTest, FailedLogonSignalsTheAttempt)
{
    server.setRefusing(true);
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    QSignalSpy attempted(&connection, &ServerConnection::serverConnectionAttempted);
    EXPECT_FALSE(connection.logonToServer(QStringLiteral("mac-1"), nullptr));
    EXPECT_EQ(attempted.count(), 1);
    EXPECT_FALSE(log.text().contains("port matches default admin port"));
}

TEST_F(ServerConnectionLogonTest, AdminPortLogonTriesTheServerPortOnceInMemory)
{
    // 20016 + 2 has nothing listening; the server port 20015 + 2 has the server.
    FakeManagementServer fallback(certificates);
    if (!fallback.start(20017))
        GTEST_SKIP() << "port 20017 is taken";
    fallback.script(BV::BR_SERVER_LOGON_2, { answer(loginResponse(42)) });
    prefs->primaryPort = 20016;
    ASSERT_TRUE(prefs->writeConfig());

    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    EXPECT_TRUE(connection.logonToServer(QStringLiteral("mac-1"), nullptr));
    EXPECT_EQ(fallback.requestCount(BV::BR_SERVER_LOGON_2), 1);
    EXPECT_EQ(prefs->primaryPort, 20015);
    EXPECT_EQ(storedSetting("primaryPort").toInt(), 20016);
    EXPECT_TRUE(log.has("INFO", "[logonToServer]: port matches default admin port: 20016, changing to default "
                                "server port: 20015"));
}

TEST_F(ServerConnectionLogonTest, TickleSendsNothingWhileBusyOrBeforeLogon)
{
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    EXPECT_EQ(connection.sendTickle(), 3);
    EXPECT_EQ(server.requestCount(), 0);

    // A tickle asked while the logon is on the bus.
    FakeBusController bus;
    int inner = -1;
    bus.setHandler([&](const FakeBusController::Request&) {
        connection.setUserId(ucgid_t(42));
        inner = connection.sendTickle();
        return FakeBusController::Answer { FakeManagementServer::framed(loginResponse(42)), std::nullopt };
    });
    connection.bindMessagingController(&bus);
    EXPECT_TRUE(connection.logonToServer(QStringLiteral("mac-1"), nullptr));
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(bus.requestCount(), 1);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ServerConnectionLogonTest, TickleBodyAndFailure)
{
    neighbours.model = 9;
    ServerConnection connection(nullptr);
    connection.initServer(true, 0, nullptr);
    server.script(BV::BR_SERVER_IMAGING_LOGON, { answer(loginResponse(42)) });
    ASSERT_TRUE(connection.logonToServer(QStringLiteral("mac-1"), nullptr));
    EXPECT_EQ(tickleWith(connection, tickleReply()), 0);
    const auto tickle = parsed<gpb_client::Tickle>(server.requests().back().body);
    EXPECT_EQ(tickle.user_id(), 42u);
    EXPECT_EQ(tickle.model_version(), 9);
    EXPECT_TRUE(tickle.imaging_client());
    EXPECT_FALSE(tickle.has_ipaddress());

    server.setRefusing(true);
    EXPECT_EQ(connection.sendTickle(), 2);
    EXPECT_TRUE(log.has("FATAL", "Could not send tickle to server - doing nothing, will retry later."));
}

TEST_F(ServerConnectionLogonTest, AnAnswerAnnouncedAboveSixteenMebibytesIsRefusedBeforeItsBody)
{
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    logOn(connection);
    for (const quint32 announced : { 16u * 1024 * 1024 + 1, 0xF0000000u }) {
        SCOPED_TRACE(announced);
        QByteArray answer(4, '\0');
        qToBigEndian<quint32>(announced, answer.data());
        answer += QByteArray(256 * 1024, 'x');
        server.script(BV::BR_SERVER_SEND_TICKLE, { bvtest::FakeManagementServer::Answer::send(answer) });
        EXPECT_EQ(connection.sendTickle(), 2);
    }
    EXPECT_EQ(log.messagesOf(QStringLiteral("FATAL"))
                  .count(QStringLiteral("[readResponse] Couldn't read gpb response from server, status = 2")),
              2);
}

TEST_F(ServerConnectionLogonTest, LockedTickleKeepsTheModelAndUnlockedTakesIt)
{
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    logOn(connection);
    ASSERT_EQ(connection.lastModelVersion(), 4);
    const int checksAfterLogon = neighbours.restrictionChecks;

    gpb_client::TickleResponse locked = tickleReply();
    locked.set_user_locked(true);
    locked.set_last_model_version(8);
    EXPECT_EQ(tickleWith(connection, locked), 0);
    EXPECT_FALSE(connection.lastAllowed());
    EXPECT_EQ(connection.lastModelVersion(), 4);
    EXPECT_EQ(neighbours.restrictionChecks, checksAfterLogon);

    locked.set_user_locked(false);
    locked.set_user_archived(true);
    EXPECT_EQ(tickleWith(connection, locked), 0);
    EXPECT_TRUE(connection.lastAllowed());
    EXPECT_TRUE(connection.archived());
    EXPECT_EQ(connection.lastModelVersion(), 8);
    EXPECT_EQ(neighbours.restrictionChecks, checksAfterLogon + 1);
}

TEST_F(ServerConnectionLogonTest, TickleSettingsSignalOnChangeOnly)
{
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    logOn(connection);
    QSignalSpy inventory(&connection, &ServerConnection::inventorySettingsChanged);
    QSignalSpy mdm(&connection, &ServerConnection::mdmSettingsChanged);
    QSignalSpy collection(&connection, &ServerConnection::allowedUserDataCollectionChanged);

    gpb_client::TickleResponse reply = tickleReply();
    reply.mutable_inventory_settings()->set_host("inv.test");
    reply.mutable_mdm_settings()->set_host("mdm.test");
    reply.set_allow_user_data_collection(false);
    EXPECT_EQ(tickleWith(connection, reply), 0);
    EXPECT_EQ(tickleWith(connection, reply), 0);
    EXPECT_EQ(inventory.count(), 1);
    EXPECT_EQ(mdm.count(), 1);
    EXPECT_EQ(collection.count(), 1);
    EXPECT_EQ(connection.currentInventorySettings().host(), "inv.test");
    EXPECT_EQ(connection.mdmConfiguration().host(), "mdm.test");
    EXPECT_FALSE(connection.allowedUserDataCollection());
    EXPECT_TRUE(log.has("INFO", "turned user data collection off"));

    // Absent settings are the defaults again.
    EXPECT_EQ(tickleWith(connection, tickleReply()), 0);
    EXPECT_EQ(inventory.count(), 2);
    EXPECT_TRUE(sameMessage(connection.currentInventorySettings(), gpb_server::DjangoServerData()));
    EXPECT_TRUE(connection.allowedUserDataCollection());
}

TEST_F(ServerConnectionLogonTest, TickleWithoutFeatureFlagsResetsThem)
{
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    logOn(connection);
    gpb_server::FeatureFlags changed;
    changed.set_is_http_filesets_enabled(true);
    changed.set_kiosk_policy_enabled(false);
    connection.setFeatureFlags(changed);
    EXPECT_EQ(tickleWith(connection, tickleReply()), 0);
    EXPECT_TRUE(sameMessage(connection.featureFlags(), gpb_server::FeatureFlags()));
    EXPECT_FALSE(connection.httpsFilesetsEnabled());
    EXPECT_TRUE(connection.featureFlags().kiosk_policy_enabled());

    gpb_client::TickleResponse reply = tickleReply();
    *reply.mutable_feature_flags() = changed;
    EXPECT_EQ(tickleWith(connection, reply), 0);
    EXPECT_TRUE(connection.httpsFilesetsEnabled());
}

TEST_F(ServerConnectionLogonTest, ReinstallListsReachTheCatalogInOrder)
{
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    logOn(connection);
    gpb_client::TickleResponse reply = tickleReply();
    gpb_client::FilesetIdList* first = reply.add_reinstall_filesets_with_dependencies_list();
    first->set_top_fs(30);
    first->add_dependencies(31);
    first->add_dependencies(32);
    reply.add_reinstall_filesets_with_dependencies_list()->set_top_fs(10);
    EXPECT_EQ(tickleWith(connection, reply), 0);
    const QList<std::pair<quint32, QList<quint32>>> expected { { 30, { 31, 32 } }, { 10, {} } };
    EXPECT_EQ(neighbours.reactivations, expected);
}

// A check-in from the middle of another exchange takes only the reinstall requests of its
// answer; the model, the lock, the settings and the flags wait for the next tickle.
TEST_F(ServerConnectionLogonTest, ACheckInQueuesTheReinstallsAndLeavesTheRestToTheNextTickle)
{
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    logOn(connection);
    const int checksAfterLogon = neighbours.restrictionChecks;
    QSignalSpy inventory(&connection, &ServerConnection::inventorySettingsChanged);
    gpb_client::TickleResponse reply = tickleReply();
    reply.set_last_model_version(8);
    reply.set_user_archived(true);
    reply.mutable_inventory_settings()->set_host("inv.test");
    reply.mutable_feature_flags()->set_is_http_filesets_enabled(true);
    reply.add_reinstall_filesets_with_dependencies_list()->set_top_fs(30);
    server.script(BV::BR_SERVER_SEND_TICKLE, { answer(reply) });

    EXPECT_EQ(connection.sendCheckIn(), 0);
    EXPECT_EQ(server.requestCount(BV::BR_SERVER_SEND_TICKLE), 1);
    EXPECT_EQ(neighbours.reactivations, (QList<std::pair<quint32, QList<quint32>>> { { 30, {} } }));
    EXPECT_EQ(connection.lastModelVersion(), 4);
    EXPECT_EQ(neighbours.restrictionChecks, checksAfterLogon);
    EXPECT_FALSE(connection.archived());
    EXPECT_EQ(inventory.count(), 0);
    EXPECT_FALSE(connection.httpsFilesetsEnabled());

    EXPECT_EQ(connection.sendTickle(), 0);
    EXPECT_EQ(connection.lastModelVersion(), 8);
    EXPECT_TRUE(connection.archived());
    EXPECT_EQ(inventory.count(), 1);
}

TEST_F(ServerConnectionLogonTest, UpgradeMarkerIsRewrittenAtEveryTickle)
{
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    logOn(connection);
    const QString marker = BV::PathTool::getBasePath().filePath(QStringLiteral("upgrade_scheduled.json"));

    gpb_client::TickleResponse scheduled = tickleReply();
    scheduled.set_scheduled_for_upgrade(true);
    scheduled.set_available_client_version("9.1.0");
    scheduled.set_available_client_version_revision("r77");
    EXPECT_EQ(tickleWith(connection, scheduled), 0);
    EXPECT_EQ(bvtest::readFile(marker),
              R"({"available_client_revision":"r77","available_client_version":"9.1.0","scheduled_for_upgrade":true})");
    EXPECT_TRUE(log.has("DEBUG", "Upgrade marker file updated: scheduled=1, available_client_version=9.1.0, "
                                 "available_client_revision=r77"));

    EXPECT_EQ(tickleWith(connection, tickleReply()), 0);
    EXPECT_EQ(bvtest::readFile(marker),
              R"({"available_client_revision":"","available_client_version":"","scheduled_for_upgrade":false})");
}

TEST_F(ServerConnectionLogonTest, UnwritableMarkerIsLogged)
{
    ClientUpgraderManager manager;
    const QString path = bvtest::testPath(QStringLiteral("no-such-folder/upgrade_scheduled.json"));
    manager.writeUpgradeSchedulingMarker(path, true, QStringLiteral("1"), QStringLiteral("2"));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(log.messagesOf(QStringLiteral("FATAL")).filter("Failed to write upgrade marker file: ").size(), 1);
}

TEST_F(ServerConnectionLogonTest, UpgraderCheckFollowsTheOfferedVersion)
{
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    logOn(connection);
    gpb_client::TickleResponse reply = tickleReply();
    reply.set_available_upgrader_version("");
    EXPECT_EQ(tickleWith(connection, reply), 0);
    EXPECT_TRUE(log.has("DEBUG", "No available upgrader version from server, skipping upgrade check"));

    // No upgrader under the platform root: any offered version is needed.
    reply.set_available_upgrader_version("1.2.0");
    EXPECT_EQ(tickleWith(connection, reply), 0);
    EXPECT_TRUE(log.has("INFO", "Upgrader needs installation/upgrade: current=, available=1.2.0"));
    EXPECT_TRUE(connection.upgraderManager()->upgraderNeedsUpgrade(QStringLiteral("1.2"), QStringLiteral("1.2.0")));
    EXPECT_FALSE(connection.upgraderManager()->upgraderNeedsUpgrade(QStringLiteral("1.10"), QStringLiteral("1.9.9")));
    EXPECT_FALSE(connection.upgraderManager()->upgraderNeedsUpgrade(QString(), QStringLiteral("beta")));
}

TEST_F(ServerConnectionLogonTest, StateAndModeGoToTheSettings)
{
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    logOn(connection);
    QSignalSpy changed(prefs, &BV::PrefManager::preferencesChanged);
    ASSERT_NE(prefs->deviceState, BVIClient::EState::Tracked);

    gpb_client::TickleResponse reply = tickleReply();
    reply.set_state(0);
    reply.set_current_client_name("renamed-mac");
    EXPECT_EQ(tickleWith(connection, reply), 0);
    EXPECT_EQ(prefs->deviceState, BVIClient::EState::Tracked);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(prefs->clientName, "renamed-mac");
    EXPECT_TRUE(log.has("TRACE", qstr("setState to %1", BVIClient::textFromEnumState(BVIClient::EState::Tracked))));
    ASSERT_TRUE(storedSetting("deviceState").isValid());
    EXPECT_EQ(storedSetting("deviceState").toLongLong(), BVIClient::convertToValueState(BVIClient::EState::Tracked));

    connection.setState(BVIClient::EState::Tracked);
    EXPECT_EQ(changed.count(), 1);
    const BVIClient::EManagement_mode other = prefs->managementMode == BVIClient::EManagement_mode::Managed
        ? BVIClient::convertFromValueManagement_mode(1)
        : BVIClient::EManagement_mode::Managed;
    connection.setManagementMode(other);
    EXPECT_EQ(prefs->managementMode, other);
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(ServerConnectionLogonTest, UpstreamAccessors)
{
    FakeBusController bus;
    bus.setCurrentMessagingUpstream("tls://127.0.0.1:20026");
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    EXPECT_EQ(connection.currentMessagingUpstream(), QString());
    EXPECT_EQ(connection.currentUpstreamHost(), "127.0.0.1");
    EXPECT_EQ(connection.currentUpstreamPort(), server.port());
    connection.bindMessagingController(&bus);
    EXPECT_EQ(connection.currentMessagingUpstream(), "tls://127.0.0.1:20026");
}

// ---- The imaging web service ------------------------------------------------------------------

QString sslConfPath()
{
    return BV::Platform::path(QStringLiteral("/etc/httpd/conf.d/ssl.conf"));
}

void writeSslConf(const QByteArray& content)
{
    QDir().mkpath(QFileInfo(sslConfPath()).path());
    ASSERT_TRUE(bvtest::writeFile(sslConfPath(), content));
}

struct PortCase {
    const char* name;
    QByteArray content; // null: no file
    quint32 port;
};

class ImagingServerPortTest : public bvtest::ServerConnectionFixture,
                              public ::testing::WithParamInterface<PortCase> {};

TEST_P(ImagingServerPortTest, ReadsTheListenLineOnce)
{
    QFile::remove(sslConfPath());
    if (!GetParam().content.isNull())
        writeSslConf(GetParam().content);
    ServerConnection connection(nullptr);
    EXPECT_EQ(connection.getImagingServerPort(), GetParam().port);
    writeSslConf("Listen 31000\n");
    EXPECT_EQ(connection.getImagingServerPort(), GetParam().port);
    if (GetParam().port == 20444) {
        EXPECT_TRUE(log.has("FATAL", "Could not read apache config, fall back to 20444"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImagingServerPortTest,
    ::testing::Values(PortCase { "Listen", "# comment\nListen 20443\nListen 1\n", 20443 },
                      PortCase { "ThreePartsSkipped", "Listen 127.0.0.1:443 https\nListen 20443\n", 20443 },
                      PortCase { "NoListen", "ServerName x\n", 20444 }, PortCase { "NoFile", QByteArray(), 20444 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerConnectionLogonTest, MissingConfigurationIsLogged)
{
    QFile::remove(sslConfPath());
    ServerConnection connection(nullptr);
    EXPECT_EQ(connection.getImagingServerPort(), 20444u);
    EXPECT_TRUE(log.has("TRACE", qstr("Could not open %1 to read config.", sslConfPath())));
}

class ImagingSettingsTest : public bvtest::ServerConnectionFixture, public ::testing::WithParamInterface<bool> {
protected:
    gpb_server::DjangoServerData settings()
    {
        gpb_server::DjangoServerData data;
        data.set_host("inv.test");
        data.set_server_ssl_port(20999);
        data.set_shared_secret("s3cr3t-imaging-key");
        return data;
    }
};

TEST_P(ImagingSettingsTest, SettingsGoOnlyToATrustedImagingService)
{
    const bool trusted = GetParam();
    bvtest::HttpsTestServer::Options options;
    options.untrustedCertificate = !trusted;
    bvtest::HttpsTestServer imaging(certificates, options);
    imaging.route("POST", "/imaging/set_inventory_settings/", bvtest::ScriptedReply::json(200, "{}"));
    ASSERT_TRUE(imaging.start());
    writeSslConf(qstr("Listen %1\n", imaging.port()).toUtf8());
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The test set's trust only: the untrusted server's CA is not in it.
    configuration.setCaCertificates(trusted ? imaging.caCertificates()
                                            : QList<QSslCertificate> { bvtest::certificateOf(certificates.rootCa()->files) });
    QSslConfiguration::setDefaultConfiguration(configuration);

    ServerConnection connection(nullptr);
    connection.initServer(true, 0, nullptr);
    connection.setNewInventoryConfiguration(settings());

    const QString url = qstr("https://localhost:%1/imaging/set_inventory_settings/", imaging.port());
    const QStringList fatal = log.messagesOf(QStringLiteral("FATAL"));
    if (trusted) {
        ASSERT_EQ(imaging.requests().size(), 1);
        const bvtest::RecordedRequest request = imaging.requests().first();
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        EXPECT_EQ(body.value("url").toString().toStdString(), "https://inv.test:20999/inv/api/v1/");
        EXPECT_EQ(body.value("shared_key").toString(), "s3cr3t-imaging-key");
        EXPECT_TRUE(fatal.filter("Could not update Inventory settings").isEmpty());
    } else {
        EXPECT_TRUE(imaging.requests().isEmpty());
        const QStringList failures = fatal.filter("Could not update Inventory settings into Appliance: ");
        ASSERT_EQ(failures.size(), 1);
        EXPECT_TRUE(failures.first().endsWith(qstr(" (url = %1)", url))) << failures.first().toStdString();
    }
    EXPECT_FALSE(log.text().contains("s3cr3t-imaging-key"));

    // Outside imaging mode nothing goes out.
    ServerConnection plain(nullptr);
    plain.initServer(false, 0, nullptr);
    plain.setNewInventoryConfiguration(settings());
    EXPECT_EQ(imaging.requests().size(), trusted ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Trust, ImagingSettingsTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Trusted" : "Untrusted"; });

} // namespace
