// The REST client base: URLs, the prepared request's headers and TLS settings, pinning, cookies
// following a host change, typed bodies and the body log lines.

#include "core/http/RestClient.h"
#include "tests/core/http/RestTestFixture.h"
#include "tests/support/LogCapture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace {

using bvtest::ScriptedReply;

class RestClientTest : public bvtest::RestTest {
protected:
    QString localHost() const { return QStringLiteral("127.0.0.1"); }
    CertAndPKey clientIdentity()
    {
        return CertAndPKey(bvtest::certificateOf(certificates.client()), bvtest::privateKeyOf(certificates.client()));
    }
};

TEST_F(RestClientTest, ThePrefixGetsItsSlashAndAnEmptyOneLeavesThePathAfterThePort)
{
    struct Case {
        const char* prefix;
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        { "auth", "ca_for_clients", "https://h.example:20443/auth/ca_for_clients" },
        { "inv/api/v1/", "status", "https://h.example:20443/inv/api/v1/status" },
        { "", "check_online/", "https://h.example:20443/check_online/" },
        { "", "api/x?y=1", "https://h.example:20443/api/x?y=1" },
    };
    for (const Case& c : cases) {
        RestClient client(QStringLiteral("h.example"), 20443, QString::fromLatin1(c.prefix), true);
        EXPECT_EQ(client.getFullUrl(QString::fromLatin1(c.path)), QString::fromLatin1(c.expected)) << c.prefix;
    }

    server.route("GET", "/auth/ca_for_clients", ScriptedReply::text(200, "pem"));
    RestClient client(localHost(), server.port(), QStringLiteral("auth"), true);
    EXPECT_EQ(client.pathPrefix(), QStringLiteral("auth/"));
    const NetworkReply reply = client.blockingGet(QStringLiteral("ca_for_clients"));
    EXPECT_EQ(reply.statusCode, 200) << reply.errorString.toStdString();
    EXPECT_EQ(reply.body, "pem");
}

TEST_F(RestClientTest, TheSecretIsSentAsPlainBase64AndNoAdministratorWithoutOne)
{
    server.route("GET", "/x", ScriptedReply::text(200, "ok"));
    server.route("DELETE", "/x", ScriptedReply::text(200, "ok"));
    RestClient client(localHost(), server.port(), QString(), true);
    client.blockingGet(QStringLiteral("x"));
    client.setSharedSecret(QStringLiteral("s3cret:é"));
    client.blockingGet(QStringLiteral("x"));
    client.blockingDelete(QStringLiteral("x"), AdminInfo { QStringLiteral("7"), QStringLiteral("Zoë") });

    const QList<bvtest::RecordedRequest> sent = server.requests();
    ASSERT_EQ(sent.size(), 3);
    EXPECT_FALSE(sent[0].hasHeader("Authorization"));
    EXPECT_FALSE(sent[0].hasHeader("BVAdminId"));
    EXPECT_EQ(sent[0].header("accept-language"), "en,*");
    EXPECT_EQ(sent[1].header("Authorization"), QByteArray("s3cret:é").toBase64());
    EXPECT_FALSE(sent[1].hasHeader("BVAdminId"));
    EXPECT_EQ(sent[2].header("BVAdminId"), "7");
    EXPECT_EQ(sent[2].header("BVAdminName"), QByteArray("Zoë"));
}

TEST_F(RestClientTest, RequestsUseTls12OrLaterAndTheGivenClientCertificate)
{
    server.route("GET", "/x", ScriptedReply::text(200, "ok"));
    RestClient client(localHost(), server.port(), QString(), true);
    const NetworkReply reply = client.blockingGet(QStringLiteral("x"), clientIdentity());
    EXPECT_TRUE(reply.errorString.isEmpty()) << reply.errorString.toStdString();
    client.blockingGet(QStringLiteral("x"));

    const QList<bvtest::RecordedRequest> sent = server.requests();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_TRUE(sent[0].protocol == QSsl::TlsV1_2 || sent[0].protocol == QSsl::TlsV1_3) << sent[0].protocol;
    EXPECT_EQ(sent[0].clientCertificate, bvtest::certificateOf(certificates.client()));
    EXPECT_TRUE(sent[1].clientCertificate.isNull());

    const QNetworkRequest prepared = client.request(QStringLiteral("x"), "text/plain", CertAndPKey(), AdminInfo());
    EXPECT_EQ(prepared.sslConfiguration().protocol(), QSsl::TlsV1_2OrLater);
    EXPECT_EQ(prepared.sslConfiguration().peerVerifyMode(), QSslSocket::AutoVerifyPeer);
    EXPECT_EQ(prepared.header(QNetworkRequest::ContentTypeHeader).toByteArray(), "text/plain");
    EXPECT_EQ(RestClient(localHost(), 1, QString(), false)
                  .request(QStringLiteral("x"), {}, CertAndPKey(), AdminInfo())
                  .sslConfiguration()
                  .peerVerifyMode(),
              QSslSocket::QueryPeer);
}

