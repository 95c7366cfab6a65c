#include "core/transport/ZstdExtractor.h"

#include "core/filesystem/ResourceFork.h"
#include "core/transport/ZstdAbstractProcessor.h"
#include "core/transport/ZstdFiles.h"

#include <QFile>

#include <zstd.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {

constexpr std::size_t kStreamBufferSize = 262144;
// Each of the two buffers of a target: one fills while the other is written.
constexpr std::size_t kTargetBufferSize = 1024 * 1024;
// Passive files: readable by everyone, written only by the daemon.
constexpr mode_t kTargetMode = 0644;

struct DStreamDeleter {
    void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

void takeIndex(gpb_https_filesets::DataIndexEntry& into, gpb_https_filesets::DataIndexEntry&& from)
{
    if (into.GetArena() == from.GetArena())
        into.Swap(&from);
    else
        into.CopyFrom(from);
}

std::filesystem::path resourceForkOf(const std::filesystem::path& target)
{
    const QString fork = ResourceFork::resourceForkPathForFile(QFile::decodeName(target.c_str()));
    return std::filesystem::path(QFile::encodeName(fork).toStdString());
}

} // namespace

class ZstdExtractor::ZstdExtractorData : public ZstdAbstractProcessor {
public:
    explicit ZstdExtractorData(const std::filesystem::path& container)
        : ZstdAbstractProcessor(ZSTD_DStreamInSize())
        , path(container)
        , input(kStreamBufferSize)
        , stream(ZSTD_createDStream())
        , output(kTargetBufferSize)
    {
        input.open(container);
    }

    void setIndex(gpb_https_filesets::DataIndexEntry&& entry) { takeIndex(index, std::move(entry)); }

    void extract(const std::filesystem::path& target, unsigned long length, std::uint64_t limit);

    const std::filesystem::path path;
    BV::zstd_files::InputFile input;

private:
    [[noreturn]] void fail(const std::filesystem::path& target, const std::string& text)
    {
        output.abandon();
        ::unlink(target.c_str());
        throw std::runtime_error(text);
    }

    std::unique_ptr<ZSTD_DStream, DStreamDeleter> stream;
    // Reused for every target; the decoder writes into its buffer.
    BV::zstd_files::OutputFile output;
};

void ZstdExtractor::ZstdExtractorData::extract(const std::filesystem::path& target, unsigned long length,
                                                std::uint64_t limit)
{
    if (target.empty()) {
        input.skip(length);
        return;
    }
    if (!output.open(target, kTargetMode))
        throw std::runtime_error("Unable to open output file");

    // Each extraction starts at a frame boundary; a reset drops what a failed one left behind.
    ZSTD_DCtx_reset(stream.get(), ZSTD_reset_session_only);
    std::size_t last = 0;
    std::uint64_t written = 0;
    try {
        while (length != 0) {
            // Decoded in place from the file's buffer, never past the range.
            const std::span<const char> available = input.peek();
            if (available.empty())
                fail(target, "Decompression of files broke.");
            const std::size_t read = std::min<std::size_t>(available.size(), length);
            ZSTD_inBuffer in { available.data(), read, 0 };
            bool outputFull = false;
            // Also drain the decoder when it filled the output inside a frame: it may hold more.
            while (in.pos < in.size || (outputFull && last != 0)) {
                // Decoded straight into the target's buffer.
                // Room for one byte past the limit at most: that byte shows the output is too long.
                const std::span<char> space = output.space();
                const std::uint64_t room = limit - written < std::uint64_t(space.size()) ? limit - written + 1 : space.size();
                ZSTD_outBuffer out { space.data(), static_cast<std::size_t>(room), 0 };
                last = ZSTD_decompressStream(stream.get(), &out, &in);
                if (ZSTD_isError(last))
                    fail(target, std::string("Error during decompression:") + ZSTD_getErrorName(last));
                if (out.pos > limit - written)
                    fail(target, "Decompression of files broke: the output exceeds its expected size");
                written += out.pos;
                output.commit(out.pos);
                outputFull = out.pos == out.size;
            }
            input.consume(read);
            length -= read;
        }
        if (last != 0)
            fail(target, "Decompression of files broke.");
        output.close();
    } catch (const BV::zstd_files::OutputFile::Failure& failure) {
        fail(target, "Decompression of files broke:" + failure.text);
    }
}

ZstdExtractor::ZstdExtractor(const std::filesystem::path& container)
    : d(std::make_unique<ZstdExtractorData>(container))
{
}

ZstdExtractor::~ZstdExtractor() = default;

bool ZstdExtractor::isValid() const
{
    return d->input.isOpen();
}

void ZstdExtractor::extract(const std::filesystem::path& target, unsigned long length, std::uint64_t limit)
{
    d->extract(target, length, limit);
}

void ZstdExtractor::extractEverything(const std::filesystem::path& target, std::uint64_t limit)
{
    const std::uintmax_t size = std::filesystem::file_size(d->path);
    const std::uint64_t position = d->input.position();
    d->extract(target, size > position ? size - position : 0, limit);
}

ZstdFilesetExtractor::ZstdFilesetExtractor(const std::filesystem::path& dataFile,
                                           gpb_https_filesets::DataIndexEntry&& entry)
    : ZstdExtractor(dataFile)
{
    d->setIndex(std::move(entry));
}

const gpb_https_filesets::DataIndexEntry& ZstdFilesetExtractor::index() const
{
    return d->index;
}

void ZstdFilesetExtractor::extractAll(const TargetFor& targetFor, const SizesFor& sizesFor)
{
    if (!targetFor)
        return;
    d->input.seek(0);
    for (const gpb_https_filesets::FileIndexEntry& entry : d->index.entries()) {
        const std::filesystem::path target = targetFor(entry);
        if (target.empty()) {
            d->input.skip(entry.compressed_data_size() + entry.compressed_resource_size());
            continue;
        }
        const ForkSizes sizes = sizesFor ? sizesFor(entry) : ForkSizes();
        if (entry.compressed_data_size() != 0)
            extract(target, entry.compressed_data_size(), sizes.data);
        if (entry.compressed_resource_size() != 0)
            extract(resourceForkOf(target), entry.compressed_resource_size(), sizes.resource);
    }
}
