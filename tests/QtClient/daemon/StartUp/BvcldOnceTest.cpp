// The built bvcld's one-shot pass against the fake management server: it ends with its pass,
// whether the pass installed everything, found everything installed, or could not complete.

#include "tests/support/BvcldProcess.h"
#include "tests/support/DemonstrationFileset.h"
#include "tests/support/DemonstrationSandbox.h"
#include "tests/support/FakeInventoryService.h"
#include "tests/support/LoopbackPort.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using Fileset = bvtest::DemonstrationFileset;

QByteArray logText()
{
    return bvtest::readFile(bvtest::bvcldLogPath());
}

struct OnceDemonstration {
    OnceDemonstration()
        : certificates(bvtest::testPath("certs"))
        , server(certificates)
        , certificateService(certificates)
        , mdm(certificateService.server(),
              [this](const QString& device) { return !certificateService.issued(device).isEmpty(); })
    {
    }
    // The services of the demonstration: MDM, and the inventory, whose settings start the
    // scanners (location tracking among them).
    void start(bool containerMissing = false)
    {
        ASSERT_TRUE(certificateService.start());
        ASSERT_TRUE(inventory.start());
        bvtest::DemonstrationServices services;
        services.mdm = bvtest::demonstrationMdmSettings(mdm);
        services.inventory.set_host("127.0.0.1");
        services.inventory.set_server_ssl_port(inventory.port());
        services.inventory.set_shared_secret("once-inventory-secret");
        services.containerMissing = containerMissing;
        bvtest::serveDemonstrationFileset(server, services);
        ASSERT_TRUE(server.start());
        ASSERT_NO_FATAL_FAILURE(bvtest::prepareDemonstrationSandbox(
            certificates, server.settingsPort(), "once-client",
            "\t<key>kioskPort</key><integer>" + QByteArray::number(bvtest::freeLoopbackPort()) + "</integer>\n"));
        qputenv("BVCLD_CERTIFICATE_SERVICE_PORT", QByteArray::number(certificateService.port()));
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
    const bvtest::BvcldRun first = bvtest::runBvcld({ "--once" }, {}, 120000);
    ASSERT_TRUE(first.finished) << logText().right(3000).constData();
    ASSERT_EQ(first.exitCode, 0) << logText().right(3000).constData();
    ASSERT_EQ(bvtest::readFile(bvtest::testPath(Fileset::topPath())), Fileset::topData());

    QElapsedTimer elapsed;
    elapsed.start();
    const bvtest::BvcldRun second = bvtest::runBvcld({ "--once" }, {}, 120000);
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0) << logText().right(3000).constData();
}

} // namespace

namespace {

TEST(BvcldOnceTest, APassThatCannotCompleteEndsTheRunWithAFailure)
{
    OnceDemonstration demonstration;
    ASSERT_NO_FATAL_FAILURE(demonstration.start(true));
    // Without an end of its own the run would go on to the next pass, 120 s later, and again.
    const bvtest::BvcldRun run = bvtest::runBvcld({ "--once" }, {}, 100000);
    ASSERT_TRUE(run.finished) << logText().right(5000).constData();
    EXPECT_EQ(run.exitCode, 1);
    const QByteArray log = logText();
    EXPECT_EQ(log.count("|FATAL|CLIENT|The first pass could not complete every installation (the lines above say "
                        "why): the --once run ends.\n"),
              1)
        << log.right(5000).constData();
    EXPECT_TRUE(log.contains("Unable to download fs container for Fileset ID 41, revision ID 4100"));
    EXPECT_TRUE(log.endsWith("============= FOOTER =============\n\n"));
    const QList<std::pair<quint32, int>> statuses = bvtest::demonstrationVersionStatuses(demonstration.server);
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_NE(statuses.last().second, 4) << "nothing was installed";
    EXPECT_FALSE(QFile::exists(bvtest::testPath(Fileset::topPath())));
}

} // namespace
