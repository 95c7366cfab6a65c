#include "kiosk/desktop/IpAddressFinderMac.h"

#include "kiosk/async/Futures.h"
#include "kiosk/desktop/PlatformService.h"

#include <QNetworkInterface>

namespace kiosk {

namespace {

bool isKept(const QHostAddress& address)
{
    return address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback() && !address.isLinkLocal();
}

} // namespace

QList<NetworkInterfaceAddresses> systemNetworkInterfaces()
{
    QList<NetworkInterfaceAddresses> result;
    for (const QNetworkInterface& networkInterface : QNetworkInterface::allInterfaces()) {
        NetworkInterfaceAddresses entry { networkInterface.name(), {} };
        for (const QNetworkAddressEntry& address : networkInterface.addressEntries())
            entry.addresses.append(address.ip());
        result.append(entry);
    }
    return result;
}

IpAddressFinderMac::IpAddressFinderMac(KioskPlatformService* platform, InterfaceLister lister)
    : m_platform(platform)
    , m_lister(std::move(lister))
{
}

QFuture<QString> IpAddressFinderMac::_getInterfaceDisplayName(const QString& interfaceName)
{
    if (!m_platform)
        return readyFuture(QString());
    return m_platform->getNetworkInterfaceDisplayName(interfaceName)
        .then(QtFuture::Launch::Sync, [](const std::optional<QString>& name) { return name.value_or(QString()); })
        .onFailed([]() { return QString(); });
}

QFuture<QList<IpAddress>> IpAddressFinderMac::findMyIps()
{
    QFuture<QList<IpAddress>> result = readyFuture(QList<IpAddress>());
    for (const NetworkInterfaceAddresses& networkInterface : m_lister()) {
        QList<QHostAddress> kept;
        for (const QHostAddress& address : networkInterface.addresses) {
            if (isKept(address))
                kept.append(address);
        }
        if (kept.isEmpty())
            continue;
        const QString name = networkInterface.name;
        result = afterFuture<QList<IpAddress>>(result, [this, name, kept](QList<IpAddress> soFar) {
            return afterFuture<QList<IpAddress>>(_getInterfaceDisplayName(name), [soFar, kept](const QString& display) mutable {
                for (const QHostAddress& address : kept)
                    soFar.append(IpAddress { address.toString(), display });
                return readyFuture(soFar);
            });
        });
    }
    return result;
}

} // namespace kiosk
