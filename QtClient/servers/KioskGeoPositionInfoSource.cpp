#include "QtClient/servers/KioskGeoPositionInfoSource.h"

#include "QtClient/servers/KioskServer.h"
#include "QtClient/servers/LocalServerNeighbours.h"

#include <QTimerEvent>

#include <algorithm>

RetryTimer::RetryTimer(QObject* parent)
    : QObject(parent)
{
}

void RetryTimer::startTrying(int intervalMs)
{
    m_timer.stop();
    m_attempts = 0;
    emit tryAgain();
    m_timer.start(intervalMs, Qt::CoarseTimer, this);
}

void RetryTimer::stopTrying()
{
    m_timer.stop();
}

void RetryTimer::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer.timerId())
        nextAttempt();
    else
        QObject::timerEvent(event);
}

void RetryTimer::nextAttempt()
{
    ++m_attempts;
    if (m_attempts >= m_maximum) {
        m_timer.stop();
        emit noMoreRetries();
        return;
    }
    emit tryAgain();
}

KioskGeoPositionInfoSource::KioskGeoPositionInfoSource(QObject* parent)
    : KioskGeoPositionInfoSource(BV::LocalServerNeighbours::registered()->kioskServer(), parent)
{
}

KioskGeoPositionInfoSource::KioskGeoPositionInfoSource(KioskServer& server, QObject* parent)
    : QGeoPositionInfoSource(parent)
    , m_server(server)
    , m_retry(this)
{
    m_server.connectGeoPositionInfoSource(this);
    connect(&m_retry, &RetryTimer::tryAgain, this, &KioskGeoPositionInfoSource::sendUpdateRequestAgain);
    connect(&m_retry, &RetryTimer::noMoreRetries, this, &KioskGeoPositionInfoSource::geoLocationTimeout);
}

void KioskGeoPositionInfoSource::setUpdateInterval(int msec)
{
    const bool updating = m_updateTimer.isActive();
    m_updateTimer.stop();
    QGeoPositionInfoSource::setUpdateInterval(msec);
    if (updating)
        startUpdateTimer();
}

QGeoPositionInfo KioskGeoPositionInfoSource::lastKnownPosition(bool) const
{
    return m_lastPosition;
}

QGeoPositionInfoSource::PositioningMethods KioskGeoPositionInfoSource::supportedPositioningMethods() const
{
    return AllPositioningMethods;
}

int KioskGeoPositionInfoSource::minimumUpdateInterval() const
{
    return kMinimumUpdateIntervalMs;
}

QGeoPositionInfoSource::Error KioskGeoPositionInfoSource::error() const
{
    return m_error;
}

void KioskGeoPositionInfoSource::startUpdates()
{
    if (m_updateTimer.isActive())
        return;
    startUpdateTimer();
    requestUpdate(0);
}

void KioskGeoPositionInfoSource::stopUpdates()
{
    m_retry.stopTrying();
    m_updateTimer.stop();
}

void KioskGeoPositionInfoSource::requestUpdate(int timeout)
{
    m_retry.startTrying(timeout < 1 ? minimumUpdateInterval() : timeout / RetryTimer::kMaximumAttempts);
}

void KioskGeoPositionInfoSource::startUpdateTimer()
{
    // An interval of 0 (the base's default) would ask the clients on every pass of the event
    // loop.
    m_updateTimer.start(std::max(updateInterval(), minimumUpdateInterval()), Qt::CoarseTimer, this);
}

void KioskGeoPositionInfoSource::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_updateTimer.timerId())
        requestUpdate(0);
    else
        QGeoPositionInfoSource::timerEvent(event);
}

void KioskGeoPositionInfoSource::sendUpdateRequestAgain()
{
    m_server.requestGeoLocationUpdate();
}

void KioskGeoPositionInfoSource::geoLocationError(QGeoPositionInfoSource::Error error)
{
    m_retry.stopTrying();
    if (error == NoError || m_error != NoError)
        return;
    m_error = error;
    emit errorOccurred(error);
}

void KioskGeoPositionInfoSource::geoLocationTimeout()
{
    if (m_loggedInUsers == 0) {
        m_error = ClosedError;
        emit errorOccurred(ClosedError);
        return;
    }
    // The users' programs did not answer: nothing to record, but the wait is over.
    m_error = NoError;
    emit errorOccurred(UpdateTimeoutError);
}

void KioskGeoPositionInfoSource::updateGeoLocation(QGeoPositionInfo position)
{
    m_retry.stopTrying();
    m_error = NoError;
    m_lastPosition = position;
    emit positionUpdated(position);
}

void KioskGeoPositionInfoSource::userLogin()
{
    ++m_loggedInUsers;
}

void KioskGeoPositionInfoSource::userLogout()
{
    m_loggedInUsers = std::max(0, m_loggedInUsers - 1);
}
