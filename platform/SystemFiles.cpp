#include "platform/SystemFiles.h"

#include "platform/PlatformRoot.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace BV::Platform {

namespace {

std::mutex& rootMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString& rootOverride()
{
    static QString folder;
    return folder;
}

} // namespace

QString systemFilePath(const QString& linuxPath)
{
    {
        std::lock_guard<std::mutex> lock(rootMutex());
        const QString& root = rootOverride();
        if (!root.isEmpty())
            return root + linuxPath;
    }
    // A platform root that holds a machine id, or firmware tables, is a machine of its own (a
    // sandbox among others): its file, or its whole table folder, stands in for the host's.
    const QLatin1String dmiFolder(kDmiFolderPath);
    QString own;
    if (linuxPath == QLatin1String(kMachineIdPath))
        own = linuxPath;
    else if (linuxPath == dmiFolder || linuxPath.startsWith(dmiFolder + QLatin1Char('/')))
        own = dmiFolder;
    const QString base = root();
    if (!own.isEmpty() && base != QLatin1String("/") && QFileInfo::exists(base + own))
        return base + linuxPath;
    return linuxPath;
}

void setSystemFilesRootForTests(const QString& folder)
{
    std::lock_guard<std::mutex> lock(rootMutex());
    rootOverride() = folder;
}

std::optional<QByteArray> readSystemFile(const QString& linuxPath)
{
    // Files of /proc and /sys report no size: read them to their end.
    QFile file(systemFilePath(linuxPath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

std::optional<QByteArray> readSystemFile(const QString& linuxPath, qint64 maxBytes)
{
    QFile file(systemFilePath(linuxPath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(maxBytes);
}

} // namespace BV::Platform
