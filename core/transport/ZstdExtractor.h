#pragma once

// Reader of zstd containers: a file of complete, independent zstd frames. ZstdExtractor decodes
// consecutive byte ranges of one container into files; ZstdFilesetExtractor unpacks a fileset
// data file (or a byte range of one) described by its index entry: per file, the data-fork frame
// and then the resource-fork frame, each present when its size is not 0.
//
// Every failure is a std::runtime_error: "Unable to open output file", "Decompression of files
// broke." (input ended, or a range ended inside a frame), "Error during decompression:" with
// the library's error name, "Decompression of files broke:" with the system's text for a failed
// write. The target of a failed extraction is deleted; earlier targets stay. Targets are created
// with mode 0644.

#include "brevane/bv_gpb/HttpsFilesets.pb.h"

#include <filesystem>
#include <functional>
#include <memory>

class ZstdExtractor {
public:
    // Does not fail when the container cannot be opened; see isValid.
    explicit ZstdExtractor(const std::filesystem::path& container);
    virtual ~ZstdExtractor();

    ZstdExtractor(const ZstdExtractor&) = delete;
    ZstdExtractor& operator=(const ZstdExtractor&) = delete;

    bool isValid() const;

    // Decodes the next `length` bytes of the container into target, which they must fill with
    // whole frames. With an empty target only moves the read position on by `length`.
    void extract(const std::filesystem::path& target, unsigned long length);
    // Decodes from the read position to the end of the container. Asking for the size of a
    // missing container throws std::filesystem::filesystem_error.
    void extractEverything(const std::filesystem::path& target);

protected:
    class ZstdExtractorData;
    std::unique_ptr<ZstdExtractorData> d;
};

class ZstdFilesetExtractor : private ZstdExtractor {
public:
    using TargetFor = std::function<std::filesystem::path(const gpb_https_filesets::FileIndexEntry&)>;

    // Takes the entry over (swapped when it lives in the same arena, else copied).
    ZstdFilesetExtractor(const std::filesystem::path& dataFile, gpb_https_filesets::DataIndexEntry&& entry);

    const gpb_https_filesets::DataIndexEntry& index() const;

    // Unpacks every entry from the start of the data file: the data fork into targetFor's path,
    // the resource fork into that file's resource fork (the file must exist for it). An empty
    // path skips the entry's bytes. The first failure ends the run.
    void extractAll(const TargetFor& targetFor);
};
