#include "QtClient/Mac/ProfileHelper.h"

#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "core/plist/PListDocument.h"
#include "core/system/LoggedOnUsers.h"
#include "platform/KeychainPasswords.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace {

const QString kProfilesTool = QStringLiteral("/usr/bin/profiles");
int s_toolTimeoutMs = 30000;
constexpr qint64 kCacheSeconds = 60;

const QString kModelProfilesGroup = QStringLiteral("user_profiles");
const QString kFilesetIdKey = QStringLiteral("fileset_id");
const QString kFilesetVersionKey = QStringLiteral("fileset_version");
const QString kReinstallKey = QStringLiteral("reinstall_flag");
const QString kForceReinstallCountKey = QStringLiteral("force_reinstall_count");
// Records written by earlier versions hold the password here, in the clear; it is only read.
const QString kLegacyRemovalPasswordKey = QStringLiteral("removal_password");
// The keychain service of the removal passwords; the account is the profile identifier.
const QString kRemovalPasswordService = QStringLiteral("com.brevane.profile-removal-password");

// Runs the tool with the option and "-o <file>" in a temporary folder and reads the file it
// wrote (the path given, or that path with ".plist"); nothing when there is no file to read.
std::optional<PListDocument> readProfilesToolOutput(const QString& option, const char* caller)
{
    QTemporaryDir folder;
    if (!folder.isValid()) {
        DLOG(FATAL, "[%1]: Failed to get the list of installed profiles.", caller);
        return std::nullopt;
    }
    const QString output = folder.filePath(QStringLiteral("profiles"));
    const QStringList arguments { option, QStringLiteral("-o"), output };
    const BV::ProcessResult result = BV::Utilities::runProcess(kProfilesTool, arguments, s_toolTimeoutMs);
    if (option == QLatin1String("-P")) {
        DLOG(DEBUG, "[%1] Process (%2 %3) returned exitStatus: %4, exitCode: %5", caller, kProfilesTool,
             arguments.join(QLatin1Char(' ')), result.crashed ? 1 : 0, result.exitCode);
    }
    QString path = output;
    if (!QFileInfo(path).isFile())
        path += QStringLiteral(".plist");
    if (!QFileInfo(path).isFile()) {
        DLOG(FATAL, "[%1]: Failed to get the list of installed profiles - could not open plist file.", caller);
        return std::nullopt;
    }
    return PListDocument::fromPath(path, false);
}

// Runs the tool to remove the profile with that identifier (with "-z" and its stored removal
// password when there is one) or to install the profile file at that path, and appends what
// it printed to output. The exit code; -1 when it did not start, crashed or ran past the
// time-out (it is killed then). The arguments are never logged: they may hold the password.
int executeProfileProcessAsCurrentUser(const QString& argument, bool remove, QString& output)
{
    QStringList arguments { QStringLiteral("-f") };
    if (remove) {
        arguments << QStringLiteral("-R") << QStringLiteral("-p") << argument;
        const QString password = ProfileHelper::loadModelProfile(argument).second;
        if (!password.isEmpty())
            arguments << QStringLiteral("-z") << password;
    } else {
        arguments << QStringLiteral("-I") << QStringLiteral("-F") << argument;
    }
    const BV::ProcessResult result = BV::Utilities::runProcess(kProfilesTool, arguments, s_toolTimeoutMs);
    output += QString::fromLocal8Bit(result.output);
    return result.finished && !result.crashed ? result.exitCode : -1;
}

std::unique_ptr<QSettings> modelProfileStore()
{
    return BV::Utilities::localSettings(QSettings::UserScope, QString(), QString());
}

// The removal password of the keychain; empty when there is none or the item is unusable.
QString storedRemovalPassword(const QString& profileId)
{
    using State = BV::Platform::KeychainPassword::State;
    const BV::Platform::KeychainPassword item = BV::Platform::findKeychainPassword(kRemovalPasswordService, profileId);
    switch (item.state) {
    case State::Found:
        return QString::fromUtf8(item.password);
    case State::Missing:
        return QString();
    case State::NotRegularFile:
        DLOG(WARN, "[%1] The stored removal password of profile %2 is not a regular file; ignored",
             "extractModelProfileInfo", profileId);
        return QString();
    case State::TooLarge:
        DLOG(WARN, "[%1] The stored removal password of profile %2 is larger than %3 bytes; ignored",
             "extractModelProfileInfo", profileId, BV::Platform::kKeychainPasswordMaxSize);
        return QString();
    case State::Unreadable:
        break;
    }
    DLOG(WARN, "[%1] The stored removal password of profile %2 could not be read", "extractModelProfileInfo",
         profileId);
    return QString();
}

