#include "platform/ComputerName.h"

#include "platform/PlatformRoot.h"

#include <QFile>
#include <QSysInfo>

namespace BV::Platform {

QString computerNameFile()
{
    return path(QStringLiteral("/Library/Preferences/SystemConfiguration/bvcld-computer-name"));
}

QString computerName()
{
    QFile file(computerNameFile());
    if (file.open(QIODevice::ReadOnly))
        return QString::fromUtf8(file.readAll()).trimmed();
    if (file.exists())
        return {};
    return QSysInfo::machineHostName();
}

} // namespace BV::Platform
