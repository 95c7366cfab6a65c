// The inventory-service client: its defaults, every call's request as the server sees it, what
// the calls that read their reply make of it, and the schema download.

#include "core/http/InventoryClient.h"
#include "core/inventory_schema/ComponentClass.h"
#include "core/inventory_schema/ComponentFieldTypeOperators.h"
#include "records/InventoryReportMetadata.h"
#include "tests/core/http/RestTestFixture.h"
#include "tests/support/LogCapture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using bvtest::ReplySlot;
using bvtest::ScriptedReply;

class InventoryClientTest : public bvtest::RestTest {
protected:
    InventoryClient* client()
    {
        InventoryClient* client = InventoryClient::instance();
        client->setPort(server.port());
        return client;
    }

    template <class Record>
    static Record record(const QVariantMap& fields)
    {
        Record made;
        made.initFromVariant(fields);
        return made;
    }
};

TEST_F(InventoryClientTest, Defaults)
{
    InventoryClient* client = InventoryClient::instance();
    EXPECT_EQ(client->host(), "127.0.0.1");
    EXPECT_EQ(client->port(), 20445);
    EXPECT_EQ(client->pathPrefix(), "inv/api/v1/");
    EXPECT_TRUE(client->verifyPeer());
}

TEST_F(InventoryClientTest, AnalyticsArePostedAsOneObject)
{
    server.route("POST", "/inv/api/v1/analytics/FP-1%2F2/", ScriptedReply::json(201, "{}"));
    InventoryClient* client = InventoryClient::instance();
    client->setPort(server.port());

    const NetworkReply reply = client->sendAnalytics(
        QStringLiteral("FP-1/2"), { { QStringLiteral("kiosk2_install_app_requests"), QVariant(3.0f) } });

    EXPECT_TRUE(reply.errorString.isEmpty()) << reply.errorMessage().toStdString();
    ASSERT_EQ(server.requestCount(), 1);
    const bvtest::RecordedRequest request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/inv/api/v1/analytics/FP-1%2F2/") << "the name stays one path segment";
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(QJsonDocument::fromJson(request.body).object(),
              QJsonObject({ { QStringLiteral("kiosk2_install_app_requests"), 3 } }));
}

TEST_F(InventoryClientTest, ProfileRequestKeepsEachValueOneSegment)
{
    server.route("GET", "/inv/api/v1/mac_profile/*", ScriptedReply::text(200, "profile"));
    InventoryClient* client = InventoryClient::instance();
    client->setPort(server.port());
    const struct {
        QString profile;
        QString user;
        QByteArray path;
    } cases[] = {
        { QStringLiteral("42"), QString(), "/inv/api/v1/mac_profile/42/FP-1" },
        { QStringLiteral("42"), QStringLiteral("john.doe"), "/inv/api/v1/mac_profile/42/FP-1/john.doe" },
        { QStringLiteral("42"), QStringLiteral("a/b?c"), "/inv/api/v1/mac_profile/42/FP-1/a%2Fb%3Fc" },
        { QStringLiteral("../7"), QStringLiteral("x..y"), "/inv/api/v1/mac_profile/..%2F7/FP-1/x..y" },
    };
    for (const auto& c : cases) {
        const NetworkReply reply = client->blockingDownloadMacProfile(c.profile, QStringLiteral("FP-1"), c.user);
        EXPECT_TRUE(reply.errorString.isEmpty()) << reply.errorMessage().toStdString();
        EXPECT_EQ(reply.body, "profile");
        ASSERT_FALSE(server.requests().isEmpty());
        const bvtest::RecordedRequest request = server.requests().last();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, c.path) << c.user.toStdString();
        EXPECT_TRUE(request.query.isEmpty());
    }

    // A dot segment would move along the path even when encoded: nothing is sent.
    const int sent = server.requestCount();
    const struct {
        QString profile;
        QString fingerprint;
        QString user;
    } refused[] = {
        { QStringLiteral("42"), QStringLiteral("FP-1"), QStringLiteral("..") },
        { QStringLiteral("42"), QStringLiteral("FP-1"), QStringLiteral(".") },
        { QStringLiteral(".."), QStringLiteral("FP-1"), QString() },
        { QString(), QStringLiteral("FP-1"), QString() },
        { QStringLiteral("42"), QString(), QString() },
    };
    for (const auto& c : refused) {
        const NetworkReply reply = client->blockingDownloadMacProfile(c.profile, c.fingerprint, c.user);
        EXPECT_FALSE(reply.errorString.isEmpty());
        EXPECT_EQ(reply.statusCode, -5);
    }
    EXPECT_EQ(server.requestCount(), sent);
}

