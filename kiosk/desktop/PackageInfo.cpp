#include "kiosk/desktop/PackageInfo.h"

#include "kiosk/desktop/KioskBuildInfo.h"

#include <QCoreApplication>

namespace kiosk {

QString builtVersion()
{
    return QStringLiteral(BV_KIOSK_VERSION);
}

QString builtRevision()
{
    return QStringLiteral(BV_KIOSK_BUILD_REVISION);
}

VersionInfo BundleVersionService::getVersionInfo() const
{
    const QString version = QCoreApplication::applicationVersion();
    return VersionInfo { version.isEmpty() ? builtVersion() : version, builtRevision() };
}

} // namespace kiosk
