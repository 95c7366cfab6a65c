// The container file and the file contents of a revision, fetched through the catalog's server
// connection.

#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/FilesetNeighbours.h"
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
    if (!m_catalog) {
        DLOG(FATAL, "[%1] Unable to download fs container for %2 (version %3): no server connection",
             "downloadFilesetContainer", getNameOrIdOrBoth(true), m_version);
        return kCannotLoadData;
    }
    return m_catalog->downloadFilesetContainerFile(m_catalogKey, m_version, path, getNameOrIdOrBoth(true));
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
    // A profile fileset is to fetch the user's profile file instead; until profile filesets are
    // supported it downloads its files like any other.
    if (!m_catalog)
        return kNetworkErrorStatus;
    const int result = m_catalog->downloadAllFilesetFiles(m_catalogKey);
    return result == -7 ? kNetworkErrorStatus : result;
}

} // namespace BV