TEST_F(RestClientTest, APinnedCertificateIsTheOnlyOneAccepted)
{
    bvtest::HttpsTestServer untrusted(certificates, { .untrustedCertificate = true });
    ASSERT_TRUE(untrusted.start());
    untrusted.route("GET", "/x", ScriptedReply::text(200, "pinned"));
    server.route("GET", "/x", ScriptedReply::text(200, "trusted"));

    RestClient toUntrusted(localHost(), untrusted.port(), QString(), true);
    RestClient toTrusted(localHost(), server.port(), QString(), true);
    EXPECT_FALSE(toUntrusted.blockingGet(QStringLiteral("x")).errorString.isEmpty());
    EXPECT_EQ(toTrusted.blockingGet(QStringLiteral("x")).body, "trusted");

    RestClient::setBvxserverCertificate(untrusted.serverCertificate());
    const NetworkReply pinned = toUntrusted.blockingGet(QStringLiteral("x"));
    EXPECT_TRUE(pinned.errorString.isEmpty()) << pinned.errorString.toStdString();
    EXPECT_EQ(pinned.body, "pinned");
    const NetworkReply refused = toTrusted.blockingGet(QStringLiteral("x"));
    EXPECT_FALSE(refused.errorString.isEmpty());
    EXPECT_TRUE(refused.body.isEmpty());
    RestClient::setBvxserverCertificate(QSslCertificate());
}

TEST_F(RestClientTest, CookiesFollowAHostChangeOnly)
{
    QSignalSpy moves(NetworkManager::instance(), &NetworkManager::signalUpdateCookies);
    RestClient client(localHost(), server.port(), QString(), true);
    client.setHost(localHost());
    EXPECT_EQ(moves.count(), 0);

    server.route("GET", "/login", ScriptedReply::text(200, "ok").header("Set-Cookie", "session=abc; Path=/"));
    server.route("GET", "/next", ScriptedReply::text(200, "ok"));
    client.blockingGet(QStringLiteral("login"));
    client.setHost(QStringLiteral("localhost"));
    ASSERT_EQ(moves.count(), 1);
    EXPECT_EQ(moves[0][0].toString(), localHost());
    EXPECT_EQ(moves[0][1].toString(), QStringLiteral("localhost"));
    client.blockingGet(QStringLiteral("next"));

    const QList<bvtest::RecordedRequest> sent = server.requests();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].header("Cookie"), "session=abc");
}

TEST_F(RestClientTest, TypedValuesGoAsJson)
{
    server.route("POST", "/v", ScriptedReply::text(200, "ok"));
    server.route("PUT", "/v", ScriptedReply::text(200, "ok"));
    server.route("PATCH", "/v", ScriptedReply::text(200, "ok"));
    RestClient client(localHost(), server.port(), QString(), true);
    const QString path = QStringLiteral("v");
    struct Case {
        const char* name;
        std::function<NetworkReply()> call;
        QByteArray method;
        QByteArray contentType;
        QByteArray body;
    };
    const QList<Case> cases = {
        { "QString put", [&] { return client.blockingPut(path, QStringLiteral("a \"b\"")); }, "PUT",
          "application/json", R"("a \"b\"")" },
        { "int put", [&] { return client.blockingPut(path, 42); }, "PUT", "application/json", "42" },
        { "bytes put", [&] { return client.blockingPut(path, QByteArray("\x01raw")); }, "PUT",
          "application/octet-stream", "\x01raw" },
        { "unsigned list post", [&] { return client.blockingPost(path, QList<unsigned int> { 1, 4000000000u }); },
          "POST", "application/json", "[1,4000000000]" },
        { "string list post", [&] { return client.blockingPost(path, QStringList { QStringLiteral("x") }); }, "POST",
          "application/json", R"(["x"])" },
        { "map post",
          [&] { return client.blockingPost(path, QVariantMap { { QStringLiteral("k"), 1 } }); }, "POST",
          "application/json", R"({"k":1})" },
        { "bytes post", [&] { return client.blockingPost(path, QByteArray("a=b"), "text/plain"); }, "POST",
          "text/plain", "a=b" },
        { "bool patch", [&] { return client.blockingPatch(path, true); }, "PATCH", "application/json", "true" },
    };
    for (const Case& c : cases) {
        server.clearRequests();
        EXPECT_EQ(c.call().statusCode, 200) << c.name;
        ASSERT_EQ(server.requestCount(), 1) << c.name;
        const bvtest::RecordedRequest sent = server.requests()[0];
        EXPECT_EQ(sent.method, c.method) << c.name;
        EXPECT_EQ(sent.header("Content-Type"), c.contentType) << c.name;
        EXPECT_EQ(sent.body, c.body) << c.name;
    }
}

