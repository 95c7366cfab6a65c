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

} // namespace
