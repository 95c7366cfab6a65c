#include "core/system/OSVersion.h"

#include "core/foundation/Qstr.h"
#include "core/plist/PListDocument.h"
#include "platform/PlatformRoot.h"

#include <QStringList>

OSVersion OSVersion::singleton_version;

OSVersion& OSVersion::systemVersion()
{
    OSVersion& version = singleton_version;
    if (!version.isUnread())
        return version;

    const PListDocument plist
        = PListDocument::fromPath(BV::Platform::path(QStringLiteral("/System/Library/CoreServices/SystemVersion.plist")), false);
    const QStringList parts
        = plist.value(QStringLiteral("ProductVersion")).toString().split(QLatin1Char('.'), Qt::KeepEmptyParts);
    bool ok = false;
    const quint32 major = parts.value(0).toUInt(&ok);
    version.major = ok ? major : 0;
    if (parts.size() > 1) {
        const quint16 minor = parts.at(1).toUShort(&ok);
        version.minor = ok ? minor : 0;
    }
    if (parts.size() > 2) {
        const quint16 patch = parts.at(2).toUShort(&ok);
        version.patch = ok ? patch : 0;
    }
    // The compatibility version of the first releases after 10.15.
    if (version.major == 10 && version.minor == 16) {
        version.major = 11;
        version.minor = version.patch;
        version.patch = 0;
    }
    version.build = plist.value(QStringLiteral("ProductBuildVersion")).toString();
    version.productName = plist.value(QStringLiteral("ProductName")).toString();
    return version;
}

bool OSVersion::is(quint32 majorVersion, quint32 minorVersion, bool orLater) const
{
    if (orLater)
        return major > majorVersion || (major == majorVersion && minor >= minorVersion);
    return major == majorVersion && minor == minorVersion;
}

bool OSVersion::is(quint32 majorVersion, bool orLater) const
{
    return orLater ? major >= majorVersion : major == majorVersion;
}

QString OSVersion::toString(bool majorAndMinorOnly) const
{
    if (majorAndMinorOnly)
        return qstr("%1.%2", major, minor);
    return qstr("%1.%2.%3", major, minor, patch);
}

OSVersion& OSVersion::getMutableSystemVersionForTests()
{
    if (singleton_version.isUnread())
        systemVersion();
    return singleton_version;
}

void OSVersion::setVersionForTests(quint32 majorVersion, quint32 minorVersion)
{
    major = majorVersion;
    minor = static_cast<quint16>(minorVersion);
}

void OSVersion::setEditionForTests(const QString& text)
{
    edition = text;
}

void OSVersion::resetVersionAfterTests()
{
    major = 0;
    minor = 0;
    patch = 0;
    build.clear();
    productName.clear();
    edition.clear();
}
