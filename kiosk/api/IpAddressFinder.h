#pragma once

// The lister of the machine's own addresses that the device-information page shows; the
// desktop services implement it.

#include "kiosk/models/InformationModels.h"

#include <QFuture>
#include <QList>

namespace kiosk {

class IpAddressFinder {
public:
    virtual ~IpAddressFinder() = default;
    // The IPv4 addresses of the network interfaces, loopback and link-local left out, each with
    // its interface's display name.
    virtual QFuture<QList<IpAddress>> findMyIps() = 0;
};

} // namespace kiosk
