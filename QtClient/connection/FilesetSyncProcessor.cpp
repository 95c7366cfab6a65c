#include "QtClient/connection/FilesetSyncProcessor.h"

#include "QtClient/connection/DownloadManager.h"
#include "QtClient/filesets/PathTool.h"
#include "core/bus/MessagingControllerBase.h"
#include "core/bus/Subjects.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"
#include "core/transport/GPBUtilities.h"
#include "core/transport/ZstdExtractor.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>

using gpb_https_filesets::RevisionMetadata;
using gpb_https_filesets::RevisionMetadataList;
using gpb_https_filesets::RevisionMetadataRequest;
using gpb_https_filesets::RevisionMetadataRequestItem;

namespace {

constexpr mode_t kPassiveFileMode = 0644;
constexpr mode_t kTempFolderMode = 0700;

} // namespace

QDir FilesetSyncProcessor::tempDataFolder()
{
    return QDir(BV::PathTool::getBasePath().filePath(QStringLiteral("tmp_data")));
}

void FilesetSyncProcessor::initTempStorage()
{
    QDir folder = tempDataFolder();
    folder.removeRecursively();
    const QByteArray path = QFile::encodeName(folder.path());
    if (::mkdir(path.constData(), kTempFolderMode) != 0 && errno != EEXIST)
        DLOG(FATAL, "[FilesetSyncProcessor::%1] Unable to create %2: %3", "initTempStorage", folder.path(),
             std::strerror(errno));
}

std::shared_ptr<QTemporaryFile> FilesetSyncProcessor::openTemporaryFile(const QString& name)
{
    auto file = std::make_shared<QTemporaryFile>(tempDataFolder().filePath(name));
    if (!file->open())
        throw std::runtime_error(qstr("Unable to create temporary file %1: %2", file->fileTemplate(),
                                      file->errorString())
                                     .toStdString());
    return file;
}

void FilesetSyncProcessor::download(const QUrl& url, const std::shared_ptr<QTemporaryFile>& file,
                                    const BV::client::DownloadRange& range)
{
    const std::shared_ptr<QFileDevice> device = file;
    const BV::client::RequestMetaData meta { url, device, kTransferTimeout, kMaxRetries, range };
    DownloadManager().downloadUrl(meta, true);
    file->close();
}

void FilesetSyncProcessor::init(msg::MessagingControllerBase* controller)
{
    m_controller = controller;
}

RevisionMetadataList FilesetSyncProcessor::fetchFilesetMetaInfoFromNats(const RevisionMetadataRequest& request)
{
    static const char* const kFailure
        = "FilesetSyncProcessor::fetchFilesetMetaInfoFromNats failing to request http fileset metadata via nats";
    if (!m_controller)
        throw std::runtime_error(kFailure);
    const msg::Message message(msg::kTopicHttpsFilesetMetadataRequest, BV::GPBUtilities::convertToByteArray(request));
    const msg::Message reply = m_controller->request(message, kMetadataTimeout, {});
    RevisionMetadataList list;
    if (reply.data.isEmpty() || !list.ParseFromArray(reply.data.constData(), static_cast<int>(reply.data.size())))
        throw std::runtime_error(kFailure);
    cacheIfFilesetIsAvailable(list);
    return list;
}

void FilesetSyncProcessor::cacheIfFilesetIsAvailable(const RevisionMetadataList& list)
{
    const auto expiry = BV::Clock::current().steadyNow() + kCacheLifetime;
    std::lock_guard lock(m_cacheMutex);
    for (const RevisionMetadata& item : list.items()) {
        if (item.status() == gpb_https_filesets::Success)
            m_cache[{ item.revision_id(), item.fileset_version() }] = { item, expiry };
    }
}

RevisionMetadataList FilesetSyncProcessor::fetchMetadata(RevisionMetadataRequest request)
{
    RevisionMetadataList result;
    RevisionMetadataRequest missing;
    {
        const auto now = BV::Clock::current().steadyNow();
        std::lock_guard lock(m_cacheMutex);
        for (const RevisionMetadataRequestItem& item : request.items()) {
            const auto found = m_cache.find({ item.revision_id(), item.version() });
            if (found != m_cache.end() && found->second.second > now)
                *result.add_items() = found->second.first;
            else
                *missing.add_items() = item;
        }
    }
    if (missing.items_size() > 0) {
        const RevisionMetadataList fetched = fetchFilesetMetaInfoFromNats(missing);
        for (const RevisionMetadata& item : fetched.items())
            *result.add_items() = item;
    }
    return result;
}

