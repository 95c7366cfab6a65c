// The directory-server and notification clients against the HTTPS test server, and the
// cloud-imaging toggle.

#include "core/http/LDAPRestClient.h"
#include "core/http/JsonHelpers.h"
#include "tests/core/http/RestTestFixture.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using bvtest::EndpointCase;
using bvtest::ScriptedReply;

class DirectoryClientsTest : public bvtest::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        ldap.configure(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("s3cret"), false);
        notifications.configure(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("s3cret"), false);
        configuration.setHost(QStringLiteral("ldap.example.invalid"));
        configuration.setPort(636);
        configuration.setPassword(QStringLiteral("bind pw"));
    }

    LDAPRestClient ldap;
    NotificationsRestClient notifications;
    LDAPServerConfiguration configuration;
};

TEST_F(DirectoryClientsTest, EveryCallSendsItsRequest)
{
    const QByteArray json = "application/json";
    const QByteArray body = jsonSerialize(configuration.toVariant());
    const QList<EndpointCase> cases = {
        { "send authoritative", [&] { ldap.sendAuthoritativeServer(configuration, {}); }, "PUT",
          "/inv/ldap/configuration/", {}, json, body },
        { "delete authoritative", [&] { ldap.deleteAuthoritativeServer({}); }, "DELETE", "/inv/ldap/configuration/", {},
          {}, "" },
        { "compare MDM auth", [&] { ldap.compareMDMAuthConfiguration(configuration); }, "PUT",
          "/inv/ldap/compare_mdm_auth_configuration/", {}, json, body },
        { "set MDM auth", [&] { ldap.setMDMAuthConfiguration(configuration); }, "PUT",
          "/inv/ldap/mdm_auth_configuration/", {}, json, body },
        { "delete pending authorisation", [&] { notifications.blockingDeletePendingAuthorization(); }, "POST",
          "/inv/notifications/configuration/delete-pending-auth", {}, json, "" },
    };
    bvtest::expectEndpoints(server, cases, ScriptedReply::json(200, "{}"), "s3cret");
    EXPECT_EQ(jsonParse(body).toMap().value("password"), "bind pw");
    // The zero-length POST says so.
    EXPECT_EQ(server.requests().last().header("Content-Length"), "0");
}

TEST_F(DirectoryClientsTest, TheAdministratorGoesWithTheAuthoritativeServerCalls)
{
    server.route("PUT", "/inv/ldap/configuration/", ScriptedReply::json(200, "{}"));
    server.route("DELETE", "/inv/ldap/configuration/", ScriptedReply::json(500, R"({"details":"no"})"));
    const AdminInfo admin { QStringLiteral("key-1"), QStringLiteral("Ada") };
    EXPECT_TRUE(ldap.sendAuthoritativeServer(configuration, admin).errorString.isEmpty());
    // The reply comes back unexamined.
    EXPECT_EQ(ldap.deleteAuthoritativeServer(admin).statusCode, 500);
    ASSERT_EQ(server.requestCount(), 2);
    for (const bvtest::RecordedRequest& request : server.requests()) {
        EXPECT_EQ(request.header("BVAdminId"), "key-1");
        EXPECT_EQ(request.header("BVAdminName"), "Ada");
    }
}

TEST(FeatureToggleTest, CloudImagingIsOnForOneAndTrueInAnyCase)
{
    const QList<std::pair<const char*, bool>> cases = {
        { nullptr, false }, { "", false }, { "0", false }, { "yes", false }, { "on", false }, { "1 ", false },
        { " true", false }, { "1", true }, { "true", true }, { "TRUE", true }, { "tRuE", true },
    };
    bvtest::LogCapture log;
    int enabled = 0;
    for (const auto& [value, expected] : cases) {
        if (value)
            qputenv("CLOUD_IMAGING_ENABLED", value);
        else
            qunsetenv("CLOUD_IMAGING_ENABLED");
        EXPECT_EQ(FeatureToggle::cloudImagingEnabled(), expected) << (value ? value : "unset");
        enabled += expected ? 1 : 0;
    }
    // One line per call that found it on.
    EXPECT_EQ(log.newMessagesOf("DEBUG").count("Cloud Imaging is enabled."), enabled);
    qunsetenv("CLOUD_IMAGING_ENABLED");
}

} // namespace
