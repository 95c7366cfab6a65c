// The daemon's position source on the real kiosk server with its listener thread on
// 127.0.0.1, answered (or not) by the tests' kiosk clients: the retries and the give-up with
// and without logged-in users, the answers turned into positions or errors, periodic updates,
// the login count, a server without its listener, and the factory.

#include "QtClient/servers/KioskGeoPositionInfoSource.h"

#include "QtClient/catalog/Catalog.h"
#include "QtClient/servers/GeoPositionInfoSourceFactory.h"
#include "QtClient/servers/KioskServer.h"
#include "QtClient/servers/KioskServerThread.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "tests/QtClient/catalog/ProcessCatalog.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeKioskClient.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/QtPrinters.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

namespace frames = bvtest::kioskframes;
using bvtest::FakeKioskClient;
using Error = QGeoPositionInfoSource::Error;

void setKioskPort(quint16 port)
{
    std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
    BV::BVSingleton<BV::PrefManager>::instance()->kioskPort = port;
}

QByteArray geoNamingFrame(const QByteArray& user)
{
    return frames::envelopeFrame("filesetReq", "filesetReq", R"({"loggedInUserName": ")" + user + "\"}");
}

QByteArray answerFrame(const QByteArray& json)
{
    return frames::envelopeFrame("geoLocationResp", "geoLocationResp", json);
}

QByteArray positionFrame(double latitude)
{
    return answerFrame(QByteArray(R"({"error": "geoLocationNoError", "latitude": )") + QByteArray::number(latitude)
                       + R"(, "longitude": 8.5, "altitude": 400})");
}

// What the source did, in order: "ask" for each request sent, "error:<n>" (also at the
// give-up), "position:<latitude>".
struct SourceEvents {
    explicit SourceEvents(KioskGeoPositionInfoSource& source)
    {
        clock.start();
        QObject::connect(&source.retryTimer(), &RetryTimer::tryAgain, [this] { add(QStringLiteral("ask")); });
        QObject::connect(&source, &QGeoPositionInfoSource::errorOccurred,
                         [this](Error error) { add(QStringLiteral("error:%1").arg(int(error))); });
        QObject::connect(&source, &QGeoPositionInfoSource::positionUpdated, [this](const QGeoPositionInfo& position) {
            add(QStringLiteral("position:%1").arg(position.coordinate().latitude()));
        });
    }
    void add(const QString& event)
    {
        names.append(event);
        at.append(clock.elapsed());
    }
    int count(const QString& event) const { return int(names.count(event)); }
    bool waitFor(const QString& event, int times = 1)
    {
        return bvtest::runEventLoopUntil([&] { return count(event) >= times; });
    }
    qint64 when(const QString& event) const { return at.value(names.indexOf(event), -1); }

    QElapsedTimer clock;
    QStringList names;
    QList<qint64> at;
};

class KioskGeoPositionInfoSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = bvtest::freeLoopbackPort();
        ASSERT_NE(port, 0);
        setKioskPort(port);
        server = std::make_unique<KioskServer>(std::make_unique<KioskServerController>());
        server->startServer();
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return server->serverThread()->listeningPort() == port; }));
    }

    std::unique_ptr<KioskGeoPositionInfoSource> makeSource()
    {
        return std::make_unique<KioskGeoPositionInfoSource>(*server, nullptr);
    }

    bool connectClient(FakeKioskClient& client)
    {
        return client.connectTo(port) && client.waitForReceivedOfType(gpb_kiosk::controllerState, 1);
    }

    // A client that names its user, counted by the source.
    bool connectUser(FakeKioskClient& client, KioskGeoPositionInfoSource& source, const QByteArray& user)
    {
        if (!connectClient(client))
            return false;
        const int before = source.loggedInUsers();
        client.send(geoNamingFrame(user));
        return bvtest::runEventLoopUntil([&] { return source.loggedInUsers() == before + 1; });
    }

    int requestsReceived(const FakeKioskClient& client) const
    {
        return int(client.receivedOfType(gpb_kiosk::geoLocationReq).size());
    }

    quint16 port = 0;
    std::unique_ptr<KioskServer> server;
};

