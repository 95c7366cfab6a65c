#include "core/inventory/NetworkScanner.h"

#include "platform/NetworkState.h"
#include "records/BVINetworkAddress.h"
#include "records/BVINetworkInterface.h"

#include <QHostInfo>
#include <QSet>

namespace {

const QString kLoopbackPseudoAddress = QStringLiteral("02:00:4C:4F:4F:50");

} // namespace

NetworkInterface::NetworkInterface()
    : m_interface(std::make_shared<QNetworkInterface>())
{
}

NetworkInterface::NetworkInterface(const QNetworkInterface& interface)
    : m_interface(std::make_shared<QNetworkInterface>(interface))
{
}

NetworkInterface::NetworkInterface(const QString& name, const QString& humanReadableName,
                                   const QString& hardwareAddress, int index, QNetworkInterface::InterfaceFlags flags,
                                   const QList<QNetworkAddressEntry>& addressEntries)
    : m_mock(std::make_shared<NetworkInterfaceMock>(
        NetworkInterfaceMock { addressEntries, flags, hardwareAddress, humanReadableName, index, name }))
{
}

QString NetworkInterface::name() const
{
    return m_mock ? m_mock->name : m_interface->name();
}

QString NetworkInterface::humanReadableName() const
{
    return m_mock ? m_mock->humanReadableName : m_interface->humanReadableName();
}

QString NetworkInterface::hardwareAddress() const
{
    return m_mock ? m_mock->hardwareAddress : m_interface->hardwareAddress();
}

int NetworkInterface::index() const
{
    return m_mock ? m_mock->index : m_interface->index();
}

QNetworkInterface::InterfaceFlags NetworkInterface::flags() const
{
    return m_mock ? m_mock->flags : m_interface->flags();
}

QList<QNetworkAddressEntry> NetworkInterface::addressEntries() const
{
    return m_mock ? m_mock->addressEntries : m_interface->addressEntries();
}

bool NetworkInterface::isValid() const
{
    return m_mock || m_interface->isValid();
}

bool NetworkInterface::isLoopBack() const
{
    const QString address = hardwareAddress();
    return flags().testFlag(QNetworkInterface::IsLoopBack) || address.isEmpty()
        || address.toUpper() == kLoopbackPseudoAddress;
}

NetworkScanner::NetworkScanner(QObject* parent)
    : InventoryScanner(parent)
    , m_watcher(new BV::Platform::NetworkChangeWatcher(this))
{
    connect(this, &NetworkScanner::scanRequired, this, &InventoryScanner::startScan);
    connect(m_watcher, &BV::Platform::NetworkChangeWatcher::changed, this, &NetworkScanner::scanRequired);
}

NetworkScanner::~NetworkScanner() = default;

bool NetworkScanner::runInThread() const
{
    return false;
}

bool NetworkScanner::watchesKernel() const
{
    return m_watcher->watchesKernel();
}

QList<NetworkInterface> NetworkScanner::getAllInterfaces() const
{
    QList<NetworkInterface> interfaces;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces())
        interfaces.append(NetworkInterface(interface));
    return interfaces;
}

QString NetworkScanner::getDefaultInterface() const
{
    const QString name = BV::Platform::NetworkState::current().primaryInterface();
    if (name.isEmpty())
        return {};
    return NetworkInterface(QNetworkInterface::interfaceFromName(name)).isLoopBack() ? QString() : name;
}

QString NetworkScanner::networkName(const NetworkInterface& interface) const
{
    const BV::Platform::NetworkState& state = BV::Platform::NetworkState::current();
    if (!state.linkUp(interface.name()))
        return {};
    const QString ssid = state.ssid(interface.name());
    return ssid.isEmpty() ? QHostInfo::localDomainName() : ssid;
}

QString NetworkScanner::getCurrentSSID() const
{
    const QString primary = BV::Platform::NetworkState::current().primaryInterface();
    return primary.isEmpty() ? QString() : BV::Platform::NetworkState::current().ssid(primary);
}

BVIMacOSClient NetworkScanner::runScanner()
{
    return runScanner(getAllInterfaces(), getDefaultInterface());
}

BVIMacOSClient NetworkScanner::runScanner(const QList<NetworkInterface>& interfaces, QString defaultInterface) const
{
    BVIMacOSClient client;
    JsonObjectList<BVINetworkInterface> records;
    for (const NetworkInterface& interface : interfaces) {
        if (interface.isLoopBack())
            continue;
        BVINetworkInterface record;
        record.setInterface_name(interface.humanReadableName());
        record.setMac_address(interface.hardwareAddress());
        record.setNetwork_name(networkName(interface));
        bool current = !defaultInterface.isEmpty() && defaultInterface == interface.name();
        record.setCurrent(current);

        JsonObjectList<BVINetworkAddress> addresses;
        QSet<QString> seen;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            const QString text = ip.toString();
            if (seen.contains(text))
                continue;
            seen.insert(text);
            const bool ipv6 = ip.protocol() == QAbstractSocket::IPv6Protocol;
            BVINetworkAddress address;
            address.setIp_address(text);
            address.setIp_version(ipv6 ? BVINetworkAddress::EIp_version::IPv6 : BVINetworkAddress::EIp_version::IPv4);
            addresses.push_back(address);

            if (client.contains(QStringLiteral("current_ip_address")) || ipv6)
                continue;
            if (defaultInterface.isEmpty() && !text.startsWith(QLatin1String("169.254."))) {
                defaultInterface = interface.name();
                current = true;
                record.setCurrent(true);
            }
            if (current)
                client.setCurrent_ip_address(text);
        }
        record.setNetwork_addresses(addresses);
        records.push_back(record);
    }
    client.setNetwork_interfaces(records);
    return client;
}
