#pragma once

// The machine's own IPv4 addresses, loopback and link-local left out, each with its
// interface's display name from the shell ("" when it gives none).

#include "kiosk/api/IpAddressFinder.h"

#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>

namespace kiosk {

class KioskPlatformService;

// One interface as the system lists it: its system name and its addresses, in order.
struct NetworkInterfaceAddresses {
    QString name;
    QList<QHostAddress> addresses;
};

// The interfaces of QNetworkInterface.
QList<NetworkInterfaceAddresses> systemNetworkInterfaces();

class IpAddressFinderMac : public IpAddressFinder {
public:
    using InterfaceLister = std::function<QList<NetworkInterfaceAddresses>()>;

    explicit IpAddressFinderMac(KioskPlatformService* platform, InterfaceLister lister = systemNetworkInterfaces);

    // Per interface in order, its name asked once, then one entry per address kept, in order.
    QFuture<QList<IpAddress>> findMyIps() override;
    QFuture<QString> _getInterfaceDisplayName(const QString& interfaceName);

private:
    KioskPlatformService* m_platform;
    InterfaceLister m_lister;
};

} // namespace kiosk
