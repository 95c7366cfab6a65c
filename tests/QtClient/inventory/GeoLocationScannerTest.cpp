// The geolocation scanner with a position source of the test's own through the factory's hook
// (a position at once or late, an error, a give-up, or no answer at all): the tracking
// configuration and its log lines, the refresh timer, the positions it reports, the errors
// it logs, and a settings change in the real inventory manager while tracking stays on.

#include "QtClient/inventory/GeoLocationScanner.h"

#include "QtClient/catalog/Catalog.h"
#include "QtClient/servers/GeoPositionInfoSourceFactory.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "tests/QtClient/inventory/InventoryFixture.h"
#include "records/BVIGeoLocation.h"
#include "tests/support/QtPrinters.h"

#include <QGeoCoordinate>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <cmath>
#include <mutex>

namespace {

// Answers each request as it is told to.
class ScriptedPositionSource : public QGeoPositionInfoSource {
public:
    enum Answer { positionNow, positionLate, errorNow, giveUpUnrecorded, silence };

    ScriptedPositionSource(Answer answer, QGeoPositionInfo position, Error error, QObject* parent)
        : QGeoPositionInfoSource(parent)
        , m_answer(answer)
        , m_position(std::move(position))
        , m_reportedError(error)
    {
    }

    QGeoPositionInfo lastKnownPosition(bool) const override { return m_last; }
    PositioningMethods supportedPositioningMethods() const override { return AllPositioningMethods; }
    int minimumUpdateInterval() const override { return 5000; }
    Error error() const override { return m_error; }
    void startUpdates() override {}
    void stopUpdates() override {}
    void requestUpdate(int) override
    {
        switch (m_answer) {
        case positionNow:
            deliver();
            break;
        case positionLate:
            QTimer::singleShot(50, this, [this] { deliver(); });
            break;
        case errorNow:
            m_error = m_reportedError;
            emit errorOccurred(m_error);
            break;
        case giveUpUnrecorded:
            QTimer::singleShot(50, this, [this] { emit errorOccurred(UpdateTimeoutError); });
            break;
        case silence:
            break;
        }
    }

private:
    void deliver()
    {
        m_last = m_position;
        emit positionUpdated(m_last);
    }

    Answer m_answer;
    QGeoPositionInfo m_position;
    Error m_reportedError;
    Error m_error = NoError;
    QGeoPositionInfo m_last;
};

QGeoPositionInfo positionAt(double latitude, double longitude, double altitude)
{
    return QGeoPositionInfo(QGeoCoordinate(latitude, longitude, altitude),
                            QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC));
}

void answerWith(ScriptedPositionSource::Answer answer, const QGeoPositionInfo& position = {},
                QGeoPositionInfoSource::Error error = QGeoPositionInfoSource::NoError)
{
    GeoPositionInfoSourceFactory::setSourceMakerForTesting([=](QObject* parent) {
        return new ScriptedPositionSource(answer, position, error, parent);
    });
}

class GeoLocationScannerTest : public bvtest::InventoryTest {
protected:
    void SetUp() override
    {
        InventoryTest::SetUp();
        GeoLocationScanner::setPositionWaitForTesting(300);
        testCatalog().serverConnection()->setAllowedUserDataCollection(true);
        allowTracking(3600);
        answerWith(ScriptedPositionSource::silence);
    }
    void TearDown() override { GeoPositionInfoSourceFactory::setSourceMakerForTesting({}); }

    static void allowTracking(int seconds)
    {
        std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        BV::PrefManager& prefs = settings();
        prefs.deviceState = BVIClient::EState::Tracked;
        prefs.denyPersonalDataCollection = false;
        prefs.locationRefreshInterval = seconds;
    }
    static BV::PrefManager& settings() { return *BV::BVSingleton<BV::PrefManager>::instance(); }

