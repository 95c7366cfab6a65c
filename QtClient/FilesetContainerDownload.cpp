// The container file and the file contents of a revision, fetched through the catalog's server
// connection.

#include "QtClient/Catalog.h"
#include "QtClient/FilesetContainer.h"
#include "QtClient/ServerConnection.h"
#include "core/foundation/DLog.h"

#include <QFileInfo>

namespace BV {

namespace {

// "Cannot load data": the worklist tries again later.
constexpr int kCannotLoadData = 13;
constexpr int kNetworkErrorStatus = -32;

} // namespace

int FilesetContainer::downloadFilesetContainer()
{
    const QString path = containerPath();
    if (QFileInfo::exists(path)) {
        DLOG(TRACE, "[%1] Found local Fileset on disk: %2", "downloadFilesetContainer", path);
        return 0;
    }
    // The container transfers (HTTPS and the request protocol) are not part of this build.
    DLOG(FATAL, "[%1] Unable to download fs container for %2 (version %3): no container transfer is available",
         "downloadFilesetContainer", getNameOrIdOrBoth(true), m_version);
    return kCannotLoadData;
}

int FilesetContainer::ensurePresentFilesetContainer()
{
    if (QFileInfo::exists(containerPath()))
        return 0;
    DLOG(WARN, "fileset container for %1, version %2 is missing, attempting to redownload...",
         getNameOrIdOrBoth(true), m_version);
    return downloadFilesetContainer();
}

int FilesetContainer::downloadEveryFile()
{
    // Profile filesets fetch the user's profile file with the profile support; their download
    // step is skipped until then.
    ServerConnection* connection = m_catalog ? m_catalog->serverConnection() : nullptr;
    if (!connection)
        return kNetworkErrorStatus;
    const int result = connection->downloadAllFilesetFiles(m_catalogKey);
    return result == -7 ? kNetworkErrorStatus : result;
}

} // namespace BV
