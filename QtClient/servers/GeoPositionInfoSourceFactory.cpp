#include "QtClient/servers/GeoPositionInfoSourceFactory.h"

#include "QtClient/servers/KioskGeoPositionInfoSource.h"

#include <mutex>

namespace {

std::mutex makerMutex;
GeoPositionInfoSourceFactory::SourceMaker testMaker;

} // namespace

QGeoPositionInfoSource* GeoPositionInfoSourceFactory::createPlatformSource(QObject* parent)
{
    {
        std::lock_guard<std::mutex> lock(makerMutex);
        if (testMaker)
            return testMaker(parent);
    }
    return new KioskGeoPositionInfoSource(parent);
}

bool GeoPositionInfoSourceFactory::isPlatformSupported()
{
    return true;
}

void GeoPositionInfoSourceFactory::setSourceMakerForTesting(SourceMaker maker)
{
    std::lock_guard<std::mutex> lock(makerMutex);
    testMaker = std::move(maker);
}