    // Runs one scan of the scanner and returns its result.
    static BVIMacOSClient scan(GeoLocationScanner& scanner)
    {
        QSignalSpy reported(&scanner, &InventoryScanner::dataScanned);
        EXPECT_TRUE(scanner.startScan());
        EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return reported.count() == 1; }));
        return scanner.lastResult();
    }
};

TEST_F(GeoLocationScannerTest, TheTrackingConfigurationTurnsTrackingOnOrOffWithItsLine)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool tracking;
        const char* level;
        QString message;
    };
    const QList<Case> cases = {
        { "the server withholds user data",
          [] { testCatalog().serverConnection()->setAllowedUserDataCollection(false); }, false, "INFO",
          "User data collection is disabled. The user's location will not be tracked." },
        { "an untracked device",
          [] {
              std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
              settings().deviceState = BVIClient::EState::Untracked;
          },
          false, "INFO", "User device is in 'Untracked' state. The user's location will not be tracked." },
        { "personal data collection denied",
          [] {
              std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
              settings().denyPersonalDataCollection = true;
          },
          false, "INFO", "User data collection is disabled for this client. The user's location will not be tracked." },
        { "no refresh interval", [] { allowTracking(0); }, false, "INFO",
          "The location refresh interval is set to Never. The user's location will not be tracked." },
        { "everything allowed", [] {}, true, "INFO",
          "User data collection is enabled. Tracking the user's location every 1 hours." },
        { "a span of days, hours and minutes", [] { allowTracking(90060); }, true, "INFO",
          "User data collection is enabled. Tracking the user's location every 1 days 1 hours 1 minutes." },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        testCatalog().serverConnection()->setAllowedUserDataCollection(true);
        allowTracking(3600);
        test.arrange();
        bvtest::LogCapture lines;
        GeoLocationScanner scanner(nullptr);
        EXPECT_EQ(scanner.isTrackingEnabled(), test.tracking);
        EXPECT_TRUE(lines.has(test.level, test.message));
        EXPECT_EQ(scanner.refreshTimerId() != -1, test.tracking);
        EXPECT_FALSE(scanner.isScanning()) << "the constructor starts no scan";
        EXPECT_EQ(scan(scanner).getIs_tracking_enabled(), test.tracking);
    }
    EXPECT_TRUE(GeoPositionInfoSourceFactory::isPlatformSupported());
}

TEST_F(GeoLocationScannerTest, TheIntervalSetsACoarseTimerAndAnUnchangedOneStartsNoScan)
{
    GeoLocationScanner scanner(nullptr);
    EXPECT_EQ(scanner.refreshInterval(), 3600000);
    const int timer = scanner.refreshTimerId();
    ASSERT_NE(timer, -1);
    EXPECT_FALSE(scanner.updateTrackingConfig(true));
    EXPECT_EQ(scanner.refreshTimerId(), timer) << "the running timer is kept";
    EXPECT_FALSE(scanner.isScanning());

    // A new interval restarts the timer and scans.
    allowTracking(60);
    EXPECT_TRUE(scanner.updateTrackingConfig(true));
    EXPECT_EQ(scanner.refreshInterval(), 60000);
    EXPECT_NE(scanner.refreshTimerId(), -1);
    QSignalSpy reported(&scanner, &InventoryScanner::dataScanned);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return reported.count() == 1; }));
}

TEST_F(GeoLocationScannerTest, AWithdrawnPermissionTurnsTrackingOffWithAScanThatSaysSo)
{
    GeoLocationScanner scanner(nullptr);
    QObject::connect(testCatalog().serverConnection(), &BV::ServerConnection::allowedUserDataCollectionChanged,
                     &scanner, &GeoLocationScanner::slotAllowedUserDataCollectionChanged);
    QSignalSpy reported(&scanner, &InventoryScanner::dataScanned);
    ASSERT_TRUE(scanner.isTrackingEnabled());
    testCatalog().serverConnection()->setAllowedUserDataCollection(false);
    EXPECT_FALSE(scanner.isTrackingEnabled());
    EXPECT_EQ(scanner.refreshTimerId(), -1);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return reported.count() == 1; }));
    EXPECT_FALSE(scanner.lastResult().getIs_tracking_enabled());
    EXPECT_FALSE(scanner.lastResult().contains("geo_locations"));
    EXPECT_TRUE(log.has("DEBUG", "[runScanner] Tracking is disabled. Geolocation information is not available."));
}

