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
    // A platform root that holds a machine id is a machine of its own (a sandbox among others).
    if (linuxPath == QLatin1String(kMachineIdPath)) {
        const QString underRoot = path(linuxPath);
        if (underRoot != linuxPath && QFileInfo::exists(underRoot))
            return underRoot;
    }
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
