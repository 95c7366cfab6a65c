#include "platform/SystemFiles.h"

#include <QFile>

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
    std::lock_guard<std::mutex> lock(rootMutex());
    const QString& root = rootOverride();
    return root.isEmpty() ? linuxPath : root + linuxPath;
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