TEST_F(GeoLocationScannerTest, PositionsAreReportedWithTheirAccuraciesAndWithoutANaNAltitude)
{
    QGeoPositionInfo rough = positionAt(47.5, 8.25, 412.5);
    rough.setAttribute(QGeoPositionInfo::HorizontalAccuracy, 25000);
    rough.setAttribute(QGeoPositionInfo::VerticalAccuracy, 900);
    struct Case {
        const char* name;
        ScriptedPositionSource::Answer answer;
        QGeoPositionInfo position;
        bool altitude;
        bool accuracies;
        QString altitudeText;
    };
    const QList<Case> cases = {
        { "at once, no accuracy limit", ScriptedPositionSource::positionNow, rough, true, true, "412.5m" },
        { "late, without altitude", ScriptedPositionSource::positionLate, positionAt(47.5, 8.25, qQNaN()), false,
          false, "<unavailable>" },
    };
    GeoLocationScanner scanner(nullptr);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        answerWith(test.answer, test.position);
        const BVIMacOSClient record = scan(scanner);
        EXPECT_TRUE(record.getIs_tracking_enabled());
        const JsonObjectList<BVIGeoLocation> locations = record.getGeo_locations();
        ASSERT_EQ(locations.size(), 1u);
        const BVIGeoLocation& location = locations[0];
        EXPECT_DOUBLE_EQ(location.getLatitude(), 47.5);
        EXPECT_DOUBLE_EQ(location.getLongitude(), 8.25);
        EXPECT_EQ(location.contains("altitude"), test.altitude);
        EXPECT_EQ(location.contains("horizontal_accuracy"), test.accuracies);
        EXPECT_EQ(location.contains("altitude_accuracy"), test.accuracies);
        if (test.accuracies) {
            EXPECT_DOUBLE_EQ(location.getHorizontal_accuracy(), 25000);
            EXPECT_DOUBLE_EQ(location.getAltitude_accuracy(), 900);
            EXPECT_DOUBLE_EQ(location.getAltitude(), 412.5);
        }
        EXPECT_EQ(location.getLocation_date(), QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC));
        const QString line = QStringLiteral("[runScanner] Enrich geolocation information with current position: "
                                            "lat=47.5, lon=8.25, alt=%1, timestamp=")
                                 .arg(test.altitudeText);
        EXPECT_TRUE(log.messages().filter(line).size() == 1) << log.messages().join('\n').toStdString();
    }
}

TEST_F(GeoLocationScannerTest, NoAnswerEndsAfterTheWaitAndTheTimerRestartsOnce)
{
    GeoLocationScanner scanner(nullptr);
    const int timer = scanner.refreshTimerId();
    ASSERT_NE(timer, -1);
    QSignalSpy reported(&scanner, &InventoryScanner::dataScanned);
    QSignalSpy restarts(&scanner, &GeoLocationScanner::needRestartTimer);
    // The refresh timer fires: it stops and starts a scan.
    QTimerEvent tick(timer);
    QCoreApplication::sendEvent(&scanner, &tick);
    EXPECT_EQ(scanner.refreshTimerId(), -1);
    EXPECT_TRUE(scanner.isScanning());
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return reported.count() == 1; }));
    bvtest::drainEvents();
    EXPECT_FALSE(scanner.lastResult().contains("geo_locations"));
    EXPECT_TRUE(scanner.lastResult().getIs_tracking_enabled());
    EXPECT_TRUE(log.has("DEBUG", "Timeout while updating the user's location."));
    EXPECT_TRUE(log.has("DEBUG", "[runScanner] Tracking is enabled but the geolocation is unknown."));
    EXPECT_EQ(restarts.count(), 1);
    EXPECT_NE(scanner.refreshTimerId(), -1) << "restarted after the scan";
}

