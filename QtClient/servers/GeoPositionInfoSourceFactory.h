#pragma once

// Makes the daemon's position source. A plain factory of the daemon's own: no position plugin
// of Qt's is involved.

#include <functional>

class QGeoPositionInfoSource;
class QObject;

class GeoPositionInfoSourceFactory {
public:
    using SourceMaker = std::function<QGeoPositionInfoSource*(QObject* parent)>;

    // A new KioskGeoPositionInfoSource with that parent, attached to the catalog's kiosk
    // server; or what the test's maker returns. Any thread.
    static QGeoPositionInfoSource* createPlatformSource(QObject* parent);
    // This platform has a position source.
    static bool isPlatformSupported();

    // Test hook: sources come from the maker (called on the requesting thread) until it is
    // reset with an empty one.
    static void setSourceMakerForTesting(SourceMaker maker);
};
