// The built bvcld's verify run against the demonstration exchange: it ends once the
// verification is done, whether the server names an inventory service or not.

#include "tests/support/BvcldProcess.h"
#include "tests/support/DemonstrationFileset.h"
#include "tests/support/DemonstrationSandbox.h"
#include "tests/support/FakeCertificateService.h"
#include "tests/support/FakeInventoryService.h"
#include "tests/support/FakeManagementServer.h"

#include "core/transport/RequestCodes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class BvcldVerifyTest : public ::testing::TestWithParam<bool> {};

TEST_P(BvcldVerifyTest, TheRunEndsAfterTheVerification)
{
    const bool withInventory = GetParam();
    bvtest::TestCertificates certificates(bvtest::testPath("certs"));
    bvtest::FakeInventoryService inventory(certificates);
    ASSERT_TRUE(inventory.start());
    bvtest::DemonstrationServices services;
    if (withInventory) {
        services.inventory.set_host("127.0.0.1");
        services.inventory.set_server_ssl_port(inventory.port());
        services.inventory.set_shared_secret("inventory-secret");
    }
    bvtest::FakeManagementServer server(certificates);
    bvtest::serveDemonstrationFileset(server, services);
    ASSERT_TRUE(server.start());
    bvtest::FakeCertificateService certificateService(certificates);
    ASSERT_TRUE(certificateService.start());
    ASSERT_NO_FATAL_FAILURE(bvtest::prepareDemonstrationSandbox(certificates, server.settingsPort(), "verify-client"));

    const bvtest::BvcldRun run = bvtest::runBvcld({ "-verify" }, {}, 120000, bvtest::bvcldProgram(),
                                                    bvtest::bvcldServiceEnvironment(certificateService.port()));
    ASSERT_TRUE(run.finished) << run.out.right(4000).constData();
    EXPECT_EQ(run.exitCode, 0);
    // The verification sent the full status before the run ended.
    EXPECT_GT(server.requestCount(BV::BR_SERVER_SEND_FULL_STATUS_2), 0) << run.out.right(4000).constData();
    // With an inventory service the standard scanners ran after the verification.
    EXPECT_EQ(run.out.contains("InventoryManager::runScanners: running standard scanners."), withInventory)
        << run.out.right(4000).constData();
}

INSTANTIATE_TEST_SUITE_P(InventorySettings, BvcldVerifyTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Sent" : "NotSent"); });

} // namespace
