#pragma once

// Fileset revisions fetched over HTTPS: the revision's index says where each file's compressed
// bytes lie in the data files; only the ranges that hold wanted files are downloaded.

#include "QtClient/connection/DownloadRange.h"

#include "brevane/bv_gpb/HttpsFilesets.pb.h"
#include "core/transport/ZstdExtractor.h"

#include <QDir>
#include <QTemporaryFile>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace msg {
class MessagingControllerBase;
}

// Revision metadata comes over the bus and successful answers are kept for 24 hours on the
// steady clock. Files live in the data folder: the index "BV<revision>-<version>.index" (the
// Index message, uncompressed, written once and reused), the passive files "BV<file id>", and
// the temporary folder "tmp_data" for downloads in progress.
class FilesetSyncProcessor {
public:
    // The wanted files of one contiguous run of a data file, with the run's bytes.
    using FilesetDownloadRange = std::pair<gpb_https_filesets::DataIndexEntry, BV::client::DownloadRange>;

    static constexpr std::chrono::seconds kCacheLifetime { 86400 };
    static constexpr std::chrono::milliseconds kMetadataTimeout { 3000 };
    // Transfer time-out and retries of every download.
    static constexpr std::chrono::seconds kTransferTimeout { 10 };
    static constexpr int kMaxRetries = 10;

    virtual ~FilesetSyncProcessor() = default;

    // Bus request of metadata; throws std::runtime_error without a controller or when the
    // reply does not parse, and passes the controller's own failures on.
    virtual gpb_https_filesets::RevisionMetadataList
    fetchFilesetMetaInfoFromNats(const gpb_https_filesets::RevisionMetadataRequest& request);

    // "tmp_data" in the data folder.
    static QDir tempDataFolder();
    // Removes "tmp_data" with its content and makes it again, empty, mode 0700.
    static void initTempStorage();
    // A temporary file in "tmp_data" from the template ("index-XXXXXX"), open for writing,
    // removed when the last reference goes; throws std::runtime_error when it cannot be made.
    static std::shared_ptr<QTemporaryFile> openTemporaryFile(const QString& nameTemplate);
    // Downloads the address (or the range of it) into the file, directly when no booster serves
    // it, and closes the file; throws after the last attempt.
    static void download(const QUrl& url, const std::shared_ptr<QTemporaryFile>& file,
                         const BV::client::DownloadRange& range);
    // The bus controller, not owned; null for none.
    void init(msg::MessagingControllerBase* controller);

    // Keeps the items whose status is Success for kCacheLifetime.
    void cacheIfFilesetIsAvailable(const gpb_https_filesets::RevisionMetadataList& list);
    // The cached items first, in request order, then those the bus gave for the rest.
    gpb_https_filesets::RevisionMetadataList fetchMetadata(gpb_https_filesets::RevisionMetadataRequest request);
    // One revision: the reply's item of that revision; without one, status Error.
    gpb_https_filesets::RevisionMetadata fetchMetadata(gpb_https_filesets::RevisionMetadataRequestItem&& item);
    gpb_https_filesets::RevisionMetadata fetchMetadata(unsigned int revisionId, unsigned int version);
    // True unless the revision's status is NotFound; fetch failures pass on.
    bool filesetFoundOnStorageService(unsigned int revisionId, unsigned int version);

    // Downloads the ranges of the wanted files and unpacks them into their passive paths: 0
    // when every range was processed, the metadata status when it is not Success, -1 when a
    // download, the index or an extraction failed. Fetch failures pass on. A file named in
    // expectedSizes is never unpacked past the fork sizes given there.
    using ExpectedSizes = std::map<unsigned long long, ZstdFilesetExtractor::ForkSizes>;
    int processFilesetFiles(unsigned int revisionId, unsigned int version,
                            const std::set<unsigned long long>& wantedFileIds, const ExpectedSizes& expectedSizes = {});

    // A revision's index or container never unpacks past this: their records give no size.
    static constexpr std::uint64_t kMaxUnpackedMetadataBytes = std::uint64_t(256) << 20;

    // The index in binary form; throws std::runtime_error when the file cannot be opened or parsed.
    static gpb_https_filesets::Index loadIndexFromFile(const std::filesystem::path& path);

    // The download ranges of the wanted files, per data file in index order. A file whose sizes
    // are both 0 is created empty at its passive path (mode 0644), wanted or not, and neither
    // starts nor ends a run. Throws std::runtime_error when such a file cannot be created or
    // its id names no passive file.
    static std::vector<FilesetDownloadRange>
    identifyDownloadRangesPerDataSuffix(const gpb_https_filesets::Index& index,
                                        const std::set<unsigned long long>& wantedFileIds);

    // The passive path of a file id; throws std::runtime_error for an id above 2^32 - 1.
    static std::filesystem::path passivePathForFileId(unsigned long long fileId);

private:
    using CacheKey = std::pair<unsigned int, unsigned int>;
    using CacheEntry = std::pair<gpb_https_filesets::RevisionMetadata, std::chrono::steady_clock::time_point>;

    // Downloads and unpacks the revision's index into its path unless it is there.
    static void downloadIndex(const gpb_https_filesets::RevisionMetadata& metadata, const QString& indexPath);
    static void processRange(const gpb_https_filesets::RevisionMetadata& metadata, FilesetDownloadRange&& range,
                             const ExpectedSizes& expectedSizes);

    std::map<CacheKey, CacheEntry> m_cache;
    std::mutex m_cacheMutex;
    msg::MessagingControllerBase* m_controller = nullptr;
};
