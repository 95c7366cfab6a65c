// The session-activity notifier: flips and logs once per change, switches the kiosk client off
// and on, and lives exactly as long as its source.

#include "gui/FastUserNotifier.h"

#include "gui/KioskClient.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeKioskServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

using bvtest::LogCapture;

namespace {

// Reports what the test tells it.
class FakeActivitySource : public UserActivitySource {
public:
    void report(bool active) { emit activeChanged(active); }
};

struct Notified {
    std::unique_ptr<FastUserNotifier> notifier;
    QPointer<FakeActivitySource> source;
};

Notified makeNotifier()
{
    Notified made;
    made.notifier = std::make_unique<FastUserNotifier>(nullptr, [&made]() {
        auto source = std::make_unique<FakeActivitySource>();
        made.source = source.get();
        return source;
    });
    return made;
}

const QString kFunction = QStringLiteral("[void FastUserNotifier::setActive(bool)] ");

TEST(FastUserNotifier, FlipsAndLogsOncePerChange)
{
    LogCapture log;
    Notified made = makeNotifier();
    ASSERT_TRUE(made.source);
    QSignalSpy changes(made.notifier.get(), &FastUserNotifier::activeChanged);
    EXPECT_TRUE(made.notifier->isActive());

    // Already active: nothing.
    made.source->report(true);
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_TRUE(log.messagesOf(QStringLiteral("INFO")).isEmpty());

    made.source->report(false);
    made.source->report(false);
    made.source->report(true);
    ASSERT_EQ(changes.size(), 2);
    EXPECT_FALSE(changes.at(0).at(0).toBool());
    EXPECT_TRUE(changes.at(1).at(0).toBool());
    EXPECT_EQ(log.messagesOf(QStringLiteral("INFO")),
              (QStringList { kFunction + QStringLiteral("got fast user switch not active notification"),
                             kFunction + QStringLiteral("got fast user switch became active notification") }));
}

TEST(FastUserNotifier, SwitchesTheKioskClientOffAndOn)
{
    bvtest::FakeKioskServer server;
    ASSERT_TRUE(server.listen());
    KioskClient client;
    client.setPort(server.port());
    Notified made = makeNotifier();
    QObject::connect(made.notifier.get(), &FastUserNotifier::activeChanged, &client, &KioskClient::setEnabled);
    client.connectToServer();
    ASSERT_TRUE(server.waitForConnections(1));

    made.source->report(false);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&]() { return !server.isConnected(); }));
    bvtest::runEventLoop(200);
    EXPECT_EQ(server.connectionCount(), 1);

    made.source->report(true);
    ASSERT_TRUE(server.waitForConnections(2));
}

TEST(FastUserNotifier, TheSourceEndsWithTheNotifier)
{
    Notified made = makeNotifier();
    ASSERT_TRUE(made.source);
    made.notifier.reset();
    EXPECT_FALSE(made.source);
}

TEST(FastUserNotifier, WithoutASystemBusTheSessionStaysActive)
{
    LogCapture log;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bvtest::testPath(QStringLiteral("no-bus"))).toUtf8().constData(), 1);
    LogindActivitySource logind;
    EXPECT_TRUE(logind.sessionPath().isEmpty());

    FastUserNotifier notifier;
    bvtest::runEventLoop(50);
    EXPECT_TRUE(notifier.isActive());
    EXPECT_TRUE(log.messagesOf(QStringLiteral("INFO")).isEmpty());
}

} // namespace