RevisionMetadata FilesetSyncProcessor::fetchMetadata(RevisionMetadataRequestItem&& item)
{
    const unsigned int revisionId = item.revision_id();
    RevisionMetadataRequest request;
    *request.add_items() = std::move(item);
    const RevisionMetadataList list = fetchMetadata(std::move(request));
    // An answer about another revision is no answer about this one.
    for (const RevisionMetadata& found : list.items()) {
        if (found.revision_id() == revisionId)
            return found;
    }
    RevisionMetadata none;
    none.set_status(gpb_https_filesets::Error);
    none.set_revision_id(revisionId);
    return none;
}

RevisionMetadata FilesetSyncProcessor::fetchMetadata(unsigned int revisionId, unsigned int version)
{
    RevisionMetadataRequestItem item;
    item.set_revision_id(revisionId);
    item.set_version(version);
    return fetchMetadata(std::move(item));
}

bool FilesetSyncProcessor::filesetFoundOnStorageService(unsigned int revisionId, unsigned int version)
{
    return fetchMetadata(revisionId, version).status() != gpb_https_filesets::NotFound;
}

std::filesystem::path FilesetSyncProcessor::passivePathForFileId(unsigned long long fileId)
{
    if (fileId > std::numeric_limits<unsigned int>::max())
        throw std::runtime_error(qstr("File id %1 names no passive file", fileId).toStdString());
    return QFile::encodeName(BV::PathTool::getPassivePathForFile(static_cast<unsigned int>(fileId))).toStdString();
}

void FilesetSyncProcessor::downloadIndex(const RevisionMetadata& metadata, const QString& indexPath)
{
    const std::shared_ptr<QTemporaryFile> compressed = openTemporaryFile(QStringLiteral("index-XXXXXX"));
    // The download may still hold a reference for a moment: remove the file itself.
    const auto removeCompressed = qScopeGuard([&compressed] { compressed->remove(); });
    download(QUrl(QString::fromStdString(metadata.index_url())), compressed, {});
    // Unpacked beside the download and renamed into place, so an interrupted write never
    // leaves a damaged index behind.
    const std::filesystem::path unpacked = QFile::encodeName(compressed->fileName() + QStringLiteral(".index")).toStdString();
    try {
        ZstdExtractor(QFile::encodeName(compressed->fileName()).toStdString())
            .extractEverything(unpacked, kMaxUnpackedMetadataBytes);
        std::filesystem::rename(unpacked, QFile::encodeName(indexPath).toStdString());
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(unpacked, ignored);
        throw;
    }
}

void FilesetSyncProcessor::processRange(const RevisionMetadata& metadata, FilesetDownloadRange&& range,
                                        const ExpectedSizes& expectedSizes)
{
    const auto address = metadata.data_url().find(range.first.data_suffix());
    const std::shared_ptr<QTemporaryFile> data = openTemporaryFile(QStringLiteral("data-XXXXXX"));
    const auto removeData = qScopeGuard([&data] { data->remove(); });
    download(QUrl(QString::fromStdString(address->second)), data, range.second);
    DLOG(INFO, "[FilesetSyncProcessor::%1] decompressing files from %2", "processFilesetFiles", data->fileName());
    ZstdFilesetExtractor extractor(QFile::encodeName(data->fileName()).toStdString(), std::move(range.first));
    extractor.extractAll([](const gpb_https_filesets::FileIndexEntry& entry) { return passivePathForFileId(entry.file_id()); },
                         [&expectedSizes](const gpb_https_filesets::FileIndexEntry& entry) {
                             const auto sizes = expectedSizes.find(entry.file_id());
                             return sizes == expectedSizes.end() ? ZstdFilesetExtractor::ForkSizes() : sizes->second;
                         });
}

