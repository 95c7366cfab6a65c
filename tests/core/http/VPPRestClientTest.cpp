// The volume-purchase licence client: every call's request as the server sees it.

#include "core/http/VPPRestClient.h"
#include "tests/core/http/RestTestFixture.h"

#include <gtest/gtest.h>

namespace {

using bvtest::ReplySlot;
using bvtest::ScriptedReply;

class VPPRestClientTest : public bvtest::RestTest {};

TEST_F(VPPRestClientTest, EveryCallSendsItsRequest)
{
    VPPRestClient* client = VPPRestClient::instance();
    EXPECT_TRUE(client->host().isEmpty());
    EXPECT_EQ(client->pathPrefix(), "api/vppv2/");
    client->configure(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("s3cret"), false);
    const QString device = QStringLiteral("FP-1");
    // A "/" in the id stays inside its segment, and its "%2F" is not taken for a marker.
    const QString slashed = QStringLiteral("a/b c");

    const QList<bvtest::EndpointCase> cases = {
        { "create", [&] { client->blockingCreateLicenseAssociation(7, device, false, 2); }, "PUT",
          "/api/vppv2/license_association/FP-1/7/0", "license_assignment=2", "application/json", "" },
        { "create for the kiosk", [&] { client->blockingCreateLicenseAssociation(7, device, true, 3); }, "PUT",
          "/api/vppv2/license_association/FP-1/7/1", "license_assignment=3", "application/json", "" },
        { "create, id with a slash", [&] { client->blockingCreateLicenseAssociation(7, slashed, false, 1); },
          "PUT", "/api/vppv2/license_association/a%2Fb%20c/7/0", "license_assignment=1", "application/json", "" },
        { "delete", [&] { client->blockingDeleteLicenseAssociation(7, device); }, "DELETE",
          "/api/vppv2/license_association/FP-1/7/", {}, {}, "" },
        { "install", [&] { client->blockingInstallLicenseAssociation(7, device); }, "PATCH",
          "/api/vppv2/license_association/FP-1/7/", {}, "application/json", "true" },
        { "uninstall", [&] { client->blockingUninstallLicenseAssociation(7, device); }, "PATCH",
          "/api/vppv2/license_association/FP-1/7/", {}, "application/json", "false" },
        { "uninstall, id with a slash", [&] { client->blockingUninstallLicenseAssociation(7, slashed); },
          "PATCH", "/api/vppv2/license_association/a%2Fb%20c/7/", {}, "application/json", "false" },
        { "invite url", [&] { client->blockingGetInviteUrlForDevice(device, 4294967295u); }, "GET",
          "/api/vppv2/invite_url/FP-1/4294967295", {}, {}, "" },
        { "licence report",
          [&] {
              bvtest::awaitReply([&](QObject* receiver, ReplySlot slot) { client->licenseReport(device, receiver, slot); });
          },
          "GET", "/api/vppv2/license_report/FP-1", {}, {}, "" },
        { "licence status",
          [&] {
              bvtest::awaitReply(
                  [&](QObject* receiver, ReplySlot slot) { client->licenseStatusEx(device, 7, receiver, slot); });
          },
          "GET", "/api/vppv2/license_status/FP-1/7", "extended=1", {}, "" },
        { "licence status, id with a slash",
          [&] {
              bvtest::awaitReply(
                  [&](QObject* receiver, ReplySlot slot) { client->licenseStatusEx(slashed, 7, receiver, slot); });
          },
          "GET", "/api/vppv2/license_status/a%2Fb%20c/7", "extended=1", {}, "" },
    };

    bvtest::expectEndpoints(server, cases, ScriptedReply::json(200, R"({"status":102})"), "s3cret");
}

} // namespace
