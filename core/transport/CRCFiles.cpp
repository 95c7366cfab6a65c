#include "core/transport/CRCFiles.h"

#include "core/filesystem/FileSystem.h"
#include "core/foundation/DLog.h"
#include "core/transport/DataPaths.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kSideFileMode = 0660;

// Writes all of data to fd; the count written, or -1 on an error before anything was written.
qint64 writeAll(int fd, const char* data, qint64 size)
{
    qint64 written = 0;
    while (written < size) {
        const ssize_t count = ::write(fd, data + written, static_cast<size_t>(size - written));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return written > 0 ? written : -1;
        }
        written += count;
    }
    return written;
}

} // namespace

int addCRCFileForFileID(unsigned int fileId, unsigned int crc, char fork, const QString& dataFolder)
{
    const auto failed = [] {
        if (dlog_level_enabled(WARN))
            dlog_impl(WARN, QStringLiteral("addCRCFileForFileID(): Error opening CRC file to write value"));
        return -1;
    };
    const QString path = BV::getCRCFilePath(fileId, fork, dataFolder);
    if (path.isEmpty())
        return failed();
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return failed();

    // mkstemp creates the file 0600; it gets its final mode before anything is written or visible.
    char bytes[4];
    qToBigEndian<quint32>(crc, bytes);
    bool stored = ::fchmod(fd, kSideFileMode) == 0 && writeAll(fd, bytes, sizeof bytes) == qint64(sizeof bytes)
        && ::fsync(fd) == 0;
    stored = ::close(fd) == 0 && stored;
    // Owned by the web server where the system has its account; a failure is logged there and
    // does not change the result.
    if (stored)
        BV::FileSystem::setApacheOwnershipAndMode(QFile::decodeName(temporary), kSideFileMode);
    // The earlier side file stays until the new one is complete and in its place.
    if (!stored || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temporary.constData());
        return failed();
    }
    return static_cast<int>(sizeof bytes);
}

quint32 getCRCFromCRCFileForFileID(unsigned int fileId, char fork, const QString& dataFolder)
{
    const QString path = BV::getCRCFilePath(fileId, fork, dataFolder);
    QFile file(path);
    if (!file.exists()) {
        if (dlog_level_enabled(DEBUG))
            dlog_impl(DEBUG, qstr("getCRCFromCRCFileForFileID(): no crc file found: %1", path));
        return 0;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        if (dlog_level_enabled(WARN))
            dlog_impl(WARN, QStringLiteral("getCRCFromCRCFileForFileID(): Error opening CRC file to read value"));
        return 0;
    }
    char bytes[4] = {};
    file.read(bytes, sizeof bytes);
    file.close();
    return qFromBigEndian<quint32>(bytes);
}
