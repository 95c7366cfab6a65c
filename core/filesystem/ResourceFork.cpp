#include "core/filesystem/ResourceFork.h"

#include "core/filesystem/CRC32.h"
#include "core/foundation/DLog.h"
#include "platform/MetadataStore.h"

ResourceFork::ResourceFork(const QString& filePath, QObject* parent)
    : QFile(resourceForkPathForFile(filePath), parent)
{
}

QString ResourceFork::resourceForkPathForFile(const QString& path)
{
    return BV::Platform::MetadataStore::preparedResourceForkPath(path);
}

quint32 ResourceFork::crc(const QString& path)
{
    // Only read: the pure path, so that checking creates nothing in the store.
    QFile fork(BV::Platform::MetadataStore::resourceForkPath(path));
    if (!fork.open(QIODevice::ReadOnly)) {
        DLOG(INFO, "ResourceFork::crc: could not open the file %1", path);
        return 0;
    }
    return getCRCFromDevice(&fork);
}
