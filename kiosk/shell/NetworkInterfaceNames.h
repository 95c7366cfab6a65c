#pragma once

// Display names of the machine's network interfaces. The interfaces come from getifaddrs; a
// name comes from the map file "etc/brevane/network-interface-names.json" under the platform
// root (a JSON object from interface name to display name) when it names the interface, else
// from "sys/class/net/<name>/" under the same root: a "wireless" folder gives "Wi-Fi", type 1
// gives "Ethernet". Loopback interfaces have none.

#include <QString>
#include <QVariant>
#include <QVector>

#include <functional>

namespace kiosk::shell {

struct NetworkInterface {
    QString name;
    bool loopback = false;
};

// Every interface once, in the order getifaddrs lists them; empty when it fails.
QVector<NetworkInterface> listNetworkInterfaces();

// Replaces the listing (null restores getifaddrs), for tests.
void setNetworkInterfaceListerForTests(std::function<QVector<NetworkInterface>()> lister);

// The display name of the interface of that name, as a text; null (an invalid variant) when the
// argument is not a text, no interface has that name, it is a loopback one or it has no name.
QVariant networkInterfaceDisplayName(const QVariant& name);

// The map file's largest accepted size.
inline constexpr qint64 kMaxInterfaceNamesFileSize = 64 * 1024;

} // namespace kiosk::shell
