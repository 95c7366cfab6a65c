// The server connection's fileset properties request: from local and HTTPS-fetched container
// files when HTTPS filesets are on, else from the upstreams with "FSpt".

#include "QtClient/connection/ConnectionNeighbours.h"
#include "QtClient/connection/FilesetPropertiesDownload.h"
#include "QtClient/connection/FilesetSyncProcessor.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/PathTool.h"
#include "core/foundation/DLog.h"
#include "core/transport/FilesetContainerReader.h"

#include <QScopeGuard>

#include <exception>
#include <stdexcept>
#include <vector>

namespace BV {

using client::FilesetPropertiesDownload;

namespace {

// "Cannot load data" from a container download: ask again later.
constexpr int kContainerNotYetAvailable = 13;

// The HTTPS-filesets answer: the properties of containers on disk, then of those fetched now.
// Throws a standard exception when any step fails.
void fillFromFilesetContainers(gpb_server::FilesetPropertiesList& list, FilesetSyncProcessor& processor)
{
    client::ConnectionNeighbours* neighbours = client::ConnectionNeighbours::registered();
    if (!neighbours)
        throw std::runtime_error("no catalog holds the fileset containers");
    std::vector<gpb_server::FilesetProperty*> pending;
    gpb_https_filesets::RevisionMetadataRequest request;
    for (gpb_server::FilesetProperty& entry : *list.mutable_fs_property()) {
        QByteArray properties;
        if (neighbours->filesetContainerProperties(entry.id(), entry.version(), properties)) {
            entry.set_plist_data(properties.toStdString());
            entry.set_found(true);
            continue;
        }
        entry.set_found(false);
        pending.push_back(&entry);
        gpb_https_filesets::RevisionMetadataRequestItem* item = request.add_items();
        item->set_revision_id(entry.id());
        item->set_version(entry.version());
    }
    if (pending.empty())
        return;
    // Fills the processor's metadata cache, which the container downloads read.
    processor.fetchMetadata(request);
    for (gpb_server::FilesetProperty* entry : pending) {
        const int result = neighbours->downloadFilesetContainer(entry->id(), entry->version());
        if (result == 0) {
            FilesetContainerReader reader(entry->id(), PathTool::getFilesetContainerPathFor(entry->id(), entry->version()));
            entry->set_plist_data(reader.extractProperties().toStdString());
            entry->set_found(true);
        } else if (result == kContainerNotYetAvailable) {
            entry->set_askagainlater(true);
        }
    }
}

} // namespace

bool ServerConnection::getFilesetPropertiesList(gpb_server::FilesetPropertiesList& list)
{
    if (httpsFilesetsEnabled()) {
        try {
            fillFromFilesetContainers(list, *filesetSyncProcessor_);
            return true;
        } catch (const std::exception& error) {
            DLOG(FATAL, "[%1] failing to download missing fileset containers: %1", error.what());
        }
    }

    connector_->initLoop();
    const auto closeLoop = qScopeGuard([this] { connector_->exitLoop(); });
    std::unique_ptr<gpb_server::FilesetPropertiesList> held;
    bool answered = false;
    bool leftLastUpstream = false;
    RetryMechanism preset = kRequestRetry;
    unsigned int attempt = 0;
    while (!isShutdownRequested()) {
        FilesetPropertiesDownload download(list, *connector_);
        const FilesetPropertiesDownload::Result result = download.attempt();
        bool stay = false;
        switch (result) {
        case FilesetPropertiesDownload::success:
            held = download.response();
            answered = true;
            break;
        case FilesetPropertiesDownload::askAgain:
            // Handed up when no later answer replaces it, as the HTTPS path does.
            held = download.response();
            preset = kBusyRetry;
            stay = wait_for_retry(attempt, preset, "getFilesetPropertiesList",
                                  QStringLiteral("upstream answered 'Ask Again'"), true);
            break;
        case FilesetPropertiesDownload::commsError:
            stay = wait_for_retry(attempt, preset, "getFilesetPropertiesList", QStringLiteral("Communication error"),
                                  true);
            break;
        case FilesetPropertiesDownload::notFoundYet:
            break;
        case FilesetPropertiesDownload::notFound:
            DLOG(TRACE, "Fileset properties not found. Trying to fall back to the server to keep BV10 behaviour.");
            held = download.response();
            if (connector_->forceServer()) {
                ++attempt;
                continue;
            }
            DLOG(TRACE, "Fall back failed. Server connector not found, or we already sent the request to the server.");
            break;
        case FilesetPropertiesDownload::undefined:
            break;
        }
        if (stay) {
            ++attempt;
            continue;
        }
        // Only commsError, askAgain and notFoundYet leave an upstream; the others end the loop.
        const bool leaving = result == FilesetPropertiesDownload::commsError
            || result == FilesetPropertiesDownload::askAgain || result == FilesetPropertiesDownload::notFoundYet;
        if (!leaving)
            break;
        if (!isShutdownRequested() && connector_->forceNext()) {
            attempt = 0;
            preset = kRequestRetry;
            continue;
        }
        leftLastUpstream = true;
        break;
    }

    if (isShutdownRequested())
        return false;
    if (leftLastUpstream)
        connector_->resetUpstreamList("getFilesetPropertiesList");
    if (held) {
        list.Swap(held.get());
        emit serverContacted();
        return true;
    }
    return answered;
}

} // namespace BV
