#include "QtClient/PrefManager.h"

#include "QtClient/BvSettings.h"
#include "QtClient/ClientBuildSettings.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/TextHelpers.h"
#include "core/foundation/Utilities.h"
#include "core/plist/PListSettingsFormat.h"
#include "core/system/ClientFingerprint.h"
#include "core/system/ProgramFolder.h"
#include "platform/PlatformRoot.h"

#include <QFileInfo>

namespace BV {
namespace {

const QString kServer = QStringLiteral("server");
const QString kPrimaryPort = QStringLiteral("primaryPort");
const QString kMonitorPort = QStringLiteral("monitorPort");
const QString kKioskPort = QStringLiteral("kioskPort");
const QString kFreeSpaceMargin = QStringLiteral("freeSpaceMargin");
const QString kDebugLevel = QStringLiteral("debugLevel");
const QString kFileCheckInterval = QStringLiteral("fileCheckInterval");
const QString kTickleInterval = QStringLiteral("tickleInterval");
const QString kSetUsersFilesOwner = QStringLiteral("setUsersFilesOwner");
const QString kBvUser = QStringLiteral("bvUser");
const QString kSyncComputerName = QStringLiteral("syncComputerName");
const QString kBvPassword = QStringLiteral("bvPassword");
// Only in pushed preference files.
const QString kBvPasswordData = QStringLiteral("bvPasswordData");
const QString kBoosterRouting = QStringLiteral("boosterRouting");
const QString kConnectorProbeAttempts = QStringLiteral("connectorProbeAttempts");
const QString kConnectorProbeAttemptDelay = QStringLiteral("connectorProbeAttemptDelay");
const QString kSoftwareUpdateAttempts = QStringLiteral("softwareUpdateAttempts");
const QString kSoftwareUpdateAttemptDelay = QStringLiteral("softwareUpdateAttemptDelay");
const QString kDenyPersonalDataCollection = QStringLiteral("denyPersonalDataCollection");
const QString kLocationRefreshInterval = QStringLiteral("locationRefreshInterval");
const QString kDeviceState = QStringLiteral("deviceState");

const QString blackListedHost = QStringLiteral("0.0.0.0");

// Server code of the state "Disabled": the state while the store names none.
constexpr int kDefaultDeviceStateCode = 4;

// What a stored password may end with in place of the scrambler's marker.
constexpr char16_t kAlternateScrambledMarker = u'\u02C7';
constexpr char16_t kScrambledMarker = u'\u00FF';

QString boosterKey(int index)
{
    return qstr("booster%1", index + 1);
}

QString boosterPortKey(int index)
{
    return qstr("booster%1Port", index + 1);
}

QString legacyBoosterKey(int index)
{
    return qstr("booster%1IP", index + 1);
}

bool isValidPort(qint64 port)
{
    return port >= 1024 && port <= 65530;
}

// Where "bvMain.ini" is looked for.
ProgramFolder& iniFolder()
{
    static ProgramFolder folder;
    return folder;
}

} // namespace

std::recursive_mutex& preferencesMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// HostSetting

const QString PrefManager::HostSetting::unsetServerValue_ = QStringLiteral("no.server.set");
const QString PrefManager::HostSetting::unsetBoosterValue_ = QStringLiteral("no.booster.set");

PrefManager::HostSetting::HostSetting(Flavour flavour)
    : flavour(flavour)
    , value(unsetValue(flavour))
{
}

QString PrefManager::HostSetting::unsetValue(Flavour flavour)
{
    return flavour == booster ? unsetBoosterValue_ : unsetServerValue_;
}

bool PrefManager::HostSetting::isSet() const
{
    return value != unsetValue(flavour);
}

PrefManager::HostSetting& PrefManager::HostSetting::operator=(const QString& text)
{
    const QString host = text.trimmed();
    if (host.isEmpty()) {
        value = unsetValue(flavour);
    } else if (host == blackListedHost) {
        DLOG(TRACE, "Host setting invalid");
    } else {
        value = host;
    }
    return *this;
}

QString toArg(const PrefManager::HostSetting& host)
{
    return host.value;
}

// Booster

PrefManager::Booster::Booster()
    : host(HostSetting::booster)
{
}

bool PrefManager::Booster::isSet() const
{
    return host.isSet() && port != 0;
}

bool PrefManager::Booster::validate()
{
    if (port == 0 || isValidPort(port))
        return true;
    port = 0;
    return false;
}

// PrefManager

PrefManager::PrefManager()
    : pidFilePath(Platform::path(QStringLiteral("/private/var/run/bvcld.pid")))
    , logFilePath(Platform::path(QStringLiteral("/private/var/log") + QStringLiteral("/bvcld.log")))
    , dataFolder(Platform::path(QStringLiteral("/private/var/Brevane")))
    , server(HostSetting::server)
{
    qRegisterMetaType<BV::PrefManager*>();
}

PrefManager::~PrefManager() = default;

void PrefManager::setIniFolderForTests(const QString& folder)
{
    iniFolder().setOverride(folder);
}

bool PrefManager::setConfigPath(const QString& path, bool skipWriteBack)
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    configPath = Platform::path(path.isEmpty() ? QStringLiteral("/usr/local/etc/bvcld.plist") : path);
    return readConfig(skipWriteBack, false);
}

