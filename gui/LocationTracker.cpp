#include "gui/LocationTracker.h"

#include "core/foundation/DLog.h"

#include <QGeoCoordinate>
#include <QPointer>

namespace {

QGeoPositionInfoSource* createDefaultSource(QObject* parent)
{
    return QGeoPositionInfoSource::createDefaultSource(parent);
}

} // namespace

LocationTracker::LocationTracker(QObject* parent, std::unique_ptr<LocationPermission> permission, SourceFactory factory)
    : QObject(parent)
    , m_permission(permission ? std::move(permission) : LocationPermission::createDefault())
    , m_factory(factory ? std::move(factory) : SourceFactory(&createDefaultSource))
{
}

LocationTracker::~LocationTracker()
{
    delete m_source;
}

void LocationTracker::requestLocationUpdate()
{
    const LocationPermission::Status status = m_permission->status();
    if (status != LocationPermission::Granted) {
        DLOG(INFO, "[%1] requesting permission (status %2).", __func__, static_cast<int>(status));
        QPointer<LocationTracker> self(this);
        m_permission->request(this, [self](LocationPermission::Status outcome) {
            const bool granted = outcome == LocationPermission::Granted;
            DLOG(INFO, "[requestLocationUpdate] request finished and was %1.", granted ? "granted" : "rejected");
            if (granted && self)
                self->requestLocationUpdate();
        });
        return;
    }

    if (!m_source) {
        m_source = m_factory(this);
        if (!m_source) {
            DLOG(FATAL, "No location backend found. Unable to track the user's location!");
            return;
        }
        connect(m_source, &QGeoPositionInfoSource::errorOccurred, this, &LocationTracker::sendPositioningFailed);
        connect(m_source, &QGeoPositionInfoSource::positionUpdated, this, &LocationTracker::sendNewPosition);
        DLOG(INFO, "Location tracking started.");
        logSupportedPositioningMethods();
    }

    DLOG(DEBUG, "[%1] Location update requested.", "void LocationTracker::requestLocationUpdate()");
    m_source->requestUpdate(0);
}

void LocationTracker::sendPositioningFailed(QGeoPositionInfoSource::Error error)
{
    static const char* const kFunction = "void LocationTracker::sendPositioningFailed(QGeoPositionInfoSource::Error)";
    switch (error) {
    case QGeoPositionInfoSource::AccessError:
        DLOG(DEBUG, "[%1] Could not get the position: lacking required privileges.", kFunction);
        break;
    case QGeoPositionInfoSource::ClosedError:
        DLOG(DEBUG,
             "[%1] Location service switched off. No positioning will be available until it's switched on again.",
             kFunction);
        break;
    case QGeoPositionInfoSource::UnknownSourceError:
        DLOG(DEBUG, "[%1] Unknown error occurred while trying to get the position.", kFunction);
        break;
    default:
        // No error, or the update timed out: the daemon's request stays unanswered.
        return;
    }
    emit locationError(error);
}

void LocationTracker::sendNewPosition(const QGeoPositionInfo& positionInfo)
{
    static const char* const kFunction = "void LocationTracker::sendNewPosition(const QGeoPositionInfo &)";
    if (positionInfo.isValid()) {
        const QGeoCoordinate coordinate = positionInfo.coordinate();
        DLOG(DEBUG, "[%1] Current position: latitude=%2, longitude=%3, altitude=%4", kFunction, coordinate.latitude(),
             coordinate.longitude(), coordinate.altitude());
    } else {
        DLOG(DEBUG, "[%1] The position could not be determined.", kFunction);
    }
    emit locationUpdated(positionInfo);
}

void LocationTracker::logSupportedPositioningMethods()
{
    static const char* const kFunction = "void LocationTracker::logSupportedPositioningMethods()";
    if (!m_source)
        return;
    const auto methods = static_cast<quint32>(m_source->supportedPositioningMethods().toInt());
    if (methods == 0) {
        DLOG(WARN,
             "[%1] No positioning methods are supported. Location information will not be available. Make sure "
             "Location Services are enabled in the Privacy settings!",
             kFunction);
        return;
    }
    QString text;
    if (methods & 0xffu)
        text = QStringLiteral("satellite");
    if (methods & ~0xffu) {
        if (!text.isEmpty())
            text += QLatin1String(" and ");
        text += QLatin1String("non-satellite");
    }
    DLOG(DEBUG, "[%1] Supported positioning method(s): %2", kFunction, text);
}
