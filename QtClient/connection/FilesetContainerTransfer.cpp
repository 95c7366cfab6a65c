// The container file of a revision, fetched for its fileset container: over HTTPS when the
// server offers it, else by the request protocol.

#include "QtClient/connection/FileDownload.h"
#include "QtClient/connection/FilesetSyncProcessor.h"
#include "QtClient/connection/ServerConnection.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/DLog.h"
#include "core/transport/ZstdExtractor.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUrl>

#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace BV {

namespace {

// "Cannot load data": the worklist tries again later.
constexpr int kCannotLoadData = 13;
// The legacy download put off by its retry budget.
constexpr int kPutOff = -5;
// "Not yet" answers of the metadata that make the action wait before the legacy download.
constexpr int kMaxQueuedAnswers = 3;

enum class HttpsOutcome { downloaded, tryLater, useLegacy };

std::filesystem::path nativePath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// The container over HTTPS: its metadata over the bus, its zstd data from the content address,
// unpacked beside the container path and renamed into place, so that an interrupted transfer
// never leaves a container file that the next call would trust.
HttpsOutcome downloadContainerOverHttps(ServerConnection& connection, uint catalogKey, uint version,
                                        const QString& target)
{
    const char* const caller = "downloadFilesetContainer";
    const QString unpacked = target + QStringLiteral(".unpacking");
    try {
        FilesetSyncProcessor* processor = connection.filesetSyncProcessor();
        gpb_https_filesets::RevisionMetadataRequestItem item;
        item.set_revision_id(catalogKey);
        item.set_version(version);
        const gpb_https_filesets::RevisionMetadata metadata = processor->fetchMetadata(std::move(item));
        switch (metadata.status()) {
        case gpb_https_filesets::Queued: {
            const int answers = connection.metadataRetryCounts()[catalogKey]++;
            if (answers < kMaxQueuedAnswers) {
                DLOG(INFO, "[%1] The fileset metadata is not available yet via HTTP for revision %2, trying later",
                     caller, catalogKey);
                return HttpsOutcome::tryLater;
            }
            DLOG(INFO, "[%1] Failed to fetch fileset metadata for HTTP download for revision %2, falling back to the "
                       "old way",
                 caller, catalogKey);
            return HttpsOutcome::useLegacy;
        }
        case gpb_https_filesets::Success:
            break;
        default:
            return HttpsOutcome::useLegacy;
        }

        const std::shared_ptr<QTemporaryFile> compressed =
            FilesetSyncProcessor::openTemporaryFile(QStringLiteral("container-XXXXXX"));
        const auto removeCompressed = qScopeGuard([&compressed] { compressed->remove(); });
        FilesetSyncProcessor::download(QUrl(QString::fromStdString(metadata.fileset_container_url())), compressed, {});
        connection.metadataRetryCounts().remove(catalogKey);
        try {
            ZstdExtractor(nativePath(compressed->fileName()))
                .extractEverything(nativePath(unpacked), FilesetSyncProcessor::kMaxUnpackedMetadataBytes);
        } catch (...) {
            QFile::remove(unpacked);
            throw;
        }
        DLOG(INFO, "[%1] Successfully downloaded fileset container %2 via HTTP from CDN, moving it to the right location",
             caller, compressed->fileName());
        if (!FileSystem::moveFileAndOverwrite(unpacked, target)) {
            QFile::remove(unpacked);
            throw std::runtime_error("the unpacked container could not be moved into place");
        }
        return HttpsOutcome::downloaded;
    } catch (const std::exception& error) {
        DLOG(INFO, "[%1] Failed to download fileset container via HTTP for filesetId %2, falling back to the old way. "
                   "(%3)",
             caller, catalogKey, error.what());
        return HttpsOutcome::useLegacy;
    }
}

} // namespace

int ServerConnection::downloadFilesetContainerFile(uint revisionId, uint version, const QString& path,
                                                   const QString& description, LongWaits longWaits)
{
    if (httpsFilesetsEnabled()) {
        switch (downloadContainerOverHttps(*this, revisionId, version, path)) {
        case HttpsOutcome::downloaded:
            return 0;
        case HttpsOutcome::tryLater:
            return kCannotLoadData;
        case HttpsOutcome::useLegacy:
            break;
        }
    }
    return downloadContainerOverRequestProtocol(revisionId, version, path, description, longWaits);
}

int ServerConnection::downloadContainerOverRequestProtocol(uint revisionId, uint version, const QString& path,
                                                           const QString& description, LongWaits longWaits)
{
    const QString temporary = path + QStringLiteral(".tmp");
    {
        QFile file(temporary);
        // Made with its final mode, 0644.
        const QFileDevice::Permissions mode =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, mode)) {
            DLOG(FATAL, "Unable to open file for writing: %1   [Path name attempted: %2]", file.errorString(),
                 temporary);
            return file.error();
        }
    }
    const client::FileDownload::Result result = downloadMacFileFork(revisionId, version, 'F', temporary, longWaits);
    if (result != client::FileDownload::success) {
        QFile::remove(temporary);
        // Only a download kept to the budget answers askAgain: it was put off.
        if (longWaits == LongWaits::PutOff && result == client::FileDownload::askAgain)
            return kPutOff;
        DLOG(FATAL, "[%1] Unable to download fs container for %2 (version %3).  Error code: %4 (%5)",
             "downloadFilesetContainer", description, version, static_cast<int>(result), client::toArg(result));
        return kCannotLoadData;
    }
    DLOG(TRACE, "[%1] Successfully downloaded content to temporary file, moving into place.  (%2)",
         "downloadFilesetContainer", temporary);
    if (!FileSystem::moveFileAndOverwrite(temporary, path)) {
        QFile::remove(temporary);
        return kCannotLoadData;
    }
    return 0;
}

} // namespace BV
