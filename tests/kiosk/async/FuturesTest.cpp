// Completion slots, the first of two futures, and the delays' seam.

#include "kiosk/async/Delay.h"
#include "kiosk/async/Futures.h"
#include "tests/kiosk/KioskTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;
using kiosk::CompletionSlot;

namespace {

TEST(FuturesTest, ASlotIsFilledOnceAndEveryWaiterGetsItsOwnFuture)
{
    CompletionSlot<int> slot;
    QFuture<int> first = slot.future();
    QFuture<int> second = slot.future();
    std::vector<int> seen;
    kiosk::whenFinished(first, [&seen](QFuture<int> f) { seen.push_back(f.result()); });
    kiosk::whenFinished(second, [&seen](QFuture<int> f) { seen.push_back(f.result() * 10); });
    EXPECT_FALSE(first.isFinished());

    EXPECT_TRUE(slot.complete(4));
    EXPECT_FALSE(slot.complete(5));
    EXPECT_FALSE(slot.fail(std::make_exception_ptr(std::runtime_error("late"))));
    EXPECT_EQ(seen, (std::vector<int> { 4, 40 }));
    // A waiter that comes afterwards finds the value.
    EXPECT_EQ(slot.future().result(), 4);
}

TEST(FuturesTest, AFailedSlotCarriesItsExceptionAndAWaiterMayDestroyTheSlot)
{
    auto slot = std::make_unique<CompletionSlot<QString>>();
    QFuture<QString> future = slot->future();
    kiosk::whenFinished(future, [&slot](QFuture<QString>) { slot.reset(); });
    slot->fail(std::make_exception_ptr(std::runtime_error("broken")));
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(kiosktest::failureOf(future), QStringLiteral("broken"));
}

TEST(FuturesTest, FirstOfTakesWhicheverFinishesFirstWithItsValueOrError)
{
    CompletionSlot<int> a;
    CompletionSlot<int> b;
    QFuture<int> first = kiosk::firstOf(a.future(), b.future());
    b.complete(2);
    a.complete(1);
    EXPECT_EQ(first.result(), 2);

    CompletionSlot<void> c;
    CompletionSlot<void> d;
    QFuture<void> failed = kiosk::firstOf(c.future(), d.future());
    c.fail(std::make_exception_ptr(std::runtime_error("first")));
    d.complete();
    EXPECT_EQ(kiosktest::failureOf(failed), QStringLiteral("first"));
}

TEST(FuturesTest, DelaysRunOnQtTimersUnlessATestSchedulerIsInPlace)
{
    QFuture<void> real = kiosk::delay(20ms);
    EXPECT_FALSE(real.isFinished());
    ASSERT_TRUE(kiosktest::waitFor(real));

    kiosktest::FakeDelays delays;
    QFuture<void> fake = kiosk::delay(3000ms);
    QFuture<void> later = kiosk::delay(5000ms);
    bvtest::runEventLoop(50);
    EXPECT_FALSE(fake.isFinished());
    delays.advance(3000ms);
    EXPECT_TRUE(fake.isFinished());
    EXPECT_FALSE(later.isFinished());
    EXPECT_EQ(delays.running(5000ms), 1);
    delays.advance(2000ms);
    EXPECT_TRUE(later.isFinished());
}

} // namespace
