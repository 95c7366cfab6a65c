#include "kiosk/shell/NetworkInterfaceNames.h"

#include "core/filesystem/FileSystem.h"
#include "platform/PlatformRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <cstdio>

namespace kiosk::shell {

namespace {

const char kNamesFile[] = "/etc/brevane/network-interface-names.json";

std::function<QVector<NetworkInterface>()>& lister()
{
    static std::function<QVector<NetworkInterface>()> replacement;
    return replacement;
}

QVector<NetworkInterface> interfacesFromSystem()
{
    QVector<NetworkInterface> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return result;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name)
            continue;
        const QString name = QString::fromLocal8Bit(entry->ifa_name);
        const bool known = std::any_of(result.cbegin(), result.cend(),
                                       [&name](const NetworkInterface& interface) { return interface.name == name; });
        if (!known)
            result.append(NetworkInterface { name, (entry->ifa_flags & IFF_LOOPBACK) != 0 });
    }
    freeifaddrs(list);
    return result;
}

void complain(const QString& path, const QString& reason)
{
    std::fprintf(stderr, "[Brevane Kiosk] Ignoring %s: %s\n", qPrintable(path), qPrintable(reason));
}

// The map file's entry for the name, as a text; null when the file is absent, bad or has none.
QString nameFromMapFile(const QString& interfaceName)
{
    const QString path = BV::Platform::path(QString::fromLatin1(kNamesFile));
    if (!QFileInfo::exists(path))
        return QString();
    QFile file;
    QString error;
    if (!BV::FileSystem::openRegularFileForReading(file, path, error)) {
        complain(path, error);
        return QString();
    }
    const QByteArray content = file.read(kMaxInterfaceNamesFileSize + 1);
    if (content.size() > kMaxInterfaceNamesFileSize) {
        complain(path, QStringLiteral("larger than %1 bytes").arg(kMaxInterfaceNamesFileSize));
        return QString();
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    if (!document.isObject()) {
        complain(path, parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                    : QStringLiteral("not a JSON object"));
        return QString();
    }
    const QJsonValue value = document.object().value(interfaceName);
    return value.isString() ? value.toString() : QString();
}

// The name the kernel's description of the interface implies; null when it implies none.
QString nameFromSysfs(const QString& interfaceName)
{
    const QDir folder(BV::Platform::root() + QStringLiteral("/sys/class/net/") + interfaceName);
    if (QFileInfo(folder.filePath(QStringLiteral("wireless"))).isDir())
        return QStringLiteral("Wi-Fi");
    QFile file;
    QString error;
    if (!BV::FileSystem::openRegularFileForReading(file, folder.filePath(QStringLiteral("type")), error))
        return QString();
    bool isNumber = false;
    const int type = file.read(32).trimmed().toInt(&isNumber);
    return isNumber && type == 1 ? QStringLiteral("Ethernet") : QString();
}

} // namespace

QVector<NetworkInterface> listNetworkInterfaces()
{
    return lister() ? lister()() : interfacesFromSystem();
}

void setNetworkInterfaceListerForTests(std::function<QVector<NetworkInterface>()> replacement)
{
    lister() = std::move(replacement);
}

QVariant networkInterfaceDisplayName(const QVariant& name)
{
    if (name.metaType().id() != QMetaType::QString)
        return QVariant();
    const QString wanted = name.toString();
    for (const NetworkInterface& interface : listNetworkInterfaces()) {
        if (interface.name != wanted)
            continue;
        // A listed name is a plain file name, so it stays inside the folders it is joined to.
        if (interface.loopback || !BV::FileSystem::isPlainFileName(wanted))
            return QVariant();
        QString displayName = nameFromMapFile(wanted);
        if (displayName.isEmpty())
            displayName = nameFromSysfs(wanted);
        return displayName.isEmpty() ? QVariant() : QVariant(displayName);
    }
    return QVariant();
}

} // namespace kiosk::shell
