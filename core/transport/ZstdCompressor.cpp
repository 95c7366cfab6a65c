#include "core/transport/ZstdCompressor.h"

#include "core/filesystem/ServerDataFolder.h"
#include "core/foundation/DLog.h"
#include "core/transport/DataPaths.h"
#include "core/transport/ZstdAbstractProcessor.h"
#include "core/transport/ZstdFiles.h"

#include <QFile>

#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr int kCompressionLevel = 3;
constexpr int kCompressionWorkers = 4;
constexpr std::size_t kSourceBufferSize = 262144;
constexpr std::chrono::seconds kWaitLimit(300);

struct CCtxDeleter {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

[[noreturn]] void throwCompressionError(std::size_t code)
{
    throw std::runtime_error(std::string("Error during compression:") + ZSTD_getErrorName(code));
}

} // namespace

// --- buffer pool --------------------------------------------------------------------------

AbstractZstdBufferProvider::~AbstractZstdBufferProvider() = default;

void AbstractZstdBufferProvider::finishImpl(const std::unique_lock<std::mutex>&) { }

std::uint64_t AbstractZstdBufferProvider::buffersOut_locked() const
{
    return m_config.bufferCount > m_freeBuffers.size() ? m_config.bufferCount - m_freeBuffers.size() : 0;
}

void AbstractZstdBufferProvider::setMemoryConfig(MemoryConfig config)
{
    std::unique_lock lock(m_mutex);
    if (buffersOut_locked() != 0)
        throw std::logic_error("AbstractZstdBufferProvider::setMemoryConfig: cannot set another config while the "
                               "compression is in progress.");
    m_freeBuffers.resize(config.bufferCount);
    m_config = config;
}

std::string AbstractZstdBufferProvider::acquireBuffer()
{
    if (isShutdownRequested())
        throw std::runtime_error("S3 sync in progress, but application is going down");
    std::unique_lock lock(m_mutex);
    return acquireBuffer_locked(lock);
}

std::string AbstractZstdBufferProvider::acquireBuffer_locked(std::unique_lock<std::mutex>& lock)
{
    if (isShutdownRequested())
        throw std::runtime_error("S3 sync in progress, but application is going down");
    if (m_config.bufferSize == 0 || m_config.bufferCount == 0)
        throw std::logic_error("AbstractZstdBufferProvider memory configuration was not initialized");
    if (!m_condition.wait_until(lock, std::chrono::steady_clock::now() + kWaitLimit,
                                [this] { return !m_freeBuffers.empty(); }))
        throw std::runtime_error("AbstractZstdBufferProvider buffer acquisition timeout");
    checkAsyncError(lock);
    std::string buffer = std::move(m_freeBuffers.back());
    m_freeBuffers.pop_back();
    buffer.resize(m_config.bufferSize);
    return buffer;
}

void AbstractZstdBufferProvider::releaseBuffer_locked(std::unique_lock<std::mutex>& lock, std::string& buffer,
                                                      bool acquireNew)
{
    m_freeBuffers.push_back(std::move(buffer));
    buffer = std::string();
    // All waiters: one may wait for a buffer, another (finish) for all of them.
    m_condition.notify_all();
    if (acquireNew)
        buffer = acquireBuffer_locked(lock);
}

void AbstractZstdBufferProvider::reportAsyncError(const std::unique_lock<std::mutex>&, std::string&& text)
{
    if (m_asyncError.empty())
        m_asyncError = std::move(text);
    m_condition.notify_all();
}

void AbstractZstdBufferProvider::checkAsyncError(const std::unique_lock<std::mutex>&)
{
    if (m_asyncError.empty())
        return;
    std::string text = std::move(m_asyncError);
    m_asyncError.clear();
    throw std::runtime_error(text);
}

void AbstractZstdBufferProvider::finish()
{
    std::unique_lock lock(m_mutex);
    if (m_finished)
        throw std::logic_error("AbstractZstdBufferProvider is already finished");
    if (!m_condition.wait_until(lock, std::chrono::steady_clock::now() + kWaitLimit,
                                [this] { return buffersOut_locked() == 0 || !m_asyncError.empty(); }))
        throw std::runtime_error("AbstractZstdBufferProvider::finish: timeout waiting for all the buffers to get flushed");
    checkAsyncError(lock);
    finishImpl(lock);
    checkAsyncError(lock);
    m_finished = true;
}

ZstdFileBufferProvider::ZstdFileBufferProvider(const std::filesystem::path& output)
    : m_output(output, std::ios::binary | std::ios::out | std::ios::trunc)
{
    setMemoryConfig({ ZSTD_CStreamOutSize(), 1 });
}

void ZstdFileBufferProvider::releaseBuffer(std::string& buffer, bool acquireNew)
{
    std::unique_lock lock(m_mutex);
    if (!buffer.empty()) {
        m_output.write(buffer.data(), std::streamsize(buffer.size()));
        if (m_output.fail())
            reportAsyncError(lock, "ZstdFileBufferProvider::releaseBuffer: Failed to write compressed data to file");
    }
    releaseBuffer_locked(lock, buffer, acquireNew);
}

