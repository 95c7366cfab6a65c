#pragma once

// Where the machine is. While location tracking is allowed and configured, asks for the
// position once per refresh interval, with a timer of its own that restarts when the scan it
// started has reported, and reports the position with the flag that tracking is on. The
// position comes from the factory's source (the users' session programs), waited for on the
// pool thread. Express delivery.

#include "core/inventory/InventoryScanner.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>

#include <atomic>

class GeoLocationScanner : public InventoryScanner {
    Q_OBJECT

public:
    // How long a scan waits for the position.
    static constexpr int kPositionWaitMs = 30000;

    explicit GeoLocationScanner(QObject* parent);
    ~GeoLocationScanner() override;

    bool expressDelivery() const override;
    // Tracking is re-applied with a rescan; the permission is read from the server connection.
    void slotAllowedUserDataCollectionChanged(bool allowed) override;
    BVIMacOSClient runScanner() override;

    // Turns tracking on or off from the server's permission and the settings. With rescan, a
    // scan follows a change to off (also when it was off) and a new interval. True when a scan
    // was started.
    bool updateTrackingConfig(bool rescan);
    bool enableTracking(int intervalMs, bool rescan);
    bool disableTracking(bool rescan);

    // The position from a new source, waited for in a local event loop up to the position
    // wait; invalid when there is none.
    static QGeoPositionInfo blockingGetPosition();
    static void logPositioningError(QGeoPositionInfoSource::Error error);
    // Test hook: another position wait.
    static void setPositionWaitForTesting(int milliseconds);

    bool isTrackingEnabled() const { return m_trackingEnabled.load(); }
    int refreshInterval() const { return m_intervalMs; }
    // The refresh timer's id; -1 when none runs.
    int refreshTimerId() const { return m_timerId; }

signals:
    void needRestartTimer();

public slots:
    void resetTimer();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // Read once per scan on the pool thread.
    std::atomic<bool> m_trackingEnabled { false };
    int m_intervalMs = -1;
    int m_timerId = -1;
};
