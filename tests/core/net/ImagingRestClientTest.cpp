// Imaging appliance clients: the named-instance table, the calls against the HTTPS test server
// trusted through the trust-store folder, and an appliance whose certificate is not trusted.

#include "core/net/ImagingRestClient.h"
#include "core/net/SSLCertificateTrustStore.h"
#include "tests/core/http/HttpTestFixture.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using bvtest::ScriptedReply;

gpb_server::DjangoServerData entry(const char* uuid, const char* host, int port, const char* secret)
{
    gpb_server::DjangoServerData data;
    if (uuid)
        data.set_uuid(uuid);
    data.set_host(host);
    data.set_server_ssl_port(port);
    data.set_shared_secret(secret);
    return data;
}

gpb_server::DjangoServerDataList listOf(const QList<gpb_server::DjangoServerData>& entries)
{
    gpb_server::DjangoServerDataList list;
    for (const gpb_server::DjangoServerData& data : entries)
        *list.add_items() = data;
    return list;
}

class ImagingRestClientTest : public bvtest::HttpTest {
protected:
    void SetUp() override
    {
        HttpTest::SetUp();
        // The appliance's CA comes only through the trust-store folder.
        const QString folder = bvtest::testPath(QStringLiteral("truststore"));
        QDir().mkpath(folder);
        int index = 0;
        for (const QSslCertificate& ca : server.caCertificates())
            bvtest::writeFile(QStringLiteral("%1/ca%2.pem").arg(folder).arg(index++), ca.toPem());
        store = std::make_unique<SSLCertificateTrustStore>(nullptr, folder);
        store->update();
        ASSERT_EQ(SSLCertificateTrustStore::folderCertificates().size(), server.caCertificates().size());
    }

    // The appliance's server information as the signal gives it.
    QVariantMap serverInfo(ImagingRestClient* client)
    {
        QSignalSpy fetched(client, &ImagingRestClient::serverInfoFetched);
        client->getServerInfo();
        if (!bvtest::runEventLoopUntil([&] { return !fetched.isEmpty(); }))
            return { { "no signal", true } };
        EXPECT_EQ(fetched[0][0].toString(), client->name());
        return fetched[0][1].toMap();
    }

    ImagingRestClient* clientFor(const QString& name, const bvtest::HttpsTestServer& target)
    {
        ImagingRestClient* client = ImagingRestClient::instance(name);
        client->configure(QStringLiteral("127.0.0.1"), target.port(), QStringLiteral("appliance-secret"), false);
        return client;
    }

    std::unique_ptr<SSLCertificateTrustStore> store;
    bvtest::LogCapture log;
};

TEST_F(ImagingRestClientTest, ServerListMakesTheTableMatch)
{
    ImagingRestClient::instance("stale");
    ImagingRestClient::updateServerList(
        listOf({ entry("a", "first.invalid", 1, "s1"), entry("b", "b.invalid", 2, "s2"), entry(nullptr, "n.invalid", 3, ""),
                 entry("a", "later.invalid", 4, "s4"), entry("", "e.invalid", 5, "") }),
        false);
    QStringList names = ImagingRestClient::instanceNames();
    ASSERT_EQ(names.size(), 4);
    EXPECT_FALSE(ImagingRestClient::exists("stale"));
    // Two entries with one uuid: one instance, set by the later entry.
    EXPECT_EQ(ImagingRestClient::instance("a")->host(), "later.invalid");
    EXPECT_EQ(ImagingRestClient::instance("a")->port(), 4);
    EXPECT_EQ(ImagingRestClient::instance("a")->sharedSecret(), "s4");
    names.removeAll("a");
    names.removeAll("b");
    ASSERT_EQ(names.size(), 2);
    for (const QString& name : names)
        EXPECT_FALSE(QUuid::fromString(name).isNull()) << name.toStdString();

    // Entries without a uuid get new instances each time.
    ImagingRestClient* a = ImagingRestClient::instance("a");
    QPointer<ImagingRestClient> b = ImagingRestClient::instance("b");
    ImagingRestClient::updateServerList(listOf({ entry("a", "a.invalid", 6, ""), entry(nullptr, "n.invalid", 3, "") }),
                                        false);
    EXPECT_EQ(ImagingRestClient::instance("a"), a);
    EXPECT_FALSE(ImagingRestClient::exists("b"));
    EXPECT_EQ(ImagingRestClient::instanceNames().size(), 2);
    for (const QString& name : names)
        EXPECT_FALSE(ImagingRestClient::exists(name));
    // Deletion waits for the event loop.
    EXPECT_FALSE(b.isNull());
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return b.isNull(); }));

    ImagingRestClient::updateServerList({}, false);
    EXPECT_TRUE(ImagingRestClient::instanceNames().isEmpty());
}

