#include "QtClient/inventory/GeoLocationScanner.h"

#include "QtClient/catalog/Catalog.h"
#include "QtClient/servers/GeoPositionInfoSourceFactory.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/inventory_schema/ValueTypes.h"
#include "records/BVIGeoLocation.h"

#include <QEventLoop>
#include <QLocale>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace {

std::atomic<int> positionWaitMs { GeoLocationScanner::kPositionWaitMs };
constexpr int kGiveUpMarginMs = 500;
constexpr unsigned long kPollMs = 20;

QString numberText(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

GeoLocationScanner::GeoLocationScanner(QObject* parent)
    : InventoryScanner(parent)
{
    connect(this, &GeoLocationScanner::needRestartTimer, this, &GeoLocationScanner::resetTimer);
    updateTrackingConfig(false);
}

GeoLocationScanner::~GeoLocationScanner()
{
    waitForScan();
}

bool GeoLocationScanner::expressDelivery() const
{
    return true;
}

void GeoLocationScanner::slotAllowedUserDataCollectionChanged(bool)
{
    updateTrackingConfig(true);
}

void GeoLocationScanner::setPositionWaitForTesting(int milliseconds)
{
    positionWaitMs.store(milliseconds);
}

bool GeoLocationScanner::updateTrackingConfig(bool rescan)
{
    if (!GeoPositionInfoSourceFactory::isPlatformSupported()) {
        DLOG(WARN, "This platform does not support tracking the user's location.");
        return disableTracking(rescan);
    }
    if (!BV::Catalog::instance()->serverConnection()->allowedUserDataCollection()) {
        DLOG(INFO, "User data collection is disabled. The user's location will not be tracked.");
        return disableTracking(rescan);
    }
    BVIClient::EState state = BVIClient::EState::Untracked;
    bool denied = true;
    qint32 seconds = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        const BV::PrefManager* settings = BV::BVSingleton<BV::PrefManager>::instance();
        state = settings->deviceState;
        denied = settings->denyPersonalDataCollection;
        seconds = settings->locationRefreshInterval;
    }
    if (state == BVIClient::EState::Untracked) {
        DLOG(INFO, "User device is in 'Untracked' state. The user's location will not be tracked.");
        return disableTracking(rescan);
    }
    if (denied) {
        DLOG(INFO, "User data collection is disabled for this client. The user's location will not be tracked.");
        return disableTracking(rescan);
    }
    if (seconds <= 0) {
        DLOG(INFO, "The location refresh interval is set to Never. The user's location will not be tracked.");
        return disableTracking(rescan);
    }
    DLOG(INFO, "User data collection is enabled. Tracking the user's location every %1.",
         TimespanField(quint64(seconds)).toString());
    // A timer takes at most 2^31 - 1 ms (some 24 days).
    const qint64 intervalMs = qMin<qint64>(qint64(seconds) * 1000, std::numeric_limits<int>::max());
    return enableTracking(int(intervalMs), rescan);
}

bool GeoLocationScanner::disableTracking(bool rescan)
{
    m_trackingEnabled.store(false);
    m_intervalMs = -1;
    resetTimer();
    return rescan && startScan();
}

bool GeoLocationScanner::enableTracking(int intervalMs, bool rescan)
{
    m_trackingEnabled.store(true);
    if (intervalMs == m_intervalMs)
        return false;
    m_intervalMs = intervalMs;
    resetTimer();
    return rescan && startScan();
}

void GeoLocationScanner::resetTimer()
{
    if (m_timerId != -1) {
        killTimer(m_timerId);
        m_timerId = -1;
    }
    if (m_trackingEnabled.load() && m_intervalMs > 0)
        m_timerId = startTimer(m_intervalMs, Qt::CoarseTimer);
}

void GeoLocationScanner::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timerId || m_timerId == -1) {
        QObject::timerEvent(event);
        return;
    }
    // Once: the scan's report starts the next one.
    killTimer(m_timerId);
    m_timerId = -1;
    startScan();
}