TEST_F(InventoryClientTest, EveryCallSendsItsRequest)
{
    InventoryClient* client = this->client();
    client->setSharedSecret(QStringLiteral("s3cret"));
    const BVIClient mac = record<BVIClient>({ { QStringLiteral("device_id"), QStringLiteral("FP-1") },
                                              { QStringLiteral("name"), QStringLiteral("Mac") } });
    const BVIClient other = record<BVIClient>({ { QStringLiteral("device_id"), QStringLiteral("a/b") } });
    const JsonObjectList<BVIClient> clients { mac, other };
    const JsonObjectList<BVIFileset> filesets { record<BVIFileset>({ { QStringLiteral("fileset_id"), 4 } }),
                                                record<BVIFileset>({ { QStringLiteral("fileset_id"), 2 } }) };
    EmailNotificationPreferences smtp;
    smtp.providerFromString(QStringLiteral("smtp"));
    smtp.setHost(QStringLiteral("mail.example.invalid"));
    smtp.setUserPassword(QString());

    const QList<bvtest::EndpointCase> cases = {
        { "update client",
          [&] {
              bvtest::awaitReply([&](QObject* receiver, ReplySlot slot) { client->updateClient(mac, receiver, slot); });
          },
          "PATCH", "/inv/api/v1/client/FP-1", {}, "application/json", R"({"device_id":"FP-1","name":"Mac"})" },
        { "update client, blocking", [&] { client->blockingUpdateClient(other); }, "PATCH",
          "/inv/api/v1/client/a%2Fb", {}, "application/json", R"({"device_id":"a/b"})" },
        { "update or create, locked",
          [&] { client->blockingUpdateOrCreateClients(clients, QStringLiteral("MacBook Pro"), QStringLiteral("1"), true); },
          "POST", "/inv/api/v1/client/update_or_create/", "model_name=MacBook%20Pro&ios_type=1&already_locked=1",
          "application/json", R"([{"device_id":"FP-1","name":"Mac"},{"device_id":"a/b"}])" },
        { "update or create, not locked",
          [&] { client->blockingUpdateOrCreateClients({}, QStringLiteral("a&b"), QString(), false); }, "POST",
          "/inv/api/v1/client/update_or_create/", "model_name=a%26b&ios_type=&already_locked=0", "application/json",
          "[]" },
        { "filesets", [&] { client->blockingSendFilesets(filesets); }, "POST", "/inv/api/v1/filesets", {},
          "application/json", R"([{"fileset_id":4},{"fileset_id":2}])" },
        { "analytics", [&] { client->sendAnalytics(QStringLiteral("FP-1"), { { QStringLiteral("a"), 1 } }); }, "POST",
          "/inv/api/v1/analytics/FP-1/", {}, "application/json", R"({"a":1})" },
        { "profile", [&] { client->blockingDownloadMacProfile(QStringLiteral("42"), QStringLiteral("FP-1"), QString()); },
          "GET", "/inv/api/v1/mac_profile/42/FP-1", {}, {}, "" },
        { "profile of a user",
          [&] { client->blockingDownloadMacProfile(QStringLiteral("42"), QStringLiteral("FP-1"), QStringLiteral("jo")); },
          "GET", "/inv/api/v1/mac_profile/42/FP-1/jo", {}, {}, "" },
        { "client version", [&] { client->clientVersion(QStringLiteral("FP-1")); }, "GET",
          "/inv/api/v1/client/bvVersion/FP-1", {}, {}, "" },
        { "set notification settings", [&] { client->blockingSetNotificationPreferences(smtp); }, "PUT",
          "/inv/api/v1/notifications/configuration/", {}, "application/json",
          R"({"host":"mail.example.invalid","password":null,"provider":"smtp"})" },
        { "get notification settings", [&] { client->blockingGetNotificationPreferences(); }, "GET",
          "/inv/api/v1/notifications/configuration/", {}, {}, "" },
        { "imaging mappings", [&] { client->blockingGetImagingMappings({ 1, 3 }); }, "GET",
          "/inv/api/v1/imaging/mappings/", "image_types=1&image_types=3", {}, "" },
        { "imaging mappings of no type", [&] { client->blockingGetImagingMappings({}); }, "GET",
          "/inv/api/v1/imaging/mappings/", "", {}, "" },
        { "components",
          [&] { bvtest::awaitReply([&](QObject* receiver, ReplySlot slot) { client->getComponents(receiver, slot); }); },
          "GET", "/inv/api/v1/component/", {}, {}, "" },
        { "field types",
          [&] { bvtest::awaitReply([&](QObject* receiver, ReplySlot slot) { client->getFieldType(receiver, slot); }); },
          "GET", "/inv/api/v1/field_type/", {}, {}, "" },
        { "report metadata",
          [&] {
              bvtest::awaitReply([&](QObject* receiver, ReplySlot slot) { client->getReportMetadata(receiver, slot); });
          },
          "GET", "/inv/api/v1/notifications/report_metadata/", {}, {}, "" },
    };

    bvtest::expectEndpoints(server, cases, ScriptedReply::json(200, "{}"), "s3cret");
}