std::unique_ptr<BvSettings> PrefManager::getSettings() const
{
    const QString legacyFile = Platform::path(QStringLiteral("/usr/local/etc/bvcld.conf"));
    const QString iniFile = iniFolder().path() + QStringLiteral("/bvMain.ini");
    const bool legacyExists = QFileInfo::exists(legacyFile);
    const bool configExists = !configPath.isEmpty() && QFileInfo::exists(configPath);
    const bool iniExists = QFileInfo::exists(iniFile);

    if (!legacyExists && !configExists && !iniExists) {
        // Qt's native store of the system scope, in the folder that localSettings gives it.
        const QString nativeFile
            = Utilities::localSettings(QSettings::SystemScope, DEFAULT_ORGANIZATION_NAME, QStringLiteral("VuvEvizov"))
                  ->fileName();
        return std::make_unique<BvSettings>(nativeFile, QSettings::NativeFormat);
    }
    if (iniExists)
        return std::make_unique<BvSettings>(iniFile, QSettings::IniFormat);
    if (legacyExists && !configExists && !FileSystem::moveFileAndOverwrite(legacyFile, configPath)) {
        DLOG(FATAL, "Unable to rename %1 to %2, so cannot start up", legacyFile, configPath);
        return nullptr;
    }
    return std::make_unique<BvSettings>(configPath, plistSettingsFormat());
}

bool PrefManager::readConfig(bool skipWriteBack, bool notify)
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    const std::unique_ptr<BvSettings> settings = getSettings();
    if (!settings)
        return false;

    bool changed = false;
    // Takes the value read, noting whether it differs from the one held.
    auto take = [&changed](auto& field, const auto& read) {
        if (field != read) {
            changed = true;
            field = read;
        }
    };

    const QString serverText = settings->value(kServer, HostSetting::unsetServerValue_).toString();
    changed |= serverText != server.value;
    server = serverText;
    take(primaryPort, settings->value(kPrimaryPort, 20015).toInt());
    take(monitorPort, settings->value(kMonitorPort, 20010).toInt());
    take(kioskPort, settings->value(kKioskPort, 20020).toInt());
    take(vncManaged, settings->value(QStringLiteral("vncManaged"), true).toBool());
    take(vncPromptClient, settings->value(QStringLiteral("vncPromptClient"), true).toBool());
    take(syncComputerName, settings->value(kSyncComputerName, 0).toInt());
    take(denyPersonalDataCollection, settings->value(kDenyPersonalDataCollection, false).toBool());
    take(locationRefreshInterval, settings->value(kLocationRefreshInterval, 900).toInt());
    take(deviceState, BVIClient::convertFromValueState(settings->value(kDeviceState, kDefaultDeviceStateCode).toInt()));
    take(boosterRouting, settings->value(kBoosterRouting, false).toBool());
    take(connectorProbeAttempts, settings->value(kConnectorProbeAttempts, connectorProbeAttempts).toUInt());
    take(connectorProbeAttemptDelay,
         settings->value(kConnectorProbeAttemptDelay, connectorProbeAttemptDelay).toLongLong());
    take(softwareUpdateAttempts, settings->value(kSoftwareUpdateAttempts, softwareUpdateAttempts).toUInt());
    take(softwareUpdateAttemptDelay, settings->value(kSoftwareUpdateAttemptDelay, softwareUpdateAttemptDelay).toInt());

    if (settings->contains(kBvUser)) {
        take(clientName, settings->value(kBvUser).toString());
        syncName(false, false);
    }

    // A change of the password alone is not announced.
    if (settings->contains(kBvPassword)) {
        QString stored = settings->value(kBvPassword).toString();
        if (stored.endsWith(QChar(kAlternateScrambledMarker)))
            stored.back() = QChar(kScrambledMarker);
        password = morphToClearText(stored);
    } else {
        password = QStringLiteral(BV_DEFAULT_MONITOR_PASSWORD);
    }

    take(debugLevel, settings->value(kDebugLevel, 10).toInt());
    take(fileCheckInterval, settings->value(kFileCheckInterval, 86400).toInt());
    take(tickleInterval, settings->value(kTickleInterval, 120).toInt());
    take(setUsersFilesOwner, settings->value(kSetUsersFilesOwner, 1).toInt());
    take(freeSpaceMargin, settings->value(kFreeSpaceMargin, 5368709120LL).toLongLong());

    for (int index = 0; index < kBoosterCount; ++index)
        changed |= readBoosterConfig(*settings, index, true);

    dlog_set_threshold(debugLevel);
    checkValidity();

    if (!skipWriteBack)
        writeConfig(*settings);

    if (notify && changed) {
        DLOG(DEBUG, "Change in preferences detected, notify listeners");
        emit preferencesChanged(this);
    }
    return true;
}

