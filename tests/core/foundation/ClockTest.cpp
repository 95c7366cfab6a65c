#include "core/foundation/Clock.h"

#include "tests/support/FakeTime.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(Clock, ReplacementsAreUsedWhileInstalled)
{
    BV::Clock& system = BV::Clock::current();
    {
        bvtest::FakeClock clock(QDateTime(QDate(2025, 2, 1), QTime(15, 7, 9, 5)));
        bvtest::RecordingSleeper sleeper(&clock);
        EXPECT_EQ(&BV::Clock::current(), &clock);

        const auto start = BV::Clock::current().steadyNow();
        BV::Sleeper::current().sleep(750ms);
        BV::Sleeper::current().sleep(1500ms);

        EXPECT_EQ(sleeper.waits(), (std::vector<std::chrono::milliseconds> { 750ms, 1500ms }));
        EXPECT_EQ(BV::Clock::current().steadyNow() - start, 2250ms);
        EXPECT_EQ(BV::Clock::current().now(), QDateTime(QDate(2025, 2, 1), QTime(15, 7, 11, 255)));
    }
    EXPECT_EQ(&BV::Clock::current(), &system);
}

TEST(Clock, SystemSleeperBlocks)
{
    const auto start = std::chrono::steady_clock::now();
    BV::Sleeper::current().sleep(20ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}