TEST_F(InventoryClientTest, ClientVersionFallsBackToThisBuild)
{
    InventoryClient* client = this->client();
    server.route("GET", "/inv/api/v1/client/bvVersion/FP-1", ScriptedReply::text(200, "15.2.1 (abc123)"));
    server.route("GET", "/inv/api/v1/client/bvVersion/FP-2", ScriptedReply::text(500, "15.2.1"));

    EXPECT_EQ(client->clientVersion(QStringLiteral("FP-1")), BrevaneVersion(15, 2, 1, QStringLiteral("abc123"), QString()));
    EXPECT_EQ(client->clientVersion(QStringLiteral("FP-2")), BrevaneVersion());
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_EQ(client->clientVersion(QString()), BrevaneVersion());
    EXPECT_EQ(server.requestCount(), 2) << "nothing is asked for an empty id";
}

TEST_F(InventoryClientTest, NotificationSettingsAreReadFromTheReply)
{
    InventoryClient* client = this->client();
    server.route("GET", "/inv/api/v1/notifications/configuration/",
                 ScriptedReply::json(200, R"({"provider":"m365","m365":{"client_id":"c1","client_secret":"pw-s3cret",
                                                "tenant_id":"t1","has_token":true},"host":"ignored"})"));
    bvtest::LogCapture log(TRACE);
    const EmailNotificationPreferences read = client->blockingGetNotificationPreferences();
    EXPECT_EQ(read.provider(), EmailNotificationPreferences::M365);
    EXPECT_EQ(read.clientId(), "c1");
    EXPECT_EQ(read.clientSecret(), "pw-s3cret");
    EXPECT_EQ(read.tenantId(), "t1");
    EXPECT_TRUE(read.hasToken());
    EXPECT_TRUE(read.smtpValues().isEmpty());

    server.route("PUT", "/inv/api/v1/notifications/configuration/", ScriptedReply::json(200, "{}"));
    EXPECT_TRUE(client->blockingSetNotificationPreferences(read));
    EXPECT_EQ(QJsonDocument::fromJson(server.requests().last().body).object(),
              QJsonDocument::fromJson(R"({"provider":"m365","m365":{"client_id":"c1","client_secret":"pw-s3cret",
                                          "tenant_id":"t1"}})").object())
        << "the token flag is never sent";
    EXPECT_FALSE(log.text().contains("pw-s3cret")) << log.text().constData();

    server.route("GET", "/inv/api/v1/notifications/configuration/", ScriptedReply::json(500, R"({"detail":"down"})"));
    server.route("PUT", "/inv/api/v1/notifications/configuration/", ScriptedReply::json(400, R"({"detail":"bad"})"));
    EXPECT_EQ(client->blockingGetNotificationPreferences().provider(), EmailNotificationPreferences::None);
    EXPECT_FALSE(client->blockingSetNotificationPreferences(read));
    const QStringList fatal = log.messagesOf(QStringLiteral("FATAL"));
    ASSERT_EQ(fatal.size(), 2) << fatal.join('\n').toStdString();
    EXPECT_TRUE(fatal[0].startsWith("Error 500 while retrieving notification settings: ")) << fatal[0].toStdString();
    EXPECT_TRUE(fatal[0].endsWith(": down")) << fatal[0].toStdString();
    EXPECT_TRUE(fatal[1].startsWith("Error 400 while putting notification settings: ")) << fatal[1].toStdString();
}

