#include "core/transport/ZstdFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace BV::zstd_files {

InputFile::InputFile(std::size_t bufferSize)
    : m_buffer(std::make_unique_for_overwrite<char[]>(bufferSize))
    , m_capacity(bufferSize)
{
}

InputFile::~InputFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool InputFile::open(const std::filesystem::path& path)
{
    // Not blocking at open, so that a FIFO is refused rather than waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_fd = fd;
    m_sizeAtOpen = std::uint64_t(info.st_size);
    return true;
}

bool InputFile::refill()
{
    if (m_fd < 0 || m_atEnd)
        return false;
    ssize_t got;
    do {
        got = ::read(m_fd, m_buffer.get(), m_capacity);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        m_atEnd = true;
        return false;
    }
    m_next = 0;
    m_end = std::size_t(got);
    m_fileOffset += std::uint64_t(got);
    return true;
}

std::size_t InputFile::read(char* to, std::size_t size)
{
    std::size_t copied = 0;
    while (copied < size && (m_next < m_end || refill())) {
        const std::size_t piece = std::min(size - copied, m_end - m_next);
        std::memcpy(to + copied, m_buffer.get() + m_next, piece);
        m_next += piece;
        copied += piece;
    }
    return copied;
}

std::span<const char> InputFile::peek()
{
    if (m_next == m_end && !refill())
        return {};
    return { m_buffer.get() + m_next, m_end - m_next };
}

void InputFile::seek(std::uint64_t position)
{
    m_atEnd = false;
    const std::uint64_t bufferStart = m_fileOffset - m_end;
    if (position >= bufferStart && position <= m_fileOffset) {
        m_next = std::size_t(position - bufferStart);
        return;
    }
    m_next = m_end = 0;
    m_fileOffset = position;
    if (m_fd >= 0 && ::lseek(m_fd, off_t(position), SEEK_SET) < 0)
        m_atEnd = true;
}

OutputFile::OutputFile(std::size_t bufferSize)
    : m_buffer(std::make_unique_for_overwrite<char[]>(bufferSize))
    , m_capacity(bufferSize)
{
}

OutputFile::~OutputFile()
{
    abandon();
}

bool OutputFile::open(const std::filesystem::path& path, mode_t mode)
{
    abandon();
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    return m_fd >= 0;
}

void OutputFile::write(const char* data, std::size_t size)
{
    if (m_used + size > m_capacity) {
        flush();
        if (size >= m_capacity) {
            writeOut(data, size);
            return;
        }
    }
    std::memcpy(m_buffer.get() + m_used, data, size);
    m_used += size;
}

std::span<char> OutputFile::space()
{
    if (m_used == m_capacity)
        flush();
    return { m_buffer.get() + m_used, m_capacity - m_used };
}

void OutputFile::flush()
{
    const std::size_t used = m_used;
    m_used = 0;
    writeOut(m_buffer.get(), used);
}

void OutputFile::close()
{
    flush();
    const int fd = m_fd;
    m_fd = -1;
    if (fd >= 0 && ::close(fd) != 0)
        throw Failure { std::strerror(errno) };
}

void OutputFile::abandon()
{
    m_used = 0;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void OutputFile::writeOut(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw Failure { written < 0 ? std::strerror(errno) : "nothing written" };
        data += written;
        size -= std::size_t(written);
    }
}

} // namespace BV::zstd_files
