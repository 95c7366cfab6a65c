// The devices and kiosk web API client: every call's request as the server sees it, the rollout
// request the daemon sends itself, and the query strings.

#include "core/http/BVOneRestClient.h"
#include "tests/core/http/RestTestFixture.h"

#include <gtest/gtest.h>

namespace {

using bvtest::ReplySlot;
using bvtest::ScriptedReply;

class BVOneRestClientTest : public bvtest::RestTest {};

TEST_F(BVOneRestClientTest, EveryCallSendsItsRequest)
{
    BVOneRestClient* client = BVOneRestClient::instance();
    EXPECT_TRUE(client->host().isEmpty());
    EXPECT_TRUE(client->pathPrefix().isEmpty());
    client->configure(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("s3cret"), false);
    const QString fingerprint = QStringLiteral("0123456789abcdef0123456789ABCDEF");
    const QVariantList items { QVariantMap { { QStringLiteral("id"), 5 }, { QStringLiteral("type"), 1 } }, 6 };
    const QVariantMap map { { QStringLiteral("name"), QStringLiteral("Group") } };
    const auto async = [](const std::function<void(QObject*, ReplySlot)>& start) { return bvtest::awaitReply(start); };

    const QList<bvtest::EndpointCase> cases = {
        { "kiosk information",
          [&] { async([&](QObject* r, ReplySlot slot) { client->getKioskInformation(fingerprint, r, slot); }); },
          "GET", "/kiosk/v2/desktop/0123456789abcdef0123456789ABCDEF/information", {}, {}, "" },
        { "users to invite",
          [&] { async([&](QObject* r, ReplySlot slot) { client->getKioskUsersToInvite(fingerprint, r, slot); }); },
          "GET", "/kiosk/v2/desktop/0123456789abcdef0123456789ABCDEF/users-to-invite", {}, {}, "" },
        { "organization information",
          [&] { async([&](QObject* r, ReplySlot slot) { client->getOrganizationInformation(r, slot); }); }, "GET",
          "/api/organization_info", {}, {}, "" },
        { "rollout information",
          [&] {
              NetworkManager::blockingPost(client->tvRolloutInfoRequest(ucgid_t(4294967301ull)),
                                                  R"({"status":"error_no_permission"})");
          },
          "POST", "/devices/internal/devices/4294967301/tv-rollout-info", {}, "application/json",
          R"({"status":"error_no_permission"})" },
        { "move devices", [&] { client->blockingMoveUserCloneGroups(items, ucgid_t(9)); }, "POST",
          "/devices/v1/devices/bulk-move", {}, "application/json",
          R"({"items":[{"id":5,"type":1},6],"parent_id":9})" },
        { "move devices to the top", [&] { client->blockingMoveUserCloneGroups({}, ucgid_t()); }, "POST",
          "/devices/v1/devices/bulk-move", {}, "application/json", R"({"items":[],"parent_id":null})" },
        { "new clients", [&] { client->blockingNewClientsAdded(); }, "POST", "/devices/internal/devices/added",
          {}, "application/json", "{}" },
        { "move payloads", [&] { client->blockingMoveFilesetOrGroups(items, 0); }, "POST",
          "/payloads/v1/payloads/bulk-move", {}, "application/json", R"({"items":[{"id":5,"type":1},6],"parent_id":0})" },
        { "create smart group", [&] { client->blockingCreateSmartGroup(map); }, "POST",
          "/devices/v1/smart-groups", "from_native=1", "application/json", R"({"name":"Group"})" },
        { "patch smart group", [&] { client->blockingPatchSmartGroup(ucgid_t(12), map); }, "PATCH",
          "/devices/v1/smart-groups/12", "from_native=1", "application/json", R"({"name":"Group"})" },
        { "create user group", [&] { client->blockingCreateUserGroup(map); }, "POST", "/devices/v1/groups", {},
          "application/json", R"({"name":"Group"})" },
        { "patch device", [&] { client->blockingPatchUserCloneGroup(ucgid_t(13), map); }, "PATCH",
          "/devices/v1/devices/13", {}, "application/json", R"({"name":"Group"})" },
        { "create payload", [&] { client->blockingCreateFilesetOrGroup(map); }, "POST", "/payloads/v1/payloads",
          {}, "application/json", R"({"name":"Group"})" },
        { "patch payload", [&] { client->blockingPatchFilesetOrGroup(4294967295u, map); }, "PATCH",
          "/payloads/v1/payloads/4294967295", {}, "application/json", R"({"name":"Group"})" },
        { "delete payloads", [&] { client->blockingDeleteFilesetsGroups({ 3, 1, 2 }); }, "POST",
          "/payloads/v1/payloads/bulk-delete", {}, "application/json", R"({"items":[3,1,2]})" },
        { "restart windows devices", [&] { client->blockingRestartWindowsDevice({ 1, QStringLiteral("2") }); },
          "POST", "/devices/v1/devices/windows-restart", {}, "application/json", R"({"ids":[1,"2"]})" },
        { "vpp payloads", [&] { client->blockingGetSourcesCreateVppPayloads(); }, "GET",
          "/sources/internal/apple/status/build-vpp-payloads", {}, {}, "" },
        { "names for imaging",
          [&] { client->blockingClientNamesValidForImaging({ QStringLiteral("Mac 1"), QStringLiteral("Mac\"2") }); },
          "POST", "/devices/v1/devices/device-names-valid-for-imaging", {}, "application/json",
          R"({"device_names":["Mac 1","Mac\"2"]})" },
        { "verify", [&] { client->blockingVerifyViaNotification({ ucgid_t(3), ucgid_t(), ucgid_t(1) }); }, "POST",
          "/devices/v1/devices/verify", {}, "application/json", R"({"ids":[3,null,1]})" },
    };

    bvtest::expectEndpoints(server, cases, ScriptedReply::json(200, R"({"ok":true})"), "s3cret");
}

TEST_F(BVOneRestClientTest, QueryParameterStrings)
{
    EXPECT_EQ(BVOneRestClient::buildQueryParameterString(QList<quint32> { 3, 1, 2 }), "items=3,1,2");
    EXPECT_EQ(BVOneRestClient::buildQueryParameterString(QList<quint32> {}), "items=");
    const QMap<QString, QString> parameters { { QStringLiteral("sort"), QStringLiteral("-name") },
                                              { QStringLiteral("filter"), QStringLiteral("a b") },
                                              { QStringLiteral("q"), QStringLiteral("x&y=z") } };
    EXPECT_EQ(BVOneRestClient::buildQueryParameterString(parameters), "filter=a b&q=x%26y%3Dz&sort=-name");
    EXPECT_EQ(BVOneRestClient::buildQueryParameterString(QMap<QString, QString> {}), "");
}

} // namespace
