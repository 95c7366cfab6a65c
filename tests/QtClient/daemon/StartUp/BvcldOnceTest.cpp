// The built bvcld's one-shot pass against the fake management server: a pass that cannot
// complete ends the run.

#include "tests/support/BvcldProcess.h"
#include "tests/support/DemonstrationFileset.h"
#include "tests/support/DemonstrationSandbox.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using Fileset = bvtest::DemonstrationFileset;

QByteArray logText()
{
    return bvtest::readFile(bvtest::bvcldLogPath());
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
