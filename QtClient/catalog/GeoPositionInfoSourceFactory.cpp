#include "QtClient/catalog/GeoPositionInfoSourceFactory.h"

#include "QtClient/catalog/KioskGeoPositionInfoSource.h"

QGeoPositionInfoSource* GeoPositionInfoSourceFactory::createPlatformSource(QObject* parent)
{
    return new KioskGeoPositionInfoSource(parent);
}
