// The built bvcld killed (SIGKILL) at random points while it deploys a revision of 5,000 small
// files, and started again each time: after the last start every file is the server's and the
// last status the server holds for the revision is "Active".

#include "tests/support/BvcldProcess.h"
#include "tests/support/DemonstrationFileset.h"
#include "tests/support/DemonstrationSandbox.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeCertificateService.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <iostream>

#include <signal.h>

namespace {

using Bulk = bvtest::BulkDemonstration;
using Fileset = bvtest::DemonstrationFileset;

constexpr int kFiles = 5000;
constexpr int kBytes = 300;
constexpr int kKills = 12;

class BvcldKilledDeployment : public ::testing::Test {
protected:
    BvcldKilledDeployment()
        : certificates(bvtest::testPath("certs"))
        , server(certificates)
        , certificateService(certificates, 0)
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(certificateService.start());
        bvtest::serveBulkDemonstrationFileset(server, Bulk { kFiles, kBytes });
        ASSERT_TRUE(server.start());
        // A tickle every 2 seconds; INFO: the per-file lines would slow every round.
        ASSERT_NO_FATAL_FAILURE(bvtest::prepareDemonstrationSandbox(
            certificates, server.settingsPort(), "killed-client", "\t<key>tickleInterval</key><integer>2</integer>\n",
            10));
        // No bus: the daemon's environment names a port that refuses.
        environment = bvtest::bvcldServiceEnvironment(certificateService.port());
    }

    void TearDown() override
    {
        EXPECT_TRUE(daemon.stop());
        if (HasFailure())
            std::cerr << "The end of the log:\n"
                      << bvtest::readFile(bvtest::bvcldLogPath()).right(20000).constData() << std::endl;
    }

    QList<int> statuses() const { return bvtest::demonstrationStatuses(server); }

    bvtest::TestCertificates certificates;
    bvtest::FakeManagementServer server;
    bvtest::FakeCertificateService certificateService;
    QProcessEnvironment environment;
    bvtest::BvcldDaemon daemon;
};

TEST_F(BvcldKilledDeployment, EveryFileIsTheServersAfterKillsAtRandomPoints)
{
    const quint32 seed = quint32(QDateTime::currentMSecsSinceEpoch());
    RecordProperty("seed", std::to_string(seed));
    QRandomGenerator random(seed);
    QList<int> killedAfter;
    // Each run is killed a random while after a point of the road, the points in turn: its
    // start, the start of the download, the start of the activation; until the revision was
    // reported installed before a kill.
    const QByteArray points[] = { {}, "|Downloading Fileset ID 41", "|Activate all files of Fileset ID 41" };
    for (int round = 0; round < kKills && !statuses().contains(4); ++round) {
        const qsizetype logBefore = bvtest::readFile(bvtest::bvcldLogPath()).size();
        ASSERT_TRUE(daemon.start({}, environment));
        const QByteArray& point = points[round % std::size(points)];
        const auto reached = [&] {
            return bvtest::readFile(bvtest::bvcldLogPath()).mid(logBefore).contains(point) || statuses().contains(4);
        };
        if (!point.isEmpty())
            bvtest::runEventLoopUntil(reached, 60000);
        bvtest::runEventLoop(point.isEmpty() ? 300 + int(random.bounded(1200)) : int(random.bounded(300)));
        ASSERT_EQ(::kill(pid_t(daemon.process().processId()), SIGKILL), 0);
        ASSERT_TRUE(daemon.process().waitForFinished(30000));
        killedAfter.append(statuses().isEmpty() ? 0 : statuses().last());
    }
    std::cerr << "seed " << seed << "; the last status before each kill:";
    for (const int status : killedAfter)
        std::cerr << ' ' << status;
    std::cerr << std::endl;

    const qsizetype logBefore = bvtest::readFile(bvtest::bvcldLogPath()).size();
    const auto logOfThisRun = [logBefore] { return bvtest::readFile(bvtest::bvcldLogPath()).mid(logBefore); };
    ASSERT_TRUE(daemon.start({}, environment));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !statuses().isEmpty() && statuses().last() == 4; }, 300000))
        << "the statuses: " << ::testing::PrintToString(std::vector<int>(statuses().begin(), statuses().end()));
    // The verification that follows finds every file in place.
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [&] { return logOfThisRun().contains("Done checking all files of Fileset ID 41"); }, 120000));
    const QByteArray log = logOfThisRun();
    const QByteArray verification = log.mid(log.lastIndexOf("Checking all " + QByteArray::number(kFiles) + " files"));
    EXPECT_FALSE(verification.contains("Need to download")) << verification.left(4000).constData();
    int differing = 0;
    for (quint32 id = 1; id <= quint32(kFiles); ++id) {
        if (bvtest::readFile(bvtest::testPath(Bulk::path(id))) != Bulk::data(id, kBytes))
            ++differing;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(statuses().last(), 4);
}

} // namespace
