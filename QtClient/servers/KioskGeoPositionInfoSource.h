#pragma once

// The daemon's position source. The daemon has no location service of its own: the source asks
// the programs in the users' sessions, through the kiosk server, and turns the first answer
// into a position update or an error. Each request is repeated (RetryTimer) until an answer
// comes or the attempts run out.
//
// When the attempts run out with no user logged in, the error becomes ClosedError. With users
// logged in no error is recorded (error() stays NoError, the position stays as it was), but
// errorOccurred(UpdateTimeoutError) still ends the requester's wait.
//
// Lives on the thread that made it; the answers and the login counts arrive from the kiosk
// thread in queued calls.

#include <QBasicTimer>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QObject>

class KioskServer;

// Emits tryAgain at once and after each interval, until the maximum of attempts, then
// noMoreRetries one interval after the last: with interval I, tryAgain at 0, I and 2I and
// noMoreRetries at 3I, unless stopTrying comes first.
class RetryTimer : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaximumAttempts = 3;

    explicit RetryTimer(QObject* parent = nullptr);

    void startTrying(int intervalMs);
    void stopTrying();
    bool isTrying() const { return m_timer.isActive(); }

signals:
    void tryAgain();
    void noMoreRetries();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void nextAttempt();

    QBasicTimer m_timer;
    int m_attempts = 0;
    int m_maximum = kMaximumAttempts;
};

class KioskGeoPositionInfoSource : public QGeoPositionInfoSource {
    Q_OBJECT

public:
    static constexpr int kMinimumUpdateIntervalMs = 5000;

    // Attached to the catalog's kiosk server, which must have been started.
    explicit KioskGeoPositionInfoSource(QObject* parent = nullptr);
    // Attached to the given server; it must outlive the source. Without its listener thread
    // nothing is asked and every request ends in ClosedError.
    KioskGeoPositionInfoSource(KioskServer& server, QObject* parent);

    // Periodic updates come at this interval, and at the minimum interval at the most often.
    void setUpdateInterval(int msec) override;
    QGeoPositionInfo lastKnownPosition(bool fromSatellitePositioningMethodsOnly = false) const override;
    PositioningMethods supportedPositioningMethods() const override;
    int minimumUpdateInterval() const override;
    Error error() const override;

    // Users whose session programs named themselves and have not gone away since the source
    // was made.
    int loggedInUsers() const { return m_loggedInUsers; }
    bool isUpdating() const { return m_updateTimer.isActive(); }
    const RetryTimer& retryTimer() const { return m_retry; }

public slots:
    void startUpdates() override;
    void stopUpdates() override;
    // Asks at once and twice more, each timeout/3 ms apart, and gives up after the timeout; a
    // timeout below 1 asks every minimumUpdateInterval().
    void requestUpdate(int timeout = 0) override;

    void sendUpdateRequestAgain();
    void geoLocationError(QGeoPositionInfoSource::Error error);
    void geoLocationTimeout();
    void updateGeoLocation(QGeoPositionInfo position);
    void userLogin();
    void userLogout();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void startUpdateTimer();

    KioskServer& m_server;
    Error m_error = NoError;
    QGeoPositionInfo m_lastPosition;
    QBasicTimer m_updateTimer;
    RetryTimer m_retry;
    int m_loggedInUsers = 0;
};