TEST_F(KioskGeoPositionInfoSourceTest, WithNoUserThreeRequestsEndInClosedError)
{
    // One client that never names a user (as the kiosk app): asked, but nobody is logged in.
    FakeKioskClient kiosk;
    ASSERT_TRUE(connectClient(kiosk));
    const auto source = makeSource();
    SourceEvents events(*source);

    source->requestUpdate(300);
    ASSERT_TRUE(events.waitFor(QStringLiteral("error:1")));
    EXPECT_EQ(events.names, QStringList({ "ask", "ask", "ask", "error:1" }));
    // Three steps of a third of the time-out (coarse timers may fire a little early).
    EXPECT_GE(events.when(QStringLiteral("error:1")), 250);
    EXPECT_EQ(source->error(), QGeoPositionInfoSource::ClosedError);
    EXPECT_FALSE(source->lastKnownPosition().isValid());

    // Each attempt reached the client, and nothing follows the give-up.
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return requestsReceived(kiosk) == 3; }));
    bvtest::runEventLoop(250);
    EXPECT_EQ(requestsReceived(kiosk), 3);
    EXPECT_EQ(events.names.size(), 4);
}

TEST_F(KioskGeoPositionInfoSourceTest, AUserWhoseClientNeverAnswersEndsTheWaitWithoutAnError)
{
    const auto source = makeSource();
    FakeKioskClient agent;
    ASSERT_TRUE(connectUser(agent, *source, "root"));
    SourceEvents events(*source);

    const QString timedOut = QStringLiteral("error:%1").arg(int(QGeoPositionInfoSource::UpdateTimeoutError));
    source->requestUpdate(300);
    ASSERT_TRUE(events.waitFor(timedOut));
    bvtest::runEventLoop(200);
    EXPECT_EQ(events.names, QStringList({ "ask", "ask", "ask", timedOut }));
    EXPECT_EQ(source->error(), QGeoPositionInfoSource::NoError);
    EXPECT_FALSE(source->lastKnownPosition().isValid());
    EXPECT_EQ(requestsReceived(agent), 3);
}

TEST_F(KioskGeoPositionInfoSourceTest, EachAnswerBecomesAPositionOrAnError)
{
    struct Case {
        const char* name;
        QByteArray answer;
        Error error; // NoError: a position is expected
        bool accuracies = false;
    };
    const QList<Case> cases = {
        { "a position with its time and accuracies",
          R"({"error": "geoLocationNoError", "latitude": 47.5, "longitude": -8.25, "altitude": 400,
              "timestamp": "1700000000123", "horizontalAccuracy": 12.5, "verticalAccuracy": 3})",
          QGeoPositionInfoSource::NoError, true },
        { "accuracies that are not numbers are left out",
          R"({"error": "geoLocationNoError", "latitude": 47.5, "longitude": -8.25, "altitude": 400,
              "horizontalAccuracy": "NaN", "verticalAccuracy": "NaN"})",
          QGeoPositionInfoSource::NoError },
        { "no altitude", R"({"error": "geoLocationNoError", "latitude": 47.5, "longitude": -8.25})",
          QGeoPositionInfoSource::UnknownSourceError },
        { "access denied", R"({"error": "geoLocationAccessError", "latitude": 47.5, "longitude": 8, "altitude": 1})",
          QGeoPositionInfoSource::AccessError },
        { "location services off", R"({"error": "geoLocationClosedError"})", QGeoPositionInfoSource::ClosedError },
        { "latitude above 90", R"({"error": "geoLocationNoError", "latitude": 90.5, "longitude": 8, "altitude": 1})",
          QGeoPositionInfoSource::UnknownSourceError },
        { "longitude below -180",
          R"({"error": "geoLocationNoError", "latitude": 10, "longitude": -180.5, "altitude": 1})",
          QGeoPositionInfoSource::UnknownSourceError },
        { "latitude not a number",
          R"({"error": "geoLocationNoError", "latitude": "NaN", "longitude": 8, "altitude": 1})",
          QGeoPositionInfoSource::UnknownSourceError },
        { "longitude infinite",
          R"({"error": "geoLocationNoError", "latitude": 10, "longitude": "Infinity", "altitude": 1})",
          QGeoPositionInfoSource::UnknownSourceError },
    };
    FakeKioskClient agent;
    ASSERT_TRUE(connectClient(agent));
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto source = makeSource();
        SourceEvents events(*source);
        QSignalSpy positions(source.get(), &QGeoPositionInfoSource::positionUpdated);
        const int asked = requestsReceived(agent);
        source->requestUpdate(30000);
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return requestsReceived(agent) == asked + 1; }));
        agent.send(answerFrame(test.answer));
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return events.names.size() == 2; }));
        // The answer ends the request.
        EXPECT_FALSE(source->retryTimer().isTrying());
        EXPECT_EQ(source->error(), test.error);
        if (test.error != QGeoPositionInfoSource::NoError) {
            EXPECT_EQ(events.names.last(), QStringLiteral("error:%1").arg(int(test.error)));
            EXPECT_FALSE(source->lastKnownPosition().isValid());
            continue;
        }
        ASSERT_EQ(positions.size(), 1);
        const QGeoPositionInfo position = positions.first().first().value<QGeoPositionInfo>();
        EXPECT_EQ(position, source->lastKnownPosition());
        EXPECT_DOUBLE_EQ(position.coordinate().latitude(), 47.5);
        EXPECT_DOUBLE_EQ(position.coordinate().longitude(), -8.25);
        EXPECT_DOUBLE_EQ(position.coordinate().altitude(), 400);
        EXPECT_EQ(position.hasAttribute(QGeoPositionInfo::HorizontalAccuracy), test.accuracies);
        EXPECT_EQ(position.hasAttribute(QGeoPositionInfo::VerticalAccuracy), test.accuracies);
        if (test.accuracies) {
            EXPECT_EQ(position.timestamp(), QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC));
            EXPECT_DOUBLE_EQ(position.attribute(QGeoPositionInfo::HorizontalAccuracy), 12.5);
            EXPECT_DOUBLE_EQ(position.attribute(QGeoPositionInfo::VerticalAccuracy), 3);
        }
    }
}