TEST_F(RestClientTest, BodyLogLinesHoldNoSecret)
{
    server.route("POST", "/v", ScriptedReply::text(200, "ok"));
    server.route("PATCH", "/v", ScriptedReply::text(200, "ok"));
    RestClient client(localHost(), server.port(), QString(), true);
    client.setSharedSecret(QStringLiteral("Sh4red-s3cret"));
    bvtest::LogCapture log(TRACE);

    const QVariantMap body { { QStringLiteral("name"), QStringLiteral("Studio") },
                             { QStringLiteral("password"), QStringLiteral("pw-s3cret") },
                             { QStringLiteral("nested"),
                               QVariantList { QVariantMap { { QStringLiteral("admin_PWD"), QStringLiteral("x-s3cret") },
                                                            { QStringLiteral("clientSecret"), 17 } } } },
                             { QStringLiteral("note"), QStringLiteral("Sh4red-s3cret") },
                             { QStringLiteral("device"),
                               QVariantMap { { QStringLiteral("token"), QStringLiteral("t-s3cret") },
                                             { QStringLiteral("api_token"), QStringLiteral("a-s3cret") },
                                             { QStringLiteral("service_key"), QStringLiteral("k-s3cret") },
                                             { QStringLiteral("bootstrap_token"), QStringLiteral("b-s3cret") },
                                             { QStringLiteral("push_magic"), QStringLiteral("m-s3cret") },
                                             { QStringLiteral("unlock_token"), QStringLiteral("u-s3cret") },
                                             { QStringLiteral("escrow_key"), QStringLiteral("e-s3cret") },
                                             { QStringLiteral("tokens_left"), 3 } } } };
    client.blockingPost(QStringLiteral("v"), body);
    client.blockingPatch(QStringLiteral("v"), body);
    client.blockingPost(QStringLiteral("v"), QByteArray("password=form-s3cret"), "application/x-www-form-urlencoded");

    const QString text = QString::fromUtf8(log.text());
    EXPECT_FALSE(text.contains(QLatin1String("s3cret"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QString::fromLatin1(QByteArray("Sh4red-s3cret").toBase64()))) << text.toStdString();
    const QString url = server.url(QStringLiteral("/v")).toString();
    const QString shown =
        QStringLiteral(R"({"device":{"api_token":"<redacted>","bootstrap_token":"<redacted>","escrow_key":"<redacted>",)"
                       R"("push_magic":"<redacted>","service_key":"<redacted>","token":"<redacted>","tokens_left":3,)"
                       R"("unlock_token":"<redacted>"},)"
                       R"("name":"Studio","nested":[{"admin_PWD":"<redacted>","clientSecret":"<redacted>"}],)"
                       R"("note":"<redacted>","password":"<redacted>"})");
    EXPECT_TRUE(log.has("TRACE", QStringLiteral("RestClient::blockingPost: url is %1, data is %2").arg(url, shown)))
        << text.toStdString();
    EXPECT_TRUE(log.has("TRACE", QStringLiteral("RestClient::blockingPatch: url is %1, data is %2").arg(url, shown)))
        << text.toStdString();
    EXPECT_TRUE(log.has("TRACE", QStringLiteral("RestClient::blockingPost: url is %1, data is (20 bytes)").arg(url)))
        << text.toStdString();
    // The bodies themselves go out whole.
    ASSERT_EQ(server.requestCount(), 3);
    EXPECT_TRUE(server.requests()[0].body.contains("pw-s3cret"));
}

} // namespace