TEST_F(InventoryClientTest, ImagingMappingsKeepOnlyValidOnes)
{
    InventoryClient* client = this->client();
    server.route("GET", "/inv/api/v1/imaging/mappings/", ScriptedReply::json(200, R"([
        {"client_id": 7, "mac_address": ["00:11:22:33:44:55"], "image_type": 1},
        {"client_id": 0, "mac_address": ["00:11:22:33:44:66"]},
        {"client_id": 8, "mac_address": []},
        "not an object",
        {"client_id": 9, "mac_address": ["00:11:22:33:44:77", "00:11:22:33:44:88"], "extra": "kept"}
    ])"));
    bool ok = false;
    const QList<ImagingMappings> mappings = client->blockingGetImagingMappings({}, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(mappings.size(), 2);
    EXPECT_EQ(mappings[0].clientId(), ucgid_t(7));
    EXPECT_EQ(mappings[1].clientId(), ucgid_t(9));
    EXPECT_EQ(mappings[1].macAddresses(), QStringList({ "00:11:22:33:44:77", "00:11:22:33:44:88" }));
    EXPECT_EQ(mappings[1].toVariant().value(QStringLiteral("extra")), QStringLiteral("kept"));

    server.route("GET", "/inv/api/v1/imaging/mappings/", ScriptedReply::json(503, "[]"));
    bvtest::LogCapture log(TRACE);
    EXPECT_TRUE(client->blockingGetImagingMappings({ 2 }, &ok).isEmpty());
    EXPECT_FALSE(ok);
    ASSERT_EQ(log.messagesOf(QStringLiteral("FATAL")).size(), 1);
    EXPECT_TRUE(log.messagesOf(QStringLiteral("FATAL"))[0].startsWith("Error 503 while getting Imaging Mappings: "));
}

// The schema download, started by the online check.
class InventorySchemaChain : public InventoryClientTest {
protected:
    static constexpr const char* kComponents = R"({
        "Client": {"display_name": "Computer", "is_client_component": true,
                   "fields": [{"column": "name", "type": "string"}]},
        "Disk": {"parent": "Client", "fields": [{"column": "size", "type": "bytesize"}]}
    })";
    // "Alpha" and "Beta" are both relation types: the first in key order wins.
    static constexpr const char* kFieldTypes = R"({"Beta": {"default": "b"}, "Alpha": {"default": "a"},
                                                  "int": {"default": "eq"}})";
    static constexpr const char* kReports = R"([{"type": 3, "name": "Early", "description": "first"},
                                               {"type": 4, "name": "Other"},
                                               {"type": 3, "name": "Late", "description": "second"}])";

    void SetUp() override
    {
        InventoryClientTest::SetUp();
        server.route("GET", "/inv/api/v1/check_online/", ScriptedReply::json(200, "{}"));
        server.route("GET", "/inv/api/v1/component/", ScriptedReply::json(200, kComponents));
        server.route("GET", "/inv/api/v1/field_type/", ScriptedReply::json(200, kFieldTypes));
        server.route("GET", "/inv/api/v1/notifications/report_metadata/", ScriptedReply::json(200, kReports));
    }

    // The paths asked for after the online check, in order.
    QList<QByteArray> schemaRequests() const
    {
        QList<QByteArray> paths;
        for (const bvtest::RecordedRequest& request : server.requests()) {
            if (request.path != "/inv/api/v1/check_online/")
                paths.append(request.path);
        }
        return paths;
    }

    static BVIReportDefinition::EType report(int type) { return static_cast<BVIReportDefinition::EType>(type); }
};

TEST_F(InventorySchemaChain, FillsTheThreeTablesOnceOnline)
{
    InventoryClient* client = InventoryClient::instance();
    QSignalSpy finished(client, &InventoryClient::buildMetadataFinished);
    client->configure(QStringLiteral("127.0.0.1"), server.port(), QString(), true);

    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return finished.count() == 1; }));
    EXPECT_TRUE(client->isOnline());
    EXPECT_EQ(schemaRequests(), QList<QByteArray>({ "/inv/api/v1/component/", "/inv/api/v1/field_type/",
                                                    "/inv/api/v1/notifications/report_metadata/" }));
    EXPECT_TRUE(ComponentClass::hasComponent(QStringLiteral("Client")));
    EXPECT_EQ(ComponentClass::componentForName(QStringLiteral("Client")).children.size(), 1) << "child links built";
    EXPECT_EQ(ComponentFieldTypeOperators::defaultForType(ComponentField::Relation), QStringLiteral("a"));
    EXPECT_EQ(ComponentFieldTypeOperators::defaultForType(ComponentField::Int), QStringLiteral("eq"));
    EXPECT_EQ(InventoryReportMetadata::ms_reports.size(), 2);
    EXPECT_EQ(InventoryReportMetadata::nameForType(report(3)), QStringLiteral("Late"));
    EXPECT_EQ(InventoryReportMetadata::descriptionForType(report(3)), QStringLiteral("second"));
    EXPECT_EQ(InventoryReportMetadata::nameForType(report(4)), QStringLiteral("Other"));

    // The slot runs the chain again while online.
    server.clearRequests();
    QMetaObject::invokeMethod(client, "buildMetadata");
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return finished.count() == 2; }));
    EXPECT_EQ(schemaRequests().size(), 3);
}