TEST_F(KioskGeoPositionInfoSourceTest, AStoredErrorIsReportedOnceAndEveryPositionIsReported)
{
    FakeKioskClient agent;
    FakeKioskClient other;
    ASSERT_TRUE(connectClient(agent));
    ASSERT_TRUE(connectClient(other));
    const auto source = makeSource();
    SourceEvents events(*source);

    source->requestUpdate(30000);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return requestsReceived(agent) == 1 && requestsReceived(other) == 1; }));
    agent.send(answerFrame(R"({"error": "geoLocationAccessError"})"));
    ASSERT_TRUE(events.waitFor(QStringLiteral("error:0")));
    other.send(answerFrame(R"({"error": "geoLocationClosedError"})"));
    agent.send(answerFrame(R"({"error": "geoLocationNoError"})"));
    bvtest::runEventLoop(200);
    EXPECT_EQ(events.names, QStringList({ "ask", "error:0" }));
    EXPECT_EQ(source->error(), QGeoPositionInfoSource::AccessError);

    // A position clears the error; two answers give two updates, the second kept.
    agent.send(positionFrame(10));
    ASSERT_TRUE(events.waitFor(QStringLiteral("position:10")));
    EXPECT_EQ(source->error(), QGeoPositionInfoSource::NoError);
    other.send(positionFrame(20));
    ASSERT_TRUE(events.waitFor(QStringLiteral("position:20")));
    EXPECT_EQ(events.names, QStringList({ "ask", "error:0", "position:10", "position:20" }));
    EXPECT_DOUBLE_EQ(source->lastKnownPosition().coordinate().latitude(), 20);

    // With the error cleared, the next error is reported again.
    agent.send(answerFrame(R"({"error": "geoLocationClosedError"})"));
    ASSERT_TRUE(events.waitFor(QStringLiteral("error:1")));
}