bool PrefManager::readBoosterConfig(BvSettings& settings, int index, bool resetWhenUnset)
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    Booster& booster = boosters.at(static_cast<size_t>(index));
    const Booster before = booster;

    booster.port = settings.value(boosterPortKey(index), resetWhenUnset ? 0 : booster.port).toInt();
    if (settings.contains(boosterKey(index)))
        booster.host = settings.value(boosterKey(index)).toString();
    const QString legacyKey = legacyBoosterKey(index);
    if (settings.contains(legacyKey)) {
        booster.host = settings.value(legacyKey).toString();
        settings.remove(legacyKey);
    }
    if (resetWhenUnset && !booster.host.isSet())
        booster.host = HostSetting(HostSetting::booster);

    return booster.port != before.port || booster.host.flavour != before.host.flavour
        || booster.host.value != before.host.value;
}

bool PrefManager::writeConfig()
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    const std::unique_ptr<BvSettings> settings = getSettings();
    if (!settings) {
        DLOG(FATAL, "PrefManager: settings are not writable.");
        return false;
    }
    return writeConfig(*settings);
}

bool PrefManager::writeConfig(BvSettings& settings)
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    if (!settings.isWritable()) {
        DLOG(FATAL, "PrefManager: settings are not writable.");
        return false;
    }
    syncName(false, true);

    settings.setValue(kServer, server.value);
    settings.setValue(kPrimaryPort, primaryPort);
    settings.setValue(kMonitorPort, monitorPort);
    settings.setValue(kKioskPort, kioskPort);
    settings.setValue(QStringLiteral("vncManaged"), vncManaged);
    settings.setValue(QStringLiteral("vncPromptClient"), vncPromptClient);
    settings.setValue(kFreeSpaceMargin, freeSpaceMargin);
    settings.setValue(kDebugLevel, debugLevel);
    settings.setValue(kFileCheckInterval, fileCheckInterval);
    settings.setValue(kTickleInterval, tickleInterval);
    settings.setValue(kSetUsersFilesOwner, setUsersFilesOwner);
    settings.setValue(kBvUser, clientName);
    settings.setValue(kSyncComputerName, syncComputerName);
    settings.setValue(kConnectorProbeAttempts, connectorProbeAttempts);
    settings.setValue(kConnectorProbeAttemptDelay, connectorProbeAttemptDelay);
    settings.setValue(kSoftwareUpdateAttempts, softwareUpdateAttempts);
    settings.setValue(kSoftwareUpdateAttemptDelay, softwareUpdateAttemptDelay);
    settings.setValue(kDenyPersonalDataCollection, denyPersonalDataCollection);
    settings.setValue(kLocationRefreshInterval, locationRefreshInterval);
    settings.setValue(kDeviceState, static_cast<qint64>(BVIClient::convertToValueState(deviceState)));
    settings.setValue(kBvPassword, morphToEncryptedText(password));
    settings.setValue(kBoosterRouting, boosterRouting);
    for (int index = 0; index < kBoosterCount; ++index) {
        const Booster& booster = boosters.at(static_cast<size_t>(index));
        settings.setValue(boosterKey(index), booster.host.value);
        settings.setValue(boosterPortKey(index), booster.port);
    }
    settings.sync();
    return true;
}

void PrefManager::checkValidity()
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    if (fileCheckInterval < 900 || fileCheckInterval > 2592000)
        fileCheckInterval = 86400;
    if (!isValidPort(primaryPort))
        primaryPort = 20015;
    if (!isValidPort(monitorPort))
        monitorPort = 20010;
    if (!isValidPort(kioskPort))
        kioskPort = 20020;
    if (debugLevel < 5 || debugLevel > 101)
        debugLevel = 10;
    if (tickleInterval < 1 || tickleInterval > 28800)
        tickleInterval = 120;
    for (Booster& booster : boosters)
        booster.validate();
    if (clientName.isEmpty())
        syncName(true, false);
}

void PrefManager::syncName(bool force, bool keepWhenComputerNameEmpty)
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    if (syncComputerName == 0 && !force)
        return;
    const QString computerName = FileSystem::getThisComputerName();
    if (computerName == clientName)
        return;
    if (computerName.isEmpty() && keepWhenComputerNameEmpty)
        return;
    FingerprintHandler* fingerprint = BVSingleton<ClientFingerprint>::instance();
    fingerprint->clearStoredFingerprint();
    clientName = computerName;
}

void PrefManager::setNameFromServer(const QString& name)
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    if (name == clientName)
        return;
    DLOG(INFO, "PrefManager received new user from server: %1", name);
    clientName = name;
    syncComputerName = 0;
    writeConfig();
}

QString PrefManager::getComputerName() const
{
    return FileSystem::getThisComputerName();
}

bool PrefManager::shouldExecuteDuringVerify() const
{
    return executeDuringVerify;
}

void PrefManager::migrateVuvEvizovPrefs(BvSettings& settings)
{
    Q_UNUSED(settings);
}

} // namespace BV
