#include "core/bus/MessagingControllerBase.h"

#include "tests/support/EventLoop.h"

#include <QMetaType>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Records what the subscribe templates hand to the implementation.
class RecordingController : public msg::MessagingControllerBase {
public:
    using MessagingControllerBase::MessagingControllerBase;

    msg::Message request(const msg::Message&, const std::chrono::milliseconds&, const msg::Headers&) override
    {
        return {};
    }
    void reply(const msg::Message&, const QByteArray&, const msg::Headers&) override {}
    void replyError(const msg::Message&, int, const std::string&, const QByteArray&, const msg::Headers&) override {}
    std::string localIP() const override { return {}; }
    bool isUp() const override { return false; }
    void registerStatusChanged(QObject*, std::function<void()>) override {}
    std::string currentMessagingUpstream() const override { return {}; }
    void publish(const msg::Message&) override {}
    std::unique_ptr<msg::KeyValueReaderBase> createKeyValueReader(const QString&) const override { return {}; }
    std::unique_ptr<msg::KeyValueWriterBase> createKeyValueWriter(const QString&) const override { return {}; }
    void subscribeTo(msg::Subscription* subscription) override
    {
        subscribed.push_back(subscription->configuration());
        parentless.push_back(subscription->parent() == nullptr);
    }

    std::vector<msg::Subscription::Configuration> subscribed;
    std::vector<bool> parentless; // at the time of subscribeTo
};

class Receiver : public QObject {
public:
    void onMessage(const msg::Message& message)
    {
        subjects.append(message.subject);
        threads.append(QThread::currentThread());
    }
    void onAnything() { ++bare; }

    QList<QByteArray> subjects;
    QList<QThread*> threads;
    int bare = 0;
};

struct Case {
    const char* name;
    std::function<msg::Subscription*(RecordingController&, Receiver*)> subscribe;
    QByteArray stream, consumer, filter;
};

} // namespace

TEST(MessagingControllerBase, TemplatesBuildTheConfiguration)
{
    const Case cases[] = {
        { "subject", [](RecordingController& c, Receiver* r) { return c.subscribe("light_crl_changed", r, &Receiver::onMessage); },
          {}, {}, "light_crl_changed" },
        { "stream",
          [](RecordingController& c, Receiver* r) {
              return c.subscribeToStream("user-notifications-stream", r, &Receiver::onMessage, "client_42");
          },
          "user-notifications-stream", "client_42", {} },
        { "configuration",
          [](RecordingController& c, Receiver* r) {
              return c.subscribe(msg::Subscription::Configuration { "s", "c", "f.>" }, r, &Receiver::onAnything);
          },
          "s", "c", "f.>" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingController controller;
        Receiver receiver;
        msg::Subscription* subscription = c.subscribe(controller, &receiver);
        ASSERT_EQ(controller.subscribed.size(), 1u);
        EXPECT_EQ(controller.subscribed[0].streamName, c.stream);
        EXPECT_EQ(controller.subscribed[0].consumerName, c.consumer);
        EXPECT_EQ(controller.subscribed[0].subjectFilter, c.filter);
        EXPECT_TRUE(controller.parentless[0]);
        EXPECT_EQ(subscription->parent(), &receiver);
        EXPECT_EQ(subscription->streamName(), c.stream);
    }
}

TEST(MessagingControllerBase, SubscriptionLivesInTheReceiversThread)
{
    QThread worker;
    worker.start();
    RecordingController controller;
    auto* receiver = new Receiver;
    receiver->moveToThread(&worker);

    msg::Subscription* subscription = controller.subscribe("client.42.>", receiver, &Receiver::onMessage);
    EXPECT_EQ(subscription->thread(), &worker);
    EXPECT_EQ(subscription->parent(), receiver);

    // Delivered from a thread of the bus library: queued to the receiver's thread.
    std::thread([subscription] { emit subscription->messageReceived(msg::Message("client.42.verify", "{}")); }).join();
    EXPECT_TRUE(bvtest::runEventLoopUntil([receiver] {
        bool done = false;
        QMetaObject::invokeMethod(receiver, [&] { done = !receiver->subjects.isEmpty(); }, Qt::BlockingQueuedConnection);
        return done;
    }));
    QMetaObject::invokeMethod(receiver, [&] {
        ASSERT_EQ(receiver->subjects.size(), 1);
        EXPECT_EQ(receiver->subjects[0], QByteArray("client.42.verify"));
        EXPECT_EQ(receiver->threads[0], &worker);
    }, Qt::BlockingQueuedConnection);

    // The receiver owns it.
    QPointer<msg::Subscription> guard(subscription);
    QMetaObject::invokeMethod(receiver, [receiver] { delete receiver; }, Qt::BlockingQueuedConnection);
    EXPECT_TRUE(guard.isNull());
    worker.quit();
    worker.wait();
}

TEST(MessagingControllerBase, MessageFromAnotherThreadReachesTheMainThreadReceiver)
{
    RecordingController controller;
    Receiver receiver;
    msg::Subscription* subscription = controller.subscribe("a", &receiver, &Receiver::onMessage);
    msg::Subscription* bare = controller.subscribe("b", &receiver, &Receiver::onAnything);
    std::thread([&] {
        emit subscription->messageReceived(msg::Message("a", "1"));
        emit bare->messageReceived(msg::Message("b", "2"));
    }).join();
    EXPECT_TRUE(receiver.subjects.isEmpty()); // queued, not called on the emitting thread
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return receiver.bare == 1 && receiver.subjects.size() == 1; }));
    EXPECT_EQ(receiver.threads.value(0), QThread::currentThread());
}

TEST(MessagingControllerBase, BaseAddEncryptedSubjectDoesNothingAndMetatypesResolve)
{
    RecordingController controller;
    controller.addEncryptedSubject("client\\.server\\..*");
    EXPECT_TRUE(controller.subscribed.empty());

    const QMetaType byShortName = QMetaType::fromName("Message");
    const QMetaType byFullName = QMetaType::fromName("msg::Message");
    ASSERT_TRUE(byShortName.isValid());
    EXPECT_EQ(byShortName, QMetaType::fromType<msg::Message>());
    EXPECT_EQ(byFullName, QMetaType::fromType<msg::Message>());
}