TEST_F(ImagingRestClientTest, CallsGoToTheTrustedAppliance)
{
    server.route("PUT", "/imaging/set_shared_key/", ScriptedReply::json(200, "{}"));
    server.route("POST", "/imaging/set_admin_settings/", ScriptedReply::json(200, "{}"));
    server.route("GET", "/imaging/get_information/", ScriptedReply::json(200, R"({"version":"3.1"})"));
    ImagingRestClient* client = clientFor("appliance", server);

    EXPECT_TRUE(client->blockingUpdateSharedKey("k\"ey").errorString.isEmpty());
    client->updateAdminUserData("admin", "pw-secret");
    ASSERT_TRUE(server.waitForRequestCount(2));
    EXPECT_EQ(serverInfo(client), (QVariantMap { { "version", "3.1" } }));

    const QList<bvtest::RecordedRequest> sent = server.requests();
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0].body, R"("k\"ey")");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[1].body, R"({"pwd":"pw-secret","user":"admin"})");
    EXPECT_EQ(sent[1].header("Content-Type"), "application/json");
    for (const bvtest::RecordedRequest& request : sent) {
        EXPECT_EQ(request.header("Authorization"), QByteArray("appliance-secret").toBase64());
        EXPECT_TRUE(request.clientCertificate.isNull());
        EXPECT_FALSE(request.hasHeader("BVAdminId"));
    }
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [&] { return !log.newMessagesOf("TRACE").filter("Successfully sent imaging admin credentials").isEmpty(); }));
    EXPECT_FALSE(log.text().contains("pw-secret"));
}

TEST_F(ImagingRestClientTest, ServerInformationFailuresAsTheSignalReportsThem)
{
    server.route("GET", "/imaging/get_information/", ScriptedReply::json(500, R"({"details":"down"})"));
    EXPECT_EQ(serverInfo(clientFor("failing", server)), (QVariantMap { { "error", 500 } }));

    bvtest::HttpsTestServer gone(certificates);
    ASSERT_TRUE(gone.start());
    ImagingRestClient* unreachable = clientFor("unreachable", gone);
    gone.stop();
    EXPECT_EQ(serverInfo(unreachable), QVariantMap());
}

TEST_F(ImagingRestClientTest, AnUntrustedApplianceReceivesNothing)
{
    bvtest::HttpsTestServer untrusted(certificates, { .untrustedCertificate = true });
    ASSERT_TRUE(untrusted.start());
    untrusted.route("PUT", "/imaging/set_shared_key/", ScriptedReply::json(200, "{}"));
    untrusted.route("POST", "/imaging/set_admin_settings/", ScriptedReply::json(200, "{}"));
    untrusted.route("GET", "/imaging/get_information/", ScriptedReply::json(200, "{}"));
    ImagingRestClient* client = clientFor("untrusted", untrusted);

    EXPECT_FALSE(client->blockingUpdateSharedKey("key").errorString.isEmpty());
    client->updateAdminUserData("admin", "pw-secret");
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] {
        return !log.newMessagesOf("FATAL").filter("Error while setting imaging admin credentials to appliance").isEmpty();
    }));
    EXPECT_FALSE(serverInfo(client).isEmpty());
    EXPECT_EQ(untrusted.requestCount(), 0);
    EXPECT_FALSE(log.text().contains("pw-secret"));
}

} // namespace
