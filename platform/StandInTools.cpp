#include "platform/StandInTools.h"

#include "platform/PlatformRoot.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace BV::Platform {

namespace {

const QSet<QString>& macOSToolNames()
{
    static const QSet<QString> names = {
        // Tools the system runs.
        QStringLiteral("AssetCacheManagerUtil"),
        QStringLiteral("csrutil"),
        QStringLiteral("defaults"),
        QStringLiteral("fdesetup"),
        QStringLiteral("getconf"),
        QStringLiteral("installer"),
        QStringLiteral("launchctl"),
        QStringLiteral("pkgutil"),
        QStringLiteral("profiles"),
        QStringLiteral("security"),
        QStringLiteral("shutdown"),
        // Other macOS tools, and host programs that must never run in their place.
        QStringLiteral("diskutil"),
        QStringLiteral("dscl"),
        QStringLiteral("halt"),
        QStringLiteral("ioreg"),
        QStringLiteral("networksetup"),
        QStringLiteral("nvram"),
        QStringLiteral("osascript"),
        QStringLiteral("pmset"),
        QStringLiteral("reboot"),
        QStringLiteral("scutil"),
        QStringLiteral("softwareupdate"),
        QStringLiteral("sw_vers"),
        QStringLiteral("sysctl"),
        QStringLiteral("system_profiler"),
        QStringLiteral("systemsetup"),
    };
    return names;
}

} // namespace

QString standInToolsFolder()
{
    return path(QStringLiteral("/usr/local/libexec/bvcld-stand-ins"));
}

bool isMacOSTool(const QString& program)
{
    return macOSToolNames().contains(QFileInfo(program).fileName());
}

QString resolveProgram(const QString& program)
{
    const QString folder = standInToolsFolder();
    // The stand-ins themselves, and programs of ours under the platform root.
    const QString base = root();
    if (program.startsWith(folder + QLatin1Char('/'))
        || (base != QLatin1String("/") && program.startsWith(base + QLatin1Char('/'))))
        return program;
    if (isMacOSTool(program))
        return QDir(folder).filePath(QFileInfo(program).fileName());
    return path(program);
}

} // namespace BV::Platform