TEST_F(GeoLocationScannerTest, EachErrorGivesItsLineAndNoPosition)
{
    using Source = QGeoPositionInfoSource;
    struct Case {
        const char* name;
        ScriptedPositionSource::Answer answer;
        Source::Error error;
        QString message;
    };
    const QList<Case> cases = {
        { "access denied", ScriptedPositionSource::errorNow, Source::AccessError,
          "[logPositioningError] Geolocation not available: access denied." },
        { "location services off", ScriptedPositionSource::errorNow, Source::ClosedError,
          "[logPositioningError] Geolocation not available: location services are switch off/unavailable." },
        { "unknown source", ScriptedPositionSource::errorNow, Source::UnknownSourceError,
          "[logPositioningError] Geolocation not available: unknown reason." },
        { "a recorded time-out", ScriptedPositionSource::errorNow, Source::UpdateTimeoutError,
          "[logPositioningError] Geolocation not available: unknown reason." },
        // The daemon's source gives up so while users are logged in: the wait ends at once.
        { "a give-up that records nothing", ScriptedPositionSource::giveUpUnrecorded, Source::NoError,
          "Timeout while updating the user's location." },
    };
    GeoLocationScanner::setPositionWaitForTesting(30000);
    GeoLocationScanner scanner(nullptr);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        answerWith(test.answer, {}, test.error);
        bvtest::LogCapture lines;
        QElapsedTimer clock;
        clock.start();
        const BVIMacOSClient record = scan(scanner);
        EXPECT_LT(clock.elapsed(), 15000) << "the answer ends the wait";
        EXPECT_FALSE(record.contains("geo_locations"));
        EXPECT_TRUE(lines.has("DEBUG", test.message)) << lines.messages().join('\n').toStdString();
    }
    GeoLocationScanner::logPositioningError(QGeoPositionInfoSource::NoError);
}

TEST_F(GeoLocationScannerTest, ASettingsChangeWithTrackingOnSendsTheConfigurationAtOnceAndFreesTheNextRun)
{
    // The manager's own scanners. The first change turns tracking on: both express scanners
    // run and report.
    emit settings().preferencesChanged(&settings());
    ASSERT_TRUE(service.waitForUploads(1));
    EXPECT_EQ(service.uploadedBodies().value(0).value("is_tracking_enabled"), true)
        << QStringList(service.uploadedBodies().value(0).keys()).join(',').toStdString();
    ASSERT_TRUE(awaitAnswer());
    // The service's answer starts the custom-field scanners; their run ends first.
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return manager->runningScanners().isEmpty(); }));
    ASSERT_EQ(manager->scanMode(), 0);

    // A change that keeps the interval: the configuration goes up at once, without waiting for
    // a geolocation scan that was never started.
    {
        std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        settings().boosterRouting = !settings().boosterRouting;
    }
    emit settings().preferencesChanged(&settings());
    ASSERT_TRUE(service.waitForUploads(2)) << log.messages().join('\n').toStdString();
    const QVariantMap sent = service.uploadedBodies().value(1);
    EXPECT_TRUE(sent.contains("route_messages_is_used"));
    EXPECT_FALSE(sent.contains("is_tracking_enabled"));
    ASSERT_TRUE(awaitAnswer());
    // This answer starts the custom-field scanners again; the next run waits for their end.
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return manager->runningScanners().isEmpty(); }));
    EXPECT_EQ(manager->scanMode(), 0);

    QSignalSpy starting(manager.get(), &InventoryManager::startingScanners);
    manager->runScanners(InventoryManager::ScanMode(InventoryManager::ExpressScanners));
    EXPECT_EQ(starting.count(), 1);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return manager->runningScanners().isEmpty(); }));
}

} // namespace
