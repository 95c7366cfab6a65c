// The profile questions of a fileset container.

#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/FilesetNeighbours.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/PathTool.h"
#include "brevane/bv_gpb/BVDjangoRestMessages.pb.h"
#include "brevane/bv_gpb/KioskProtocol.pb.h"
#include "core/crypto/MobileProfile.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "core/foundation/DLog.h"
#include "core/system/LoggedOnUsers.h"

#include <QFileInfo>

namespace BV {

namespace {

// Scopes of the install-type records.
constexpr int kSystemScope = 1;
constexpr int kUserScope = 2;

constexpr FilesetStatusValue kProfileFailure = 2050;
constexpr FilesetStatusValue kProfilesCommandUnsupported = 2051;
// "Waiting for user to log in..."
constexpr int kWaitingForUserLogin = -50;
// "Network error": no catalog to reach the profiles tool or the server through.
constexpr int kNetworkErrorStatus = -32;

} // namespace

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

gpb_kiosk::ModelProfile FilesetContainer::getModelProfile()
{
    const bv_rest_server::ProfileAttributes attributes = FilesetPropertyTools::getProfileSettings(properties());
    gpb_kiosk::ModelProfile model;
    model.set_profile_id(attributes.profile_id());
    model.set_fs_id(m_catalogKey);
    model.set_version(m_version);
    if (attributes.has_reinstall())
        model.set_reinstall(attributes.reinstall());
    return model;
}

int FilesetContainer::downloadPassiveProfileIfMissing(const QString& path) const
{
    if (QFileInfo::exists(path))
        return 0;
    const int result = downloadEveryFile();
    if (result == 0)
        return 0;
    DLOG(FATAL, "failed to download missing profile for %1", getNameOrIdOrBoth(true));
    return result;
}

QByteArray FilesetContainer::getProfileData() const
{
    const uint fileId = findMobileprofileFile();
    const QString path = PathTool::getPassivePathForFile(fileId);
    if (downloadPassiveProfileIfMissing(path) != 0)
        return {};
    QByteArray bytes;
    if (readMobileProfileFile(path, bytes))
        return bytes;
    const QSharedPointer<File> file = findFileByID(fileId);
    if (!file)
        return {};
    if (!file->targetPath.isEmpty() && readMobileProfileFile(file->targetPath, bytes))
        return bytes;
    DLOG(FATAL, "getProfileData: Can't read data file");
    return {};
}

QString FilesetContainer::fetchedProfileID(int& downloadError) const
{
    downloadError = 0;
    const QString profileId = getProfileID();
    if (!profileId.isEmpty())
        return profileId;
    downloadError = downloadPassiveProfileIfMissing(PathTool::getPassivePathForFile(findMobileprofileFile()));
    return downloadError == 0 ? getProfileID() : QString();
}

int FilesetContainer::installProfile()
{
    if (!isProfileFileset())
        return 0;
    const bv_rest_server::ProfileAttributes attributes = FilesetPropertyTools::getProfileSettings(properties());
    if (!m_catalog || !m_catalog->isMDMEnrolled()) {
        DLOG(INFO, "Installing profiles via command line unsupported since macOS Big Sur");
        setStatus(kProfilesCommandUnsupported, 0);
        return kProfilesCommandUnsupported;
    }
    int downloaded = 0;
    const QString profileId = fetchedProfileID(downloaded);
    if (downloaded != 0)
        return downloaded;
    const QString path = PathTool::getPassivePathForFile(findMobileprofileFile());
    const QString description = getNameOrIdOrBoth(true);
    if (attributes.system()) {
        if (isMDMProfileFileset(kSystemScope)) {
            m_catalog->setProfileInstallType(profileId, kSystemScope, FilesetNeighbours::kInstalledByMDMServer);
            activationComplete();
            return 0;
        }
        downloaded = downloadPassiveProfileIfMissing(path);
        if (downloaded != 0)
            return downloaded;
        const QString error = m_catalog->installProfileForCurrentUser(getModelProfile(), path);
        if (!error.isEmpty()) {
            DLOG(FATAL, "Could not activate profile id %1 for %2 reason %3", profileId, description, error);
            return kProfileFailure;
        }
        DLOG(INFO, "Installed profile id %1 for %2", profileId, description);
        m_catalog->setProfileInstallType(profileId, kSystemScope, FilesetNeighbours::kInstalledByProfilesCommand);
        activationComplete();
        return 0;
    }
    if (LoggedOnUsers::activeUser().isEmpty())
        return kWaitingForUserLogin;
    m_catalog->setProfileInstallType(profileId, kUserScope,
                                     isMDMProfileFileset(kUserScope) ? FilesetNeighbours::kInstalledByMDMServer
                                                                     : FilesetNeighbours::kInstalledByProfilesCommand);
    activationComplete();
    return 0;
}

int FilesetContainer::removeProfile(bool scopeChanged)
{
    if (!isProfileFileset())
        return 0;
    if (!m_catalog)
        return kNetworkErrorStatus;
    const bv_rest_server::ProfileAttributes attributes = FilesetPropertyTools::getProfileSettings(properties());
    int downloaded = 0;
    const QString profileId = fetchedProfileID(downloaded);
    if (downloaded != 0)
        return downloaded;
    if (scopeChanged || !attributes.system()) {
        m_catalog->removeInstalledByInfo(profileId, kUserScope);
        // The daemon does not remove user-scope profiles.
        if (!scopeChanged)
            return 0;
    }
    if (isMDMProfileFileset(kSystemScope)) {
        m_catalog->removeInstalledByInfo(profileId, kSystemScope);
        return 0;
    }
    const uint fileId = findMobileprofileFile();
    downloaded = downloadPassiveProfileIfMissing(PathTool::getPassivePathForFile(fileId));
    if (downloaded != 0)
        return downloaded;
    QString output;
    const int result = m_catalog->removeProfileForCurrentUser(profileId, output);
    if (result != 0)
        DLOG(FATAL, "Could not remove profile fileset %1, output: %2", m_name, output);
    else
        m_catalog->removeInstalledByInfo(profileId, kSystemScope);
    if (const QSharedPointer<File> file = findFileByID(fileId))
        file->deletePassiveFile();
    return result;
}

bool FilesetContainer::isProfileScopeChanged()
{
    const bool system = isSystemProfileFileset();
    const bool users = isUsersProfileFileset();
    if (!m_catalog || system == users)
        return false;
    return !m_catalog->usersForProfileByType(getProfileID(), users ? kSystemScope : kUserScope).isEmpty();
}

int FilesetContainer::updateProfile()
{
    DLOG(INFO, "Updating profile fileset: %1", m_name);
    const bool system = isSystemProfileFileset();
    const bool users = isUsersProfileFileset();
    bool userPartBlocks = true;
    bool systemPartByMDM = false;
    if (m_catalog && m_catalog->isMDMEnrolled()) {
        if (users)
            userPartBlocks = !isMDMProfileFileset(kUserScope);
        if (system)
            systemPartByMDM = isMDMProfileFileset(kSystemScope);
    }
    if ((!users || !userPartBlocks) && (!system || systemPartByMDM)) {
        removeProfile(isProfileScopeChanged());
        return installProfile();
    }
    DLOG(INFO, "Profiles cannot be managed via profiles command on macOS 11+");
    setStatus(kProfilesCommandUnsupported, 0);
    if (m_catalog)
        m_catalog->sendFilesetStatus(kProfilesCommandUnsupported, m_catalogKey, m_version, 0, m_associationId, __FILE__,
                                     __LINE__);
    return kProfilesCommandUnsupported;
}

void FilesetContainer::verifyProfile()
{
    if (!isProfileFileset() || isMDMProfileFileset(kSystemScope))
        return;
    int downloaded = 0;
    const QString profileId = fetchedProfileID(downloaded);
    if (downloaded != 0)
        return;
    const QString path = PathTool::getPassivePathForFile(findMobileprofileFile());
    if (!m_properties.contains(fsSignedProfileFilesetWithoutVerifyKey)) {
        bool wasSigned = false;
        getMobileProfilePayload(path, &wasSigned);
        if (wasSigned)
            return;
    }
    const bv_rest_server::ProfileAttributes attributes = FilesetPropertyTools::getProfileSettings(properties());
    if (attributes.reinstall() && attributes.system() && m_catalog
        && !m_catalog->verifyProfileForCurrentUser(profileId, true) && downloadEveryFile() == 0)
        installProfile();
}

} // namespace BV
