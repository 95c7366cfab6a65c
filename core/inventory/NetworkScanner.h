#pragma once

// The machine's network interfaces with their addresses, the network each is attached to, the
// current interface and the current IP address. Inline; every network change (links, IPv4
// addresses and routes, the resolver configuration) starts a scan.

#include "core/inventory/InventoryScanner.h"

#include <QList>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QString>

#include <memory>

namespace BV::Platform {
class NetworkChangeWatcher;
}

struct NetworkInterfaceMock {
    QList<QNetworkAddressEntry> addressEntries;
    QNetworkInterface::InterfaceFlags flags;
    QString hardwareAddress;
    QString humanReadableName;
    int index = 0;
    QString name;
};

// One interface: a system interface or a record of fixed values. Copies share their data.
class NetworkInterface {
public:
    NetworkInterface();
    explicit NetworkInterface(const QNetworkInterface& interface);
    NetworkInterface(const QString& name, const QString& humanReadableName, const QString& hardwareAddress, int index,
                     QNetworkInterface::InterfaceFlags flags, const QList<QNetworkAddressEntry>& addressEntries);

    QString name() const;
    QString humanReadableName() const;
    QString hardwareAddress() const;
    int index() const;
    QNetworkInterface::InterfaceFlags flags() const;
    QList<QNetworkAddressEntry> addressEntries() const;
    bool isValid() const;
    // The loopback flag, no hardware address, or the loopback pseudo-address 02:00:4C:4F:4F:50.
    bool isLoopBack() const;

private:
    std::shared_ptr<QNetworkInterface> m_interface;
    std::shared_ptr<NetworkInterfaceMock> m_mock;
};

class NetworkScanner : public InventoryScanner {
    Q_OBJECT

public:
    explicit NetworkScanner(QObject* parent);
    ~NetworkScanner() override;

    bool runInThread() const override;
    BVIMacOSClient runScanner() override;
    // The scan over these interfaces with this primary interface's name (empty: none).
    BVIMacOSClient runScanner(const QList<NetworkInterface>& interfaces, QString defaultInterface) const;

    QList<NetworkInterface> getAllInterfaces() const;
    // The primary interface's name; empty without one or when it counts as loopback.
    QString getDefaultInterface() const;
    // Empty when the link is down; else the Wi-Fi network's name or the local domain.
    QString networkName(const NetworkInterface& interface) const;
    QString getCurrentSSID() const;

    // The kernel change socket is open.
    bool watchesKernel() const;

signals:
    void scanRequired();

private:
    BV::Platform::NetworkChangeWatcher* m_watcher;
};
