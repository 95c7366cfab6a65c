#pragma once

// Reader of zstd containers: a file of complete, independent zstd frames. ZstdExtractor decodes
// consecutive byte ranges of one container into files; ZstdFilesetExtractor unpacks a fileset
// data file (or a byte range of one) described by its index entry: per file, the data-fork frame
// and then the resource-fork frame, each present when its size is not 0.
//
// Every failure is a std::runtime_error: "Unable to open output file", "Decompression of files
// broke." (input ended, or a range ended inside a frame), "Error during decompression:" with
// the library's error name, "Decompression of files broke:" with the system's text for a failed
// write, "Decompression of files broke: the output exceeds its expected size" for output past the
// size the caller expects. The target of a failed extraction is deleted; earlier targets stay.
// Targets are created with mode 0644.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>

namespace gpb_https_filesets {
class DataIndexEntry;
class FileIndexEntry;
} // namespace gpb_https_filesets

class ZstdExtractor {
public:
    // Does not fail when the container cannot be opened; see isValid.
    static constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

    explicit ZstdExtractor(const std::filesystem::path& container);
    virtual ~ZstdExtractor();

    ZstdExtractor(const ZstdExtractor&) = delete;
    ZstdExtractor& operator=(const ZstdExtractor&) = delete;

    bool isValid() const;

    // Decodes the next `length` bytes of the container into target, which they must fill with
    // whole frames, writing at most `limit` bytes. With an empty target only moves the read
    // position on by `length`.
    void extract(const std::filesystem::path& target, unsigned long length, std::uint64_t limit = kUnbounded);
    // Decodes from the read position to the end of the container. Asking for the size of a
    // missing container throws std::filesystem::filesystem_error.
    void extractEverything(const std::filesystem::path& target, std::uint64_t limit = kUnbounded);

protected:
    class ZstdExtractorData;
    std::unique_ptr<ZstdExtractorData> d;
};

class ZstdFilesetExtractor : private ZstdExtractor {
public:
    using TargetFor = std::function<std::filesystem::path(const gpb_https_filesets::FileIndexEntry&)>;
    // The sizes of an entry's data and resource forks as its file record gives them.
    struct ForkSizes {
        std::uint64_t data = kUnbounded;
        std::uint64_t resource = kUnbounded;
    };
    using SizesFor = std::function<ForkSizes(const gpb_https_filesets::FileIndexEntry&)>;

    // Takes the entry over (swapped when it lives in the same arena, else copied).
    ZstdFilesetExtractor(const std::filesystem::path& dataFile, gpb_https_filesets::DataIndexEntry&& entry);

    const gpb_https_filesets::DataIndexEntry& index() const;

    // Unpacks every entry from the start of the data file: the data fork into targetFor's path,
    // the resource fork into that file's resource fork (the file must exist for it). An empty
    // path skips the entry's bytes. A fork never grows past the size sizesFor expects of it
    // (unbounded without sizesFor). The first failure ends the run.
    void extractAll(const TargetFor& targetFor, const SizesFor& sizesFor = {});
};
