#pragma once

// Fileset revisions fetched over HTTPS: the revision's index says where each file's compressed
// bytes lie in the data files; only the ranges that hold wanted files are downloaded.

#include "QtClient/DownloadRange.h"

#include "brevane/bv_gpb/HttpsFilesets.pb.h"

#include <filesystem>
#include <set>
#include <utility>
#include <vector>

class FilesetSyncProcessor {
public:
    // The wanted files of one contiguous run of a data file, with the run's bytes.
    using FilesetDownloadRange = std::pair<gpb_https_filesets::DataIndexEntry, BV::client::DownloadRange>;

    virtual ~FilesetSyncProcessor() = default;

    // The index in binary form; throws std::runtime_error when the file cannot be opened or parsed.
    static gpb_https_filesets::Index loadIndexFromFile(const std::filesystem::path& path);

    // The download ranges of the wanted files, per data file in index order. A file whose sizes
    // are both 0 is created empty at its passive path, wanted or not, and neither starts nor
    // ends a run. Throws std::runtime_error when such a file cannot be created.
    static std::vector<FilesetDownloadRange>
    identifyDownloadRangesPerDataSuffix(const gpb_https_filesets::Index& index,
                                        const std::set<unsigned long long>& wantedFileIds);
};
