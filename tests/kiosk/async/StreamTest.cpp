// Streams: the single-subscription controller, pause and cancel from inside handlers, the
// broadcast view and adding only while someone listens.

#include "kiosk/async/Errors.h"
#include "kiosk/async/Stream.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace kiosk;

namespace {

struct Recorder {
    std::vector<int> data;
    QStringList errors;
    int done = 0;

    StreamListener<int> listener()
    {
        return StreamListener<int> {
            [this](const int& value) { data.push_back(value); },
            [this](const std::exception_ptr& error, const QString&) { errors.append(errorText(error)); },
            [this]() { ++done; },
        };
    }
};

TEST(StreamTest, TheControllerKeepsEventsUntilItsOneListenerComesAndWhileItIsPaused)
{
    StreamController<int> controller;
    EXPECT_TRUE(controller.isPaused());
    EXPECT_FALSE(controller.hasListener());
    controller.add(1);
    controller.addError(std::make_exception_ptr(std::runtime_error("boom")));
    controller.add(2);

    Recorder recorder;
    StreamSubscription subscription = controller.stream().listen(recorder.listener());
    EXPECT_EQ(recorder.data, (std::vector<int> { 1, 2 }));
    EXPECT_EQ(recorder.errors, QStringList { QStringLiteral("boom") });
    EXPECT_TRUE(controller.hasListener());
    EXPECT_THROW(controller.stream().listen(Recorder().listener()), std::logic_error);

    subscription.pause();
    subscription.pause();
    controller.add(3);
    controller.close();
    subscription.resume();
    EXPECT_EQ(recorder.data.size(), 2u);
    subscription.resume();
    EXPECT_EQ(recorder.data, (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ(recorder.done, 1);
    EXPECT_FALSE(controller.hasListener());
}

TEST(StreamTest, HandlersMayCancelOrAddWhileTheyRun)
{
    StreamController<int> controller;
    std::vector<int> seen;
    StreamSubscription subscription;
    subscription = controller.stream().listen([&](const int& value) {
        seen.push_back(value);
        if (value == 1)
            controller.add(2); // after 1, before anything added later by the caller
        if (value == 3)
            subscription.cancel();
    });
    controller.add(1);
    controller.add(3);
    controller.add(4);
    EXPECT_EQ(seen, (std::vector<int> { 1, 2, 3 }));
    EXPECT_FALSE(controller.hasListener());
}

TEST(StreamTest, TheBroadcastViewPausesItsSourceWhileNoOneListens)
{
    StreamController<int> controller;
    Stream<int> broadcast = createBroadcastStream(controller.stream());
    EXPECT_TRUE(broadcast.isBroadcast());

    Recorder first;
    Recorder second;
    StreamSubscription one = broadcast.listen(first.listener());
    StreamSubscription two = broadcast.listen(second.listener());
    addToStreamIfListening(controller, 1);
    EXPECT_EQ(first.data, (std::vector<int> { 1 }));
    EXPECT_EQ(second.data, (std::vector<int> { 1 }));

    one.cancel();
    addToStreamIfListening(controller, 2);
    two.cancel();
    EXPECT_TRUE(controller.isPaused());
    // Nobody listens: dropped, not kept for the next listener.
    addToStreamIfListening(controller, 3);

    Recorder third;
    StreamSubscription three = broadcast.listen(third.listener());
    EXPECT_FALSE(controller.isPaused());
    addToStreamIfListening(controller, 4);
    controller.close();
    EXPECT_EQ(first.data, (std::vector<int> { 1 }));
    EXPECT_EQ(second.data, (std::vector<int> { 1, 2 }));
    EXPECT_EQ(third.data, (std::vector<int> { 4 }));
    EXPECT_EQ(third.done, 1);
    EXPECT_EQ(first.done + second.done, 0);

    Recorder late;
    broadcast.listen(late.listener());
    EXPECT_EQ(late.done, 1);
}

TEST(StreamTest, AddingWithoutAListenerDropsTheEvent)
{
    StreamController<int> controller;
    addToStreamIfListening(controller, 1);
    Recorder recorder;
    StreamSubscription subscription = controller.stream().listen(recorder.listener());
    addToStreamIfListening(controller, 2);
    subscription.pause();
    addToStreamIfListening(controller, 3);
    subscription.resume();
    EXPECT_EQ(recorder.data, (std::vector<int> { 2 }));
}

TEST(StreamTest, ATransformedStreamGetsASinkPerListenerAndStopsAtItsCancel)
{
    // Doubles every event; counts its sinks.
    struct Doubler : EventSink<int> {
        explicit Doubler(std::shared_ptr<EventSink<int>> d)
            : downstream(std::move(d))
        {
        }
        void add(const int& value) override
        {
            downstream->add(value);
            downstream->add(value);
        }
        void addError(const std::exception_ptr& error, const QString& trace) override { downstream->addError(error, trace); }
        void close() override { downstream->close(); }
        std::shared_ptr<EventSink<int>> downstream;
    };
    int sinks = 0;
    StreamController<int> controller;
    Stream<int> doubled = transformEvents<int, int>(controller.stream(), [&sinks](std::shared_ptr<EventSink<int>> d) {
        ++sinks;
        return std::make_shared<Doubler>(std::move(d));
    });

    std::vector<int> seen;
    StreamSubscription subscription;
    subscription = doubled.listen([&](const int& value) {
        seen.push_back(value);
        subscription.cancel(); // the second copy of the event must not arrive
    });
    controller.add(7);
    controller.add(8);
    EXPECT_EQ(seen, (std::vector<int> { 7 }));
    EXPECT_EQ(sinks, 1);
    EXPECT_FALSE(controller.hasListener());
}

} // namespace
