#include "core/transport/ZstdFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace BV::zstd_files {

namespace {

// Writes all of data; a failure is the system's text, or "nothing written".
std::optional<std::string> writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return std::string(written < 0 ? std::strerror(errno) : "nothing written");
        data += written;
        size -= std::size_t(written);
    }
    return std::nullopt;
}

} // namespace

// Writes one buffer at a time on a thread of its own.
class OutputFile::Writer {
public:
    Writer()
        : m_thread([this] { run(); })
    {
    }

    ~Writer()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    // The buffer must stay untouched until finish().
    void start(int fd, const char* data, std::size_t size)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_fd = fd;
            m_data = data;
            m_size = size;
            m_busy = true;
        }
        m_changed.notify_all();
    }

    // Waits for the write in progress; its failure, if any.
    std::optional<std::string> finish()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_busy; });
        return std::exchange(m_failure, std::nullopt);
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_busy || m_stop; });
            if (!m_busy)
                return;
            lock.unlock();
            std::optional<std::string> failure = writeAll(m_fd, m_data, m_size);
            lock.lock();
            m_failure = std::move(failure);
            m_busy = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_fd = -1;
    const char* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_busy = false;
    bool m_stop = false;
    std::optional<std::string> m_failure;
    std::thread m_thread;
};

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
        handOver();
    return { m_buffer.get() + m_used, m_capacity - m_used };
}

void OutputFile::handOver()
{
    if (m_writer) {
        awaitWriter();
    } else {
        try {
            m_writer = std::make_unique<Writer>();
        } catch (const std::system_error&) {
            // No thread to be had: written here instead.
            flush();
            return;
        }
        m_spare = std::make_unique_for_overwrite<char[]>(m_capacity);
    }
    m_writer->start(m_fd, m_buffer.get(), m_used);
    std::swap(m_buffer, m_spare);
    m_used = 0;
}

void OutputFile::awaitWriter()
{
    if (!m_writer)
        return;
    if (std::optional<std::string> failure = m_writer->finish())
        throw Failure { std::move(*failure) };
}

void OutputFile::flush()
{
    awaitWriter();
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
    if (m_writer)
        m_writer->finish();
    m_used = 0;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void OutputFile::writeOut(const char* data, std::size_t size)
{
    if (std::optional<std::string> failure = writeAll(m_fd, data, size))
        throw Failure { std::move(*failure) };
}

} // namespace BV::zstd_files
