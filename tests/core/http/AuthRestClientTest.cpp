// The certificate-service client: every call's request as the server sees it, and the
// configuration that follows the MDM web service.

#include "core/http/AuthRestClient.h"
#include "core/http/DjangoService.h"
#include "tests/core/http/RestTestFixture.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using bvtest::ScriptedReply;

class AuthRestClientTest : public bvtest::RestTest {
protected:
    CertAndPKey identity()
    {
        return CertAndPKey(bvtest::certificateOf(certificates.client()), bvtest::privateKeyOf(certificates.client()));
    }

    static BV::DjangoService* mdmService() { return BV::BVSingleton<BV::DjangoService>::instance(); }
};

TEST_F(AuthRestClientTest, EveryCallSendsItsRequest)
{
    AuthRestClient* client = AuthRestClient::instance();
    client->setHost(QStringLiteral("127.0.0.1"));
    client->setPort(server.port());
    client->setSharedSecret(QStringLiteral("Sh4red-s3cret"));
    const CertAndPKey current = identity();
    const QSslKey publicKey = BV::publicKeyFromPrivateKey(current.privateKey());
    const QByteArray publicKeyJson =
        R"({"public_key":")" + publicKey.toPem().replace("\n", "\\n") + R"("})";
    const QVariantMap request { { QStringLiteral("csr"), QStringLiteral("PEM") },
                                { QStringLiteral("platform"), QStringLiteral("OSX") } };
    const QByteArray requestJson = R"({"csr":"PEM","platform":"OSX"})";
    const QSslKey adminKey(bvtest::privateKeyOf(certificates.client()));

    struct Case {
        const char* name;
        std::function<NetworkReply()> call;
        QByteArray method;
        QByteArray path;
        QByteArray query;
        QByteArray contentType; // null: none
        QByteArray body;        // a prefix where bodyPrefix is set
        bool withIdentity = false;
        bool bodyPrefix = false;
    };
    const QList<Case> cases = {
        { "certificate", [&] { return client->blockingGetCertificate(QStringLiteral("CN-1")); }, "GET",
          "/auth/client/certificate/CN-1", {}, {}, {} },
        { "ca", [&] { return client->blockingGetCAForClientsCertificate(); }, "GET", "/auth/ca_for_clients", {}, {},
          {} },
        { "renewal", [&] { return client->blockingRenewCertificate(current, publicKey); }, "POST",
          "/auth/client/certificate_renewal", {}, "application/json", publicKeyJson, true },
        { "renewal without key", [&] { return client->blockingRenewCertificate(current, QSslKey()); }, "POST",
          "/auth/client/certificate_renewal", {}, "application/json", {}, true },
        { "clear", [&] { return client->blockingClearCertificate(current); }, "POST", "/auth/client/clear_certificate",
          {}, {}, {}, true },
        { "clear by identifiers",
          [&] { return client->blockingClearCertificates({ QStringLiteral("FP-1"), QStringLiteral("FP-2") }); },
          "POST", "/auth/client/clear_certificates", "identifier=device_id", "application/json",
          R"(["FP-1","FP-2"])" },
        { "signing request",
          [&] { return client->blockingSendCertificateSigningRequest(QStringLiteral("CN-1"), request); }, "POST",
          "/auth/client/certificate_signing_request/CN-1", {}, "application/json", requestJson },
        { "enrollment", [&] { return client->blockingSendClientEnrollmentRequest(request); }, "POST",
          "/auth/client/enrollment_request", {}, "application/json", requestJson },
        { "login",
          [&] { return client->blockingLogin(QStringLiteral("admin"), QStringLiteral("pw-s3cret"), true); }, "POST",
          "/auth/login", {}, "application/json", R"({"force_logout":true,"password":"pw-s3cret","username":"admin"})" },
        { "logout", [&] { return client->blockingLogout(); }, "POST", "/auth/logout", {}, "application/json", {} },
        { "force logout", [&] { return client->blockingForceLogoutAllSessions(); }, "POST", "/auth/force_logout", {},
          "application/json", R"({"all_sessions":true})" },
        { "check session", [&] { return client->blockingCheckSession(QStringLiteral("h1")); }, "POST",
          "/auth/check_session", {}, "application/json", R"({"session_key_hash":"h1"})" },
        { "admin certificate",
          [&] { return client->blockingFetchAdminCertificate(QStringLiteral("Admin"), adminKey); }, "POST",
          "/auth/generate_certificate", {}, "application/json", R"({"csr":"-----BEGIN CERTIFICATE REQUEST-----)",
          false, true },
        { "accept signing requests",
          [&] { return client->blockingAcceptCertificateSigningRequest({ QStringLiteral("a") }); }, "POST",
          "/auth/client/accept_certificate_signing_request", {}, "application/json", R"(["a"])" },
        { "pending server certificate", [&] { return client->blockingPendingServerCertificate(); }, "GET",
          "/auth/server/pending_certificate", {}, {}, {} },
    };

    bvtest::LogCapture log(TRACE);
    for (const Case& c : cases) {
        server.clearRequests();
        server.route(c.method, c.path, ScriptedReply::text(200, "ok"));
        const NetworkReply reply = c.call();
        EXPECT_EQ(reply.statusCode, 200) << c.name << ": " << reply.errorString.toStdString();
        ASSERT_EQ(server.requestCount(), 1) << c.name;
        const bvtest::RecordedRequest sent = server.requests()[0];
        EXPECT_EQ(sent.method, c.method) << c.name;
        EXPECT_EQ(sent.path, c.path) << c.name;
        EXPECT_EQ(sent.query, c.query) << c.name;
        EXPECT_EQ(sent.header("Content-Type"), c.contentType) << c.name;
        if (c.bodyPrefix)
            EXPECT_TRUE(sent.body.startsWith(c.body)) << c.name << ": " << sent.body.constData();
        else
            EXPECT_EQ(sent.body, c.body) << c.name;
        EXPECT_EQ(sent.clientCertificate, c.withIdentity ? current.certificate() : QSslCertificate()) << c.name;
        EXPECT_EQ(sent.header("Authorization"), QByteArray("Sh4red-s3cret").toBase64()) << c.name;
        EXPECT_FALSE(sent.hasHeader("BVAdminId")) << c.name;
    }
    const QByteArray logged = log.text();
    EXPECT_FALSE(logged.contains("s3cret")) << logged.constData();
    EXPECT_FALSE(logged.contains(QByteArray("Sh4red-s3cret").toBase64())) << logged.constData();
}

