#pragma once

// Writer of zstd fileset data files: one independent frame per file fork, compressed at level 3
// on four worker threads into the buffers of an output pool (AbstractZstdBufferProvider), which
// writes them out. ZstdFilesetCompressor writes the data and resource forks of stored files and
// returns the data file's index entry (the reader is ZstdFilesetExtractor).
//
// Every failure is an exception: std::runtime_error for I/O, compression, time-outs and
// shutdown, std::logic_error for misuse of a buffer provider.

#include "brevane/bv_gpb/HttpsFilesets.pb.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A pool of output buffers that receives compressed data. Safe to use from several threads;
// waits for a buffer, and for every buffer's return in finish, are bounded by 300 seconds.
class AbstractZstdBufferProvider {
public:
    struct MemoryConfig {
        std::uint64_t bufferSize = 0;
        std::uint64_t bufferCount = 0;
    };

    virtual ~AbstractZstdBufferProvider();
    // Takes a buffer whose whole length is data; with acquireNew, buffer then holds a fresh one.
    virtual void releaseBuffer(std::string& buffer, bool acquireNew) = 0;
    virtual void setSizeHint(unsigned long) { }

    // The free list becomes `bufferCount` buffers; refused while a buffer is out.
    void setMemoryConfig(MemoryConfig config);
    // A free buffer of the configured size.
    std::string acquireBuffer();
    // Waits until every buffer is back, then completes the output. Once only.
    void finish();

protected:
    virtual void finishImpl(const std::unique_lock<std::mutex>& lock);

    std::string acquireBuffer_locked(std::unique_lock<std::mutex>& lock);
    // Puts the buffer back into the free list and wakes the waiters; with acquireNew, buffer then
    // holds a fresh one.
    void releaseBuffer_locked(std::unique_lock<std::mutex>& lock, std::string& buffer, bool acquireNew);
    // Records the text of a failure unless one is recorded already; the compressing thread sees
    // it at its next acquisition or in finish.
    void reportAsyncError(const std::unique_lock<std::mutex>& lock, std::string&& text);
    // Throws a recorded failure (and forgets it).
    void checkAsyncError(const std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;

private:
    std::uint64_t buffersOut_locked() const;

    std::condition_variable m_condition;
    std::vector<std::string> m_freeBuffers;
    MemoryConfig m_config;
    std::string m_asyncError;
    bool m_finished = false;
};

// Writes the buffers into a file, opened (and truncated) at construction; one buffer of
// ZSTD_CStreamOutSize() bytes.
class ZstdFileBufferProvider final : public AbstractZstdBufferProvider {
public:
    explicit ZstdFileBufferProvider(const std::filesystem::path& output);

    void releaseBuffer(std::string& buffer, bool acquireNew) override;

protected:
    void finishImpl(const std::unique_lock<std::mutex>& lock) override;

private:
    std::ofstream m_output;
};

class ZstdCompressor {
public:
    using CompressedCallback = std::function<void(const std::filesystem::path&, unsigned long)>;

    // One frame per file in the order of the list, then the provider's finish. A file that does
    // not open (or is not a regular file) is left out and not reported; an empty file has no
    // frame and reports 0. A file that yields fewer bytes than its size at opening throws.
    static void compressFiles(std::unique_ptr<AbstractZstdBufferProvider> provider,
                              const std::vector<std::filesystem::path>& files,
                              const CompressedCallback& onCompressed);
};

class ZstdFilesetCompressor {
public:
    // The data file of the given files (per file its data fork, then its resource fork; a
    // missing or empty fork has size 0 and no frame) and its index entry. A file id given twice
    // throws std::logic_error before anything is written.
    static gpb_https_filesets::DataIndexEntry compressFiles(std::unique_ptr<AbstractZstdBufferProvider> provider,
                                                            const std::vector<unsigned int>& fileIds,
                                                            unsigned int dataSuffix);

    // The stored fork 'D' or 'R' of a file in the server's data folder.
    static std::filesystem::path pathForFile(unsigned int fileId, char fork);
};