TEST_F(KioskGeoPositionInfoSourceTest, PeriodicUpdatesKeepOneTimerAndAStoppedRequestStillReportsItsAnswer)
{
    FakeKioskClient agent;
    ASSERT_TRUE(connectClient(agent));
    const auto source = makeSource();
    SourceEvents events(*source);
    // Below the minimum: updates come every 5000 ms.
    source->setUpdateInterval(1000);
    source->startUpdates();
    source->startUpdates();
    EXPECT_TRUE(source->isUpdating());
    EXPECT_EQ(events.names, QStringList({ "ask" }));

    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return requestsReceived(agent) == 1; }));
    agent.send(positionFrame(10));
    ASSERT_TRUE(events.waitFor(QStringLiteral("position:10")));
    // The update timer's tick asks again: one tick, not one per startUpdates.
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return requestsReceived(agent) == 2; }));
    EXPECT_GE(events.at.value(2), 4500);
    agent.send(positionFrame(20));
    ASSERT_TRUE(events.waitFor(QStringLiteral("position:20")));
    bvtest::runEventLoop(300);
    EXPECT_EQ(events.names, QStringList({ "ask", "position:10", "ask", "position:20" }));

    // Stopped while a request runs: no more asking, no give-up; the late answer still counts.
    source->requestUpdate(300);
    source->stopUpdates();
    EXPECT_FALSE(source->isUpdating());
    bvtest::runEventLoop(500);
    EXPECT_EQ(events.count(QStringLiteral("ask")), 3);
    EXPECT_EQ(events.names.filter(QStringLiteral("error")).size(), 0);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return requestsReceived(agent) == 3; }));
    agent.send(positionFrame(30));
    ASSERT_TRUE(events.waitFor(QStringLiteral("position:30")));
    EXPECT_DOUBLE_EQ(source->lastKnownPosition().coordinate().latitude(), 30);
}

TEST_F(KioskGeoPositionInfoSourceTest, AClientThatChangesItsUserAndLeavesLeavesNoUserCounted)
{
    const auto source = makeSource();
    int changes = 0;
    QObject::connect(server.get(), &KioskServer::loggedInUserDataChanged, [&changes] { ++changes; });
    {
        FakeKioskClient agent;
        ASSERT_TRUE(connectUser(agent, *source, "root"));
        // root's logout, nobody's login, then nobody's logout when the connection ends.
        agent.send(geoNamingFrame("nobody"));
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return changes == 3; }));
        agent.close();
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return changes == 4; }));
    }
    bvtest::drainEvents();
    EXPECT_EQ(source->loggedInUsers(), 0);

    SourceEvents events(*source);
    source->requestUpdate(300);
    ASSERT_TRUE(events.waitFor(QStringLiteral("error:1")));
    EXPECT_EQ(source->error(), QGeoPositionInfoSource::ClosedError);

    // A logout without its login does not count below zero.
    source->userLogout();
    source->userLogin();
    EXPECT_EQ(source->loggedInUsers(), 1);
}

TEST_F(KioskGeoPositionInfoSourceTest, AServerWithoutItsListenerEndsEveryRequestInClosedError)
{
    KioskServer idle(std::make_unique<KioskServerController>());
    KioskGeoPositionInfoSource source(idle, nullptr);
    SourceEvents events(source);
    source.requestUpdate(300);
    ASSERT_TRUE(events.waitFor(QStringLiteral("error:1")));
    EXPECT_EQ(events.names, QStringList({ "ask", "ask", "ask", "error:1" }));
    EXPECT_EQ(source.error(), QGeoPositionInfoSource::ClosedError);
}

TEST_F(KioskGeoPositionInfoSourceTest, TheFactoryMakesASourceOnTheCatalogsKioskServer)
{
    server.reset();
    KioskServer& catalogServer = bvtest::processCatalog().kioskServer();
    catalogServer.startServer();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return catalogServer.serverThread()->listeningPort() == port; }));
    FakeKioskClient agent;
    ASSERT_TRUE(connectClient(agent));

    QObject parent;
    QGeoPositionInfoSource* made = GeoPositionInfoSourceFactory::createPlatformSource(&parent);
    auto* source = qobject_cast<KioskGeoPositionInfoSource*>(made);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->parent(), &parent);
    EXPECT_EQ(source->minimumUpdateInterval(), 5000);
    EXPECT_EQ(source->supportedPositioningMethods(), QGeoPositionInfoSource::AllPositioningMethods);
    QSignalSpy positions(source, &QGeoPositionInfoSource::positionUpdated);
    source->requestUpdate(30000);
    ASSERT_TRUE(agent.waitForReceivedOfType(gpb_kiosk::geoLocationReq, 1));
    agent.send(positionFrame(10));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return positions.size() == 1; }));
    catalogServer.stopServer();
}

} // namespace