TEST_F(AuthRestClientTest, TheMdmServiceConfiguresItInTheEmittingThread)
{
    AuthRestClient* client = AuthRestClient::instance();
    QThread* reconfiguredOn = nullptr;
    QObject::connect(client, &DjangoRestClient::configurationChanged, client,
                     [&] { reconfiguredOn = QThread::currentThread(); }, Qt::DirectConnection);

    gpb_server::DjangoServerData data;
    data.set_host("127.0.0.1");
    data.set_server_ssl_port(server.port());
    data.set_shared_secret("s");
    QThread* caller = nullptr;
    QString hostSeenByCaller;
    std::thread([&] {
        caller = QThread::currentThread();
        mdmService()->setConfiguration(data);
        hostSeenByCaller = client->host();
    }).join();
    EXPECT_EQ(reconfiguredOn, caller);
    EXPECT_EQ(hostSeenByCaller, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(client->port(), server.port());
    EXPECT_EQ(client->sharedSecret(), QStringLiteral("s"));
    EXPECT_EQ(client->pathPrefix(), QStringLiteral("auth/"));
}

TEST_F(AuthRestClientTest, AnEqualConfigurationOnlyStopsTheCheck)
{
    server.route("GET", "/auth/check_online/", ScriptedReply::text(200, "ok"));
    AuthRestClient* client = AuthRestClient::instance();
    client->configure(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("s"), true);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return client->isCheckTimerActive(); }));
    ASSERT_TRUE(client->isOnline());

    QSignalSpy changed(client, &DjangoRestClient::configurationChanged);
    QSignalSpy status(client, &DjangoRestClient::statusChanged);
    gpb_server::DjangoServerData data;
    data.set_host("127.0.0.1");
    data.set_server_ssl_port(server.port());
    data.set_shared_secret("s");
    mdmService()->setConfiguration(data);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !client->isCheckTimerActive(); }));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(status.count(), 0);
    EXPECT_TRUE(client->isOnline());
}

} // namespace