// The record of the group the settings are in, with the defaults for missing keys.
ProfileHelper::StoredModelProfile extractModelProfileInfo(const QSettings& settings, const QString& profileId)
{
    gpb_kiosk::ModelProfile model;
    model.set_profile_id(profileId.toStdString());
    model.set_fs_id(settings.value(kFilesetIdKey, 0).toUInt());
    model.set_version(settings.value(kFilesetVersionKey, 1).toUInt());
    model.set_reinstall(settings.value(kReinstallKey, true).toBool());
    model.set_force_reinstall_count(settings.value(kForceReinstallCountKey, 0).toUInt());
    QString password = storedRemovalPassword(profileId);
    if (password.isEmpty())
        password = settings.value(kLegacyRemovalPasswordKey).toString();
    return { model, password };
}

// Deletes the record and its removal password.
void deleteModelProfile(const QString& profileId)
{
    // An empty group name would name the whole store.
    if (profileId.isEmpty())
        return;
    const std::unique_ptr<QSettings> settings = modelProfileStore();
    settings->beginGroup(kModelProfilesGroup);
    settings->remove(profileId);
    settings->endGroup();
    settings->sync();
    const int deleted = BV::Platform::deleteKeychainPassword(kRemovalPasswordService, profileId);
    if (deleted != BV::Platform::kKeychainSuccess && deleted != BV::Platform::kKeychainItemNotFound)
        DLOG(WARN, "[%1] Could not delete the stored removal password of profile %2 (%3)", "deleteModelProfile",
             profileId, deleted);
}

} // namespace

QMap<bool, QPair<QDateTime, QList<QVariant>>> ProfileHelper::ms_cache;
QList<QVariant> ProfileHelper::s_allConfigurationProfiles;

QList<QVariant> ProfileHelper::getProfilesList(bool computerLevel)
{
    const auto cached = ms_cache.constFind(computerLevel);
    if (cached != ms_cache.cend() && cached->first.isValid()
        && cached->first.secsTo(BV::Clock::current().now()) < kCacheSeconds)
        return cached->second;
    const std::optional<PListDocument> document =
        readProfilesToolOutput(computerLevel ? QStringLiteral("-C") : QStringLiteral("-L"), "getProfilesList");
    if (!document)
        return cached != ms_cache.cend() ? cached->second : QList<QVariant>();
    const QList<QVariant> profiles = document->isEmpty() ? QList<QVariant>() : document->first().toList();
    ms_cache.insert(computerLevel, { BV::Clock::current().now(), profiles });
    return profiles;
}

void ProfileHelper::clearCache()
{
    ms_cache.clear();
}

void ProfileHelper::expireCache()
{
    // The lists stay, as the answer for a later listing that fails.
    for (auto& entry : ms_cache)
        entry.first = QDateTime();
}

void ProfileHelper::reloadAllConfigurationProfiles()
{
    s_allConfigurationProfiles.clear();
    const std::optional<PListDocument> document =
        readProfilesToolOutput(QStringLiteral("-P"), "reloadAllConfigurationProfiles");
    if (!document)
        return;
    for (const QVariant& scope : *document)
        s_allConfigurationProfiles += scope.toList();
    DLOG(INFO, "[%1] /usr/bin/profiles -P returned %2 profiles", "reloadAllConfigurationProfiles",
         s_allConfigurationProfiles.size());
    for (const QVariant& profile : std::as_const(s_allConfigurationProfiles))
        DLOG(INFO, "[%1] Profile: %2", "reloadAllConfigurationProfiles",
             profile.toMap().value(QStringLiteral("ProfileIdentifier")).toString());
}

QList<QVariant> ProfileHelper::getAllConfigurationProfiles()
{
    return s_allConfigurationProfiles;
}

bool ProfileHelper::isFDEwithPRKProfileInstalled()
{
    for (const QVariant& entry : getProfilesList(false)) {
        for (const QVariant& item : entry.toMap().value(QStringLiteral("ProfileItems")).toList()) {
            const QVariantMap payload = item.toMap();
            if (payload.value(QStringLiteral("PayloadType")).toString() != QLatin1String("com.apple.MCX.FileVault2"))
                continue;
            const bool useRecoveryKey
                = payload.value(QStringLiteral("PayloadContent")).toMap().value(QStringLiteral("UseRecoveryKey")).toBool();
            DLOG(INFO, "Full disk encryption (FDE) profile installed with UseRecoveryKey=%1",
                 useRecoveryKey ? "yes" : "no");
            return useRecoveryKey;
        }
    }
    return false;
}

bool ProfileHelper::isMDMEnrolled()
{
    for (const QVariant& entry : getProfilesList(true)) {
        const QVariantMap profile = entry.toMap();
        if (profile.value(QStringLiteral("ProfileType")).toString() == QLatin1String("Configuration")
            && profile.value(QStringLiteral("ProfileIdentifier")).toString().startsWith(kMdmEnrolmentProfilePrefix))
            return true;
    }
    return false;
}

QList<QString> ProfileHelper::getInstalledProfilesForCurrentUser()
{
    QList<QString> identifiers;
    for (const QVariant& entry : getProfilesList(false))
        identifiers.append(entry.toMap().value(QStringLiteral("ProfileIdentifier")).toString());
    return identifiers;
}

