// The built bvcld's one-shot pass against the fake management server: it ends with its pass,
// whether the pass installed everything, found everything installed, or could not complete.

#include "tests/support/BvcldProcess.h"
#include "tests/support/DemonstrationFileset.h"
#include "tests/support/DemonstrationSandbox.h"
#include "tests/support/FakeInventoryService.h"
#include "tests/support/LoopbackPort.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using Fileset = bvtest::DemonstrationFileset;

QByteArray logText()
{
    return bvtest::readFile(bvtest::bvcldLogPath());
}

// The services of the demonstration: MDM, and the inventory, whose settings start the scanners
// (location tracking among them).
struct OnceDemonstration {
    OnceDemonstration()
        : certificates(bvtest::testPath("certs"))
        , server(certificates)
        , certificateService(certificates)
        , mdm(certificateService.server(),
              [this](const QString& device) { return !certificateService.issued(device).isEmpty(); })
    {
    }
    void start()
    {
        ASSERT_TRUE(certificateService.start());
        ASSERT_TRUE(inventory.start());
        bvtest::DemonstrationServices services;
        services.mdm = bvtest::demonstrationMdmSettings(mdm);
        services.inventory.set_host("127.0.0.1");
        services.inventory.set_server_ssl_port(inventory.port());
        services.inventory.set_shared_secret("once-inventory-secret");
        bvtest::serveDemonstrationFileset(server, services);
        ASSERT_TRUE(server.start());
        const quint16 kioskPort = bvtest::freeLoopbackPort();
        ASSERT_NE(kioskPort, 0);
        ASSERT_NO_FATAL_FAILURE(bvtest::prepareDemonstrationSandbox(
            certificates, server.settingsPort(), "once-client",
            "\t<key>kioskPort</key><integer>" + QByteArray::number(kioskPort) + "</integer>\n"));
    }
    bvtest::BvcldRun run() const
    {
        return bvtest::runBvcld({ "--once" }, {}, 120000, bvtest::bvcldProgram(),
                                bvtest::bvcldServiceEnvironment(certificateService.port()));
    }
    bvtest::TestCertificates certificates;
    bvtest::FakeManagementServer server;
    bvtest::FakeCertificateService certificateService;
    bvtest::FakeMdmService mdm;
    bvtest::FakeInventoryService inventory { certificates };
};

TEST(BvcldOnceTest, ASecondRunOnAnInstalledMachineEndsWithItsPass)
{
    OnceDemonstration demonstration;
    ASSERT_NO_FATAL_FAILURE(demonstration.start());
    const bvtest::BvcldRun first = demonstration.run();
    ASSERT_TRUE(first.finished) << logText().right(3000).constData();
    ASSERT_EQ(first.exitCode, 0) << logText().right(3000).constData();
    ASSERT_EQ(bvtest::readFile(bvtest::testPath(Fileset::topPath())), Fileset::topData());

    const bvtest::BvcldRun second = demonstration.run();
    ASSERT_TRUE(second.finished) << logText().right(3000).constData();
    EXPECT_EQ(second.exitCode, 0) << logText().right(3000).constData();
}

TEST(BvcldOnceTest, APassThatCannotCompleteEndsTheRunWithAFailure)
{
    bvtest::TestCertificates certificates(bvtest::testPath("certs"));
    bvtest::FakeManagementServer server(certificates);
    bvtest::FakeCertificateService certificateService(certificates);
    ASSERT_TRUE(certificateService.start());
    // The revision's container is not found: its download cannot complete.
    bvtest::DemonstrationServices services;
    services.containerMissing = true;
    bvtest::serveDemonstrationFileset(server, services);
    ASSERT_TRUE(server.start());
    ASSERT_NO_FATAL_FAILURE(bvtest::prepareDemonstrationSandbox(certificates, server.settingsPort(), "once-client"));

    // Without an end of its own the run would go on to the next pass, 120 s later, and again.
    const bvtest::BvcldRun run = bvtest::runBvcld({ "--once" }, {}, 100000, bvtest::bvcldProgram(),
                                                  bvtest::bvcldServiceEnvironment(certificateService.port()));
    ASSERT_TRUE(run.finished) << logText().right(5000).constData();
    EXPECT_EQ(run.exitCode, 1);
    const QByteArray log = logText();
    EXPECT_EQ(log.count("|FATAL|CLIENT|The first pass could not complete every installation (the lines above say "
                        "why): the --once run ends.\n"),
              1)
        << log.right(5000).constData();
    EXPECT_TRUE(log.contains("Unable to download fs container for Fileset ID 41, revision ID 4100"));
    EXPECT_TRUE(log.endsWith("============= FOOTER =============\n\n"));
    const QList<std::pair<quint32, int>> statuses = bvtest::demonstrationVersionStatuses(server);
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_NE(statuses.last().second, 4) << "nothing was installed";
    EXPECT_FALSE(QFile::exists(bvtest::testPath(Fileset::topPath())));
}

} // namespace
