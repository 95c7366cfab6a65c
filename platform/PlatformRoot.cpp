#include "platform/PlatformRoot.h"

#include <QDir>
#include <QStringList>

namespace BV::Platform {

namespace {

// Top-level folders of a Mac whose contents the system reaches by fixed path. On a Mac
// /etc, /var and /tmp are links into /private; here they are mapped like it.
const QStringList& mappedTopFolders()
{
    static const QStringList folders = {
        QStringLiteral("/Applications"),
        QStringLiteral("/Library"),
        QStringLiteral("/System"),
        QStringLiteral("/Users"),
        QStringLiteral("/Volumes"),
        QStringLiteral("/private"),
        QStringLiteral("/etc"),
        QStringLiteral("/var"),
        QStringLiteral("/tmp"),
        QStringLiteral("/usr/local"),
    };
    return folders;
}

bool startsWithFolder(const QString& path, const QString& folder)
{
    return path.startsWith(folder)
        && (path.size() == folder.size() || path.at(folder.size()) == QLatin1Char('/'));
}

QString normalisedRoot(QString value)
{
    if (value.isEmpty())
        return QStringLiteral("/");
    value = QDir::cleanPath(value);
    return value.isEmpty() ? QStringLiteral("/") : value;
}

} // namespace

QString root()
{
    static const QString value = normalisedRoot(qEnvironmentVariable(kRootEnvironmentVariable));
    return value;
}

bool isMappedLocation(const QString& macPath)
{
    for (const QString& folder : mappedTopFolders()) {
        if (startsWithFolder(macPath, folder))
            return true;
    }
    return false;
}

QString mapUnder(const QString& rootFolder, const QString& macPath)
{
    const QString base = normalisedRoot(rootFolder);
    if (base == QLatin1String("/") || !macPath.startsWith(QLatin1Char('/')))
        return macPath;
    if (startsWithFolder(macPath, base))
        return macPath;
    if (!isMappedLocation(macPath))
        return macPath;
    return base + macPath;
}

QString path(const QString& macPath)
{
    return mapUnder(root(), macPath);
}

} // namespace BV::Platform
