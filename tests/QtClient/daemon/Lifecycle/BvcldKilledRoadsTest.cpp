// The built bvcld killed with SIGKILL in the middle of a road, then started again: the road ends
// from what the killed daemon saved, with the files of the assigned version on disk and a true
// last status on the server.

#include "tests/QtClient/daemon/Lifecycle/LifecycleFixture.h"

#include <gtest/gtest.h>

#include <signal.h>

namespace {

using bvtest::lifecycle::BvcldLifecycle;
using bvtest::lifecycle::VersionStatus;
using Fileset = bvtest::DemonstrationFileset;

class BvcldKilledRoads : public BvcldLifecycle {
protected:
    // Kills the daemon at once and waits for its end.
    bool killDaemon()
    {
        if (::kill(pid_t(daemon.process().processId()), SIGKILL) != 0)
            return false;
        return daemon.process().waitForFinished(30000);
    }
};

// The update is killed while it fetches the new files, and the server serves only the new
// version's container from then on: the next start updates from the old container it kept.
TEST_F(BvcldKilledRoads, AnUpdateKilledMidwayEndsWhenOnlyTheNewContainerIsServed)
{
    bvtest::FakeManagementServer::FilesetAnswer slow;
    slow.delayMs = 5000;
    server.scriptFilesetDownloads({ slow });
    const qsizetype logBefore = log().size();
    bvtest::updateDemonstrationFilesetServingOnlyTheNext(server, services);
    ASSERT_TRUE(waitFor([&] { return log().mid(logBefore).contains("|INFO|CLIENT|Download all new files:"); }))
        << log().mid(logBefore).constData();
    ASSERT_TRUE(killDaemon());
    EXPECT_TRUE(containerFileExists(Fileset::kVersion)) << "the killed update keeps the old container";

    server.scriptFilesetDownloads({ bvtest::FakeManagementServer::FilesetAnswer {} });
    const qsizetype restarted = log().size();
    ASSERT_TRUE(startDaemon());
    ASSERT_TRUE(waitFor([&] { return lastStatus() == VersionStatus { Fileset::kNextVersion, 4 }; }))
        << ::testing::PrintToString(statuses()) << log().mid(restarted).constData();

    EXPECT_FALSE(log().mid(restarted).contains("Cannot open fileset container for reading"));
    expectNextVersionInPlace();
}

} // namespace
