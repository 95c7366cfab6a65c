// Who installed each profile, per scope: records in the catalog's settings store.

#include "QtClient/Mac/ProfileHelper.h"
#include "QtClient/catalog/Catalog.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "core/foundation/DLog.h"
#include "core/system/LoggedOnUsers.h"

#include <QSettings>

#include <algorithm>
#include <limits>

namespace BV {

namespace {

const QString kProfilesInstallType = QStringLiteral("ProfilesInstallationType");
const QString kSystemProfileInstallation = QStringLiteral("system");

// A profile identifier as a settings key: separators would make nested groups, so "%", "/"
// and "\" are percent-encoded.
QString recordKey(const QString& profileId)
{
    QString key = profileId;
    key.replace(QLatin1Char('%'), QLatin1String("%25"));
    key.replace(QLatin1Char('/'), QLatin1String("%2F"));
    key.replace(QLatin1Char('\\'), QLatin1String("%5C"));
    return key;
}

// The subgroup of the scope: "system" for 1, the console user's otherwise; empty when nobody
// is logged in at the console.
QString scopeGroup(int scope)
{
    return scope == 1 ? kSystemProfileInstallation : LoggedOnUsers::activeUser();
}

} // namespace

int Catalog::profileInstallType(const QString& profileId, int scope) const
{
    if (!ProfileHelper::isMDMEnrolled())
        return FilesetNeighbours::kInstalledByProfilesCommand;
    const QString group = scopeGroup(scope);
    if (group.isEmpty())
        return FilesetNeighbours::kInstalledByMDMServer;
    return _settings->value(kProfilesInstallType + QLatin1Char('/') + group + QLatin1Char('/') + recordKey(profileId),
                            FilesetNeighbours::kInstalledByMDMServer)
        .toInt();
}

void Catalog::setProfileInstallType(const QString& profileId, int scope, int type)
{
    if (profileId.isEmpty()) {
        DLOG(DEBUG, "No profile identifier: install type %1 not recorded", type);
        return;
    }
    const QString group = scopeGroup(scope);
    if (group.isEmpty()) {
        DLOG(DEBUG, "No console user: install type %1 of profile %2 not recorded", type, profileId);
        return;
    }
    _settings->setValue(kProfilesInstallType + QLatin1Char('/') + group + QLatin1Char('/') + recordKey(profileId), type);
}

bool Catalog::isInstalledByMDMServer(const QString& profileId, int scope) const
{
    return profileInstallType(profileId, scope) == FilesetNeighbours::kInstalledByMDMServer;
}

void Catalog::setInstalledByProfilesCommand(const QString& profileId, int scope)
{
    setProfileInstallType(profileId, scope, FilesetNeighbours::kInstalledByProfilesCommand);
}

void Catalog::setInstalledByMDMServer(const QString& profileId, int scope)
{
    setProfileInstallType(profileId, scope, FilesetNeighbours::kInstalledByMDMServer);
}

void Catalog::removeInstalledByInfo(const QString& profileId, int scope)
{
    // An empty key would name the whole group.
    if (profileId.isEmpty())
        return;
    const QString key = recordKey(profileId);
    _settings->beginGroup(kProfilesInstallType);
    for (const QString& group : _settings->childGroups()) {
        if ((group == kSystemProfileInstallation) == (scope == 1))
            _settings->remove(group + QLatin1Char('/') + key);
    }
    _settings->endGroup();
}

QStringList Catalog::usersForProfileByType(const QString& profileId, int scope) const
{
    QStringList users;
    if ((scope != 1 && scope != 2) || profileId.isEmpty())
        return users;
    const QString key = recordKey(profileId);
    _settings->beginGroup(kProfilesInstallType);
    for (const QString& group : _settings->childGroups()) {
        if ((group == kSystemProfileInstallation) == (scope == 1) && _settings->contains(group + QLatin1Char('/') + key))
            users.append(group);
    }
    _settings->endGroup();
    return users;
}

QStringList Catalog::usersForProfileInstalledBy(FilesetContainer& container, int type) const
{
    const bool system = container.isSystemProfileFileset();
    const bool users = container.isUsersProfileFileset();
    const QString key = recordKey(container.getProfileID());
    const int missing = ProfileHelper::isMDMEnrolled() ? FilesetNeighbours::kInstalledByMDMServer : FilesetNeighbours::kInstalledByProfilesCommand;
    QStringList result;
    _settings->beginGroup(kProfilesInstallType);
    for (const QString& group : _settings->childGroups()) {
        if (!(group == kSystemProfileInstallation ? system : users))
            continue;
        if (_settings->value(group + QLatin1Char('/') + key, missing).toInt() == type)
            result.append(group);
    }
    _settings->endGroup();
    return result;
}

void Catalog::updateProfilesInstallType()
{
    ProfileHelper::reloadAllConfigurationProfiles();
    const QList<QVariant> installed = ProfileHelper::getAllConfigurationProfiles();
    const bool inventoryOnly = isInventoryOnlyMode();
    const Inventory inventory = _inventory;
    for (const QSharedPointer<FilesetContainer>& container : inventory) {
        if (container->ensurePresentFilesetContainer() != 0)
            continue;
        if (inventoryOnly && !container->isCritical()) {
            DLOG(DEBUG, "[%1] Inventory Only Client: skipping non critical %2", "updateProfilesInstallType",
                 container->getNameOrIdOrBoth(true));
            continue;
        }
        if (!container->isProfileFileset())
            continue;
        const QString profileId = container->getProfileID();
        const bool present = std::any_of(installed.begin(), installed.end(), [&](const QVariant& profile) {
            return profile.toMap().value(QStringLiteral("ProfileIdentifier")).toString() == profileId;
        });
        if (present && container->isActive())
            continue;
        DLOG(INFO, "Removing install type info for %1, %2, status: %3", container->getNameOrIdOrBoth(true), profileId,
             container->status());
        removeInstalledByInfo(profileId, 1);
        removeInstalledByInfo(profileId, 2);
    }
}

bool Catalog::isMDMEnrolled()
{
    return ProfileHelper::isMDMEnrolled();
}

QString Catalog::installProfileForCurrentUser(const gpb_kiosk::ModelProfile& model, const QString& path)
{
    return ProfileHelper::installProfileForCurrentUser(model, path);
}

int Catalog::removeProfileForCurrentUser(const QString& profileId, QString& output)
{
    return ProfileHelper::removeProfileForCurrentUser(profileId, output);
}

bool Catalog::verifyProfileForCurrentUser(const QString& profileId, bool logFailure)
{
    return ProfileHelper::verifyProfileForCurrentUser(profileId, logFailure);
}

int Catalog::getLicenseStatus(quint32 revisionId) const
{
    const auto found = _vppInfo.constFind(revisionId);
    return found == _vppInfo.constEnd() ? std::numeric_limits<qint32>::max() : int(found->status);
}

} // namespace BV