void ZstdFileBufferProvider::finishImpl(const std::unique_lock<std::mutex>& lock)
{
    m_output.flush();
    // What the stream still held may fail only now; that is no success either.
    if (m_output.fail())
        reportAsyncError(lock, "ZstdFileBufferProvider::finish: Failed to write compressed data to file");
}

// --- compression --------------------------------------------------------------------------

class ZstdCompressorData : public ZstdAbstractProcessor {
public:
    explicit ZstdCompressorData(std::unique_ptr<AbstractZstdBufferProvider> provider)
        : ZstdAbstractProcessor(ZSTD_CStreamInSize())
        , provider(std::move(provider))
    {
    }

    void compress(const std::vector<std::filesystem::path>& files, const ZstdCompressor::CompressedCallback& onCompressed);

    const std::unique_ptr<AbstractZstdBufferProvider> provider;
};

void ZstdCompressorData::compress(const std::vector<std::filesystem::path>& files,
                                  const ZstdCompressor::CompressedCallback& onCompressed)
{
    const std::unique_ptr<ZSTD_CCtx, CCtxDeleter> context(ZSTD_createCCtx());
    ZSTD_initCStream(context.get(), kCompressionLevel);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_nbWorkers, kCompressionWorkers);

    std::string buffer = provider->acquireBuffer();
    std::size_t position = 0;
    for (const std::filesystem::path& path : files) {
        BV::zstd_files::InputFile source(kSourceBufferSize);
        if (!source.open(path))
            continue;
        const std::uint64_t size = source.sizeAtOpen();
        ZSTD_CCtx_setPledgedSrcSize(context.get(), size);
        std::uint64_t remaining = size;
        std::uint64_t produced = 0;
        const std::size_t start = position;
        while (remaining > 0) {
            const std::size_t read = source.read(inputBuffer.get(), std::min<std::uint64_t>(inputBufferSize, remaining));
            if (read == 0)
                throw std::runtime_error("Error during compression: " + path.string() + " is shorter than its size");
            const bool last = read == remaining;
            ZSTD_inBuffer in { inputBuffer.get(), read, 0 };
            for (;;) {
                ZSTD_outBuffer out { buffer.data(), buffer.size(), position };
                const std::size_t result
                    = ZSTD_compressStream2(context.get(), &out, &in, last ? ZSTD_e_end : ZSTD_e_continue);
                if (ZSTD_isError(result))
                    throwCompressionError(result);
                position = out.pos;
                if (position == buffer.size()) {
                    produced += buffer.size();
                    provider->releaseBuffer(buffer, true);
                    position = 0;
                }
                if (last ? result == 0 : in.pos == in.size)
                    break;
            }
            remaining -= read;
        }
        if (onCompressed)
            onCompressed(path, produced - start + position);
    }
    buffer.resize(position);
    provider->releaseBuffer(buffer, false);
}

void ZstdCompressor::compressFiles(std::unique_ptr<AbstractZstdBufferProvider> provider,
                                   const std::vector<std::filesystem::path>& files,
                                   const CompressedCallback& onCompressed)
{
    ZstdCompressorData data(std::move(provider));
    data.compress(files, onCompressed);
    data.provider->finish();
}

gpb_https_filesets::DataIndexEntry ZstdFilesetCompressor::compressFiles(
    std::unique_ptr<AbstractZstdBufferProvider> provider, const std::vector<unsigned int>& fileIds,
    unsigned int dataSuffix)
{
    ZstdCompressorData data(std::move(provider));
    gpb_https_filesets::DataIndexEntry& entry = data.index;
    entry.set_data_suffix(dataSuffix);

    struct Fork {
        int entry;
        char letter;
    };
    std::unordered_map<std::string, Fork> forks;
    std::unordered_set<unsigned int> seen;
    std::vector<std::filesystem::path> paths;
    for (const unsigned int id : fileIds) {
        if (!seen.insert(id).second)
            throw std::logic_error("ZstdFilesetCompressor::compressFiles: file id " + std::to_string(id)
                                   + " is given twice");
        gpb_https_filesets::FileIndexEntry* file = entry.add_entries();
        file->set_file_id(id);
        file->set_compressed_data_size(0);
        file->set_compressed_resource_size(0);
        for (const char fork : { 'D', 'R' }) {
            paths.push_back(pathForFile(id, fork));
            forks.emplace(paths.back().native(), Fork { entry.entries_size() - 1, fork });
        }
    }
    data.compress(paths, [&](const std::filesystem::path& path, unsigned long size) {
        const Fork& fork = forks.at(path.native());
        gpb_https_filesets::FileIndexEntry* file = entry.mutable_entries(fork.entry);
        if (fork.letter == 'D')
            file->set_compressed_data_size(size);
        else
            file->set_compressed_resource_size(size);
    });
    data.provider->finish();
    return entry;
}

std::filesystem::path ZstdFilesetCompressor::pathForFile(unsigned int fileId, char fork)
{
    return std::filesystem::path(
        QFile::encodeName(BV::getDataFilePath(fileId, fork, BV_SERVER_DEFAULT_DATA_FOLDER)).toStdString());
}
