// The inventory-service client: its defaults and the analytics upload as the server sees it.

#include "core/http/InventoryClient.h"
#include "tests/core/http/RestTestFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using bvtest::ScriptedReply;

class InventoryClientTest : public bvtest::RestTest {};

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

} // namespace
