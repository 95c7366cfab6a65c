#include "core/filesystem/CRC32.h"

#include <QFile>
#include <QIODevice>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

namespace BV {

void CRC32::accumulateDataToCRC32(const unsigned char* data, long long length)
{
    if (!data || length <= 0)
        return;
    m_value = static_cast<quint32>(crc32_z(m_value, data, static_cast<z_size_t>(length)));
}

quint32 CRC32::accumulateDataToCRC32(const QByteArray& bytes)
{
    accumulateDataToCRC32(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    return m_value;
}

} // namespace BV

namespace {

constexpr qint64 kCrcPieceSize = 51200;
// Whole files go through a larger buffer, which still stays in the core's cache between the
// read and the CRC: fewer system calls.
constexpr std::size_t kFilePieceSize = 128 * 1024;

// One buffer per thread, made on its first file: no allocation per file.
unsigned char* filePieceBuffer()
{
    thread_local const std::unique_ptr<unsigned char[]> buffer
        = std::make_unique_for_overwrite<unsigned char[]>(kFilePieceSize);
    return buffer.get();
}

} // namespace

void getCRCFromDevice(QIODevice* device, BV::CRC32& crc, unsigned long maxBytes)
{
    if (!device)
        return;
    unsigned char buffer[kCrcPieceSize] = {};
    if (device->atEnd() || maxBytes == 0)
        return;
    unsigned long remaining = maxBytes;
    while (remaining != 0) {
        const qint64 want = static_cast<qint64>(std::min<unsigned long>(remaining, kCrcPieceSize));
        const qint64 got = device->read(reinterpret_cast<char*>(buffer), want);
        if (got <= 0) {
            crc.reset();
            return;
        }
        crc.accumulateDataToCRC32(buffer, got);
        if (device->atEnd())
            return;
        remaining -= static_cast<unsigned long>(got);
    }
}

quint32 getCRCFromDevice(QIODevice* device)
{
    BV::CRC32 crc;
    getCRCFromDevice(device, crc, ULONG_MAX);
    return crc.value();
}

quint32 getCRC32FromFileAtPath(const QString& path)
{
    // Plain reads: the checks of many small files spend most of their time around the read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    BV::CRC32 crc;
    unsigned char* const buffer = filePieceBuffer();
    for (;;) {
        const ssize_t got = ::read(fd, buffer, kFilePieceSize);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Unreadable, a folder among them.
            crc.reset();
            break;
        }
        crc.accumulateDataToCRC32(buffer, got);
    }
    ::close(fd);
    return crc.value();
}

