// The server connection's legacy file download and the checks whether an upstream holds a file.

#include "QtClient/connection/FilesetSyncProcessor.h"
#include "QtClient/connection/ServerConnection.h"
#include "core/foundation/DLog.h"
#include "core/foundation/MachineHelpers.h"
#include "core/net/SslSocket.h"
#include "core/transport/RequestCodes.h"

#include <QScopeGuard>

#include <exception>

namespace BV {

using client::FileDownload;
using client::FileDownloadRequest;

namespace {

// A check put off by its retry budget answers as a busy upstream does.
constexpr qint16 kPutOff = -5;

// How downloadFile retries a result: the reason it logs and the preset; null for a result that
// ends the loop.
struct RetryRule {
    const char* reason;
    ServerConnection::RetryMechanism preset;
};

const RetryRule* retryRuleFor(FileDownload::Result result)
{
    static const RetryRule communication { "Communication error", ServerConnection::kRequestRetry };
    static const RetryRule crc { "CRC error while downloading", ServerConnection::kDownloadRetry };
    static const RetryRule busy { "upstream answered 'Ask Again' (booster downloading or max client limit hit)",
                                  ServerConnection::kDownloadRetry };
    static const RetryRule closed { "Connection closed by upstream - could be overloaded upstream or booster is "
                                    "downloading requested files",
                                    ServerConnection::kDownloadRetry };
    switch (result) {
    case FileDownload::commsError:
    case FileDownload::couldNotConnect:
        return &communication;
    case FileDownload::crcError:
        return &crc;
    case FileDownload::askAgain:
        return &busy;
    case FileDownload::connectionClosed:
        return &closed;
    default:
        return nullptr;
    }
}

} // namespace

FileDownload::Result ServerConnection::downloadFile(const FileDownloadRequest& request, LongWaits longWaits)
{
    FileDownload download(request, *requestRouting_, *connector_);
    TransferRetries retries(*this, "downloadFile", BR_REQUEST_DOWNLOAD_FILE_2, unsigned(request.fileNumber()),
                            request.version, longWaits);
    connector_->initLoop(retries.walkStart());
    const auto closeLoop = qScopeGuard([this] { connector_->exitLoop(); });
    unsigned int& attempt = retries.attempt;
    while (!isShutdownRequested()) {
        const FileDownload::Result result = download.attempt();
        DLOG(TRACE, "[%1] - download attempt (%2, %3) result = %4", "downloadFile", request.fileNumber(),
             request.version, result);
        const RetryRule* rule = retryRuleFor(result);
        if (!rule)
            return result;
        const bool retry = retries.wait(rule->preset, QString::fromLatin1(rule->reason));
        if (retries.putOff())
            return FileDownload::askAgain;
        if (retry) {
            ++attempt;
            continue;
        }
        if (isShutdownRequested() || !connector_->forceNext())
            break;
        attempt = 0;
    }
    connector_->resetUpstreamList("downloadFile");
    return FileDownload::undefined;
}

FileDownload::Result ServerConnection::downloadMacFileFork(unsigned int fileId, unsigned int version, char kind,
                                                           const QString& path, LongWaits longWaits)
{
    FileDownloadRequest request(fileId, version, kind);
    request.targetFilePath = path;
    return downloadFile(request, longWaits);
}

qint16 ServerConnection::fileOnBooster(SslSocket& socket, unsigned int fileId, char kind, unsigned int version)
{
    BoosterRequest request;
    request.requestType = BR_REQUEST_FILE_INFO_2;
    request.platform = clientPlatformTypeFromSystemVersion();
    request.kind = quint8(kind);
    request.word4 = fileId;
    request.word5 = version;
    BoosterReply reply(request);
    qint16 result = -7;
    DLOG(DEBUG, "ServerConnection::fileOnBooster(). Checking for file: %1%2 version %3 on Booster/Server %4", fileId,
         kind, version, socket.getTransportAddrString());
    int read = 0;
    if (socket.write(request) == BoosterRequest::kSize) {
        read = socket.read(reply);
        if (read == reply.size()) {
            emit serverContacted();
            result = reply.status;
        } else {
            DLOG(DEBUG, "BR_REQUEST_FILE_INFO_2 timed out or did not return expected data");
        }
    }
    DLOG(TRACE, "ServerConnection::fileOnBooster(): result=%1 replyResult=%2", result, read);
    return result;
}

qint16 ServerConnection::fileOnBooster(unsigned int fileId, char kind, unsigned int version, LongWaits longWaits)
{
    TransferRetries retries(*this, "fileOnBooster", BR_REQUEST_FILE_INFO_2, fileId, version, longWaits);
    connector_->initLoop(retries.walkStart());
    const auto closeLoop = qScopeGuard([this] { connector_->exitLoop(); });
    qint16 result = -1;
    unsigned int& attempt = retries.attempt;
    for (;;) {
        bool retry = false;
        if (const SslSocketPtr socket = connector_->currentUpstreamSocket()) {
            result = fileOnBooster(*socket, fileId, kind, version);
            if (result == 0 || result == -1)
                return result;
            if (result == -7)
                retry = retries.wait(kRequestRetry, QStringLiteral("Network error"));
            else if (result == -5)
                retry = retries.wait(kBusyRetry, QStringLiteral("upstream answered 'Ask Again'"));
        } else {
            retry = retries.wait(kRequestRetry, QStringLiteral("could not connect"));
        }
        if (retries.putOff())
            return kPutOff;
        if (retry) {
            ++attempt;
            continue;
        }
        if (isShutdownRequested())
            return result;
        if (!connector_->forceNext())
            break;
        attempt = 0;
    }
    connector_->resetUpstreamList("fileOnBooster");
    return result;
}

bool ServerConnection::filesetOnBooster(unsigned int filesetId, unsigned int revision, qint16& status,
                                        LongWaits longWaits)
{
    if (httpsFilesetsEnabled()) {
        try {
            return filesetSyncProcessor_->filesetFoundOnStorageService(filesetId, revision);
        } catch (const std::exception& error) {
            DLOG(INFO, "[%1] Failed check HTTP fileset files content presence for filesetId %2, falling back to the "
                       "old way. (%3)",
                 "filesetOnBooster", filesetId, error.what());
        }
    }
    status = fileOnBooster(filesetId, kREQUEST_FILESET_CONTAINER, revision, longWaits);
    return status == 0;
}

} // namespace BV
