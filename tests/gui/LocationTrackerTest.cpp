// The location answers: the permission flow, the one position source, its results and errors,
// and the whole path from the daemon's request to its answer through the kiosk client.

#include "gui/LocationTracker.h"

#include "gui/KioskClient.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeKioskServer.h"
#include "tests/support/LogCapture.h"

#include <QGeoCoordinate>
#include <QSignalSpy>

#include <gtest/gtest.h>

using bvtest::FakeKioskServer;
using bvtest::LogCapture;
using bvtest::runEventLoopUntil;

namespace {

// A permission the test decides: its status, and the user's answer when the test gives it.
class FakePermission : public LocationPermission {
public:
    struct Shared {
        Status status = Undetermined;
        int requests = 0;
        std::function<void(Status)> waiting;
    };

    explicit FakePermission(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared))
    {
    }

    Status status() const override { return m_shared->status; }
    void request(QObject*, std::function<void(Status)> finished) override
    {
        ++m_shared->requests;
        m_shared->waiting = std::move(finished);
    }

private:
    std::shared_ptr<Shared> m_shared;
};

// A position source that records the update requests; the test makes it answer.
class FakeSource : public QGeoPositionInfoSource {
public:
    explicit FakeSource(QObject* parent, PositioningMethods methods = AllPositioningMethods)
        : QGeoPositionInfoSource(parent)
        , m_methods(methods)
    {
    }

    QList<int> requestedTimeouts;

    QGeoPositionInfo lastKnownPosition(bool = false) const override { return {}; }
    PositioningMethods supportedPositioningMethods() const override { return m_methods; }
    int minimumUpdateInterval() const override { return 1000; }
    Error error() const override { return NoError; }
    void startUpdates() override { }
    void stopUpdates() override { }
    void requestUpdate(int timeout) override { requestedTimeouts.append(timeout); }

    void answer(const QGeoPositionInfo& info) { emit positionUpdated(info); }
    void fail(Error error) { emit errorOccurred(error); }

private:
    PositioningMethods m_methods;
};

QGeoPositionInfo fix(double latitude, double longitude, double altitude)
{
    return QGeoPositionInfo(QGeoCoordinate(latitude, longitude, altitude), QDateTime::fromMSecsSinceEpoch(5000, Qt::UTC));
}

class LocationTrackerTest : public ::testing::Test {
protected:
    // A tracker with the fake permission and a factory that makes fake sources.
    std::unique_ptr<LocationTracker> makeTracker(QGeoPositionInfoSource::PositioningMethods methods =
                                                     QGeoPositionInfoSource::AllPositioningMethods)
    {
        return std::make_unique<LocationTracker>(nullptr, std::make_unique<FakePermission>(permission),
                                                 [this, methods](QObject* parent) -> QGeoPositionInfoSource* {
                                                     ++sourcesMade;
                                                     if (noBackend)
                                                         return nullptr;
                                                     return new FakeSource(parent, methods);
                                                 });
    }

    static FakeSource* fakeSource(const LocationTracker& tracker) { return static_cast<FakeSource*>(tracker.source()); }

    LogCapture log;
    std::shared_ptr<FakePermission::Shared> permission = std::make_shared<FakePermission::Shared>();
    int sourcesMade = 0;
    bool noBackend = false;
};

