// The profile questions of a fileset container.

#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/FilesetNeighbours.h"
#include "QtClient/filesets/PathTool.h"
#include "brevane/bv_gpb/BVDjangoRestMessages.pb.h"
#include "core/crypto/MobileProfile.h"
#include "core/filesets/FilesetPropertyTools.h"

namespace BV {

QString FilesetContainer::getProfileID() const
{
    const bv_rest_server::ProfileAttributes attributes = FilesetPropertyTools::getProfileSettings(m_properties);
    if (attributes.has_profile_id())
        return QString::fromStdString(attributes.profile_id());
    const uint fileId = findMobileprofileFile();
    if (fileId == 0)
        return {};
    return getMobileProfilePayloadIdentifierFromFile(PathTool::getPassivePathForFile(fileId));
}

bool FilesetContainer::isSystemProfileFileset()
{
    if (!isProfileFileset())
        return false;
    ensureLoaded();
    return FilesetPropertyTools::getProfileSettings(m_properties).system();
}

bool FilesetContainer::isUsersProfileFileset()
{
    if (!isProfileFileset())
        return false;
    ensureLoaded();
    return FilesetPropertyTools::getProfileSettings(m_properties).users();
}

bool FilesetContainer::isMDMProfileFileset(int scope) const
{
    return isProfileFileset() && m_catalog && m_catalog->profileInstallType(getProfileID(), scope) == 2;
}

} // namespace BV