BVIMacOSClient GeoLocationScanner::runScanner()
{
    const bool tracking = m_trackingEnabled.load();
    BVIMacOSClient record;
    if (tracking) {
        const QGeoPositionInfo position = blockingGetPosition();
        if (position.isValid()) {
            const QGeoCoordinate coordinate = position.coordinate();
            BVIGeoLocation location;
            location.setLatitude(coordinate.latitude());
            location.setLongitude(coordinate.longitude());
            if (!std::isnan(coordinate.altitude()))
                location.setAltitude(coordinate.altitude());
            if (position.hasAttribute(QGeoPositionInfo::HorizontalAccuracy))
                location.setHorizontal_accuracy(position.attribute(QGeoPositionInfo::HorizontalAccuracy));
            if (position.hasAttribute(QGeoPositionInfo::VerticalAccuracy))
                location.setAltitude_accuracy(position.attribute(QGeoPositionInfo::VerticalAccuracy));
            location.setLocation_date(position.timestamp());
            JsonObjectList<BVIGeoLocation> locations;
            locations.append(location);
            record.setGeo_locations(locations);
            if (dlog_level_enabled(DEBUG)) {
                const QString altitude = std::isnan(coordinate.altitude())
                    ? QStringLiteral("<unavailable>")
                    : numberText(coordinate.altitude()) + QLatin1Char('m');
                dlog_impl(DEBUG,
                          qstr("[%1] Enrich geolocation information with current position: lat=%2, lon=%3, alt=%4, "
                               "timestamp=%5",
                               "runScanner", numberText(coordinate.latitude()), numberText(coordinate.longitude()),
                               altitude, QLocale().toString(position.timestamp().toLocalTime(), QLocale::ShortFormat)));
            }
        } else {
            DLOG(DEBUG, "[%1] Tracking is enabled but the geolocation is unknown.", "runScanner");
        }
        emit needRestartTimer();
    } else {
        DLOG(DEBUG, "[%1] Tracking is disabled. Geolocation information is not available.", "runScanner");
    }
    record.setIs_tracking_enabled(tracking);
    return record;
}

QGeoPositionInfo GeoLocationScanner::blockingGetPosition()
{
    QEventLoop loop;
    const std::unique_ptr<QGeoPositionInfoSource> source(GeoPositionInfoSourceFactory::createPlatformSource(nullptr));
    if (!source) {
        DLOG(DEBUG, "Could not get the user's location. No location plugin available for this platform.");
        return {};
    }
    // A source may answer before the loop runs. The request's time bounds the wait for a
    // source that never answers; the daemon's own source reports its give-up just before.
    bool answered = false;
    const auto finish = [&loop, &answered] {
        answered = true;
        loop.quit();
    };
    QObject::connect(source.get(), &QGeoPositionInfoSource::errorOccurred, &loop, finish);
    QObject::connect(source.get(), &QGeoPositionInfoSource::positionUpdated, &loop, finish);
    const int waitMs = positionWaitMs.load();
    // The deadline is read from the clock, so the wait ends whatever the timers of this thread do.
    const QDeadlineTimer deadline(waitMs + kGiveUpMarginMs);
    source->requestUpdate(waitMs);
    // A stopping daemon does not wait for an answer.
    while (!answered && !deadline.hasExpired() && !isShutdownRequested()) {
        loop.processEvents(QEventLoop::AllEvents);
        if (!answered)
            QThread::msleep(kPollMs);
    }

    const QGeoPositionInfoSource::Error error = source->error();
    if (error != QGeoPositionInfoSource::NoError) {
        logPositioningError(error);
        return {};
    }
    const QGeoPositionInfo position = source->lastKnownPosition();
    if (!position.isValid()) {
        DLOG(DEBUG, "Timeout while updating the user's location.");
        return {};
    }
    return position;
}

void GeoLocationScanner::logPositioningError(QGeoPositionInfoSource::Error error)
{
    switch (error) {
    case QGeoPositionInfoSource::NoError:
        return;
    case QGeoPositionInfoSource::AccessError:
        DLOG(DEBUG, "[%1] Geolocation not available: access denied.", "logPositioningError");
        return;
    case QGeoPositionInfoSource::ClosedError:
        DLOG(DEBUG, "[%1] Geolocation not available: location services are switch off/unavailable.",
             "logPositioningError");
        return;
    default:
        DLOG(DEBUG, "[%1] Geolocation not available: unknown reason.", "logPositioningError");
        return;
    }
}