TEST_F(LocationTrackerTest, TheDaemonsRequestWaitsForThePermissionAndIsAnsweredOnceGranted)
{
    FakeKioskServer server;
    ASSERT_TRUE(server.listen());
    KioskClient client;
    client.setPort(server.port());
    const std::unique_ptr<LocationTracker> tracker = makeTracker();
    // As the controller links them.
    QObject::connect(&client, &KioskClient::geoLocationUpdateRequested, tracker.get(), &LocationTracker::requestLocationUpdate);
    QObject::connect(tracker.get(), &LocationTracker::locationUpdated, &client, &KioskClient::sendLocationToKioskServer);
    QObject::connect(tracker.get(), &LocationTracker::locationError, &client, &KioskClient::sendLocationErrorToKioskServer);
    client.connectToServer();
    ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::filesetReq, 1));

    server.sendGeoLocationRequest();
    ASSERT_TRUE(runEventLoopUntil([&]() { return permission->requests == 1; }));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("[requestLocationUpdate] requesting permission (status 0).")));
    EXPECT_EQ(tracker->source(), nullptr);

    permission->status = LocationPermission::Granted;
    permission->waiting(LocationPermission::Granted);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("[requestLocationUpdate] request finished and was granted.")));
    ASSERT_NE(tracker->source(), nullptr);
    EXPECT_EQ(fakeSource(*tracker)->requestedTimeouts, QList<int> { 0 });

    fakeSource(*tracker)->answer(fix(52.5, 13.4, 34));
    ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::geoLocationResp, 1));
    const gpb_kiosk::GeoLocationResp answer = server.receivedOfType(gpb_kiosk::geoLocationResp).first().geolocationresp();
    EXPECT_EQ(answer.error(), gpb_kiosk::geoLocationNoError);
    EXPECT_DOUBLE_EQ(answer.latitude(), 52.5);
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("[void LocationTracker::sendNewPosition(const QGeoPositionInfo &)] "
                                                "Current position: latitude=52.5, longitude=13.4, altitude=34")));

    // A source error answers the next request.
    server.sendGeoLocationRequest();
    ASSERT_TRUE(runEventLoopUntil([&]() { return fakeSource(*tracker)->requestedTimeouts.size() == 2; }));
    fakeSource(*tracker)->fail(QGeoPositionInfoSource::AccessError);
    ASSERT_TRUE(server.waitForReceivedOfType(gpb_kiosk::geoLocationResp, 2));
    EXPECT_EQ(server.receivedOfType(gpb_kiosk::geoLocationResp).at(1).geolocationresp().error(),
              gpb_kiosk::geoLocationAccessError);
}

TEST_F(LocationTrackerTest, ARefusedPermissionAnswersNothing)
{
    permission->status = LocationPermission::Denied;
    const std::unique_ptr<LocationTracker> tracker = makeTracker();
    QSignalSpy updated(tracker.get(), &LocationTracker::locationUpdated);
    QSignalSpy failed(tracker.get(), &LocationTracker::locationError);

    tracker->requestLocationUpdate();
    EXPECT_TRUE(log.has("INFO", QStringLiteral("[requestLocationUpdate] requesting permission (status 2).")));
    ASSERT_TRUE(permission->waiting);
    permission->waiting(LocationPermission::Denied);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("[requestLocationUpdate] request finished and was rejected.")));
    bvtest::runEventLoop(50);
    EXPECT_EQ(sourcesMade, 0);
    EXPECT_TRUE(updated.isEmpty());
    EXPECT_TRUE(failed.isEmpty());
}

TEST_F(LocationTrackerTest, TheSourceIsMadeOnceAndReusedForEveryRequest)
{
    permission->status = LocationPermission::Granted;
    const std::unique_ptr<LocationTracker> tracker = makeTracker();
    tracker->requestLocationUpdate();
    tracker->requestLocationUpdate();
    EXPECT_EQ(sourcesMade, 1);
    EXPECT_EQ(fakeSource(*tracker)->requestedTimeouts, (QList<int> { 0, 0 }));
    EXPECT_EQ(log.messagesOf(QStringLiteral("INFO")).count(QStringLiteral("Location tracking started.")), 1);
    EXPECT_EQ(log.messagesOf(QStringLiteral("DEBUG"))
                  .count(QStringLiteral("[void LocationTracker::requestLocationUpdate()] Location update requested.")),
              2);
    EXPECT_EQ(permission->requests, 0);
}

TEST_F(LocationTrackerTest, WithoutABackendEachRequestTriesAgain)
{
    permission->status = LocationPermission::Granted;
    noBackend = true;
    const std::unique_ptr<LocationTracker> tracker = makeTracker();
    tracker->requestLocationUpdate();
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("No location backend found. Unable to track the user's location!")));
    noBackend = false;
    tracker->requestLocationUpdate();
    EXPECT_EQ(sourcesMade, 2);
    ASSERT_NE(tracker->source(), nullptr);
    EXPECT_EQ(fakeSource(*tracker)->requestedTimeouts, QList<int> { 0 });
}

