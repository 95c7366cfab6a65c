#pragma once

// Makes the daemon's position source. A plain factory of the daemon's own: no position plugin
// of Qt's is involved.

class QGeoPositionInfoSource;
class QObject;

class GeoPositionInfoSourceFactory {
public:
    // A new KioskGeoPositionInfoSource with that parent, attached to the catalog's kiosk server.
    static QGeoPositionInfoSource* createPlatformSource(QObject* parent);
};
