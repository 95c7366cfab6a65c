// The container file and the file contents of a revision, fetched through the catalog's server
// connection.

#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/FilesetNeighbours.h"
#include "core/foundation/DLog.h"
#include "core/system/LoggedOnUsers.h"

#include <QFileInfo>

namespace BV {

namespace {

// "Cannot load data": the worklist tries again later.
constexpr int kCannotLoadData = 13;
constexpr int kNetworkErrorStatus = -32;

} // namespace

int FilesetContainer::downloadFilesetContainer(FilesetNeighbours::LongWaits longWaits)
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
    return m_catalog->downloadFilesetContainerFile(m_catalogKey, m_version, path, getNameOrIdOrBoth(true),
                                                   longWaits);
}

int FilesetContainer::ensurePresentFilesetContainer(FilesetNeighbours::LongWaits longWaits)
{
    if (QFileInfo::exists(containerPath()))
        return 0;
    DLOG(WARN, "fileset container for %1, version %2 is missing, attempting to redownload...",
         getNameOrIdOrBoth(true), m_version);
    return downloadFilesetContainer(longWaits);
}

int FilesetContainer::downloadEveryFile() const
{
    if (!m_catalog)
        return kNetworkErrorStatus;
    if (isProfileFileset()) {
        const uint fileId = findMobileprofileFile();
        const QString profileId = getProfileID();
        if (fileId != 0 && !profileId.isEmpty()) {
            const QString user = LoggedOnUsers::activeLDAPUser();
            const QString description = getNameOrIdOrBoth(true);
            const int result = m_catalog->downloadProfileFile(profileId, fileId, user);
            if (result != 0) {
                DLOG(FATAL, "error: %1 failed to download profile id %2 for user %3 in %4", result, profileId, user,
                     description);
                return kNetworkErrorStatus;
            }
            DLOG(DEBUG, "downloaded profile id %1 for user %2 in %3", profileId, user, description);
            return 0;
        }
    }
    const int result = m_catalog->downloadAllFilesetFiles(m_catalogKey);
    return result == -7 ? kNetworkErrorStatus : result;
}

} // namespace BV