TEST_F(InventorySchemaChain, AFailedStepStopsTheChain)
{
    // What the later tables held before stays.
    ComponentFieldTypeOperators::buildAllFromVariant(
        QVariantMap { { QStringLiteral("int"), QVariantMap { { QStringLiteral("default"), QStringLiteral("old") } } } });
    InventoryReportMetadata::buildListFromVariant(
        QVariantList { QVariantMap { { QStringLiteral("type"), 9 }, { QStringLiteral("name"), QStringLiteral("Kept") } } });
    server.route("GET", "/inv/api/v1/field_type/", ScriptedReply::json(500, R"({"detail":"broken"})"));

    bvtest::LogCapture log(TRACE);
    InventoryClient* client = InventoryClient::instance();
    QSignalSpy finished(client, &InventoryClient::buildMetadataFinished);
    client->configure(QStringLiteral("127.0.0.1"), server.port(), QString(), true);

    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !log.messagesOf(QStringLiteral("FATAL")).isEmpty(); }));
    bvtest::runEventLoop(200);
    const QStringList fatal = log.messagesOf(QStringLiteral("FATAL"));
    ASSERT_EQ(fatal.size(), 1);
    EXPECT_TRUE(fatal[0].startsWith("Error 500 while retrieving component information from server: "))
        << fatal[0].toStdString();
    EXPECT_TRUE(fatal[0].endsWith(": broken")) << fatal[0].toStdString();
    EXPECT_EQ(schemaRequests(), QList<QByteArray>({ "/inv/api/v1/component/", "/inv/api/v1/field_type/" }));
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(ComponentClass::hasComponent(QStringLiteral("Disk"))) << "the first step's table stays filled";
    EXPECT_EQ(ComponentFieldTypeOperators::defaultForType(ComponentField::Int), QStringLiteral("old"));
    EXPECT_EQ(InventoryReportMetadata::nameForType(report(9)), QStringLiteral("Kept"));

    // A failed third read: the first two tables are refilled, the third stays, no signal.
    server.route("GET", "/inv/api/v1/field_type/", ScriptedReply::json(200, kFieldTypes));
    server.route("GET", "/inv/api/v1/notifications/report_metadata/", ScriptedReply::json(502, "[]"));
    QMetaObject::invokeMethod(client, "buildMetadata");
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return log.messagesOf(QStringLiteral("FATAL")).size() == 2; }));
    bvtest::runEventLoop(200);
    EXPECT_TRUE(log.messagesOf(QStringLiteral("FATAL"))[1].startsWith(
        "Error 502 while retrieving report definition from server: "));
    EXPECT_EQ(ComponentFieldTypeOperators::defaultForType(ComponentField::Int), QStringLiteral("eq"));
    EXPECT_EQ(InventoryReportMetadata::nameForType(report(9)), QStringLiteral("Kept"));
    EXPECT_EQ(finished.count(), 0);
}

TEST_F(InventorySchemaChain, NothingRunsWhileOffline)
{
    InventoryClient* client = InventoryClient::instance();
    client->configure(QStringLiteral("127.0.0.1"), server.port(), QString(), false);
    QSignalSpy finished(client, &InventoryClient::buildMetadataFinished);
    QMetaObject::invokeMethod(client, "buildMetadata");
    bvtest::runEventLoop(300);
    EXPECT_FALSE(client->isOnline());
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(ComponentClass::hasComponent(QStringLiteral("Client")));

    // A failed online check starts nothing either.
    server.route("GET", "/inv/api/v1/check_online/", ScriptedReply::json(503, "{}"));
    client->configure(QStringLiteral("127.0.0.1"), server.port(), QString(), true);
    ASSERT_TRUE(server.waitForRequestCount(1));
    bvtest::runEventLoop(300);
    EXPECT_FALSE(client->isOnline());
    EXPECT_TRUE(schemaRequests().isEmpty());
}

} // namespace