TEST_F(LocationTrackerTest, SourceResultsAreHandedOnAndOnlyThreeErrorsAreReported)
{
    permission->status = LocationPermission::Granted;
    const std::unique_ptr<LocationTracker> tracker = makeTracker();
    tracker->requestLocationUpdate();
    QSignalSpy updated(tracker.get(), &LocationTracker::locationUpdated);
    QSignalSpy failed(tracker.get(), &LocationTracker::locationError);

    const QString function = QStringLiteral("[void LocationTracker::sendPositioningFailed(QGeoPositionInfoSource::Error)] ");
    const QList<QPair<QGeoPositionInfoSource::Error, QString>> errors = {
        { QGeoPositionInfoSource::AccessError, QStringLiteral("Could not get the position: lacking required privileges.") },
        { QGeoPositionInfoSource::ClosedError,
          QStringLiteral("Location service switched off. No positioning will be available until it's switched on again.") },
        { QGeoPositionInfoSource::UnknownSourceError,
          QStringLiteral("Unknown error occurred while trying to get the position.") },
        { QGeoPositionInfoSource::UpdateTimeoutError, QString() },
        { QGeoPositionInfoSource::NoError, QString() },
    };
    for (const auto& [error, line] : errors) {
        const qsizetype before = failed.size();
        const qsizetype debugLines = log.messagesOf(QStringLiteral("DEBUG")).size();
        fakeSource(*tracker)->fail(error);
        if (line.isEmpty()) {
            EXPECT_EQ(failed.size(), before) << error;
            EXPECT_EQ(log.messagesOf(QStringLiteral("DEBUG")).size(), debugLines) << error;
        } else {
            ASSERT_EQ(failed.size(), before + 1) << error;
            EXPECT_EQ(failed.last().at(0).value<QGeoPositionInfoSource::Error>(), error);
            EXPECT_TRUE(log.has("DEBUG", function + line)) << error;
        }
    }

    // An invalid position is handed on too: the daemon gets an answer without a position.
    fakeSource(*tracker)->answer(QGeoPositionInfo());
    ASSERT_EQ(updated.size(), 1);
    EXPECT_FALSE(updated.first().at(0).value<QGeoPositionInfo>().isValid());
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("[void LocationTracker::sendNewPosition(const QGeoPositionInfo &)] "
                                                "The position could not be determined.")));
}

TEST_F(LocationTrackerTest, TheSupportedMethodsAreNamed)
{
    using Source = QGeoPositionInfoSource;
    const QString function = QStringLiteral("[void LocationTracker::logSupportedPositioningMethods()] ");
    const QList<QPair<Source::PositioningMethods, QString>> cases = {
        { Source::SatellitePositioningMethods, QStringLiteral("DEBUG|%1Supported positioning method(s): satellite") },
        { Source::NonSatellitePositioningMethods, QStringLiteral("DEBUG|%1Supported positioning method(s): non-satellite") },
        { Source::AllPositioningMethods,
          QStringLiteral("DEBUG|%1Supported positioning method(s): satellite and non-satellite") },
        { Source::NoPositioningMethods,
          QStringLiteral("WARN|%1No positioning methods are supported. Location information will not be available. "
                         "Make sure Location Services are enabled in the Privacy settings!") },
    };
    permission->status = LocationPermission::Granted;
    for (const auto& [methods, line] : cases) {
        const std::unique_ptr<LocationTracker> tracker = makeTracker(methods);
        tracker->requestLocationUpdate();
        EXPECT_TRUE(log.messages().contains(line.arg(function))) << line.toStdString();
    }
}

TEST_F(LocationTrackerTest, ThePlatformsPermissionIsGranted)
{
    const std::unique_ptr<LocationPermission> platform = LocationPermission::createDefault();
    EXPECT_EQ(platform->status(), LocationPermission::Granted);
    QObject context;
    std::optional<LocationPermission::Status> outcome;
    platform->request(&context, [&](LocationPermission::Status status) { outcome = status; });
    ASSERT_TRUE(runEventLoopUntil([&]() { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, LocationPermission::Granted);
}

} // namespace
