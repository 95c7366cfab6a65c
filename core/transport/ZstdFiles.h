#pragma once

// Buffered, unformatted file access for the zstd fileset reader and writer: plain descriptors
// with a buffer of a chosen size, so that targets get their mode at creation and sources that
// are not regular files are refused instead of blocking.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace BV::zstd_files {

// A regular file opened for reading. A FIFO, device or folder does not open.
class InputFile {
public:
    explicit InputFile(std::size_t bufferSize);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool open(const std::filesystem::path& path);
    bool isOpen() const { return m_fd >= 0; }
    // The file's size when it was opened.
    std::uint64_t sizeAtOpen() const { return m_sizeAtOpen; }

    // Reads up to `size` bytes; fewer only at the end of the file (or on a read error), which
    // then sets atEnd().
    std::size_t read(char* to, std::size_t size);
    // The buffered bytes from the read position, reading more when none are left; empty at the
    // end of the file (or on a read error), which then sets atEnd(). consume moves the read
    // position past `count` of them.
    std::span<const char> peek();
    void consume(std::size_t count) { m_next += count; }
    bool atEnd() const { return m_fd < 0 || m_atEnd; }
    // The read position, from the start of the file.
    std::uint64_t position() const { return m_fileOffset - (m_end - m_next); }
    // Moves the read position (it may go past the end); clears atEnd().
    void seek(std::uint64_t position);
    void skip(std::uint64_t count) { seek(position() + count); }

private:
    bool refill();

    int m_fd = -1;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity;
    std::size_t m_next = 0;
    std::size_t m_end = 0;
    std::uint64_t m_fileOffset = 0;
    std::uint64_t m_sizeAtOpen = 0;
    bool m_atEnd = false;
};

// A file created (or truncated) for writing with a given mode, written through a buffer.
// write, flush and close throw Failure with the system's text for the error. A full buffer
// reached through space() is written by a thread of the object's own while the next one fills;
// its failure is thrown by the next space(), flush or close.
class OutputFile {
public:
    struct Failure {
        std::string text;
    };

    explicit OutputFile(std::size_t bufferSize);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Abandons a file still open first, so that one object serves a run of files.
    bool open(const std::filesystem::path& path, mode_t mode);
    void write(const char* data, std::size_t size);
    // Free room at the end of the buffer, handing the buffer to the writing thread first when it
    // is full; commit adds the first `count` bytes put there to what is written.
    std::span<char> space();
    void commit(std::size_t count) { m_used += count; }
    void flush();
    void close();
    // Closes without writing what is still buffered (a write in progress is waited for).
    void abandon();

private:
    class Writer;

    void writeOut(const char* data, std::size_t size);
    void handOver();
    void awaitWriter();

    int m_fd = -1;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity;
    std::size_t m_used = 0;
    // Made at the first hand-over: the thread and the buffer that the thread is not writing.
    std::unique_ptr<Writer> m_writer;
    std::unique_ptr<char[]> m_spare;
};

} // namespace BV::zstd_files
