#pragma once

// What the zstd fileset reader and writer share: the index entry of the data file being read or
// written, and an input buffer of a size fixed at construction.

#include "brevane/bv_gpb/HttpsFilesets.pb.h"

#include <cstddef>
#include <memory>

class ZstdAbstractProcessor {
public:
    explicit ZstdAbstractProcessor(std::size_t inputBufferSize)
        : inputBuffer(std::make_unique<char[]>(inputBufferSize))
        , inputBufferSize(inputBufferSize)
    {
    }
    virtual ~ZstdAbstractProcessor() = default;

    ZstdAbstractProcessor(const ZstdAbstractProcessor&) = delete;
    ZstdAbstractProcessor& operator=(const ZstdAbstractProcessor&) = delete;

    gpb_https_filesets::DataIndexEntry index;
    const std::unique_ptr<char[]> inputBuffer;
    const std::size_t inputBufferSize;
};
