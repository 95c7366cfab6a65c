#include "QtClient/filesets/StatusServer.h"

#include "core/foundation/Utilities.h"
#include "tests/support/FakeTime.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace {

TEST(StatusServerTest, Progress)
{
    BV::StatusServer status;
    EXPECT_EQ(status.getProgressPercentage(), 0.0);
    status.progressCurrent = 5;
    status.setProgressMaximum(20);
    EXPECT_EQ(status.progressCurrent.load(), 5) << "the maximum leaves the current value";
    EXPECT_EQ(status.getProgressPercentage(), 0.25);
    status.stepCurrentProgressValue();
    EXPECT_EQ(status.progressCurrent.load(), 6);
    status.setMoreDescriptiveStatusText("Downloading the files of Office");
    EXPECT_EQ(status.getMoreDescriptiveStatusText(), "Downloading the files of Office");
    EXPECT_TRUE(status.clientLock.load());
    EXPECT_FALSE(status.loggedOnToServer.load());
}

TEST(StatusServerTest, LastSuccessfulConnectionSurvivesARestart)
{
    bvtest::FakeClock clock(QDateTime::fromSecsSinceEpoch(1'700'000'000));
    {
        BV::StatusServer status;
        EXPECT_EQ(status.lastSuccessfulConnection(), 0);
        EXPECT_EQ(status.lastConnectionAttempt(), 0);
        status.refreshLastSuccessfulConnection();
        EXPECT_EQ(status.lastConnectionAttempt(), 1'700'000'000);
    }
    EXPECT_EQ(BV::Utilities::localSettings(QSettings::UserScope, QString(), QString())
                  ->value(BV::StatusServer::kLastSuccessfulConnection)
                  .toULongLong(),
              1'700'000'000ull);
    BV::StatusServer restarted;
    EXPECT_EQ(restarted.lastSuccessfulConnection(), 1'700'000'000);
    EXPECT_EQ(restarted.lastConnectionAttempt(), 0);
}

} // namespace
