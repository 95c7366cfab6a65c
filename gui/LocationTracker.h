#pragma once

// Obtains the device's position when the daemon asks for it: asks the user's permission, starts
// the position source once and hands each result or error on (to the kiosk client, which answers
// the daemon). A request while the permission is not granted asks for it; a grant repeats the
// request, a refusal leaves it unanswered.

#include "gui/LocationPermission.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QObject>

#include <functional>
#include <memory>

class LocationTracker : public QObject {
    Q_OBJECT

public:
    // Makes the position source, with the tracker as its parent; null when there is none.
    using SourceFactory = std::function<QGeoPositionInfoSource*(QObject* parent)>;

    // Empty arguments take the platform's defaults: its permission and Qt's default source.
    explicit LocationTracker(QObject* parent = nullptr, std::unique_ptr<LocationPermission> permission = {},
                             SourceFactory factory = {});
    ~LocationTracker() override;

    QGeoPositionInfoSource* source() const { return m_source; }

signals:
    void locationError(QGeoPositionInfoSource::Error error);
    void locationUpdated(const QGeoPositionInfo& positionInfo);

public slots:
    void requestLocationUpdate();
    void sendPositioningFailed(QGeoPositionInfoSource::Error error);
    void sendNewPosition(const QGeoPositionInfo& positionInfo);

private:
    void logSupportedPositioningMethods();

    QGeoPositionInfoSource* m_source = nullptr;
    std::unique_ptr<LocationPermission> m_permission;
    SourceFactory m_factory;
};
