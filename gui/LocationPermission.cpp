#include "gui/LocationPermission.h"

#include <QMetaObject>

LocationPermission::~LocationPermission() = default;

std::unique_ptr<LocationPermission> LocationPermission::createDefault()
{
    return std::make_unique<GrantedLocationPermission>();
}

void GrantedLocationPermission::request(QObject* context, std::function<void(Status)> finished)
{
    QMetaObject::invokeMethod(context, [finished = std::move(finished)]() { finished(Granted); }, Qt::QueuedConnection);
}
