#include "platform/OperatingSystem.h"

#include <QOperatingSystemVersion>

namespace BV::Platform {

QString operatingSystemName()
{
    const QString name = QOperatingSystemVersion::current().name();
    return name.isEmpty() ? QStringLiteral("macOS") : name;
}

} // namespace BV::Platform