int FilesetSyncProcessor::processFilesetFiles(unsigned int revisionId, unsigned int version,
                                              const std::set<unsigned long long>& wantedFileIds,
                                              const ExpectedSizes& expectedSizes)
{
    const RevisionMetadata metadata = fetchMetadata(revisionId, version);
    if (metadata.status() != gpb_https_filesets::Success) {
        DLOG(FATAL, "[FilesetSyncProcessor::%1] HTTP Fileset Metadata not available yet or failed to fetch %2",
             "processFilesetFiles", revisionId);
        return metadata.status();
    }
    try {
        const QString indexPath = BV::PathTool::getFilesetIndexPathFor(revisionId, version);
        if (!QFile::exists(indexPath)) {
            try {
                downloadIndex(metadata, indexPath);
            } catch (const std::exception& error) {
                DLOG(FATAL, "[FilesetSyncProcessor::%1] Failed to download index for fileset %2: %3",
                     "processFilesetFiles", revisionId, error.what());
                return -1;
            }
        }
        gpb_https_filesets::Index index;
        try {
            index = loadIndexFromFile(QFile::encodeName(indexPath).toStdString());
        } catch (const std::exception& error) {
            DLOG(FATAL, "[FilesetSyncProcessor::%1] Failed to parse index for fileset %2: %3", "processFilesetFiles",
                 revisionId, error.what());
            // The next call fetches it again.
            QFile::remove(indexPath);
            return -1;
        }
        for (FilesetDownloadRange& range : identifyDownloadRangesPerDataSuffix(index, wantedFileIds)) {
            const unsigned int suffix = range.first.data_suffix();
            if (metadata.data_url().find(suffix) == metadata.data_url().end()) {
                DLOG(FATAL, "[FilesetSyncProcessor::%1] Missing download link for data_suffix %2 per fileset %3",
                     "processFilesetFiles", suffix, revisionId);
                continue;
            }
            DLOG(INFO, "[FilesetSyncProcessor::%1] Processing range %2 for data_suffix %3", "processFilesetFiles",
                 range.second.toHttpHeader(), suffix);
            try {
                processRange(metadata, std::move(range), expectedSizes);
            } catch (const std::exception& error) {
                DLOG(FATAL, "[FilesetSyncProcessor::%1] Failed to download chunk and append to the final file %2: %3",
                     "processFilesetFiles", revisionId, error.what());
                return -1;
            }
        }
    } catch (const std::exception& error) {
        DLOG(FATAL, "[FilesetSyncProcessor::%1] Failed to process files for filesets %2: %3", "processFilesetFiles",
             revisionId, error.what());
        return -1;
    }
    return 0;
}

gpb_https_filesets::Index FilesetSyncProcessor::loadIndexFromFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("Failed to open index file: " + path.string());
    gpb_https_filesets::Index index;
    if (!index.ParseFromIstream(&file))
        throw std::runtime_error("Failed to parse index file: " + path.string());
    return index;
}

std::vector<FilesetSyncProcessor::FilesetDownloadRange>
FilesetSyncProcessor::identifyDownloadRangesPerDataSuffix(const gpb_https_filesets::Index& index,
                                                          const std::set<unsigned long long>& wantedFileIds)
{
    std::vector<FilesetDownloadRange> ranges;
    for (const gpb_https_filesets::DataIndexEntry& dataFile : index.entries()) {
        quint64 offset = 0;
        std::optional<FilesetDownloadRange> run;
        const auto closeRun = [&] {
            if (!run)
                return;
            run->second.end = offset - 1;
            ranges.push_back(std::move(*run));
            run.reset();
        };
        for (const gpb_https_filesets::FileIndexEntry& file : dataFile.entries()) {
            const quint64 size = file.compressed_data_size() + file.compressed_resource_size();
            const bool wanted = wantedFileIds.count(file.file_id()) != 0;
            if (size == 0) {
                // Only a wanted file is made: the index names any id, and a passive file of
                // another revision would be emptied.
                if (!wanted)
                    continue;
                const std::filesystem::path path = passivePathForFileId(file.file_id());
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPassiveFileMode);
                if (fd < 0)
                    throw std::runtime_error(
                        qstr("[identifyDownloadRangesPerDataSuffix]: Unable to create file empty file for fileId %1",
                             file.file_id())
                            .toStdString());
                ::close(fd);
                continue;
            }
            if (wanted) {
                if (!run) {
                    run.emplace();
                    run->first.set_data_suffix(dataFile.data_suffix());
                    run->second.start = offset;
                }
                *run->first.add_entries() = file;
            } else {
                closeRun();
            }
            offset += size;
        }
        closeRun();
    }
    return ranges;
}