bool ProfileHelper::_executeVerifyProfileProcessAsCurrentUser(const QString& profileId)
{
    return getInstalledProfilesForCurrentUser().contains(profileId);
}

bool ProfileHelper::verifyProfileForCurrentUser(const QString& profileId, bool logFailure)
{
    const bool installed = _executeVerifyProfileProcessAsCurrentUser(profileId);
    if (!installed && logFailure)
        DLOG(INFO, "Profile %1 failed verification for user %2.", profileId, BV::LoggedOnUsers::currentUser());
    return installed;
}

QString ProfileHelper::installProfileForCurrentUser(const gpb_kiosk::ModelProfile& model, const QString& path)
{
    const QString profileId = QString::fromStdString(model.profile_id());
    if (!loadModelProfile(profileId).second.isEmpty()) {
        // The installed profile is protected: it goes first, so that the new one replaces it.
        QString removalOutput;
        removeProfileForCurrentUser(profileId, removalOutput);
    }
    QString output;
    const int result = executeProfileProcessAsCurrentUser(path, false, output);
    expireCache();
    const QString error = result != 0 ? qstr("Failed to install profile %1, reason %2", path, output) : QString();
    saveModelProfile(model, profileRemovalPasscode(path));
    return error;
}

int ProfileHelper::removeProfileForCurrentUser(const QString& profileId, QString& output)
{
    const int result = executeProfileProcessAsCurrentUser(profileId, true, output);
    expireCache();
    if (result != 0)
        DLOG(INFO, "Profile %1 failed uninstallation for user %2, output:\n%3", profileId,
             BV::LoggedOnUsers::currentUser(), output);
    if (!_executeVerifyProfileProcessAsCurrentUser(profileId))
        deleteModelProfile(profileId);
    return result;
}

QHash<QString, ProfileHelper::StoredModelProfile> ProfileHelper::loadModelProfiles()
{
    QHash<QString, StoredModelProfile> profiles;
    const std::unique_ptr<QSettings> settings = modelProfileStore();
    settings->beginGroup(kModelProfilesGroup);
    for (const QString& profileId : settings->childGroups()) {
        settings->beginGroup(profileId);
        profiles.insert(profileId, extractModelProfileInfo(*settings, profileId));
        settings->endGroup();
    }
    return profiles;
}

ProfileHelper::StoredModelProfile ProfileHelper::loadModelProfile(const QString& profileId)
{
    const std::unique_ptr<QSettings> settings = modelProfileStore();
    settings->beginGroup(kModelProfilesGroup);
    if (profileId.isEmpty() || !settings->childGroups().contains(profileId))
        return {};
    settings->beginGroup(profileId);
    return extractModelProfileInfo(*settings, profileId);
}

void ProfileHelper::saveModelProfile(const gpb_kiosk::ModelProfile& model, const QString& removalPassword)
{
    const QString profileId = QString::fromStdString(model.profile_id());
    if (profileId.isEmpty()) {
        // It would land in the group itself, where no record is looked for.
        DLOG(WARN, "[%1] A model profile without a profile identifier is not stored", "saveModelProfile");
        return;
    }
    const std::unique_ptr<QSettings> settings = modelProfileStore();
    settings->beginGroup(kModelProfilesGroup);
    settings->beginGroup(profileId);
    settings->setValue(kFilesetIdKey, model.fs_id());
    settings->setValue(kFilesetVersionKey, model.version());
    if (model.has_reinstall())
        settings->setValue(kReinstallKey, model.reinstall());
    settings->setValue(kForceReinstallCountKey, model.force_reinstall_count());
    // The password lives in the keychain only; a clear-text one of an earlier version goes.
    settings->remove(kLegacyRemovalPasswordKey);
    settings->endGroup();
    settings->endGroup();
    settings->sync();

    const int stored = removalPassword.isEmpty()
        ? BV::Platform::deleteKeychainPassword(kRemovalPasswordService, profileId)
        : BV::Platform::storeKeychainPassword(kRemovalPasswordService, profileId, removalPassword.toUtf8());
    if (stored != BV::Platform::kKeychainSuccess && stored != BV::Platform::kKeychainItemNotFound)
        DLOG(WARN, "[%1] Could not store the removal password of profile %2 (%3)", "saveModelProfile", profileId,
             stored);
}

QString ProfileHelper::profileRemovalPasscode(const QString& path)
{
    const PListDocument profile = PListDocument::fromPath(path, false);
    for (const QVariant& item : profile.value(QStringLiteral("PayloadContent")).toList()) {
        const QVariantMap payload = item.toMap();
        if (payload.value(QStringLiteral("PayloadType")).toString() == QLatin1String("com.apple.profileRemovalPassword"))
            return payload.value(QStringLiteral("RemovalPassword")).toString();
    }
    return QString();
}

void ProfileHelper::setToolTimeoutForTests(int milliseconds)
{
    s_toolTimeoutMs = milliseconds;
}
